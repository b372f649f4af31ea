// The x87 80-bit extended real (64-bit significand with an explicit integer bit,
// 15-bit exponent biased by 16383, sign) to and from the modelled double, in integer
// arithmetic so every host gives the same bits.
#pragma once

#include <bit>
#include <cstdint>

constexpr uint16_t X87_EXTENDED_EXPONENT_MASK = 0x7FFF;
constexpr uint16_t X87_EXTENDED_SIGN = 0x8000;
constexpr int32_t X87_EXTENDED_BIAS = 16383;
constexpr int32_t X87_DOUBLE_BIAS = 1023;
constexpr uint64_t X87_DOUBLE_FRACTION_MASK = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t X87_DOUBLE_QUIET_BIT = 0x0008000000000000ull;
constexpr uint64_t X87_DOUBLE_INFINITY = 0x7FF0000000000000ull;
constexpr uint64_t X87_EXTENDED_INTEGER_BIT = 0x8000000000000000ull;

struct X87Extended {
  uint64_t significand;   // the eight bytes at the operand's address
  uint16_t sign_exponent;  // the two bytes after them
};

// Rounds to the nearest double, ties to even; beyond the double range gives an
// infinity, below it a denormal or zero; an all-ones exponent an infinity or a NaN.
static inline double xbox_X87ExtendedToDouble(X87Extended x) {
  const uint64_t sign = static_cast<uint64_t>(x.sign_exponent >> 15) << 63;
  const int32_t exponent = x.sign_exponent & X87_EXTENDED_EXPONENT_MASK;
  uint64_t m = x.significand;
  if (exponent == X87_EXTENDED_EXPONENT_MASK) {
    const uint64_t fraction = m & ~X87_EXTENDED_INTEGER_BIT;
    if (fraction == 0) return std::bit_cast<double>(sign | X87_DOUBLE_INFINITY);
    return std::bit_cast<double>(sign | X87_DOUBLE_INFINITY | X87_DOUBLE_QUIET_BIT |
                                 ((fraction >> 11) & X87_DOUBLE_FRACTION_MASK));
  }
  if (m == 0) return std::bit_cast<double>(sign);
  // Value = m * 2^(e - bias - 63), e = 1 for the extended denormals; normalise m.
  const int32_t shift = std::countl_zero(m);
  m <<= shift;
  const int32_t unbiased = (exponent == 0 ? 1 : exponent) - X87_EXTENDED_BIAS - shift;
  int32_t biased = unbiased + X87_DOUBLE_BIAS;
  if (biased >= 0x7FF) return std::bit_cast<double>(sign | X87_DOUBLE_INFINITY);
  if (biased >= 1) {
    uint64_t kept = m >> 11;
    const uint64_t rest = m & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (kept & 1))) ++kept;
    if (kept >> 53) {
      kept >>= 1;
      ++biased;
      if (biased >= 0x7FF) return std::bit_cast<double>(sign | X87_DOUBLE_INFINITY);
    }
    return std::bit_cast<double>(sign | (static_cast<uint64_t>(biased) << 52) |
                                 (kept & X87_DOUBLE_FRACTION_MASK));
  }
  // A double denormal: the fraction is the value in units of 2^-1074. A carry out of
  // the top lands in the exponent field, which is then the smallest normal.
  const int32_t drop = -1011 - unbiased;  // at least 12 here
  if (drop > 64) return std::bit_cast<double>(sign);
  uint64_t kept = drop == 64 ? 0 : m >> drop;
  const uint64_t rest = drop == 64 ? m : m & ((1ull << drop) - 1);
  const uint64_t half = 1ull << (drop - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  return std::bit_cast<double>(sign | kept);
}

// Exact: every double is an extended real.
static inline X87Extended xbox_X87DoubleToExtended(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const uint16_t sign = (bits >> 63) ? X87_EXTENDED_SIGN : 0;
  const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & X87_DOUBLE_FRACTION_MASK;
  if (biased == 0x7FF)
    return X87Extended{X87_EXTENDED_INTEGER_BIT | (fraction << 11),
                       static_cast<uint16_t>(sign | X87_EXTENDED_EXPONENT_MASK)};
  if (biased == 0) {
    if (fraction == 0) return X87Extended{0, sign};
    const int32_t top = 63 - std::countl_zero(fraction);
    const int32_t unbiased = top - 1074;
    return X87Extended{fraction << (63 - top),
                       static_cast<uint16_t>(sign | (unbiased + X87_EXTENDED_BIAS))};
  }
  return X87Extended{X87_EXTENDED_INTEGER_BIT | (fraction << 11),
                     static_cast<uint16_t>(sign | (biased - X87_DOUBLE_BIAS + X87_EXTENDED_BIAS))};
}
