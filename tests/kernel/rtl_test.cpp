// The runtime-library exports on counted strings, memory, statuses and time fields
// in guest memory.
#include "kernel/rtl.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/bridges.h"
#include "tests/kernel/fake_runtime.h"

namespace {

constexpr uint32_t kSource = 0x00100000u;  // counted strings
constexpr uint32_t kDest = 0x00100010u;
constexpr uint32_t kText = 0x00200000u;  // their characters
constexpr uint32_t kOut = 0x00300000u;
constexpr uint8_t kSentinel = 0xEE;

class Rtl : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

// A counted string is 8 bytes in guest memory: length at 0, maximum at 2, buffer address at 4.
// Both counts are in bytes, also for wide text, so four wide characters have length 8.
void PutString(uint32_t at, uint16_t length, uint16_t maximum, uint32_t buffer) {
  xbox_WriteGuest16(at, length);
  xbox_WriteGuest16(at + 2, maximum);
  xbox_WriteGuest32(at + 4, buffer);
}
void PutText(uint32_t at, const std::string& text) { std::memcpy(xbox_GuestPtr(at), text.c_str(), text.size() + 1); }

// The length leaves out the terminator and the maximum counts it, so "abc" gives 3 and 4. A null
// text gives an all-zero header, and a null string is answered with 0 as well.
TEST_F(Rtl, InitAnsiString) {
  PutText(kText, "abc");
  EXPECT_EQ(fake::CallBridge(RtlInitAnsiString, {kDest, kText}), 0u);
  EXPECT_EQ(xbox_ReadGuest16(kDest), 3u);
  EXPECT_EQ(xbox_ReadGuest16(kDest + 2), 4u);
  EXPECT_EQ(xbox_ReadGuest32(kDest + 4), kText);
  fake::CallBridge(RtlInitAnsiString, {kDest, 0});
  EXPECT_EQ(xbox_ReadGuest16(kDest), 0u);
  EXPECT_EQ(xbox_ReadGuest16(kDest + 2), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kDest + 4), 0u);
  EXPECT_EQ(fake::CallBridge(RtlInitAnsiString, {0, kText}), 0u);
}

