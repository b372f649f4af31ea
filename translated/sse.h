// SSE as translated code models it: XMM0-XMM7 in g_xmm, arithmetic with the host's
// instructions of the same name under MXCSR 0x1F80. Conversions use the instructions'
// own NaN and out-of-range result (0x80000000), never a C cast; rcpss and rsqrtss are
// exact divisions with the console's zero and denormal adjustments, so every host
// gives the same bits.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "translated/conventions.h"
#include "translated/x87_flags.h"

constexpr uint32_t SSE_MXCSR_DEFAULT = 0x1F80;
constexpr uint32_t SSE_LANE_COUNT = 4;
constexpr uint32_t SSE_FLOAT_EXPONENT_MASK = 0x7F800000u;
constexpr uint32_t SSE_FLOAT_SIGN_EXPONENT_MASK = 0xFF800000u;
constexpr uint32_t SSE_FLOAT_SIGN = 0x80000000u;
constexpr uint32_t SSE_INT32_INDEFINITE = 0x80000000u;

// lahf after comiss/ucomiss: bit 1 of the flags is always set; the PF and CF of an
// unordered pair are not reproduced.
constexpr uint8_t SSE_LAHF_LESS = 0x03;
constexpr uint8_t SSE_LAHF_GREATER = 0x02;
constexpr uint8_t SSE_LAHF_EQUAL = 0x42;  // also unordered
// Marks a flags image made by comiss/ucomiss (a reserved EFLAGS bit no consumer reads).
constexpr uint32_t SSE_COMPARE_IMAGE_MARK = 0x80000000u;
constexpr uint32_t X86_LAHF_MASK = 0xD7u;  // SF ZF AF PF CF and the fixed bit 1

// ---- Registers ----------------------------------------------------------------------
static inline uint32_t xbox_XmmLane(uint32_t reg, uint32_t lane) {
  uint32_t v;
  std::memcpy(&v, &g_xmm[reg][lane * 4], 4);
  return v;
}
static inline void xbox_SetXmmLane(uint32_t reg, uint32_t lane, uint32_t v) {
  std::memcpy(&g_xmm[reg][lane * 4], &v, 4);
}
static inline float xbox_XmmF32(uint32_t reg, uint32_t lane) {
  return std::bit_cast<float>(xbox_XmmLane(reg, lane));
}
static inline void xbox_SetXmmF32(uint32_t reg, uint32_t lane, float v) {
  xbox_SetXmmLane(reg, lane, std::bit_cast<uint32_t>(v));
}
// g_xmm is host memory: whole-register moves may use one 16-byte access.
static inline __m128 xbox_XmmGet(uint32_t reg) { return _mm_load_ps(reinterpret_cast<const float*>(g_xmm[reg])); }
static inline void xbox_XmmSet(uint32_t reg, __m128 v) { _mm_store_ps(reinterpret_cast<float*>(g_xmm[reg]), v); }
// movss from memory: lane 0 the value, lanes 1 to 3 zero.
static inline void xbox_XmmLoadScalar(uint32_t reg, uint32_t bits) {
  xbox_XmmSet(reg, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int32_t>(bits))));
}

// Translated functions keep XMM0-XMM7 in a local copy (synced with g_xmm at calls,
// returns, transfers, polls and runtime calls) so they can live in host registers.
typedef uint32_t XmmLanes __attribute__((vector_size(16)));
static inline uint32_t xbox_XmmLane(XmmLanes* x, uint32_t reg, uint32_t lane) { return x[reg][lane]; }
static inline void xbox_SetXmmLane(XmmLanes* x, uint32_t reg, uint32_t lane, uint32_t v) { x[reg][lane] = v; }
static inline float xbox_XmmF32(XmmLanes* x, uint32_t reg, uint32_t lane) {
  return std::bit_cast<float>(xbox_XmmLane(x, reg, lane));
}
static inline void xbox_SetXmmF32(XmmLanes* x, uint32_t reg, uint32_t lane, float v) {
  xbox_SetXmmLane(x, reg, lane, std::bit_cast<uint32_t>(v));
}
static inline __m128 xbox_XmmGet(XmmLanes* x, uint32_t reg) { return reinterpret_cast<__m128>(x[reg]); }
static inline void xbox_XmmSet(XmmLanes* x, uint32_t reg, __m128 v) { x[reg] = reinterpret_cast<XmmLanes>(v); }
static inline void xbox_XmmLoadScalar(XmmLanes* x, uint32_t reg, uint32_t bits) {
  xbox_XmmSet(x, reg, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int32_t>(bits))));
}

