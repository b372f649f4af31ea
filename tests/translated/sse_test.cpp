// The SSE model: rcpss and rsqrtss, the conversions' indefinite value, maxss/minss
// operand order, the compare flags and lahf, and the scalar move.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "translated/sse.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Comparing bits instead of floats separates -0.0 from +0.0, which == treats as equal.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t b) { return std::bit_cast<float>(b); }

TEST(Sse, RcpssIsAnExactQuotientWithTheConsoleAdjustments) {
  struct Case {
    uint32_t x, rcp;
  };
  // Denormal inputs count as zeros of the same sign: 0x007FFFFF gives infinity although its true
  // reciprocal, about 2^126, is a finite float. Results are flushed too: 1 / FLT_MAX is about
  // 2^-128, below the smallest normal 2^-126, so it becomes a zero that keeps the sign.
  const Case cases[] = {
      {0x00000000u, 0x7F800000u},  // +0: +infinity
      {0x80000000u, 0xFF800000u},  // -0: -infinity
      {0x80000001u, 0xFF800000u},  // negative denormal: -infinity
      {0x007FFFFFu, 0x7F800000u},  // largest denormal
      {Bits(2.0f), Bits(0.5f)},
      {Bits(3.0f), Bits(1.0f / 3.0f)},
      {0x7F7FFFFFu, 0x00000000u},  // the exact quotient would be denormal
      {0xFF7FFFFFu, 0x80000000u},
      {Bits(kInf), 0x00000000u},
      {Bits(-4.0f), Bits(-0.25f)},
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(xbox_SseRcpss(Float(c.x))), c.rcp) << std::hex << c.x;
  EXPECT_TRUE(std::isnan(xbox_SseRcpss(kNaN)));
}

TEST(Sse, RsqrtssIsAnExactQuotient) {
  EXPECT_EQ(Bits(xbox_SseRsqrtss(4.0f)), Bits(0.5f));
  EXPECT_EQ(Bits(xbox_SseRsqrtss(0.0f)), 0x7F800000u);
  // The expected value rounds twice, once in the float square root and once in the division. A
  // single rounding of the true result could differ in the last bit.
  EXPECT_EQ(Bits(xbox_SseRsqrtss(2.0f)), Bits(1.0f / std::sqrt(2.0f)));
  EXPECT_EQ(Bits(xbox_SseRsqrtss(kInf)), 0u);
  EXPECT_TRUE(std::isnan(xbox_SseRsqrtss(-1.0f)));
}

TEST(Sse, ConversionsGiveTheIndefiniteValue) {
  struct Case {
    float x;
    uint32_t truncated, rounded;
  };
  // The truncated column drops the fraction; the rounded one goes to nearest with ties to even, so
  // 2.5 gives 2 but 3.5 gives 4. The last two rows are the ends of the valid range: -2^31 itself,
  // and 2^31 - 128, the largest float below 2^31.
  const Case cases[] = {
      {1.9f, 1, 2},
      {-1.9f, 0xFFFFFFFFu, 0xFFFFFFFEu},
      {2.5f, 2, 2},
      {3.5f, 3, 4},
      {-2.5f, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {kNaN, SSE_INT32_INDEFINITE, SSE_INT32_INDEFINITE},
      {kInf, SSE_INT32_INDEFINITE, SSE_INT32_INDEFINITE},
      {3.0e9f, SSE_INT32_INDEFINITE, SSE_INT32_INDEFINITE},
      {-2147483648.0f, 0x80000000u, 0x80000000u},
      {2147483520.0f, 2147483520u, 2147483520u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xbox_SseCvttss2si(c.x), c.truncated) << c.x;
    EXPECT_EQ(xbox_SseCvtss2si(c.x), c.rounded) << c.x;
    // Widening a float to double is exact, so the double forms must give the same results from the
    // same table.
    EXPECT_EQ(xbox_SseCvttsd2si(c.x), c.truncated) << c.x;
    EXPECT_EQ(xbox_SseCvtsd2si(c.x), c.rounded) << c.x;
  }
  // This value needs a double, as no float lies between 2147483520 and 2^31. It is in range
  // because the limit applies after truncation.
  EXPECT_EQ(xbox_SseCvttsd2si(2147483647.9), 0x7FFFFFFFu);
  EXPECT_EQ(xbox_SseCvttsd2si(2147483648.0), SSE_INT32_INDEFINITE);
  // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one. The next
  // line shows that the argument's bits are read as a signed integer.
  EXPECT_EQ(xbox_SseCvtsi2ss(16777217u), 16777216.0f);
  EXPECT_EQ(xbox_SseCvtsi2ss(0xFFFFFFFFu), -1.0f);
  EXPECT_EQ(Bits(xbox_SseCvtsd2ss(1.0e39)), 0x7F800000u);
  // _mm_set_ps takes the highest lane first, so 7.9 is lane 0 and the NaN is lane 3.
  const __m128i lanes = xbox_SseCvttps2dq(_mm_set_ps(kNaN, -1.5f, 1.0e10f, 7.9f));
  // _mm_store_si128 needs a 16-byte aligned destination.
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), lanes);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[1], SSE_INT32_INDEFINITE);
  EXPECT_EQ(out[2], 0xFFFFFFFFu);
  EXPECT_EQ(out[3], SSE_INT32_INDEFINITE);
}

