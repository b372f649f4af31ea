// The renamed musl functions: known results, and bit-identical results between the
// Windows build and the native build that wrote the golden values.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "musl_math_cases.h"
#include QRVNE_MUSL_GOLDEN

using namespace musl_cases;

namespace {

// Expected values are double bit patterns, so the comparison is exact and tells -0.0 from 0.0.
constexpr uint64_t kPi = 0x400921FB54442D18ull;
constexpr uint64_t kQuarterPi = 0x3FE921FB54442D18ull;
constexpr uint64_t kSqrt2 = 0x3FF6A09E667F3BCDull;
constexpr uint64_t kPosInf = 0x7FF0000000000000ull;
constexpr uint64_t kNegInf = 0xFFF0000000000000ull;

TEST(MuslMath, KnownResults) {
  struct Known {
    Function function;
    double x, y;
    uint64_t expected;
  };
  // Functions of one argument ignore y. The last two rows sit at the ends of the double range:
  // 2^1024 overflows to infinity, and 2^-1075 is half the smallest denormal, a tie that rounds to
  // zero.
  const Known known[] = {
      {kSin, 0.0, 0, 0},
      {kSin, -0.0, 0, 0x8000000000000000ull},
      {kCos, 0.0, 0, BitsOf(1.0)},
      {kTan, 0.0, 0, 0},
      {kAtan2, 0.0, -1.0, kPi},
      {kAtan2, 1.0, 1.0, kQuarterPi},
      {kLog, 1.0, 0, 0},
      {kLog, 0.0, 0, kNegInf},
      {kPow, 2.0, 3.0, BitsOf(8.0)},
      {kPow, 2.0, -1.0, BitsOf(0.5)},
      {kPow, 2.0, 0.5, kSqrt2},
      {kPow, 2.0, 1024.0, kPosInf},
      {kPow, 2.0, -1075.0, 0},
  };
  for (const Known& k : known) {
    const uint64_t got = Evaluate(Case{k.function, BitsOf(k.x), BitsOf(k.y)});
    EXPECT_EQ(got, k.expected) << "function " << k.function << " x=" << k.x << " y=" << k.y;
  }
  EXPECT_TRUE(std::isnan(qrvne_musl_log(-1.0)));
  EXPECT_TRUE(std::isnan(qrvne_musl_sin(std::numeric_limits<double>::infinity())));
}

TEST(MuslMath, MatchesNativeBuildBitForBit) {
  // This must be an ASSERT: the lambda below indexes kMuslGolden without a bounds check, so a
  // shorter table has to end the test here.
  ASSERT_EQ(kMuslGoldenCount, kCaseCount);
  uint32_t index = 0, mismatches = 0;
  ForEachCase([&](const Case& c) {
    const uint64_t got = Evaluate(c);
    // Each mismatch is counted but just the first 20 are printed. The increment comes after the &&
    // so that matching cases leave the count alone.
    if (got != kMuslGolden[index] && ++mismatches <= 20) {
      ADD_FAILURE() << "case " << index << " function " << c.function << std::hex << " x=0x"
                    << c.x << " y=0x" << c.y << ": got 0x" << got << ", native 0x"
                    << kMuslGolden[index];
    }
    // Golden values are matched by position, so the index advances for matching and differing
    // cases alike.
    ++index;
  });
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