// With the last argument set, the export allocates the buffer itself: n characters take 2n + 2
// bytes, so "Save" asks the heap for 10. The length becomes 8 and the maximum 10.
TEST_F(Rtl, AnsiToUnicodeWithAllocation) {
  PutText(kText, "Save");
  PutString(kSource, 4, 5, kText);
  EXPECT_EQ(fake::CallBridge(RtlAnsiStringToUnicodeString, {kDest, kSource, 1}), 0u);
  ASSERT_EQ(fake::g_runtime.alloc_sizes.size(), 1u);
  EXPECT_EQ(fake::g_runtime.alloc_sizes[0], 10u);
  EXPECT_EQ(xbox_ReadGuest16(kDest), 8u);
  EXPECT_EQ(xbox_ReadGuest16(kDest + 2), 10u);
  const uint32_t buffer = xbox_ReadGuest32(kDest + 4);
  const uint16_t expected[] = {'S', 'a', 'v', 'e', 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(xbox_ReadGuest16(buffer + 2 * k), expected[k]) << k;

  fake::g_runtime.heap_fails = true;
  EXPECT_EQ(fake::CallBridge(RtlAnsiStringToUnicodeString, {kDest, kSource, 1}), 0xC0000017u);
}

// The maximum is a 16-bit field, so 2n + 2 may not pass 0xFFFF. At 0x7FFF characters the call must
// be refused before the heap is asked; one character fewer fits, with length 0xFFFC and maximum
// 0xFFFE.
TEST_F(Rtl, AnsiToUnicodeAllocationMustFitSixteenBits) {
  PutString(kSource, 0x7FFF, 0x8000, kText);  // 2n + 2 = 0x10000
  EXPECT_EQ(fake::CallBridge(RtlAnsiStringToUnicodeString, {kDest, kSource, 1}), 0xC000000Du);
  EXPECT_TRUE(fake::g_runtime.alloc_sizes.empty());
  PutString(kSource, 0x7FFE, 0x7FFF, kText);  // 2n + 2 = 0xFFFE
  EXPECT_EQ(fake::CallBridge(RtlAnsiStringToUnicodeString, {kDest, kSource, 1}), 0u);
  EXPECT_EQ(xbox_ReadGuest16(kDest), 0xFFFCu);
  EXPECT_EQ(xbox_ReadGuest16(kDest + 2), 0xFFFEu);
}

TEST_F(Rtl, AnsiToUnicodeIntoTheCallersBuffer) {
  PutText(kText, "abc");
  PutString(kSource, 3, 4, kText);
  struct Case {
    uint16_t maximum;
    uint32_t status;
    bool terminated;
  };
  // Three characters need 6 bytes, or 8 with a terminator. At 8 both fit, at 6 the text is stored
  // without a terminator and the call still succeeds, and at 4 it answers the buffer overflow
  // status without storing a shortened text.
  const Case cases[] = {{8, 0, true}, {6, 0, false}, {4, 0x80000005u, false}};
  for (const Case& c : cases) {
    std::memset(xbox_GuestPtr(kOut), kSentinel, 16);
    PutString(kDest, 0x55, c.maximum, kOut);
    EXPECT_EQ(fake::CallBridge(RtlAnsiStringToUnicodeString, {kDest, kSource, 0}), c.status) << c.maximum;
    if (c.status != 0) {
      EXPECT_EQ(xbox_ReadGuest16(kDest), 0x55u);  // nothing written
      EXPECT_EQ(xbox_ReadGuest8(kOut), kSentinel);
      continue;
    }
    EXPECT_EQ(xbox_ReadGuest16(kDest), 6u);
    EXPECT_EQ(xbox_ReadGuest16(kOut + 4), 'c');
    EXPECT_EQ(xbox_ReadGuest16(kOut + 6), c.terminated ? 0u : 0xEEEEu) << c.maximum;
  }
}

TEST_F(Rtl, UnicodeToAnsi) {
  // 0x0156 loses its high byte and leaves 0x56, the letter V, so the result reads SAVE.
  const uint16_t wide[] = {'S', 'A', 0x0156, 'E'};  // only low bytes survive
  std::memcpy(xbox_GuestPtr(kText), wide, sizeof(wide));
  PutString(kSource, 8, 8, kText);
  EXPECT_EQ(fake::CallBridge(RtlUnicodeStringToAnsiString, {kDest, kSource, 1}), 0u);
  EXPECT_EQ(fake::g_runtime.alloc_sizes.at(0), 5u);
  EXPECT_EQ(xbox_ReadGuest16(kDest), 4u);
  EXPECT_EQ(xbox_ReadGuest16(kDest + 2), 5u);
  const uint32_t buffer = xbox_ReadGuest32(kDest + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(xbox_GuestPtr(buffer)), 5), std::string("SAVE\0", 5));

  struct Case {
    uint16_t maximum;
    uint32_t status;
    bool terminated;
  };
  // Four characters now need 4 bytes, or 5 with the terminator, so the three outcomes of the other
  // direction come at 5, 4 and 3.
  const Case cases[] = {{5, 0, true}, {4, 0, false}, {3, 0x80000005u, false}};
  for (const Case& c : cases) {
    std::memset(xbox_GuestPtr(kOut), kSentinel, 8);
    PutString(kDest, 0x55, c.maximum, kOut);
    EXPECT_EQ(fake::CallBridge(RtlUnicodeStringToAnsiString, {kDest, kSource, 0}), c.status) << c.maximum;
    EXPECT_EQ(xbox_ReadGuest16(kDest), c.status ? 0x55u : 4u);
    EXPECT_EQ(xbox_ReadGuest8(kOut + 4), c.terminated ? 0u : kSentinel) << c.maximum;
  }
}

