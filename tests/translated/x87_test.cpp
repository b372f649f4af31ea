// The x87 model: the precision rule, loads and stores, integer conversions, frndint,
// compares and their readers, the transcendental instructions and the stack.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "translated/x87.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// The model keeps its registers in globals that outlive a test. SetUp gives each test the start
// control word, an empty stack and known integer registers; TearDown restores the control word for
// tests that do not use this fixture.
class X87Test : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fpu_control = X87_CONTROL_AT_START;
    g_fpu_top = 0;
    for (double& r : g_fpu_stack) r = 0.0;
    g_eax = 0x12345678;
    g_edx = 0;
    g_esp = GUEST_INITIAL_ESP;
  }
  void TearDown() override { g_fpu_control = X87_CONTROL_AT_START; }
};

// fld1; fdiv m64 3.0 at the start control word and after fldcw 0x027F.
TEST_F(X87Test, OneThirdFollowsThePrecisionField) {
  // At the start control word the quotient is rounded to a 24-bit significand and then held as a
  // double. The low 29 of the 52 fraction bits are therefore zero, as in 0x3FD5555560000000.
  xbox_X87Push(1.0);
  xbox_X87St(0) = xbox_X87Div(xbox_X87St(0), xbox_X87LoadM64(Bits(3.0)));
  const uint64_t single = Bits(xbox_X87St(0));
  EXPECT_EQ(single, 0x3FD5555560000000ull);
  EXPECT_EQ(single, Bits(static_cast<double>(1.0f / 3.0f)));

  // 0x027F sets the precision field to 53 bits, so the same division now keeps the full double
  // significand.
  g_fpu_control = 0x027F;
  xbox_X87Push(1.0);
  xbox_X87St(0) = xbox_X87Div(xbox_X87St(0), 3.0);
  const uint64_t dbl = Bits(xbox_X87St(0));
  EXPECT_EQ(dbl, 0x3FD5555555555555ull);
  EXPECT_NE(single & 0x1FFFFFFFull, dbl & 0x1FFFFFFFull);
  // Adding 2^28, half of the lowest bit a single keeps, and dropping 29 bits rounds the double
  // result to single. It must land on the value computed first.
  EXPECT_EQ(single >> 29, (dbl + (1ull << 28)) >> 29);
}

TEST_F(X87Test, RoundedResultsAndUnroundedLoads) {
  struct Case {
    uint16_t control;
    double a, b;
    char op;
    uint64_t expected;
  };
  // 0x007F selects single, 0x027F double and 0x037F extended precision. The register is a double,
  // so the extended row expects the same bits as the double row. Single precision also narrows the
  // range: 1e40 becomes infinity there but stays finite under 0x027F.
  const Case cases[] = {
      {0x007F, 0.1, 0.2, '+', 0x3FD3333340000000ull},   // the single nearest 0.3, widened
      {0x027F, 0.1, 0.2, '+', 0x3FD3333333333334ull},   // 0.30000000000000004
      {0x037F, 0.1, 0.2, '+', 0x3FD3333333333334ull},
      {0x007F, 1.0e30, 1.0e10, '*', Bits(kInf)},        // beyond the single range
      {0x027F, 1.0e30, 1.0e10, '*', Bits(1.0e40)},
      {0x007F, -1.0e30, 1.0e10, '*', Bits(-kInf)},
      {0x007F, 1.0, 3.0, '-', Bits(-2.0)},
      {0x007F, 2.0, 0.0, '/', Bits(kInf)},
  };
  for (const Case& c : cases) {
    g_fpu_control = c.control;
    double r = 0;
    switch (c.op) {
      case '+': r = xbox_X87Add(c.a, c.b); break;
      case '-': r = xbox_X87Sub(c.a, c.b); break;
      case '*': r = xbox_X87Mul(c.a, c.b); break;
      default: r = xbox_X87Div(c.a, c.b); break;
    }
    EXPECT_EQ(Bits(r), c.expected) << c.a << c.op << c.b << " control " << std::hex << c.control;
  }
  // fld m64 of 0.1 then fstp m64 returns the same bytes under any precision.
  for (uint16_t control : {0x007F, 0x027F, 0x037F}) {
    g_fpu_control = control;
    xbox_X87Push(xbox_X87LoadM64(Bits(0.1)));
    // 0.1 has no exact single form, so any rounding in the load or the store would change these
    // bytes under 0x007F.
    EXPECT_EQ(xbox_X87StoreM64(xbox_X87St(0)), Bits(0.1));
    xbox_X87Pop();
  }
  g_fpu_control = 0x007F;
  EXPECT_EQ(Bits(xbox_X87Sqrt(2.0)), Bits(static_cast<double>(std::sqrt(2.0f))));
  EXPECT_TRUE(std::isnan(xbox_X87Sqrt(-1.0)));
}

