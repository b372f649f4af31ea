// The translator's x87, SSE, MMX and system emitters end to end: the guest snippets of
// fpu_snippets.asm, translated at build time, run against guest memory and a mock of
// the runtime services, with the model's results.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/translated/guest_ram.h"
#include "translated/translated_code.h"

// Run indexes this table with a Snippet value. The functions take no arguments: a test puts its
// inputs in guest memory or in the g_ registers, calls Run, and reads the results from kOut or
// from the same globals.
extern void (*const kFpuSnippets[])(void);

// The runtime services generated code may name; the snippets reach only the clock.
constexpr uint64_t kMockTsc = 0x0123456789ABCDEFull;
// The two halves of the constant differ, so EAX and EDX swapped by the RDTSC emitter would show.
uint64_t xbox_ReadGuestTsc(void) { return kMockTsc; }
TranslatedFunction xbox_LookupOverride(uint32_t) { return nullptr; }
TranslatedFunction xbox_LookupGuestFunction(uint32_t) { return nullptr; }
TranslatedFunction xbox_LookupKernelThunk(uint32_t) { return nullptr; }
void xbox_ReportUnresolvedCall(uint32_t) {}
void xbox_ReportUnresolvedTailCall(uint32_t) {}
void xbox_ReportGarbageCall(void) {}
// The x87 state the globals hold when a poll is taken (a fiber switch saves them).
double g_polled_st0 = 0;
uint32_t g_polled_top = 0;
// Clears the request so that the poll is taken once, and copies the x87 state at that moment,
// because the snippet goes on to change it before the test can look.
void xbox_PreemptionPoint(void) {
  g_yield_request = 0;
  g_polled_top = g_fpu_top;
  g_polled_st0 = xbox_X87St(0);
}
void xbox_NoOp(void) {}

namespace {

// In the order of the table in fpu_snippets.asm.
enum Snippet {
  // The value is the table index itself, so a name added here without its table entry in the same
  // place makes every later name run the wrong snippet.
  kDivide, kAddReload, kMultiply, kFrndint, kFistp, kCompareTest, kCompareSahf, kFptan, kFsincos, kFscale,
  kFyl2x, kFprem, kM80, kFst32, kNine, kFtol, kMovssAddss, kComissLahf, kComissJp, kRcpss, kCvttss2si, kMulps,
  kPackssdw, kPsllw, kPmaddwd, kPmovmskb, kMmxTail, kMmxReceiver, kRdtsc, kFsByte, kFcomi, kFildFistp16,
  kFstpM80, kX87Caller, kX87Callee, kXmmCaller, kXmmCallee, kX87Poll,
};

constexpr uint32_t kData = 0x00100000u;
// Inputs end at kData + 0x80 (kW is four floats at 0x70) and results start at 0x100, so a store to
// kOut cannot overwrite an operand. All of it must stay within the 0x200 bytes that SetUp clears.
constexpr uint32_t kA = kData, kB = kData + 0x08, kCw = kData + 0x10, kExtended = kData + 0x20, kFa = kData + 0x40,
                   kFb = kData + 0x44, kQ0 = kData + 0x50, kQ1 = kData + 0x58, kV = kData + 0x60, kW = kData + 0x70,
                   kOut = kData + 0x100;
// The stack grows down from here, away from the data block above it.
constexpr uint32_t kStackTop = 0x00080000u;
constexpr uint32_t kReturnAddress = 0x0002BEEFu;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bit patterns makes the checks exact: it tells 0.0 from -0.0, which == does not.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class FpuEmitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(MapTestGuestRam(), 1);
  }
  // Only the control word, TOP and the data block are reset. The x87 registers, XMM registers and
  // integer registers keep what the previous test left, so a test that depends on them sets them
  // itself.
  void SetUp() override {
    g_fpu_control = X87_CONTROL_AT_START;
    g_fpu_top = 0;
    std::memset(xbox_GuestPtr(kData), 0, 0x200);
  }
  // The control word is a global that outlives the fixture, and the precision test leaves its last
  // case's word in it.
  void TearDown() override { g_fpu_control = X87_CONTROL_AT_START; }

  // Calls the snippet as a guest call: a return address on the stack, popped by ret.
  void Run(Snippet s) {
    g_esp = kStackTop;
    // The push takes g_esp to kStackTop - 4 and the snippet's ret brings it back, so the check
    // after the call catches a wrong pop count.
    xbox_GuestPush(kReturnAddress);
    const uint32_t top = g_fpu_top;
    kFpuSnippets[s]();
    EXPECT_EQ(g_esp, kStackTop) << "snippet " << s;
    // kNine pushes nine values and pops none, so its TOP is checked by its own test instead.
    if (s != kNine) EXPECT_EQ(g_fpu_top, top) << "snippet " << s << " left the x87 stack unbalanced";
  }
  void SetDouble(uint32_t g, double d) { std::memcpy(xbox_GuestPtr(g), &d, 8); }
  void SetFloat(uint32_t g, float f) { std::memcpy(xbox_GuestPtr(g), &f, 4); }
  void Set64(uint32_t g, uint64_t v) { std::memcpy(xbox_GuestPtr(g), &v, 8); }
  uint64_t Out64(uint32_t offset = 0) {
    uint64_t v;
    std::memcpy(&v, xbox_GuestPtr(kOut + offset), 8);
    return v;
  }
  uint32_t Out32(uint32_t offset = 0) { return xbox_ReadGuest32(kOut + offset); }
};