TEST(Sse, MaxssAndMinssKeepTheOperandOrder) {
  EXPECT_EQ(xbox_SseMaxss(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(xbox_SseMaxss(kNaN, 1.0f), 1.0f);  // the source wins on NaN
  EXPECT_TRUE(std::isnan(xbox_SseMaxss(1.0f, kNaN)));
  EXPECT_EQ(Bits(xbox_SseMaxss(0.0f, -0.0f)), 0x80000000u);  // and on equal zeros
  EXPECT_EQ(Bits(xbox_SseMinss(-0.0f, 0.0f)), 0x00000000u);
  EXPECT_EQ(xbox_SseMinss(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(xbox_SseMinss(kNaN, 1.0f), 1.0f);
}

TEST(Sse, CompareFlagsAndLahf) {
  struct Case {
    float a, b;
    uint8_t lahf;
    bool jb, ja, je, jp, jae, jbe;
  };
  // In the lahf byte, 0x01 is carry, 0x40 is zero and 0x02 is the bit that reads as one. An
  // unordered pair gives 0x42, the same byte as an equal pair, while its condition flags also
  // report below and parity. The two paths are therefore checked separately.
  const Case cases[] = {
      {1.0f, 2.0f, 0x03, true, false, false, false, false, true},
      {2.0f, 1.0f, 0x02, false, true, false, false, true, false},
      {1.0f, 1.0f, 0x42, false, false, true, false, true, true},
      {kNaN, 1.0f, 0x42, true, false, true, true, false, true},
      {1.0f, kNaN, 0x42, true, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    const X86Flags f = xbox_SseCompareFlags(c.a, c.b);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_B, f), c.jb) << c.a << " " << c.b;
    EXPECT_EQ(xbox_EvalCondition(X86_CC_A, f), c.ja);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_E, f), c.je);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_P, f), c.jp);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_AE, f), c.jae);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_BE, f), c.jbe);
    // The signed "less" condition holds when sign and overflow differ. The compare leaves both
    // clear, so it is false in each row.
    EXPECT_EQ(xbox_EvalCondition(X86_CC_L, f), false);
    const X86Flags fd = xbox_SseCompareFlagsSd(c.a, c.b);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_B, fd), c.jb);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_E, fd), c.je);

    // The starting value has every bit of AH set, so stale bits would show. The upper half and AL,
    // 0x21, must survive the store.
    g_eax = 0x9876FF21;
    xbox_SseStoreLahf(xbox_SseLahfAfterCompare(c.a, c.b));
    EXPECT_EQ(g_eax, 0x98760021u | (static_cast<uint32_t>(c.lahf) << 8));
    // test ah, 0x44; jnp: taken for equal and unordered alike.
    const uint8_t ah = static_cast<uint8_t>(g_eax >> 8);
    // The parity flag is set for an even number of one bits. 0x42 & 0x44 leaves one bit, so jnp is
    // taken; 0x03 and 0x02 leave none, so it is not.
    EXPECT_EQ(xbox_EvalCondition(X86_CC_NP, xbox_FlagsFromTestByte(ah & 0x44)), c.lahf == 0x42);
    EXPECT_EQ(xbox_SseLahfAfterCompareSd(c.a, c.b), c.lahf);
  }
}

TEST(Sse, ScalarLoadClearsTheUpperLanes) {
  // The lanes start out nonzero so that the clearing done by the load can be seen.
  for (uint32_t lane = 0; lane < SSE_LANE_COUNT; ++lane) xbox_SetXmmLane(1, lane, 0x11111111u * (lane + 1));
  xbox_XmmLoadScalar(1, Bits(1.5f));
  EXPECT_EQ(xbox_XmmF32(1, 0), 1.5f);
  for (uint32_t lane = 1; lane < SSE_LANE_COUNT; ++lane) EXPECT_EQ(xbox_XmmLane(1, lane), 0u);
  // addss: lane 0 only
  xbox_SetXmmF32(2, 0, 2.25f);
  // A nonzero upper lane in the source would show up in register 1 if the addition touched more
  // than lane 0.
  xbox_SetXmmLane(2, 1, 0xDEADBEEFu);
  xbox_SetXmmF32(1, 0, xbox_XmmF32(1, 0) + xbox_XmmF32(2, 0));
  EXPECT_EQ(xbox_XmmF32(1, 0), 3.75f);
  for (uint32_t lane = 1; lane < SSE_LANE_COUNT; ++lane) EXPECT_EQ(xbox_XmmLane(1, lane), 0u);
}

}  // namespace