TEST_F(X87Test, StoresToSingle) {
  struct Case {
    double value;
    uint32_t expected;
  };
  // 3.4028234663852886e38 is the largest finite single. 3.4028235677973366e38 lies halfway between
  // it and 2^128, and that tie goes to infinity. 1e-50 is below half the smallest denormal single
  // and becomes zero.
  const Case cases[] = {
      {1.0e39, 0x7F800000u}, {-1.0e39, 0xFF800000u}, {1.0, 0x3F800000u},
      {0.1, 0x3DCCCCCDu},    {1.0e-50, 0x00000000u}, {-0.0, 0x80000000u},
      {kInf, 0x7F800000u},   {3.4028234663852886e38, 0x7F7FFFFFu}, {3.4028235677973366e38, 0x7F800000u},
  };
  // These words select nearest, toward zero and down in the rounding field. The expected values do
  // not change between them.
  for (uint16_t control : {0x007F, 0x0C7F, 0x047F}) {  // rounded to nearest whatever RC says
    g_fpu_control = control;
    for (const Case& c : cases) EXPECT_EQ(xbox_X87StoreM32(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(Bits(xbox_X87LoadM32(0x3DCCCCCDu)), Bits(static_cast<double>(0.1f)));
  // Integer loads take raw unsigned bits and read them as signed, so 0xFFFF is -1.
  EXPECT_EQ(xbox_X87FromInt16(0xFFFF), -1.0);
  EXPECT_EQ(xbox_X87FromInt32(0x80000000u), -2147483648.0);
}

TEST_F(X87Test, FrndintFollowsTheRoundingField) {
  struct Case {
    double value;
    double by_rc[4];  // nearest, down, up, toward zero
  };
  // by_rc is indexed by the rounding field. Nearest sends ties to even: 2.5 gives 2 and 3.5 gives
  // 4. -0.4 must keep its sign when it becomes zero, which is why bits are compared. 1e300 is
  // already whole but beyond any 64-bit integer, so rounding by way of an integer conversion would
  // fail that row.
  const Case cases[] = {
      {2.5, {2.0, 2.0, 3.0, 2.0}},
      {-2.5, {-2.0, -3.0, -2.0, -2.0}},
      {3.5, {4.0, 3.0, 4.0, 3.0}},
      {-0.4, {-0.0, -1.0, -0.0, -0.0}},
      {1.0e300, {1.0e300, 1.0e300, 1.0e300, 1.0e300}},
  };
  for (const Case& c : cases) {
    for (uint32_t rc = 0; rc < 4; ++rc) {
      // ORing the field in works because the start word leaves both rounding bits clear; otherwise
      // rc 0 would not select nearest.
      g_fpu_control = static_cast<uint16_t>(X87_CONTROL_AT_START | (rc << X87_ROUNDING_SHIFT));
      EXPECT_EQ(Bits(xbox_X87Frndint(c.value)), Bits(c.by_rc[rc])) << c.value << " rc " << rc;
    }
  }
}

TEST_F(X87Test, FistpTruncatesWhateverTheRoundingField) {
  struct Case {
    double value;
    uint32_t m32;
    uint16_t m16;
  };
  // The range check applies to the truncated value: 2147483647.9 and -2147483648.9 still fit in 32
  // bits. The 16-bit store has its own limits, so 32768.0 is valid as m32 but indefinite as m16,
  // while 32767.9 fits both.
  const Case cases[] = {
      {2.7, 2, 2},
      {-2.7, 0xFFFFFFFEu, 0xFFFE},
      {kNaN, X87_INT32_INDEFINITE, X87_INT16_INDEFINITE},
      {kInf, X87_INT32_INDEFINITE, X87_INT16_INDEFINITE},
      {-kInf, X87_INT32_INDEFINITE, X87_INT16_INDEFINITE},
      {3.0e9, X87_INT32_INDEFINITE, X87_INT16_INDEFINITE},
      {2147483647.9, 0x7FFFFFFFu, X87_INT16_INDEFINITE},
      {-2147483648.9, 0x80000000u, X87_INT16_INDEFINITE},
      {32767.9, 32767, 0x7FFF},
      {32768.0, 32768, X87_INT16_INDEFINITE},
      {-32768.9, 0xFFFF8000u, 0x8000},
      {-0.9, 0, 0},
  };
  for (uint32_t rc = 0; rc < 4; ++rc) {
    g_fpu_control = static_cast<uint16_t>(X87_CONTROL_AT_START | (rc << X87_ROUNDING_SHIFT));
    for (const Case& c : cases) {
      EXPECT_EQ(xbox_X87TruncToInt32(c.value), c.m32) << c.value;
      EXPECT_EQ(xbox_X87TruncToInt16(c.value), c.m16) << c.value;
    }
  }
  g_fpu_control = X87_CONTROL_AT_START;
  // Under the same control word frndint still rounds to nearest, so the truncation belongs to the
  // integer stores and not to the rounding field.
  EXPECT_EQ(xbox_X87Frndint(2.7), 3.0);
  EXPECT_EQ(xbox_X87Frndint(-2.7), -3.0);
}

TEST_F(X87Test, FloatToIntRoutineInline) {
  struct Case {
    double value;
    uint64_t expected;
  };
  // 1099511627776.5 is 2^40 + 0.5, so its result needs the high half in EDX. 1e19 is above the
  // signed 64-bit limit of about 9.22e18, whereas -2^63 is exactly the lower limit and converts.
  const Case cases[] = {
      {-1.5, 0xFFFFFFFFFFFFFFFFull},
      {1099511627776.5, 1099511627776ull},
      {kNaN, X87_INT64_INDEFINITE},
      {1.0e19, X87_INT64_INDEFINITE},
      {-1.0e19, X87_INT64_INDEFINITE},
      {-9223372036854775808.0, 0x8000000000000000ull},
      {4294967295.0, 0xFFFFFFFFull},
  };
  for (const Case& c : cases) {
    // The 7.0 underneath is a marker. Finding it in ST(0) afterwards shows that the routine popped
    // its argument and nothing more.
    xbox_X87Push(7.0);
    xbox_X87Push(c.value);
    const uint32_t top = g_fpu_top;
    xbox_X87FloatToInt64Routine();
    EXPECT_EQ(g_fpu_top, top + 1);
    EXPECT_EQ(xbox_X87St(0), 7.0);
    // The inline form must leave the guest stack pointer where it was.
    EXPECT_EQ(g_esp, GUEST_INITIAL_ESP);
    EXPECT_EQ((static_cast<uint64_t>(g_edx) << 32) | g_eax, c.expected) << c.value;
    xbox_X87Pop();
  }
}

TEST_F(X87Test, CompareStatusAndItsReaders) {
  struct Case {
    double st0, source;
    uint8_t status;
    bool test44_jp;  // test ah, 0x44; jp: the guest's "not equal" branch
    bool sahf_jb, sahf_je, sahf_jp, sahf_ja;
  };
  // 0x01 means below and 0x40 means equal. A NaN on either side also gives 0x40, so it takes the
  // same branches as equality, and sahf_jp is false throughout. For test44_jp, masking 0x01 or
  // 0x00 with 0x44 leaves zero, whose parity is even, so jp is taken; 0x40 leaves a single bit, so
  // it is not.
  const Case cases[] = {
      {1.0, 2.0, 0x01, true, true, false, false, false},
      {2.0, 1.0, 0x00, true, false, false, false, true},
      {1.0, 1.0, 0x40, false, false, true, false, false},
      {-0.0, 0.0, 0x40, false, false, true, false, false},
      {1.0, kNaN, 0x40, false, false, true, false, false},
      {kNaN, 1.0, 0x40, false, false, true, false, false},
      {-kInf, 1.0, 0x01, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    const uint8_t s = xbox_X87CompareStatus(c.st0, c.source);
    EXPECT_EQ(s, c.status) << c.st0 << " vs " << c.source;
    g_eax = 0xABCD12EF;
    xbox_X87StoreStatusAx(s);
    // The status replaces AH, here 0x12. AL and the upper half of EAX must be unchanged.
    EXPECT_EQ(g_eax, 0xABCD00EFu | (static_cast<uint32_t>(c.status) << 8));
    const uint8_t ah = static_cast<uint8_t>(g_eax >> 8);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_P, xbox_FlagsFromTestByte(ah & 0x44)), c.test44_jp);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_NP, xbox_FlagsFromTestByte(ah & 0x44)), !c.test44_jp);
    // sahf moves AH into the flags, bit 0 to carry and bit 6 to zero. Status 0x01 thus reads as jb
    // and 0x40 as je.
    const X86Flags f = xbox_FlagsFromSahf(ah);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_B, f), c.sahf_jb);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_E, f), c.sahf_je);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_P, f), c.sahf_jp);
    EXPECT_EQ(xbox_EvalCondition(X86_CC_A, f), c.sahf_ja);
    // test ah, 0x41; jz: the guest's "greater" test
    EXPECT_EQ(xbox_EvalCondition(X86_CC_E, xbox_FlagsFromTestByte(ah & 0x41)), c.status == 0x00);
  }
  // The status byte is the high half of the 16-bit status word.
  EXPECT_EQ(xbox_X87StatusWord(0x40), 0x4000);
}

