// The x87 unit as translated code models it: eight doubles, TOP and the control word
// of the register file. Every instruction is expanded inline from these helpers; the
// only outside calls are musl's transcendental functions and the exact C library
// operations (sqrt, fmod, rint, floor, ceil, trunc). Integer conversions use the SSE
// truncating conversions, whose NaN and out-of-range result is the integer-indefinite
// value the x87 stores, never a C cast (undefined there).
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "translated/conventions.h"
#include "translated/x87_extended.h"
#include "translated/x87_flags.h"
#include "translated/x87_musl.h"

constexpr uint16_t X87_CONTROL_AT_START = 0x007F;
constexpr uint16_t X87_PRECISION_MASK = 0x0300;  // PC = 0: results rounded to single
constexpr uint16_t X87_ROUNDING_MASK = 0x0C00;   // RC, read by frndint only
constexpr uint32_t X87_ROUNDING_SHIFT = 10;
constexpr uint32_t X87_STACK_MASK = 7;

enum X87Rounding : uint32_t { X87_RC_NEAREST = 0, X87_RC_DOWN = 1, X87_RC_UP = 2, X87_RC_ZERO = 3 };

// The modelled status byte (AH after fnstsw ax): C0 = 0x01, C2 = 0x04, C3 = 0x40.
constexpr uint8_t X87_STATUS_LESS = 0x01;
constexpr uint8_t X87_STATUS_GREATER = 0x00;
constexpr uint8_t X87_STATUS_EQUAL = 0x40;  // also unordered: C2 is never set
constexpr uint8_t X87_STATUS_AFTER_FPREM = 0x40;  // C2 clear: the reduction is complete

constexpr uint16_t X87_INT16_INDEFINITE = 0x8000u;
constexpr uint32_t X87_INT32_INDEFINITE = 0x80000000u;
constexpr uint64_t X87_INT64_INDEFINITE = 0x8000000000000000ull;

// Constants of the constant loads, each the double nearest the mathematical value.
constexpr uint64_t X87_ONE_BITS = 0x3FF0000000000000ull;
constexpr uint64_t X87_TWO_BITS = 0x4000000000000000ull;
constexpr uint64_t X87_PI_BITS = 0x400921FB54442D18ull;
constexpr uint64_t X87_L2E_BITS = 0x3FF71547652B82FEull;
constexpr uint64_t X87_LN2_BITS = 0x3FE62E42FEFA39EFull;
constexpr uint64_t X87_LG2_BITS = 0x3FD34413509F79FFull;
constexpr uint64_t X87_L2T_BITS = 0x400A934F0979A371ull;
constexpr uint64_t X87_SIGN_BIT = 0x8000000000000000ull;

// ---- Stack ------------------------------------------------------------------------
static inline double& xbox_X87St(uint32_t i) { return g_fpu_stack[(g_fpu_top + i) & X87_STACK_MASK]; }
// No tag word: a ninth push overwrites the register of the first.
static inline void xbox_X87Push(double v) {
  g_fpu_top -= 1;
  g_fpu_stack[g_fpu_top & X87_STACK_MASK] = v;
}
static inline void xbox_X87Pop(uint32_t count = 1) { g_fpu_top += count; }

// ---- Conversions ------------------------------------------------------------------
// Nearest single, ties to even (MXCSR 0x1F80); beyond the single range an infinity.
static inline float xbox_X87DoubleToSingle(double d) {
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(d)));
}
static inline double xbox_X87SingleToDouble(float f) { return static_cast<double>(f); }

static inline double xbox_X87LoadM32(uint32_t bits) {
  return xbox_X87SingleToDouble(std::bit_cast<float>(bits));
}
static inline double xbox_X87LoadM64(uint64_t bits) { return std::bit_cast<double>(bits); }
static inline double xbox_X87LoadM80(uint64_t significand, uint16_t sign_exponent) {
  return xbox_X87ExtendedToDouble(X87Extended{significand, sign_exponent});
}
static inline uint32_t xbox_X87StoreM32(double d) {
  return std::bit_cast<uint32_t>(xbox_X87DoubleToSingle(d));
}
static inline uint64_t xbox_X87StoreM64(double d) { return std::bit_cast<uint64_t>(d); }
static inline double xbox_X87FromInt16(uint16_t v) { return static_cast<int16_t>(v); }
static inline double xbox_X87FromInt32(uint32_t v) { return static_cast<int32_t>(v); }
static inline double xbox_X87FromInt64(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// fistp: truncation toward zero whatever RC says; NaN and out of range store the
// integer-indefinite value of the width. The conversion instructions run through asm:
// the compiler folds their intrinsics on constants like C casts, saturating.
static inline uint32_t xbox_X87TruncToInt32(double d) {
  uint32_t r;
  __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(d));
  return r;
}
static inline uint16_t xbox_X87TruncToInt16(double d) {
  const int32_t n = static_cast<int32_t>(xbox_X87TruncToInt32(d));
  if (n < -32768 || n > 32767) return X87_INT16_INDEFINITE;  // also catches the 32-bit indefinite
  return static_cast<uint16_t>(n);
}
static inline uint64_t xbox_X87TruncToInt64(double d) {
  uint64_t r;
  __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(d));
  return r;
}