// Bits 8 and 9 of the control word select the precision: 0x007F asks for single, 0x027F for
// double. A single result is rounded to float and widened again, so 1/3 ends in 29 zero bits,
// 0x3FD5555560000000. The range narrows too: 1.0e40 is beyond the largest float, about 3.4e38, and
// becomes infinity.
TEST_F(FpuEmitTest, PrecisionRuleFollowsTheControlWord) {
  struct Case {
    Snippet snippet;
    uint16_t control;
    double a, b;
    uint64_t expected;
  };
  const Case cases[] = {
      {kDivide, 0x007F, 0, 3.0, 0x3FD5555560000000ull},
      {kDivide, 0x027F, 0, 3.0, 0x3FD5555555555555ull},
      {kAddReload, 0x007F, 0.1, 0.2, 0x3FD3333340000000ull},
      {kAddReload, 0x027F, 0.1, 0.2, 0x3FD3333333333334ull},
      {kMultiply, 0x007F, 1.0e30, 1.0e10, Bits(kInf)},
      {kMultiply, 0x027F, 1.0e30, 1.0e10, Bits(1.0e40)},
  };
  for (const Case& c : cases) {
    SetDouble(kA, c.a);
    SetDouble(kB, c.b);
    xbox_WriteGuest16(kCw, c.control);
    Run(c.snippet);
    EXPECT_EQ(Out64(), c.expected) << "snippet " << c.snippet << " control " << std::hex << c.control;
    // The test writes the word only to guest memory, so a match here shows that the snippet loaded
    // it.
    EXPECT_EQ(g_fpu_control, c.control);
    if (c.snippet == kAddReload) EXPECT_EQ(Out64(8), Bits(0.1));  // loads are never rounded
  }
}

TEST_F(FpuEmitTest, FrndintAndFistp) {
  const double values[] = {2.5, -2.5, 2.7, -2.7};
  // Rows follow values, columns the rounding field: 0 nearest with ties to even, 1 down, 2 up, 3
  // toward zero. So -2.5 gives -2, -3, -2, -2.
  const double frndint[4][4] = {{2, 2, 3, 2}, {-2, -3, -2, -2}, {3, 2, 3, 2}, {-3, -3, -2, -2}};
  // One result per value, whatever the rounding field: the store truncates toward zero. 2.7 gives
  // 2 even for rc 0, where FRNDINT gives 3.
  const uint32_t fistp[4] = {2, 0xFFFFFFFEu, 2, 0xFFFFFFFEu};
  for (int v = 0; v < 4; ++v) {
    for (uint32_t rc = 0; rc < 4; ++rc) {
      SetDouble(kA, values[v]);
      // The rounding field is bits 10 and 11, so rc 3 makes 0x0C7F.
      xbox_WriteGuest16(kCw, static_cast<uint16_t>(0x007F | rc << 10));
      Run(kFrndint);
      EXPECT_EQ(Out64(), Bits(frndint[v][rc])) << values[v] << " rc " << rc;
      Run(kFistp);
      EXPECT_EQ(Out32(), fistp[v]) << values[v] << " rc " << rc;
    }
  }
  // A value with no 32-bit integer form is stored as the integer indefinite, 0x80000000.
  SetDouble(kA, kNaN);
  Run(kFistp);
  EXPECT_EQ(Out32(), 0x80000000u);
  SetFloat(kFa, 0);
  // 40000 does not fit in a signed 16-bit store, whose indefinite is 0x8000. The 16-bit 0xFFFB is
  // loaded as -5 and comes out sign-extended in the second result.
  xbox_WriteGuest32(kFa, 40000);
  xbox_WriteGuest16(kFb, 0xFFFB);
  Run(kFildFistp16);
  EXPECT_EQ(xbox_ReadGuest16(kOut), 0x8000);
  EXPECT_EQ(Out32(4), 0xFFFFFFFBu);
}