// A register between the local copy and g_xmm. Through asm so the move stays movups
// (a form the fault decoders take) even where the compiler keeps g_xmm's address in
// a register: the integer-domain move it would pick is one no decoder takes.
static inline void xbox_XmmFromGlobal(XmmLanes* x, uint32_t reg) {
#if defined(__GNUC__)
  __m128 v;
  __asm__("movups %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const __m128*>(g_xmm[reg])));
  x[reg] = reinterpret_cast<XmmLanes>(v);
#else
  std::memcpy(&x[reg], g_xmm[reg], sizeof x[reg]);
#endif
}
static inline void xbox_XmmToGlobal(const XmmLanes* x, uint32_t reg) {
#if defined(__GNUC__)
  __asm__("movups %1, %0" : "=m"(*reinterpret_cast<__m128*>(g_xmm[reg])) : "x"(reinterpret_cast<__m128>(x[reg])));
#else
  std::memcpy(g_xmm[reg], &x[reg], sizeof x[reg]);
#endif
}

static inline __m128 xbox_XmmFromLanes(uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3) {
  return _mm_castsi128_ps(_mm_set_epi32(static_cast<int32_t>(l3), static_cast<int32_t>(l2),
                                        static_cast<int32_t>(l1), static_cast<int32_t>(l0)));
}
static inline float xbox_F32(uint32_t bits) { return std::bit_cast<float>(bits); }

// ---- Scalar arithmetic ----------------------------------------------------------------
// maxss and minss keep the instruction's operand order: the source wins on NaN and zeros.
// Through asm: the compiler folds the intrinsics on constants without that rule.
static inline float xbox_SseMaxss(float dst, float src) {
  __asm__("maxss %1, %0" : "+x"(dst) : "x"(src));
  return dst;
}
static inline float xbox_SseMinss(float dst, float src) {
  __asm__("minss %1, %0" : "+x"(dst) : "x"(src));
  return dst;
}
static inline float xbox_SseSqrtss(float x) { return std::sqrt(x); }

// rcpss: the exact quotient; a zero or denormal x gives an infinity of x's sign, a
// denormal or zero quotient gives a zero of its sign.
static inline float xbox_SseReciprocalAdjust(uint32_t x, float quotient) {
  if ((x & SSE_FLOAT_EXPONENT_MASK) == 0)
    return std::bit_cast<float>((x & SSE_FLOAT_SIGN_EXPONENT_MASK) | SSE_FLOAT_EXPONENT_MASK);
  const uint32_t q = std::bit_cast<uint32_t>(quotient);
  if ((q & SSE_FLOAT_EXPONENT_MASK) == 0) return std::bit_cast<float>(q & SSE_FLOAT_SIGN);
  return quotient;
}
static inline float xbox_SseRcpss(float x) {
  return xbox_SseReciprocalAdjust(std::bit_cast<uint32_t>(x), 1.0f / x);
}
// A negative x gives the host square root's NaN, which passes the adjustments.
static inline float xbox_SseRsqrtss(float x) {
  return xbox_SseReciprocalAdjust(std::bit_cast<uint32_t>(x), 1.0f / std::sqrt(x));
}

// ---- Packed arithmetic -------------------------------------------------------------------
static inline __m128 xbox_SseMaxps(__m128 dst, __m128 src) {
  __asm__("maxps %1, %0" : "+x"(dst) : "x"(src));
  return dst;
}
static inline __m128 xbox_SseMinps(__m128 dst, __m128 src) {
  __asm__("minps %1, %0" : "+x"(dst) : "x"(src));
  return dst;
}
// cmpps / cmpss with the instruction's predicate (0 eq, 1 lt, 2 le, 3 unord, 4 neq,
// 5 nlt, 6 nle, 7 ord): through asm, so NaN lanes follow the instruction.
template <int kPredicate>
static inline __m128 xbox_SseCmpps(__m128 dst, __m128 src) {
  __asm__("cmpps %2, %1, %0" : "+x"(dst) : "x"(src), "i"(kPredicate));
  return dst;
}
template <int kPredicate>
static inline __m128 xbox_SseCmpss(__m128 dst, __m128 src) {
  __asm__("cmpss %2, %1, %0" : "+x"(dst) : "x"(src), "i"(kPredicate));
  return dst;
}
// rcpps and rsqrtps lane by lane by the rcpss and rsqrtss rule.
static inline __m128 xbox_SseRcpps(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (float& f : lanes) f = xbox_SseRcpss(f);
  return _mm_load_ps(lanes);
}
static inline __m128 xbox_SseRsqrtps(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (float& f : lanes) f = xbox_SseRsqrtss(f);
  return _mm_load_ps(lanes);
}
static inline uint32_t xbox_SseMovmskps(__m128 v) { return static_cast<uint32_t>(_mm_movemask_ps(v)); }

// ---- Conversions ----------------------------------------------------------------------
// The truncating conversions run through asm: the compiler folds their intrinsics on
// constants like C casts, saturating instead of giving the indefinite value.
static inline uint32_t xbox_SseCvttss2si(float x) {
  uint32_t r;
  __asm__("cvttss2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
// Rounded to an integral value by rintf (nearest even under MXCSR 0x1F80) first.
static inline uint32_t xbox_SseCvtss2si(float x) { return xbox_SseCvttss2si(std::rint(x)); }
static inline float xbox_SseCvtsi2ss(uint32_t v) { return static_cast<float>(static_cast<int32_t>(v)); }
static inline uint32_t xbox_SseCvttsd2si(double x) {
  uint32_t r;
  __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(x));
  return r;
}
static inline uint32_t xbox_SseCvtsd2si(double x) { return xbox_SseCvttsd2si(std::rint(x)); }
static inline double xbox_SseCvtsi2sd(uint32_t v) { return static_cast<int32_t>(v); }
static inline double xbox_SseCvtss2sd(float x) { return x; }
static inline float xbox_SseCvtsd2ss(double x) {
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(x)));
}
// cvttps2dq lane by lane, with the same indefinite value.
static inline __m128i xbox_SseCvttps2dq(__m128 v) {
  __m128i r;
  __asm__("cvttps2dq %1, %0" : "=x"(r) : "x"(v));
  return r;
}