TEST_F(Rtl, EqualString) {
  struct Case {
    const char *a, *b;
    uint32_t flag, equal;
  };
  // '[' and '{' differ by 0x20 just as 'A' and 'a' do, so folding that only flips this bit would
  // call the last pair equal. A flag of 0x100 has a zero low byte and therefore compares with
  // case.
  const Case cases[] = {
      {"Save", "SAVE", 0, 0}, {"Save", "SAVE", 1, 1},  {"Save", "SAVE", 0x100, 0},  // only the low byte
      {"Save", "Save", 0, 1}, {"Save", "Saves", 1, 0}, {"[x]", "{X}", 1, 0},        // no folding beyond a-z
  };
  for (const Case& c : cases) {
    PutText(kText, c.a);
    PutText(kText + 0x100, c.b);
    PutString(kSource, static_cast<uint16_t>(strlen(c.a)), 0, kText);
    PutString(kDest, static_cast<uint16_t>(strlen(c.b)), 0, kText + 0x100);
    EXPECT_EQ(fake::CallBridge(RtlEqualString, {kSource, kDest, c.flag}), c.equal) << c.a << " " << c.b;
  }
}

TEST_F(Rtl, CompareMemoryUlongCountsMatchingWords) {
  const uint32_t words[] = {0xAABBCCDD, 0xAABBCCDD, 0x11111111, 0xAABBCCDD};
  std::memcpy(xbox_GuestPtr(kText), words, sizeof(words));
  struct Case {
    uint32_t length, matched;
  };
  // The answer counts matching bytes, not words. A length of 7 holds one whole word and gives 4, 3
  // holds none, and 16 stops at the differing third word and gives 8 though the fourth matches
  // again.
  const Case cases[] = {{0, 0}, {3, 0}, {7, 4}, {8, 8}, {16, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(fake::CallBridge(RtlCompareMemoryUlong, {kText, c.length, 0xAABBCCDD}), c.matched) << c.length;
  }
}

TEST_F(Rtl, NtStatusToDosError) {
  // The last two rows, 0xC000000F and 259, both give 317, the Win32 code for a number that has no
  // message text.
  const uint32_t cases[][2] = {{0, 0},           {0xC0000008u, 6},   {0xC000000Du, 87},
                               {0xC0000017u, 8}, {0xC0000022u, 5},   {0xC0000034u, 2},
                               {0xC000003Au, 3}, {0xC000000Fu, 317}, {259, 317}};
  for (const auto& c : cases) EXPECT_EQ(fake::CallBridge(RtlNtStatusToDosError, {c[0]}), c[1]) << std::hex << c[0];
}

// The fields are year, month, day, hour, minute, second, millisecond and weekday, with Sunday as
// 0. The time counts 100 ns steps from 1 January 1601, which is why the first row is 0.
struct TimeCase {
  uint16_t fields[8];
  uint64_t time;
};
const TimeCase kTimes[] = {
    {{1601, 1, 1, 0, 0, 0, 0, 1}, 0},
    {{2004, 10, 11, 21, 56, 58, 559, 1}, 0x01C4AFDD3AFE3CF0ull},  // the game data's time stamp
    {{2000, 2, 29, 23, 59, 59, 999, 2}, 0x01BF8311163618F0ull},
    {{9999, 12, 31, 23, 59, 59, 999, 5}, 0x24C85A5ED1C018F0ull},
};

void PutFields(uint32_t at, const uint16_t* fields) {
  for (int k = 0; k < 8; ++k) xbox_WriteGuest16(at + 2 * k, fields[k]);
}

TEST_F(Rtl, TimeFieldsConvertBothWays) {
  for (const TimeCase& c : kTimes) {
    PutFields(kText, c.fields);
    // No row has weekday 6, so the way back must work the day out from the time to match the row.
    xbox_WriteGuest16(kText + 14, 6);  // the weekday is not looked at
    EXPECT_EQ(fake::CallBridge(RtlTimeFieldsToTime, {kText, kOut}), 1u);
    EXPECT_EQ(xbox_ReadGuest32(kOut), static_cast<uint32_t>(c.time)) << c.fields[0];
    EXPECT_EQ(xbox_ReadGuest32(kOut + 4), static_cast<uint32_t>(c.time >> 32)) << c.fields[0];

    fake::CallBridge(RtlTimeToTimeFields, {kOut, kDest});
    for (int k = 0; k < 8; ++k) EXPECT_EQ(xbox_ReadGuest16(kDest + 2 * k), c.fields[k]) << c.fields[0] << " " << k;
  }
}

TEST_F(Rtl, InvalidTimeFieldsWriteNothing) {
  // Each row breaks one limit: years run from 1601 to 30827, 2001 is a common year and so is 1900,
  // which 100 divides but 400 does not, April has 30 days, and the rest are one past or below a
  // field's range. The marker at kOut shows that a refusal stores nothing.
  const uint16_t invalid[][8] = {
      {1600, 12, 31, 0, 0, 0, 0, 0}, {30828, 1, 1, 0, 0, 0, 0, 0}, {2001, 2, 29, 0, 0, 0, 0, 0},
      {1900, 2, 29, 0, 0, 0, 0, 0},  {2004, 13, 1, 0, 0, 0, 0, 0}, {2004, 0, 1, 0, 0, 0, 0, 0},
      {2004, 4, 31, 0, 0, 0, 0, 0},  {2004, 1, 0, 0, 0, 0, 0, 0},  {2004, 1, 1, 24, 0, 0, 0, 0},
      {2004, 1, 1, 0, 60, 0, 0, 0},  {2004, 1, 1, 0, 0, 60, 0, 0}, {2004, 1, 1, 0, 0, 0, 1000, 0},
  };
  for (const auto& fields : invalid) {
    PutFields(kText, fields);
    xbox_WriteGuest32(kOut, 0x12345678);
    EXPECT_EQ(fake::CallBridge(RtlTimeFieldsToTime, {kText, kOut}), 0u) << fields[0] << "-" << fields[1];
    EXPECT_EQ(xbox_ReadGuest32(kOut), 0x12345678u);
  }
}

TEST_F(Rtl, TimeBeyondTheHostRangeGivesZeroFields) {
  // The two halves make 0x8000000000000000, the first time the host refuses. The 0x33 fill shows
  // that zeros are really written to the sixteen bytes, and the preset g_eax that the export
  // leaves the register alone.
  xbox_WriteGuest32(kOut, 0);
  xbox_WriteGuest32(kOut + 4, 0x80000000u);
  std::memset(xbox_GuestPtr(kDest), 0x33, 16);
  g_eax = 0x77;
  fake::CallBridge(RtlTimeToTimeFields, {kOut, kDest});
  for (int k = 0; k < 8; ++k) EXPECT_EQ(xbox_ReadGuest16(kDest + 2 * k), 0u);
  EXPECT_EQ(g_eax, 0x77u);  // no answer
}

TEST_F(Rtl, RaiseExceptionOfArithmeticCodesClearsTheHostStatus) {
  // The host's floating-point flags stay set until cleared, so one raised by hand shows whether
  // the export cleared it. 0xC0000094 is the integer division by zero status, 0xC0000005 the
  // access violation.
  xbox_WriteGuest32(kText, 0xC0000094u);
  std::feraiseexcept(FE_DIVBYZERO);
  g_eax = 5;
  EXPECT_EQ(fake::CallBridge(RtlRaiseException, {kText}), 0u);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);

  xbox_WriteGuest32(kText, 0xC0000005u);  // not arithmetic: the status stays
  std::feraiseexcept(FE_DIVBYZERO);
  EXPECT_EQ(fake::CallBridge(RtlRaiseException, {kText}), 0u);
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  // Cleared by hand, or the flag would stay set for tests that run after this one in the same
  // thread.
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(fake::CallBridge(RtlRaiseException, {0}), 0u);
}