// ---- Arithmetic -------------------------------------------------------------------
// The precision rule, read at every rounded operation: PC = 0 rounds through single.
static inline double xbox_X87Round(double r) {
#if defined(QRVNE_BENCH_ONLY_NO_X87_PRECISION)
  return r;
#endif
  if ((g_fpu_control & X87_PRECISION_MASK) != 0) return r;
  return xbox_X87SingleToDouble(xbox_X87DoubleToSingle(r));
}
static inline double xbox_X87Add(double a, double b) { return xbox_X87Round(a + b); }
static inline double xbox_X87Sub(double a, double b) { return xbox_X87Round(a - b); }
static inline double xbox_X87Mul(double a, double b) { return xbox_X87Round(a * b); }
static inline double xbox_X87Div(double a, double b) { return xbox_X87Round(a / b); }
static inline double xbox_X87Sqrt(double a) { return xbox_X87Round(std::sqrt(a)); }

static inline double xbox_X87Chs(double a) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(a) ^ X87_SIGN_BIT);
}
static inline double xbox_X87Abs(double a) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(a) & ~X87_SIGN_BIT);
}

// frndint by RC, read at the instruction; never rounded to PC.
static inline double xbox_X87Frndint(double a) {
  switch ((g_fpu_control & X87_ROUNDING_MASK) >> X87_ROUNDING_SHIFT) {
    case X87_RC_NEAREST: return std::rint(a);
    case X87_RC_DOWN: return std::floor(a);
    case X87_RC_UP: return std::ceil(a);
    default: return std::trunc(a);
  }
}

// fprem in one step: the reduction is always complete (status byte 0x40 afterwards).
static inline void xbox_X87Fprem(void) { xbox_X87St(0) = std::fmod(xbox_X87St(0), xbox_X87St(1)); }

// ---- Compares ----------------------------------------------------------------------
// Less and greater are ordered, so an unordered pair reads as equal.
static inline uint8_t xbox_X87CompareStatus(double st0, double source) {
  if (st0 < source) return X87_STATUS_LESS;
  if (st0 > source) return X87_STATUS_GREATER;
  return X87_STATUS_EQUAL;
}
// fnstsw ax: AH = the status byte; AL and the upper half of EAX keep their values.
static inline void xbox_X87StoreStatusAx(uint8_t status) {
  g_eax = (g_eax & 0xFFFF00FFu) | (static_cast<uint32_t>(status) << 8);
}
// fnstsw m16: the status word, whose low byte (exception flags) is never modelled.
static inline uint16_t xbox_X87StatusWord(uint8_t status) { return static_cast<uint16_t>(status << 8); }

// ---- Transcendental instructions (musl; never rounded to PC) -----------------------
static inline double xbox_X87Const(uint64_t bits) { return std::bit_cast<double>(bits); }

static inline void xbox_X87Fsin(void) { xbox_X87St(0) = qrvne_musl_sin(xbox_X87St(0)); }
static inline void xbox_X87Fcos(void) { xbox_X87St(0) = qrvne_musl_cos(xbox_X87St(0)); }
static inline void xbox_X87Fsincos(void) {
  const double x = xbox_X87St(0);
  xbox_X87St(0) = qrvne_musl_sin(x);
  xbox_X87Push(qrvne_musl_cos(x));
}
static inline void xbox_X87Fptan(void) {
  xbox_X87St(0) = qrvne_musl_tan(xbox_X87St(0));
  xbox_X87Push(xbox_X87Const(X87_ONE_BITS));
}
static inline void xbox_X87Fpatan(void) {
  xbox_X87St(1) = qrvne_musl_atan2(xbox_X87St(1), xbox_X87St(0));
  xbox_X87Pop();
}
// The results as values, for translated code that holds the stack in locals.
static inline double xbox_X87Fyl2xOf(double st0, double st1) {
  return (qrvne_musl_log(st0) / xbox_X87Const(X87_LN2_BITS)) * st1;
}
static inline double xbox_X87F2xm1Of(double st0) {
  return qrvne_musl_pow(xbox_X87Const(X87_TWO_BITS), st0) - xbox_X87Const(X87_ONE_BITS);
}
// The scale is ST(1) truncated to a 32-bit integer (indefinite for NaN and out of range).
static inline double xbox_X87FscaleOf(double st0, double st1) {
  const double n = static_cast<double>(static_cast<int32_t>(xbox_X87TruncToInt32(st1)));
  return st0 * qrvne_musl_pow(xbox_X87Const(X87_TWO_BITS), n);
}
static inline void xbox_X87Fyl2x(void) {
  xbox_X87St(1) = xbox_X87Fyl2xOf(xbox_X87St(0), xbox_X87St(1));
  xbox_X87Pop();
}
static inline void xbox_X87F2xm1(void) { xbox_X87St(0) = xbox_X87F2xm1Of(xbox_X87St(0)); }
static inline void xbox_X87Fscale(void) { xbox_X87St(0) = xbox_X87FscaleOf(xbox_X87St(0), xbox_X87St(1)); }

// The guest run-time's float-to-integer routine, replaced inline at its call sites:
// ST(0) truncated to 64 bits into EDX:EAX and popped; no return address, ESP unchanged.
static inline void xbox_X87FloatToInt64Routine(void) {
  const uint64_t n = xbox_X87TruncToInt64(xbox_X87St(0));
  xbox_X87Pop();
  g_eax = static_cast<uint32_t>(n);
  g_edx = static_cast<uint32_t>(n >> 32);
}
