/*
 * Checks how guest addresses resolve to host functions and how calls without a usable target are
 * handled. The table defined here supplies the entries that lookups are expected to find. The call
 * handlers are observed through the guest registers and captured stderr. Reported targets stay
 * remembered between calls, so the order of reports in the last test matters.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace {
// Empty bodies are enough, as the tests only compare the addresses of these functions.
void F11000() {}
void F11010() {}
void F2BBB93() {}
void F3C146C() {}
}  // namespace


extern const GuestFunctionEntry g_guest_function_table[] = {
    {0x00011000, 0, F11000}, {0x00011010, 0, F11010},      {0x00015A80, 0, xbox_NoOp},
    {0x002BBB93, 0, F2BBB93}, {0x003C146C, 0, F3C146C},
};
// Must equal the number of entries in the table above.
extern const uint32_t g_guest_function_count = 5;

TEST(FunctionLookup, ExactMatchesOnly) {
  struct Case {
    uint32_t guest;
    TranslatedFunction expected;
  };
  // The misses probe the edges: one below the first entry, one past the last, and addresses
  // between entries. 0x80011000 is the first entry with the top bit set and must not match.
  const Case cases[] = {
      {0x00011000, F11000}, {0x00011010, F11010}, {0x002BBB93, F2BBB93}, {0x003C146C, F3C146C},
      {0x00015A80, xbox_NoOp}, {0x00011001, nullptr}, {0x0001100F, nullptr}, {0, nullptr},
      {0x00010FFF, nullptr}, {0x003C146D, nullptr}, {0xFFFFFFFF, nullptr}, {0x80011000, nullptr},
  };
  // Several rounds, forwards and backwards: after the first the answers come from the cache.
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      // Odd rounds mirror the index: with 12 cases, i = 0 picks case 11.
      const Case& c = cases[round % 2 ? sizeof cases / sizeof cases[0] - 1 - i : i];
      EXPECT_EQ(xbox_LookupGuestFunction(c.guest), c.expected) << std::hex << c.guest << " round " << round;
    }
  }
  EXPECT_EQ(xbox_LookupOverride(0x00011000), nullptr);
}

TEST(FunctionLookup, NoOpAndGarbageDropTheReturnAddress) {
  g_esp = 0x1000;
  g_eax = 0x1234;
  xbox_NoOp();
  // The 4-byte return address is popped: 0x1000 + 4.
  EXPECT_EQ(g_esp, 0x1004u);
  EXPECT_EQ(g_eax, 0x1234u);
  testing::internal::CaptureStderr();
  xbox_ReportGarbageCall();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[GARBAGE] call to non-code target 0x02888C16\n");
  EXPECT_EQ(g_esp, 0x1008u);
}

TEST(FunctionLookup, UnresolvedTargetsAreReportedOnce) {
  g_esp = 0x010BFF00;
  testing::internal::CaptureStderr();
  xbox_ReportUnresolvedCall(0x00123456);
  xbox_ReportUnresolvedCall(0x00123456);
  std::string out = testing::internal::GetCapturedStderr();
  // rfind from position 0 is a prefix test, leaving the text after "rva" unchecked.
  EXPECT_EQ(out.rfind("[ICALL] unresolved target 0x00123456 (esp=010BFF00) from rva", 0), 0u) << out;
  EXPECT_EQ(out.find("[ICALL]", 1), std::string::npos);

  // A call to 0x80001000 and a tail call to 0x00001000 share one entry.
  testing::internal::CaptureStderr();
  // This call comes first and takes the shared entry, so the tail call after it prints nothing.
  xbox_ReportUnresolvedCall(0x80001000);
  xbox_ReportUnresolvedTailCall(0x00001000);
  xbox_ReportUnresolvedTailCall(0x00002000);
  xbox_ReportUnresolvedTailCall(0x00002000);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[ICALL] unresolved target 0x80001000"), std::string::npos);
  EXPECT_EQ(out.find("0x00001000"), std::string::npos) << out;
  EXPECT_NE(out.find("[ITAILF] unresolved tail target 0x00002000 (esp=010BFF00)\n"), std::string::npos);
  EXPECT_EQ(out.find("[ITAILF]"), out.rfind("[ITAILF]"));

  // Once 256 targets are held, a new one is reported every time.
  for (uint32_t t = 0; t < 300; ++t) xbox_ReportUnresolvedCall(0x00500000 + t);
  // Capturing starts after the 300 filler targets, keeping their reports out of the check.
  testing::internal::CaptureStderr();
  xbox_ReportUnresolvedCall(0x00600000);
  xbox_ReportUnresolvedCall(0x00600000);
  out = testing::internal::GetCapturedStderr();
  // Differing first and last positions prove at least two reports.
  EXPECT_NE(out.find("[ICALL]"), out.rfind("[ICALL]"));
}
