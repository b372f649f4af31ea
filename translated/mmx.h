// MMX as translated code models it: MM0-MM7 are 64-bit locals of the translated
// function (not aliased with the x87 registers), lane 0 in the low bits. The packs and
// the word shift by a register count are the four support functions; the rest is
// expanded inline by 64-bit lane arithmetic from these helpers.
#pragma once

#include <cstdint>

// Support functions: pure, a is the destination's value, b (or count) the source's.
uint64_t xbox_MmxPackssdw(uint64_t a, uint64_t b);
uint64_t xbox_MmxPacksswb(uint64_t a, uint64_t b);
uint64_t xbox_MmxPackuswb(uint64_t a, uint64_t b);
uint64_t xbox_MmxPsllw(uint64_t a, uint32_t count);

// The MMX registers a translated function hands to the receiver of its tail transfer:
// written just before the transfer, read at the receiver's start, with no poll between.
extern uint64_t g_mmx_handover[8];

// ---- Lanes ----------------------------------------------------------------------------
static inline uint16_t xbox_MmxWord(uint64_t v, uint32_t i) { return static_cast<uint16_t>(v >> (16 * i)); }
static inline uint32_t xbox_MmxDword(uint64_t v, uint32_t i) { return static_cast<uint32_t>(v >> (32 * i)); }
static inline uint8_t xbox_MmxByte(uint64_t v, uint32_t i) { return static_cast<uint8_t>(v >> (8 * i)); }
static inline uint64_t xbox_MmxFromDwords(uint32_t lo, uint32_t hi) {
  return static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
}

// movd to MMX: high dword zero; movd from MMX: the low dword.
static inline uint64_t xbox_MmxMovdIn(uint32_t v) { return v; }
static inline uint32_t xbox_MmxMovdOut(uint64_t v) { return static_cast<uint32_t>(v); }