TEST_F(X87Test, TranscendentalInstructions) {
  // fptan of 0: ST(0) = 1.0 (pushed), ST(1) = tan 0.
  xbox_X87Push(0.0);
  xbox_X87Fptan();
  EXPECT_EQ(xbox_X87St(0), 1.0);
  EXPECT_EQ(Bits(xbox_X87St(1)), 0u);
  // One push by the test and one by fptan. TOP is a plain 32-bit counter that runs below zero
  // instead of wrapping at 8.
  EXPECT_EQ(g_fpu_top, static_cast<uint32_t>(-2));
  xbox_X87Pop(2);

  // fsincos of 0: ST(0) = cosine, ST(1) = sine.
  xbox_X87Push(0.0);
  xbox_X87Fsincos();
  EXPECT_EQ(xbox_X87St(0), 1.0);
  EXPECT_EQ(Bits(xbox_X87St(1)), 0u);
  xbox_X87Pop(2);

  xbox_X87Push(1.0);
  xbox_X87Fsin();
  EXPECT_EQ(Bits(xbox_X87St(0)), 0x3FEAED548F090CEEull);  // sin 1, correctly rounded
  // fcos works in place on the sine left in ST(0), so no new push is needed.
  xbox_X87Fcos();
  EXPECT_EQ(Bits(xbox_X87St(0)), 0x3FE552E05A535716ull);  // cos(sin 1)
  xbox_X87Pop();

  // fscale: ST(1) truncated toward zero; ST(1) stays.
  struct Scale {
    double st0, st1, expected;
  };
  // The scale is cut toward zero before use: 2.9 gives 3 * 2^2 = 12, and -1.9 gives 3 * 2^-1 =
  // 1.5, where rounding down would give 0.75. A scale of 0.5 becomes 0 and leaves -2.0 as it was,
  // and 2^1024 overflows to infinity.
  const Scale scales[] = {{3.0, 2.9, 12.0}, {3.0, -1.0, 1.5}, {3.0, -1.9, 1.5},
                          {1.0, 1024.0, kInf}, {5.0, kNaN, 0.0}, {-2.0, 0.5, -2.0}};
  for (const Scale& s : scales) {
    // The last value pushed is ST(0), so the scale goes in first.
    xbox_X87Push(s.st1);
    xbox_X87Push(s.st0);
    const uint32_t top = g_fpu_top;
    xbox_X87Fscale();
    EXPECT_EQ(g_fpu_top, top);
    EXPECT_EQ(Bits(xbox_X87St(0)), Bits(s.expected)) << s.st0 << " scale " << s.st1;
    // ST(1) is compared by bits because one row holds a NaN, which is unequal to itself.
    EXPECT_EQ(Bits(xbox_X87St(1)), Bits(s.st1));
    xbox_X87Pop(2);
  }

  // fyl2x with ST(0) = 8, ST(1) = 1: 3.0 and one register fewer.
  xbox_X87Push(1.0);
  xbox_X87Push(8.0);
  uint32_t top = g_fpu_top;
  xbox_X87Fyl2x();
  // fyl2x computes ST(1) * log2(ST(0)) = 1 * 3 and replaces two operands with one result, so TOP
  // rises by one.
  EXPECT_EQ(g_fpu_top, top + 1);
  EXPECT_EQ(xbox_X87St(0), 3.0);
  xbox_X87Pop();

  // fpatan: atan2(ST(1), ST(0)), popped.
  xbox_X87Push(1.0);
  // The operand order shows in the quadrant: atan2(1, -1) is 3/4 pi, while swapped operands would
  // give -1/4 pi.
  xbox_X87Push(-1.0);
  xbox_X87Fpatan();
  EXPECT_EQ(Bits(xbox_X87St(0)), 0x4002D97C7F3321D2ull);  // 3/4 pi
  xbox_X87Pop();

  // f2xm1: 2^x - 1.
  xbox_X87Push(1.0);
  xbox_X87F2xm1();
  EXPECT_EQ(xbox_X87St(0), 1.0);
  // Writing to ST(0) reuses the register without a push. 1 and -1 are the two ends of the
  // instruction's input range: 2^1 - 1 = 1 and 2^-1 - 1 = -0.5.
  xbox_X87St(0) = -1.0;
  xbox_X87F2xm1();
  EXPECT_EQ(xbox_X87St(0), -0.5);
  xbox_X87Pop();

  // fprem 7.5 by 2.0: 1.5, then fnstsw gives 0x40.
  xbox_X87Push(2.0);
  xbox_X87Push(7.5);
  // The quotient 3.75 is cut to 3, so the remainder is 7.5 - 3 * 2 = 1.5. The divisor stays in
  // ST(1), which lets the second fprem below reuse it.
  xbox_X87Fprem();
  EXPECT_EQ(xbox_X87St(0), 1.5);
  EXPECT_EQ(xbox_X87St(1), 2.0);
  xbox_X87StoreStatusAx(X87_STATUS_AFTER_FPREM);
  // In AH, bit 0x04 would mean that the reduction is incomplete. 0x40 has it clear, so a guest
  // loop that tests this bit ends after one pass.
  EXPECT_EQ((g_eax >> 8) & 0xFF, 0x40u);
  xbox_X87St(0) = -7.5;
  xbox_X87Fprem();
  // The remainder takes the sign of the dividend.
  EXPECT_EQ(xbox_X87St(0), -1.5);
  xbox_X87Pop(2);
}