TEST_F(FpuEmitTest, CompareReaders) {
  struct Case {
    double a, b;
    // test44 only separates equal (1) from not equal (2), while sahf and fcomi give 1 for less, 2
    // for equal and 3 for greater. Both NaN rows expect exactly what 2.0 against 2.0 gives.
    uint32_t test44, sahf, fcomi;  // 1/2 as the snippets set them
    uint8_t ah;
  };
  const Case cases[] = {
      {1.0, kNaN, 1, 2, 2, 0x40}, {kNaN, 1.0, 1, 2, 2, 0x40}, {1.0, 2.0, 2, 1, 1, 0x01},
      {2.0, 2.0, 1, 2, 2, 0x40},  {3.0, 2.0, 2, 3, 3, 0x00},
  };
  for (const Case& c : cases) {
    SetDouble(kA, c.a);
    SetDouble(kB, c.b);
    g_eax = 0x12345678;
    Run(kCompareTest);
    EXPECT_EQ(Out32(), c.test44) << c.a << " vs " << c.b;
    EXPECT_EQ(g_eax, 0x12340078u | static_cast<uint32_t>(c.ah) << 8);  // AL and the upper half kept
    Run(kCompareSahf);
    EXPECT_EQ(Out32(), c.sahf) << c.a << " vs " << c.b;
    Run(kFcomi);
    EXPECT_EQ(Out32(), c.fcomi) << c.a << " vs " << c.b;
  }
}