// ---- Compares as flag producers ---------------------------------------------------------
// comiss/ucomiss: an unordered pair sets ZF, PF and CF; SF and OF are cleared.
static inline X86Flags xbox_SseCompareFlags(float a, float b) {
  const bool unordered = std::isnan(a) || std::isnan(b);
  return X86Flags{unordered || a < b, unordered || a == b, false, false, unordered};
}
static inline X86Flags xbox_SseCompareFlagsSd(double a, double b) {
  const bool unordered = std::isnan(a) || std::isnan(b);
  return X86Flags{unordered || a < b, unordered || a == b, false, false, unordered};
}
// The flags image the translated consumers read after comiss/ucomiss.
static inline uint32_t xbox_SseCompareImage(float a, float b) {
  const X86Flags f = xbox_SseCompareFlags(a, b);
  return (f.cf ? X86_AH_CF : 0u) | (f.pf ? X86_AH_PF : 0u) | (f.zf ? X86_AH_ZF : 0u);
}
// lahf after comiss from that image: 0x42 for equal or unordered, else CF and bit 1.
static inline uint8_t xbox_SseLahfFromImage(uint32_t image) {
  if (image & X86_AH_ZF) return SSE_LAHF_EQUAL;
  return (image & X86_AH_CF) ? SSE_LAHF_LESS : SSE_LAHF_GREATER;
}
// lahf: the modelled AH after comiss/ucomiss, else the flags byte of the image.
static inline uint32_t xbox_SseLahf(uint32_t image) {
  if (image & SSE_COMPARE_IMAGE_MARK) return xbox_SseLahfFromImage(image);
  return image & X86_LAHF_MASK;
}
static inline uint8_t xbox_SseLahfAfterCompare(float a, float b) {
  if (a < b) return SSE_LAHF_LESS;
  if (a > b) return SSE_LAHF_GREATER;
  return SSE_LAHF_EQUAL;
}
static inline uint8_t xbox_SseLahfAfterCompareSd(double a, double b) {
  if (a < b) return SSE_LAHF_LESS;
  if (a > b) return SSE_LAHF_GREATER;
  return SSE_LAHF_EQUAL;
}
// lahf: AH = the flags byte; AL and the upper half of EAX keep their values.
static inline void xbox_SseStoreLahf(uint8_t ah) {
  g_eax = (g_eax & 0xFFFF00FFu) | (static_cast<uint32_t>(ah) << 8);
}