TEST_F(X87Test, ConstantsSignAndStack) {
  EXPECT_EQ(Bits(xbox_X87Const(X87_PI_BITS)), 0x400921FB54442D18ull);
  EXPECT_EQ(xbox_X87Const(X87_LN2_BITS), std::log(2.0));
  EXPECT_EQ(Bits(xbox_X87Chs(0.0)), 0x8000000000000000ull);
  // The absolute value clears the sign bit and nothing else, so the other bits of a NaN come
  // through unchanged.
  EXPECT_EQ(Bits(xbox_X87Abs(-kNaN)), Bits(kNaN) & ~X87_SIGN_BIT);
  EXPECT_EQ(xbox_X87Chs(-3.0), 3.0);

  // Nine pushes: the ninth lands in the register of the first; TOP went down by nine.
  for (int i = 1; i <= 9; ++i) xbox_X87Push(i);
  // The register index is the low three bits of TOP. The first push used -1 and the ninth uses -9,
  // and both select slot 7. ST(7) is therefore the second value pushed, 2.0.
  EXPECT_EQ(g_fpu_top, static_cast<uint32_t>(-9));
  EXPECT_EQ(g_fpu_stack[7], 9.0);
  EXPECT_EQ(xbox_X87St(0), 9.0);
  EXPECT_EQ(xbox_X87St(1), 8.0);
  EXPECT_EQ(xbox_X87St(7), 2.0);
  // TOP keeps the full count, so nine pops bring it back to exactly zero even though there are
  // eight registers.
  xbox_X87Pop(9);
  EXPECT_EQ(g_fpu_top, 0u);
}