TEST_F(FpuEmitTest, TranscendentalAndStackInstructions) {
  // FPTAN pushes 1.0 above the tangent, so the first result is 1.0 and the second tan(0) = 0.
  SetDouble(kA, 0.0);
  Run(kFptan);
  EXPECT_EQ(Out64(), Bits(1.0));
  EXPECT_EQ(Out64(8), Bits(0.0));
  Run(kFsincos);
  EXPECT_EQ(Out64(), Bits(1.0));  // cosine on top
  EXPECT_EQ(Out64(8), Bits(0.0));

  // FSCALE truncates ST(1) before using it as a power of two: 2.9 counts as 2, so 3.0 * 4 = 12.0,
  // where rounding to 3 would give 24.0.
  const double scales[][3] = {{3.0, 2.9, 12.0}, {3.0, -1.0, 1.5}};
  for (const auto& s : scales) {
    SetDouble(kA, s[0]);
    SetDouble(kB, s[1]);
    Run(kFscale);
    EXPECT_EQ(Out64(), Bits(s[2]));
    EXPECT_EQ(Out64(8), Bits(s[1]));  // ST(1) stays
  }
  // a is x and b is y in y * log2(x): 1.0 * log2(8.0) = 3.0.
  SetDouble(kA, 8.0);
  SetDouble(kB, 1.0);
  Run(kFyl2x);
  EXPECT_EQ(Out64(), Bits(3.0));

  SetDouble(kA, 7.5);
  SetDouble(kB, 2.0);
  Run(kFprem);
  EXPECT_EQ(Out64(), Bits(1.5));
  EXPECT_EQ(Out32(8), 1u);  // C2 is clear after the first pass
  EXPECT_EQ((g_eax >> 8) & 0xFF, 0x40u);

  // The 80-bit format keeps its 64-bit significand first, with the leading 1 stored explicitly,
  // then sign and exponent in 16 bits. Exponent 0x7FFF with only that leading 1 set is infinity,
  // and the sign bit turns the word into 0xFFFF for the FSTP case below.
  Set64(kExtended, 0x8000000000000000ull);
  xbox_WriteGuest16(kExtended + 8, 0x7FFF);
  Run(kM80);
  EXPECT_EQ(Out64(), Bits(kInf));

  // 1.0e39 is finite as a double but too large for a float, so the 32-bit store gives infinity.
  SetDouble(kA, 1.0e39);
  Run(kFst32);
  EXPECT_EQ(Out32(), 0x7F800000u);

  SetDouble(kA, -kInf);
  Run(kFstpM80);
  EXPECT_EQ(Out64(), 0x8000000000000000ull);
  EXPECT_EQ(xbox_ReadGuest16(kOut + 8), 0xFFFF);

  g_fpu_top = 0;
  for (double& r : g_fpu_stack) r = 5.0;
  Run(kNine);
  // TOP counts down without being masked to three bits. Its low three bits choose the register:
  // the first push goes to -1 & 7 = 7, and the ninth to -9 & 7 = 7 again, replacing the first
  // value. ST(1) is then register 0, the eighth value.
  EXPECT_EQ(g_fpu_top, static_cast<uint32_t>(-9));
  EXPECT_EQ(g_fpu_stack[7], 0.0);  // the ninth value, in the register of the first
  EXPECT_EQ(xbox_X87St(1), 1.0);
  g_fpu_top = 0;

  // The result is 64 bits in two halves: -1.5 truncates to -1, all ones in both, and NaN gives
  // 0x8000000000000000, whose low half is 0.
  SetDouble(kA, -1.5);
  Run(kFtol);
  EXPECT_EQ(Out32(), 0xFFFFFFFFu);
  EXPECT_EQ(Out32(4), 0xFFFFFFFFu);
  SetDouble(kA, kNaN);
  Run(kFtol);
  EXPECT_EQ(Out32(), 0u);
  EXPECT_EQ(Out32(4), 0x80000000u);
}