// ---- Inline operations (x86 definitions) -------------------------------------------------
static inline uint64_t xbox_MmxPaddb(uint64_t a, uint64_t b) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  return ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
}
static inline uint64_t xbox_MmxPaddw(uint64_t a, uint64_t b) {
  constexpr uint64_t kHigh = 0x8000800080008000ull;
  return ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
}
static inline uint64_t xbox_MmxPaddd(uint64_t a, uint64_t b) {
  return xbox_MmxFromDwords(xbox_MmxDword(a, 0) + xbox_MmxDword(b, 0), xbox_MmxDword(a, 1) + xbox_MmxDword(b, 1));
}
static inline uint64_t xbox_MmxPsubw(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i)
    r |= static_cast<uint64_t>(static_cast<uint16_t>(xbox_MmxWord(a, i) - xbox_MmxWord(b, i))) << (16 * i);
  return r;
}
static inline uint64_t xbox_MmxPsubd(uint64_t a, uint64_t b) {
  return xbox_MmxFromDwords(xbox_MmxDword(a, 0) - xbox_MmxDword(b, 0), xbox_MmxDword(a, 1) - xbox_MmxDword(b, 1));
}
// Each dword lane: the sum of the signed products of its two word pairs, modulo 2^32.
static inline uint64_t xbox_MmxPmaddwd(uint64_t a, uint64_t b) {
  uint32_t lanes[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const int32_t p0 = static_cast<int32_t>(static_cast<int16_t>(xbox_MmxWord(a, 2 * k))) *
                       static_cast<int16_t>(xbox_MmxWord(b, 2 * k));
    const int32_t p1 = static_cast<int32_t>(static_cast<int16_t>(xbox_MmxWord(a, 2 * k + 1))) *
                       static_cast<int16_t>(xbox_MmxWord(b, 2 * k + 1));
    lanes[k] = static_cast<uint32_t>(p0) + static_cast<uint32_t>(p1);
  }
  return xbox_MmxFromDwords(lanes[0], lanes[1]);
}
static inline uint64_t xbox_MmxPmullw(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const int32_t p = static_cast<int32_t>(static_cast<int16_t>(xbox_MmxWord(a, i))) * static_cast<int16_t>(xbox_MmxWord(b, i));
    r |= static_cast<uint64_t>(static_cast<uint16_t>(static_cast<uint32_t>(p))) << (16 * i);
  }
  return r;
}
static inline uint64_t xbox_MmxPmulhw(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const int32_t p = static_cast<int32_t>(static_cast<int16_t>(xbox_MmxWord(a, i))) * static_cast<int16_t>(xbox_MmxWord(b, i));
    r |= static_cast<uint64_t>(static_cast<uint16_t>(static_cast<uint32_t>(p) >> 16)) << (16 * i);
  }
  return r;
}
static inline uint64_t xbox_MmxPcmpeqd(uint64_t a, uint64_t b) {
  return xbox_MmxFromDwords(xbox_MmxDword(a, 0) == xbox_MmxDword(b, 0) ? 0xFFFFFFFFu : 0,
                            xbox_MmxDword(a, 1) == xbox_MmxDword(b, 1) ? 0xFFFFFFFFu : 0);
}
static inline uint64_t xbox_MmxPcmpeqb(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (xbox_MmxByte(a, i) == xbox_MmxByte(b, i)) r |= 0xFFull << (8 * i);
  return r;
}
static inline uint64_t xbox_MmxPcmpeqw(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (xbox_MmxWord(a, i) == xbox_MmxWord(b, i)) r |= 0xFFFFull << (16 * i);
  return r;
}
// Bit i = bit 7 of byte i; bits 8 to 31 zero.
static inline uint32_t xbox_MmxPmovmskb(uint64_t a) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) r |= static_cast<uint32_t>((a >> (8 * i + 7)) & 1) << i;
  return r;
}
static inline uint64_t xbox_MmxPslld(uint64_t a, uint64_t count) {
  if (count > 31) return 0;
  return xbox_MmxFromDwords(xbox_MmxDword(a, 0) << count, xbox_MmxDword(a, 1) << count);
}
static inline uint64_t xbox_MmxPsrld(uint64_t a, uint64_t count) {
  if (count > 31) return 0;
  return xbox_MmxFromDwords(xbox_MmxDword(a, 0) >> count, xbox_MmxDword(a, 1) >> count);
}
// A count above 31 shifts by 31: every bit becomes the sign.
static inline uint64_t xbox_MmxPsrad(uint64_t a, uint64_t count) {
  const uint32_t n = count > 31 ? 31 : static_cast<uint32_t>(count);
  return xbox_MmxFromDwords(static_cast<uint32_t>(static_cast<int32_t>(xbox_MmxDword(a, 0)) >> n),
                            static_cast<uint32_t>(static_cast<int32_t>(xbox_MmxDword(a, 1)) >> n));
}
static inline uint64_t xbox_MmxPsraw(uint64_t a, uint64_t count) {
  const uint32_t n = count > 15 ? 15 : static_cast<uint32_t>(count);
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i)
    r |= static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(xbox_MmxWord(a, i)) >> n)) << (16 * i);
  return r;
}
static inline uint64_t xbox_MmxPsrlw(uint64_t a, uint64_t count) {
  if (count > 15) return 0;
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) r |= static_cast<uint64_t>(static_cast<uint16_t>(xbox_MmxWord(a, i) >> count)) << (16 * i);
  return r;
}
static inline uint64_t xbox_MmxPsllq(uint64_t a, uint64_t count) { return count > 63 ? 0 : a << count; }
static inline uint64_t xbox_MmxPsrlq(uint64_t a, uint64_t count) { return count > 63 ? 0 : a >> count; }

static inline uint64_t xbox_MmxPunpcklbw(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i)
    r |= (static_cast<uint64_t>(xbox_MmxByte(a, i)) << (16 * i)) | (static_cast<uint64_t>(xbox_MmxByte(b, i)) << (16 * i + 8));
  return r;
}
static inline uint64_t xbox_MmxPunpckhbw(uint64_t a, uint64_t b) { return xbox_MmxPunpcklbw(a >> 32, b >> 32); }
static inline uint64_t xbox_MmxPunpcklwd(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 2; ++i)
    r |= (static_cast<uint64_t>(xbox_MmxWord(a, i)) << (32 * i)) | (static_cast<uint64_t>(xbox_MmxWord(b, i)) << (32 * i + 16));
  return r;
}
static inline uint64_t xbox_MmxPunpckhwd(uint64_t a, uint64_t b) { return xbox_MmxPunpcklwd(a >> 32, b >> 32); }
static inline uint64_t xbox_MmxPunpckldq(uint64_t a, uint64_t b) { return xbox_MmxFromDwords(xbox_MmxDword(a, 0), xbox_MmxDword(b, 0)); }
static inline uint64_t xbox_MmxPunpckhdq(uint64_t a, uint64_t b) { return xbox_MmxFromDwords(xbox_MmxDword(a, 1), xbox_MmxDword(b, 1)); }