TEST(X87Extended, LoadsToTheNearestDouble) {
  struct Case {
    uint64_t significand;
    uint16_t sign_exponent;
    uint64_t expected;
  };
  const uint64_t one = X87_EXTENDED_INTEGER_BIT;
  // The 64-bit significand stores its leading one, while a double keeps 52 fraction bits. The low
  // 11 bits are rounded away, and bit 10 alone is an exact tie. The exponent bias is 0x3FFF, so
  // 0x3C01 means 2^-1022 and 0x3BCD means 2^-1074. Below 2^-1022 fewer bits remain, and rounding
  // moves up into the denormal positions. An all-ones significand carries into the exponent,
  // giving 2.0 at 0x3FFF and infinity at 0x43FE.
  const Case cases[] = {
      {one, 0x7FFF, 0x7FF0000000000000ull},                    // +infinity
      {one, 0xFFFF, 0xFFF0000000000000ull},                    // -infinity
      {one, 0x3FFF, 0x3FF0000000000000ull},                    // 1.0
      {one, 0xBFFF, 0xBFF0000000000000ull},                    // -1.0
      {0, 0x0000, 0},                                          // +0
      {0, 0x8000, 0x8000000000000000ull},                      // -0
      {one | (1ull << 10), 0x3FFF, 0x3FF0000000000000ull},     // 1 + 2^-53: tie to even
      {one | (3ull << 10), 0x3FFF, 0x3FF0000000000002ull},     // 1 + 3 x 2^-53: tie, odd up
      {one | (1ull << 10) | 1, 0x3FFF, 0x3FF0000000000001ull}, // just above the tie
      {~0ull, 0x3FFF, 0x4000000000000000ull},                  // rounds up into 2.0
      {one, 0x7FFE, 0x7FF0000000000000ull},                    // beyond the double range
      {~0ull, 0x43FE, 0x7FF0000000000000ull},                  // rounds past DBL_MAX
      {one, 0x3C01, 0x0010000000000000ull},                    // 2^-1022, smallest normal
      {one, 0x3BCD, 0x0000000000000001ull},                    // 2^-1074
      {one, 0x3BCC, 0},                                        // 2^-1075: tie to zero
      {one | (one >> 1), 0x3BCC, 0x0000000000000001ull},       // 1.5 x 2^-1075
      {one, 0x3BCB, 0},                                        // far below
      {one, 0x0001, 0},                                        // extended smallest normal
      {0x4000000000000000ull, 0x3FFF, 0x3FE0000000000000ull},  // unnormal: 0.5
      {0xC000000000000000ull, 0x7FFF, 0x7FF8000000000000ull},  // quiet NaN
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(xbox_X87LoadM80(c.significand, c.sign_exponent)), c.expected)
        << std::hex << c.sign_exponent << ":" << c.significand;
  }
  // This NaN has the top fraction bit clear. The test asks for a NaN without fixing its remaining
  // bits.
  EXPECT_TRUE(std::isnan(xbox_X87LoadM80(one | 1, 0x7FFF)));
}