TEST_F(FpuEmitTest, SseInstructions) {
  // XMM1 starts as 1, 2, 3, 4, so that upper lanes left over from it would show in the output,
  // where lanes 1 to 3 must be zero.
  for (uint32_t lane = 0; lane < 4; ++lane) xbox_SetXmmF32(1, lane, 1.0f + lane);
  xbox_SetXmmF32(2, 0, 2.25f);
  SetFloat(kFa, 1.5f);
  Run(kMovssAddss);
  EXPECT_EQ(Out32(0), Bits(3.75f));
  for (uint32_t lane = 1; lane < 4; ++lane) EXPECT_EQ(Out32(4 * lane), 0u);

  const float fnan = std::numeric_limits<float>::quiet_NaN();
  struct Compare {
    float a, b;
    uint8_t ah;
    // 1 for unordered, 2 for less, 3 for greater or equal. In the LAHF image the NaN row looks
    // like the equal one, 0x42, so only the JP snippet tells them apart.
    uint32_t jp;
  };
  const Compare compares[] = {{1.0f, 2.0f, 0x03, 2}, {2.0f, 1.0f, 0x02, 3}, {1.0f, 1.0f, 0x42, 3},
                              {fnan, 1.0f, 0x42, 1}};
  for (const Compare& c : compares) {
    SetFloat(kFa, c.a);
    SetFloat(kFb, c.b);
    g_eax = 0x9876FF21;
    Run(kComissLahf);
    EXPECT_EQ(Out32(), 0x98760021u | static_cast<uint32_t>(c.ah) << 8) << c.a << " vs " << c.b;
    Run(kComissJp);
    EXPECT_EQ(Out32(), c.jp) << c.a << " vs " << c.b;
  }

  struct Reciprocal {
    uint32_t fa, fb, rcp, rsqrt;
  };
  // The estimates are expected to be exact here, 1/2.0 being 0.5. The denormal 0x80000001 counts
  // as -0 and gives negative infinity, and the reciprocal of the largest float would be denormal,
  // so it becomes 0.
  const Reciprocal reciprocals[] = {
      {Bits(2.0f), Bits(4.0f), Bits(0.5f), Bits(0.5f)},
      {0x00000000u, 0x00000000u, 0x7F800000u, 0x7F800000u},
      {0x80000001u, Bits(1.0f), 0xFF800000u, Bits(1.0f)},
      {0x7F7FFFFFu, Bits(16.0f), 0x00000000u, Bits(0.25f)},
  };
  for (const Reciprocal& r : reciprocals) {
    xbox_WriteGuest32(kFa, r.fa);
    xbox_WriteGuest32(kFb, r.fb);
    Run(kRcpss);
    EXPECT_EQ(Out32(0), r.rcp) << std::hex << r.fa;
    EXPECT_EQ(Out32(4), r.rsqrt) << std::hex << r.fb;
  }
  SetFloat(kFb, -1.0f);
  Run(kRcpss);
  // Tested with isnan because the sign and payload of the NaN are left open.
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(Out32(4))));

  struct Conversion {
    float fa, fb;
    uint32_t truncated, rounded;
  };
  // The first column is truncated, -1.9 to -1; the second is rounded to nearest with ties to even,
  // 2.5 to 2 and 3.5 to 4. NaN and 3.0e9, beyond the 32-bit signed range, give 0x80000000.
  const Conversion conversions[] = {{fnan, 2.5f, 0x80000000u, 2}, {-1.9f, 3.5f, 0xFFFFFFFFu, 4},
                                    {3.0e9f, -3.0e9f, 0x80000000u, 0x80000000u}};
  for (const Conversion& c : conversions) {
    SetFloat(kFa, c.fa);
    SetFloat(kFb, c.fb);
    Run(kCvttss2si);
    EXPECT_EQ(Out32(0), c.truncated) << c.fa;
    EXPECT_EQ(Out32(4), c.rounded) << c.fb;
  }

  const float v[4] = {1, 2, 3, 4}, w[4] = {2, 2, fnan, 0.5f};
  std::memcpy(xbox_GuestPtr(kV), v, 16);
  std::memcpy(xbox_GuestPtr(kW), w, 16);
  Run(kMulps);
  EXPECT_EQ(Out32(0), Bits(2.0f));
  EXPECT_EQ(Out32(4), Bits(4.0f));
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(Out32(8))));
  EXPECT_EQ(Out32(12), Bits(2.0f));
}

TEST_F(FpuEmitTest, MmxInstructions) {
  // Each signed dword saturates to a word: 74565 and 2147483647 to 0x7FFF, -65536 to 0x8000, and 0
  // stays. Read from the low word up, that is 7FFF, 0000, 7FFF, 8000.
  Set64(kQ0, xbox_MmxFromDwords(74565, 0));
  Set64(kQ1, xbox_MmxFromDwords(2147483647u, static_cast<uint32_t>(-65536)));
  Run(kPackssdw);
  EXPECT_EQ(Out64(), 0x80007FFF00007FFFull);
  EXPECT_EQ(Out64(8), 0x000001FF000001FFull);

  Set64(kQ0, ~0ull);
  // A count of 15 leaves one bit in each word. At 16 the words become zero, since MMX shifts do
  // not wrap their count as the integer shifts do.
  for (uint32_t count : {15u, 16u}) {
    g_ecx = count;
    Run(kPsllw);
    EXPECT_EQ(Out64(), count == 15 ? 0x8000800080008000ull : 0ull);
  }

  // The high pair is 1 * 3 + 2 * 4 = 11. The low pair is the one overflowing input of PMADDWD:
  // twice (-32768)^2 is 2^31, which wraps to 0x80000000.
  Set64(kQ0, 0x0002000180008000ull);
  Set64(kQ1, 0x0004000380008000ull);
  Run(kPmaddwd);
  EXPECT_EQ(Out64(), xbox_MmxFromDwords(0x80000000u, 11));

  // From the low end, bytes 0, 2, 6 and 7 have their top bit set: 1 + 4 + 64 + 128 = 0xC5. EAX
  // starts as all ones so that stale upper bits would be seen.
  Set64(kQ0, 0x80FF7F0001800080ull);
  g_eax = 0xFFFFFFFF;
  Run(kPmovmskb);
  EXPECT_EQ(Out32(), 0xC5u);

  Set64(kQ0, xbox_MmxFromDwords(1, 2));
  Set64(kQ1, xbox_MmxFromDwords(10, 20));
  Run(kMmxTail);  // the receiver stores what the tail transfer handed over
  EXPECT_EQ(Out64(), xbox_MmxFromDwords(11, 22));
}