// Pointers no bridge may follow: no view there, a run off the base view into a mirror
// that is not mapped, and spans that wrap past 4 GiB.
constexpr uint32_t kUnmapped = 0xE8000000u;
// Eight bytes before 0x08000000, so a 16-byte span starts inside the view and ends outside it.
constexpr uint32_t kViewEnd = 0x07FFFFF8u;
// Sixteen bytes below 4 GiB; a span of 0x20 from here would end at 0x10 in 32-bit arithmetic.
constexpr uint32_t kWraps = 0xFFFFFFF0u;
constexpr uint32_t kRefused = 0xC000000Du;
constexpr uint32_t kUntouched = 0xEEEEEEEEu;

TEST_F(Rtl, RefusedSpansWriteNothingAndAnswerTheRefusal) {
  fake::g_host.range_mapped = false;  // no mirror view is there
  struct Case {
    const char* what;
    void (*bridge)(void);
    void (*setup)();  // the source string and the destination's buffer
    std::initializer_list<uint32_t> arguments;
    uint32_t answer;
  };
  // kDest: {0, 64, kOut}; kSource: the case's; kOut and kDest start as kUntouched bytes.
  const Case cases[] = {
      {"init: string unmapped", RtlInitAnsiString, [] {}, {kUnmapped, kText}, 0},
      {"init: string wraps", RtlInitAnsiString, [] {}, {0xFFFFFFFCu, kText}, 0},
      {"init: text runs off the view", RtlInitAnsiString, [] { std::memset(xbox_GuestPtr(kViewEnd), 'x', 8); },
       {kDest, kViewEnd}, 0},
      {"init: text unmapped", RtlInitAnsiString, [] {}, {kDest, kUnmapped}, 0},
      {"a2u: destination unmapped", RtlAnsiStringToUnicodeString, [] { PutString(kSource, 3, 4, kText); },
       {kUnmapped, kSource, 0}, kRefused},
      {"a2u: source unmapped", RtlAnsiStringToUnicodeString, [] {}, {kDest, kUnmapped, 0}, kRefused},
      {"a2u: source string wraps", RtlAnsiStringToUnicodeString, [] {}, {kDest, 0xFFFFFFFCu, 0}, kRefused},
      {"a2u: source text unmapped", RtlAnsiStringToUnicodeString, [] { PutString(kSource, 3, 4, kUnmapped); },
       {kDest, kSource, 0}, kRefused},
      {"a2u: source text wraps", RtlAnsiStringToUnicodeString, [] { PutString(kSource, 0x20, 0x20, kWraps); },
       {kDest, kSource, 1}, kRefused},
      {"a2u: destination buffer unmapped", RtlAnsiStringToUnicodeString,
       [] {
         // Three characters and a terminator take 8 of the 64 bytes allowed, so size cannot be the
         // reason for the refusal, only the buffer's address.
         PutString(kSource, 3, 4, kText);
         PutString(kDest, 0, 64, kUnmapped);
       },
       {kDest, kSource, 0}, kRefused},
      {"a2u: destination buffer runs off the view", RtlAnsiStringToUnicodeString,
       [] {
         PutString(kSource, 4, 5, kText);
         PutString(kDest, 0, 10, kViewEnd);  // 2n + 2 = 10 bytes from 8 before the end
       },
       {kDest, kSource, 0}, kRefused},
      {"u2a: destination unmapped", RtlUnicodeStringToAnsiString, [] { PutString(kSource, 6, 8, kText); },
       {kUnmapped, kSource, 0}, kRefused},
      {"u2a: source unmapped", RtlUnicodeStringToAnsiString, [] {}, {kDest, kUnmapped, 0}, kRefused},
      {"u2a: source text wraps", RtlUnicodeStringToAnsiString, [] { PutString(kSource, 0x40, 0x40, kWraps); },
       {kDest, kSource, 1}, kRefused},
      {"u2a: source text runs off the view", RtlUnicodeStringToAnsiString,
       [] { PutString(kSource, 0x10, 0x10, kViewEnd); }, {kDest, kSource, 0}, kRefused},
      {"u2a: destination buffer wraps", RtlUnicodeStringToAnsiString,
       [] {
         PutString(kSource, 0x40, 0x40, kText);
         PutString(kDest, 0, 0x40, kWraps);
       },
       {kDest, kSource, 0}, kRefused},
      {"equal: first unmapped", RtlEqualString, [] { PutString(kSource, 0, 0, kText); }, {kUnmapped, kSource, 0}, 0},
      {"equal: text unmapped", RtlEqualString,
       [] {
         // Both sides name the same text with the same length, so a comparison that went ahead
         // would answer 1; the expected 0 has to come from the refusal.
         PutString(kSource, 4, 4, kUnmapped);
         PutString(kDest, 4, 4, kUnmapped);
       },
       {kSource, kDest, 0}, 0},
      {"equal: text wraps", RtlEqualString,
       [] {
         PutString(kSource, 0x20, 0x20, kWraps);
         PutString(kDest, 0x20, 0x20, kWraps);
       },
       {kSource, kDest, 0}, 0},
      {"compare: runs off the view", RtlCompareMemoryUlong, [] {}, {kViewEnd, 0x10, 0}, 0},
      {"compare: wraps", RtlCompareMemoryUlong, [] {}, {kWraps, 0x20, 0}, 0},
      {"compare: huge length", RtlCompareMemoryUlong, [] {}, {kText, 0xFFFFFFFCu, 0}, 0},
      {"fields to time: fields unmapped", RtlTimeFieldsToTime, [] {}, {kUnmapped, kOut}, 0},
      {"fields to time: time out wraps", RtlTimeFieldsToTime, [] { PutFields(kText, kTimes[1].fields); },
       {kText, 0xFFFFFFFCu}, 0},
      {"fields to time: time out unmapped", RtlTimeFieldsToTime, [] { PutFields(kText, kTimes[1].fields); },
       {kText, kUnmapped}, 0},
      {"raise: record unmapped", RtlRaiseException, [] {}, {kUnmapped}, 0},
  };
  for (const Case& c : cases) {
    fake::Reset();
    fake::g_host.range_mapped = false;
    PutString(kDest, 0, 64, kOut);
    std::memset(xbox_GuestPtr(kOut), 0xEE, 64);
    c.setup();
    // The header is sampled after setup because some rows rewrite it; sampled earlier, those rows
    // would fail on their own preparation.
    const uint32_t dest_header = xbox_ReadGuest32(kDest), dest_buffer = xbox_ReadGuest32(kDest + 4);
    EXPECT_EQ(fake::CallBridge(c.bridge, c.arguments), c.answer) << c.what;
    EXPECT_EQ(xbox_ReadGuest32(kOut), kUntouched) << c.what;
    EXPECT_EQ(xbox_ReadGuest32(kDest), dest_header) << c.what;
    EXPECT_EQ(xbox_ReadGuest32(kDest + 4), dest_buffer) << c.what;
    // Rows that ask for an allocation must be refused before the heap is called, or a buffer would
    // be left that nothing points to.
    EXPECT_TRUE(fake::g_runtime.alloc_sizes.empty()) << c.what;
  }
  // The export without an answer writes nothing for a time it cannot read or fields it cannot reach.
  std::memset(xbox_GuestPtr(kOut), 0xEE, 64);
  fake::CallBridge(RtlTimeToTimeFields, {kUnmapped, kOut});
  EXPECT_EQ(xbox_ReadGuest32(kOut), kUntouched);
  // Sixteen bytes are needed: from 0xFFFFFFF8 they pass 4 GiB, and from kViewEnd only eight fit.
  // Even the part that fits must stay unwritten.
  fake::CallBridge(RtlTimeToTimeFields, {kText, 0xFFFFFFF8u});
  fake::CallBridge(RtlTimeToTimeFields, {kText, kViewEnd});
  EXPECT_EQ(xbox_ReadGuest32(kViewEnd), 0u);
}

TEST_F(Rtl, CriticalSectionsAndUnwindDoNothing) {
  // g_eax is preset so that an answer can be told from none: entering the section puts 0 there,
  // while RtlUnwind leaves the 9 in place for CallBridge to return.
  g_eax = 9;
  EXPECT_EQ(fake::CallBridge(RtlEnterCriticalSection, {kText}), 0u);
  g_eax = 9;
  EXPECT_EQ(fake::CallBridge(RtlUnwind, {1, 2, 3, 4}), 9u);
}

}  // namespace
