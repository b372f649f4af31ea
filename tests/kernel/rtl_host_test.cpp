// The runtime library's calendar conversion against the host's own, both ways.
#include <windows.h>

#include <gtest/gtest.h>

#include "kernel/rtl.h"

namespace {

// The fixed seed makes a failing round repeat on the next run. Both tests draw from this one
// state, so the inputs of the second depend on whether the first ran before it.
uint32_t g_seed = 12345;
uint32_t Next() {
  g_seed = g_seed * 1103515245u + 12345u;
  // The low bits of such a generator repeat with short periods, so they are dropped; a draw
  // therefore has 24 bits, from 0 to 0xFFFFFF.
  return g_seed >> 8;
}

TEST(RtlCalendar, FieldsToTimeMatchesTheHost) {
  for (int n = 0; n < 20000; ++n) {
    uint16_t fields[RTL_TIME_FIELD_COUNT] = {
        static_cast<uint16_t>(1601 + Next() % (30827 - 1601 + 1)),
        static_cast<uint16_t>(Next() % 14),  // 0 and 13 are out of range
        static_cast<uint16_t>(Next() % 33),
        static_cast<uint16_t>(Next() % 25),
        static_cast<uint16_t>(Next() % 61),
        static_cast<uint16_t>(Next() % 61),
        static_cast<uint16_t>(Next() % 1001),
        0};
    // Three rounds in four are folded into range, the other keeps its raw draws to exercise the
    // refusals. A folded day can still pass the end of its month, as 31 April does.
    if (n % 4) {  // mostly valid fields, with month ends and leap days
      fields[1] = static_cast<uint16_t>(1 + fields[1] % 12);
      fields[2] = static_cast<uint16_t>(1 + fields[2] % 31);
      fields[3] %= 24;
      fields[4] %= 60;
      fields[5] %= 60;
      fields[6] %= 1000;
    }
    const int year = fields[0];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Wine takes 29 February of any year (Windows refuses it in common years, as we do).
    if (fields[1] == 2 && fields[2] == 29 && !leap) continue;
    // SYSTEMTIME holds the weekday third, between month and day, while our fields keep it last, so
    // the values are reordered.
    const SYSTEMTIME st = {fields[0], fields[1], 0, fields[2], fields[3], fields[4], fields[5], fields[6]};
    FILETIME host;
    const bool host_ok = SystemTimeToFileTime(&st, &host);
    uint64_t ours = 0;
    const bool ours_ok = xbox_TimeFieldsToFileTime(fields, &ours);
    ASSERT_EQ(ours_ok, host_ok) << fields[0] << "-" << fields[1] << "-" << fields[2] << " " << fields[3] << ":"
                                << fields[4] << ":" << fields[5] << "." << fields[6];
    if (host_ok) {
      ASSERT_EQ(ours, (static_cast<uint64_t>(host.dwHighDateTime) << 32) | host.dwLowDateTime);
    }
  }
}

TEST(RtlCalendar, TimeToFieldsMatchesTheHost) {
  for (int n = 0; n < 20000; ++n) {
    // The three 24-bit draws land on bits 40 to 63, 16 to 39 and 0 to 23. The mask clears bit 63,
    // because the host refuses times with it set.
    const uint64_t t = ((static_cast<uint64_t>(Next()) << 40) ^ (static_cast<uint64_t>(Next()) << 16) ^ Next()) &
                       0x7FFFFFFFFFFFFFFFull;
    const FILETIME ft = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    SYSTEMTIME st;
    const bool host_ok = FileTimeToSystemTime(&ft, &st);
    uint16_t fields[RTL_TIME_FIELD_COUNT];
    const bool ours_ok = xbox_FileTimeToTimeFields(t, fields);
    ASSERT_EQ(ours_ok, host_ok) << t;
    if (!host_ok) continue;
    const uint16_t expected[RTL_TIME_FIELD_COUNT] = {st.wYear,   st.wMonth,  st.wDay,          st.wHour,
                                                     st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek};
    for (int k = 0; k < RTL_TIME_FIELD_COUNT; ++k) ASSERT_EQ(fields[k], expected[k]) << t << " field " << k;
  }
}

}  // namespace