// A function hands over only the registers it names: what a callee wrote into one its
// caller reads is seen, and one the caller never names keeps the callee's value.
TEST_F(FpuEmitTest, RegistersAcrossCalls) {
  // A different value in each register shows which ones were written. The result is 3.0 doubled,
  // times the callee's 5.0.
  for (uint32_t i = 0; i < 8; ++i) g_fpu_stack[i] = 100.0 + i;
  SetDouble(kA, 3.0);
  SetDouble(kB, 5.0);
  Run(kX87Caller);
  EXPECT_EQ(Out64(), Bits(30.0));
  // TOP 0: A went to register 7 (doubled, then the product), the callee's B to 6.
  EXPECT_EQ(g_fpu_stack[7], 30.0);
  EXPECT_EQ(g_fpu_stack[6], 5.0);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(g_fpu_stack[i], 100.0 + i) << "register " << i;

  for (uint32_t r = 0; r < 8; ++r) {
    // Every lane gets its own pattern, so a lane of XMM3 to XMM7 that is cleared, moved or swapped
    // fails the check at the end.
    for (uint32_t lane = 0; lane < 4; ++lane) xbox_SetXmmLane(r, lane, 0xA0000000u + r * 4 + lane);
  }
  for (uint32_t lane = 0; lane < 4; ++lane) {
    SetFloat(kV + 4 * lane, 1.0f + lane);
    SetFloat(kW + 4 * lane, 0.5f * lane);
  }
  Run(kXmmCaller);
  for (uint32_t lane = 0; lane < 4; ++lane) {
    // The second vector counts twice: lane 3 is 4.0 + 1.5 + 1.5 = 7.0.
    EXPECT_EQ(Out32(4 * lane), Bits(1.0f + lane + lane * 1.0f)) << "lane " << lane;
    EXPECT_EQ(xbox_XmmLane(1, lane), Bits(0.5f * lane)) << "lane " << lane;
    EXPECT_EQ(xbox_XmmLane(2, lane), Bits(0.5f * lane)) << "lane " << lane;
    for (uint32_t r = 3; r < 8; ++r) EXPECT_EQ(xbox_XmmLane(r, lane), 0xA0000000u + r * 4 + lane);
  }
}

// At a taken poll the globals hold the stack exactly; an untaken one leaves the
// locals as they were.
TEST_F(FpuEmitTest, PollSeesTheStackInItsGlobals) {
  SetDouble(kA, 1.25);
  g_yield_request = 1;
  Run(kX87Poll);
  EXPECT_EQ(g_polled_top, static_cast<uint32_t>(-1));  // one value pushed
  EXPECT_EQ(g_polled_st0, 1.25);
  EXPECT_EQ(Out64(), Bits(3.75));
  // A pop leaves the value in its register, so the final 3.75 must still be in register 7, not the
  // 1.25 written back for the poll.
  EXPECT_EQ(g_fpu_stack[7], 3.75);
}

TEST_F(FpuEmitTest, SystemInstructions) {
  g_ebx = 0x13579BDF;
  Run(kRdtsc);
  EXPECT_EQ(g_eax, static_cast<uint32_t>(kMockTsc));
  EXPECT_EQ(g_edx, static_cast<uint32_t>(kMockTsc >> 32));
  EXPECT_EQ(g_ebx, 0x13579BDFu);

  // The byte is read relative to FS, which the translation places at GUEST_FAKE_KPCR. EAX starts
  // as all ones to show that the load zero-extends.
  xbox_WriteGuest8(GUEST_FAKE_KPCR + 0x24, 0x5A);
  g_eax = 0xFFFFFFFF;
  Run(kFsByte);
  EXPECT_EQ(g_eax, 0x5Au);
}

}  // namespace