TEST(X87Extended, EveryDoubleRoundTrips) {
  // Extended format has more significand and exponent bits than a double, so widening loses
  // nothing and narrowing must return the same bits. The list includes both zeros, the smallest
  // and largest denormals, the largest finite value and both infinities.
  const double values[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1.0e300, -1.0e-300, 4.9e-324,
                           2.2250738585072009e-308, 1.7976931348623157e308, kInf, -kInf};
  for (double v : values) {
    const X87Extended x = xbox_X87DoubleToExtended(v);
    EXPECT_EQ(Bits(xbox_X87ExtendedToDouble(x)), Bits(v)) << v;
  }
  const X87Extended one = xbox_X87DoubleToExtended(1.0);
  EXPECT_EQ(one.significand, X87_EXTENDED_INTEGER_BIT);
  EXPECT_EQ(one.sign_exponent, 0x3FFF);
  const X87Extended tiny = xbox_X87DoubleToExtended(4.9e-324);
  // The denormal 2^-1074 is normalised on the way out: its single bit moves up to the integer
  // position and the exponent becomes 0x3BCD, which is -1074 + 0x3FFF.
  EXPECT_EQ(tiny.significand, X87_EXTENDED_INTEGER_BIT);
  EXPECT_EQ(tiny.sign_exponent, 0x3BCD);
  EXPECT_TRUE(std::isnan(xbox_X87ExtendedToDouble(xbox_X87DoubleToExtended(kNaN))));
  // A sweep of bit patterns, normal and denormal.
  uint64_t state = 1;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned overflow wraps, and the fixed seed makes every run visit the same patterns, so a
    // failure can be repeated.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t b = state;
    // An exponent field of all ones means infinity or NaN. These are skipped because a NaN need
    // not return bit for bit; the infinities are in the list above.
    if ((b >> 52 & 0x7FF) == 0x7FF) continue;
    const double v = std::bit_cast<double>(b);
    ASSERT_EQ(Bits(xbox_X87ExtendedToDouble(xbox_X87DoubleToExtended(v))), b);
  }
}

}  // namespace
