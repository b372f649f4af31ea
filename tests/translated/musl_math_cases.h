// The inputs both sides feed to the renamed musl functions. The native build writes
// their results as golden values; the Windows build must reproduce them bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "translated/x87_musl.h"

namespace musl_cases {

enum Function : uint32_t { kSin, kCos, kTan, kAtan2, kLog, kPow, kFunctionCount };

struct Case {
  Function function;
  uint64_t x;  // double bits; for atan2 this is y, the first argument
  uint64_t y;  // double bits of the second argument (atan2, pow)
};

inline double Bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
inline uint64_t BitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

inline uint64_t Evaluate(const Case& c) {
  const double x = Bits(c.x), y = Bits(c.y);
  switch (c.function) {
    case kSin: return BitsOf(qrvne_musl_sin(x));
    case kCos: return BitsOf(qrvne_musl_cos(x));
    case kTan: return BitsOf(qrvne_musl_tan(x));
    case kAtan2: return BitsOf(qrvne_musl_atan2(x, y));
    case kLog: return BitsOf(qrvne_musl_log(x));
    case kPow: return BitsOf(qrvne_musl_pow(x, y));
    default: return 0;
  }
}

// Values that reach the special paths: signed zeros, denormals, infinities, NaN, the
// edges of each range reduction, huge arguments (the large reduction), exact powers.
constexpr double kSpecial[] = {
    0.0, -0.0, 4.9e-324, -4.9e-324, 2.2250738585072014e-308, 1e-300, 1e-20, 1e-8, 0.1, 0.5,
    0.7853981633974483, 1.0, -1.0, 1.5707963267948966, 2.0, 2.9, 3.141592653589793, 4.0,
    -7.5, 8.0, 10.0, 100.0, 1e5, 1e10, 1e22, -1e22, 1e100, 1e300, 1.7976931348623157e308,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.3, -2.5, 1024.0, -1075.0, 0.6931471805599453};
constexpr uint32_t kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];
constexpr uint32_t kSweepPerFunction = 400;
constexpr uint32_t kCaseCount =
    kFunctionCount * (kSpecialCount * kSpecialCount + kSweepPerFunction);

// A sweep of pseudo-random bit patterns, weighted to the exponents the game uses.
inline uint64_t SweepBits(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  const uint64_t r = state >> 11;
  const uint64_t exponent = 1023 - 40 + (r % 80);  // 2^-40 .. 2^40
  const uint64_t sign = (state >> 63) << 63;
  return sign | (exponent << 52) | (state & 0xFFFFFFFFFFFFFull);
}

// Calls fn(case) for every case in a fixed order.
template <typename Fn>
void ForEachCase(Fn fn) {
  for (uint32_t f = 0; f < kFunctionCount; ++f) {
    for (uint32_t i = 0; i < kSpecialCount; ++i)
      for (uint32_t j = 0; j < kSpecialCount; ++j)
        fn(Case{static_cast<Function>(f), BitsOf(kSpecial[i]), BitsOf(kSpecial[j])});
    uint64_t state = 0x51ED2700u + f;
    for (uint32_t k = 0; k < kSweepPerFunction; ++k) {
      const uint64_t x = SweepBits(state);
      const uint64_t y = SweepBits(state);
      fn(Case{static_cast<Function>(f), x, y});
    }
  }
}

}  // namespace musl_cases
