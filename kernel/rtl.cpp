// The runtime-library exports: counted strings, memory comparison, status and time
// conversion, exception raising, critical sections and unwinding, working on the
// console's structures in guest memory.
#include "kernel/nt_status.h"
#include "kernel/rtl.h"

#include <cfenv>
#include <cstring>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "runtime/runtime.h"

namespace {

// Counted string: 16-bit length, 16-bit maximum length (bytes), 32-bit buffer.
constexpr uint32_t STRING_OFFSET_LENGTH = 0;
constexpr uint32_t STRING_OFFSET_MAXIMUM = 2;
constexpr uint32_t STRING_OFFSET_BUFFER = 4;
// Both length fields are 16 bits wide, so the converters must keep every byte count at or below
// 65,535 before casting it down.
constexpr uint32_t COUNTED_STRING_LIMIT = 0xFFFFu;
constexpr uint32_t STRING_HEAP_ALIGNMENT = 4;
constexpr uint32_t COUNTED_STRING_SIZE = 8;
constexpr uint32_t TIME_FIELDS_SIZE = 2 * RTL_TIME_FIELD_COUNT;
constexpr uint32_t FILETIME_SIZE = 8;
constexpr uint32_t EXCEPTION_CODE_SIZE = 4;
constexpr uint64_t GUEST_PAGE_BYTES = 4096;

// The arithmetic exceptions whose raise only clears the host's floating-point status.
constexpr uint32_t ARITHMETIC_EXCEPTION_FIRST = 0xC0000090u;
constexpr uint32_t ARITHMETIC_EXCEPTION_LAST = 0xC0000096u;

// Day 0 of the file time. An earlier year would give a negative day count, which turns huge once
// cast to unsigned, so the range check has to come before DaysBefore.
constexpr int32_t FIRST_YEAR = 1601;
constexpr int32_t LAST_YEAR = 30827;
constexpr uint64_t TICKS_PER_MILLISECOND = 10000;
constexpr uint64_t TICKS_PER_DAY = 24ull * 60 * 60 * 1000 * TICKS_PER_MILLISECOND;
// Times with the top bit set are refused. The limit falls in the year 30828, so any result built
// from fields up to LAST_YEAR stays under it and converts back.
constexpr uint64_t LARGEST_FILETIME = 0x7FFFFFFFFFFFFFFFull;
constexpr int64_t MONDAY = 1;  // 1601-01-01 was a Monday; 0 is Sunday

// Host copy of the eight-byte header in guest memory. Changing it does not change the guest's
// string; results are written back field by field.
struct CountedString {
  uint16_t length;
  uint16_t maximum;
  uint32_t buffer;
};
// Reads without checking, so the caller must first have checked COUNTED_STRING_SIZE bytes at this
// address.
CountedString ReadString(uint32_t guest) {
  return {xbox_ReadGuest16(guest + STRING_OFFSET_LENGTH), xbox_ReadGuest16(guest + STRING_OFFSET_MAXIMUM),
          xbox_ReadGuest32(guest + STRING_OFFSET_BUFFER)};
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month counts from 1 and indexes the table unchecked: callers keep it within 1 to 12.
int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0);
}
// Days from 1601-01-01 to the first of the given month.
int64_t DaysBefore(int64_t year, int month) {
  const int64_t y = year - FIRST_YEAR;
  // y is the number of whole years gone by, so the divisions count the leap days before this year.
  // For 2000, y is 399: 145,635 + 99 - 3 + 0 = 145,731 days. The year's own leap day comes in
  // through DaysInMonth once the month is past February.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days;
}

}  // namespace

// On false the output is left unwritten, so a caller must test the result before using it.
bool xbox_TimeFieldsToFileTime(const uint16_t fields[RTL_TIME_FIELD_COUNT], uint64_t* filetime) {
  const int64_t year = fields[0];
  const int month = fields[1], day = fields[2], hour = fields[3];
  const int minute = fields[4], second = fields[5], millisecond = fields[6];
  // The month must be proven in range here, because the next test uses it to index the table of
  // month lengths.
  if (year < FIRST_YEAR || year > LAST_YEAR || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59 || millisecond > 999)
    return false;
  // The day counts from 1 and the offset from 0: 1601-01-02 gives one day, which is
  // 864,000,000,000 ticks at midnight.
  const int64_t days = DaysBefore(year, month) + day - 1;
  const uint64_t ms = ((static_cast<uint64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  *filetime = static_cast<uint64_t>(days) * TICKS_PER_DAY + ms * TICKS_PER_MILLISECOND;
  return true;
}

// Splits the time into days and a remainder within the day. Ticks below a millisecond are dropped,
// so 19,999 ticks give 1 ms; on false no field is written.
bool xbox_FileTimeToTimeFields(uint64_t filetime, uint16_t fields[RTL_TIME_FIELD_COUNT]) {
  if (filetime > LARGEST_FILETIME) return false;
  const int64_t days = static_cast<int64_t>(filetime / TICKS_PER_DAY);
  uint64_t ms = (filetime % TICKS_PER_DAY) / TICKS_PER_MILLISECOND;
  // Whole 400-year cycles first (146,097 days each), then years one by one.
  int64_t year = FIRST_YEAR + days / 146097 * 400;
  // Every 400-year cycle has the same leap pattern, so the remainder can be walked from the
  // cycle's first year, in at most 399 steps.
  int64_t left = days % 146097;
  // The comparison includes equality because the remainder counts from 0: day 365 is already
  // 1602-01-01, as 1601 has 365 days.
  while (left >= (LeapYear(year) ? 366 : 365)) {
    left -= LeapYear(year) ? 366 : 365;
    ++year;
  }
  // What is left is less than the length of this year, so the month loop stops by December. A
  // remainder of 31 passes January and leaves 0, which becomes February 1.
  int month = 1;
  while (left >= DaysInMonth(year, month)) left -= DaysInMonth(year, month++);
  fields[0] = static_cast<uint16_t>(year);
  fields[1] = static_cast<uint16_t>(month);
  fields[2] = static_cast<uint16_t>(left + 1);
  // The smallest unit is peeled off first, each division leaving the next larger one; the hours
  // are what remains after the minutes.
  fields[6] = static_cast<uint16_t>(ms % 1000);
  ms /= 1000;
  fields[5] = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  fields[4] = static_cast<uint16_t>(ms % 60);
  fields[3] = static_cast<uint16_t>(ms / 60);
  // Day 0 gives 1, Monday, and day 6 gives (6 + 1) % 7 = 0, Sunday.
  fields[RTL_TIME_FIELD_WEEKDAY] = static_cast<uint16_t>((days + MONDAY) % 7);
  return true;
}

// Only the listed codes have a translation, matched exactly; everything else gets the fallback, so
// the answer 0 is kept for status 0.
uint32_t xbox_NtStatusToDosError(uint32_t status) {
  struct Row {
    uint32_t status;
    uint32_t error;
  };
  static const Row kRows[] = {
      {0x00000000u, 0}, {0xC0000008u, 6}, {0xC000000Du, 87}, {0xC0000017u, 8},
      {0xC0000022u, 5}, {0xC0000034u, 2}, {0xC000003Au, 3},
  };
  constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;  // "no message for this status"
  for (const Row& row : kRows) {
    if (row.status == status) return row.error;
  }
  return ERROR_MR_MID_NOT_FOUND;
}

// ---- Bridges --------------------------------------------------------------------------------

void RtlInitAnsiString(void) {
  const uint32_t string = BridgeArg(0), source = BridgeArg(1);
  g_eax = 0;
  if (!string || !GuestWriteSpan(string, COUNTED_STRING_SIZE)) return;
  uint32_t length = 0;
  if (source) {
    // The maximum (length + 1) must fit its 16 bits, so the scan stops there; a text
    // that runs into memory that is not there leaves the string as it was.
    for (;;) {
      // Widened to 64 bits so that a text near the top of the address space reaches the range
      // check instead of wrapping round to address 0.
      const uint64_t at = uint64_t{source} + length;
      // Memory is there or not page by page: one check for each page the scan enters.
      if ((length == 0 || at % GUEST_PAGE_BYTES == 0) && (at > UINT32_MAX || !GuestSpan(static_cast<uint32_t>(at), 1))) {
        return;
      }
      // The length test comes before the read, so a longer text is cut at 65,534 bytes. For "AB"
      // the scan ends with length 2 and the maximum becomes 3.
      if (length >= COUNTED_STRING_LIMIT - 1 || xbox_ReadGuest8(source + length) == 0) break;
      ++length;
    }
  }
  xbox_WriteGuest16(string + STRING_OFFSET_LENGTH, static_cast<uint16_t>(length));
  xbox_WriteGuest16(string + STRING_OFFSET_MAXIMUM, static_cast<uint16_t>(source ? length + 1 : 0));
  // The string points at the caller's own text and nothing is copied, so that text must stay in
  // place as long as the string is used. A source of 0 gives an empty string with all fields 0.
  xbox_WriteGuest32(string + STRING_OFFSET_BUFFER, source);
}

// Widens each byte to a 16-bit unit with a zero high byte; no code page is applied.
void RtlAnsiStringToUnicodeString(void) {
  const uint32_t destination = BridgeArg(0), source = BridgeArg(1), allocate = BridgeArg(2);
  if (!destination || !source || !GuestWriteSpan(destination, COUNTED_STRING_SIZE) ||
      !GuestSpan(source, COUNTED_STRING_SIZE)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  const CountedString from = ReadString(source);
  const uint32_t n = from.length;
  // Bytes for the widened text and its terminator: n = 2 needs 6. Even n = 65,535 gives 131,072,
  // which fits 32 bits, so the limit can be tested afterwards.
  const uint32_t need = 2 * n + 2;
  if ((n && !from.buffer) || !GuestSpan(from.buffer, n)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  uint32_t buffer, maximum;
  if (allocate) {
    // The new maximum has to fit 16 bits: n = 32,766 needs 65,534 and passes, while n = 32,767
    // needs 65,536 and is refused.
    if (need > COUNTED_STRING_LIMIT) {
      g_eax = NT_STATUS_INVALID_PARAMETER;
      return;
    }
    buffer = xbox_HeapAlloc(need, STRING_HEAP_ALIGNMENT);
    if (!buffer) {
      g_eax = NT_STATUS_NO_MEMORY;
      return;
    }
    maximum = need;
    // Stored only once the allocation has succeeded, so running out of memory leaves the
    // destination as it was.
    xbox_WriteGuest32(destination + STRING_OFFSET_BUFFER, buffer);
    xbox_WriteGuest16(destination + STRING_OFFSET_MAXIMUM, static_cast<uint16_t>(maximum));
  } else {
    const CountedString to = ReadString(destination);
    buffer = to.buffer;
    maximum = to.maximum;
    // Only the text itself must fit. With n = 2 a maximum of 4 is accepted and leaves no room for
    // the terminator; 3 is refused.
    if (maximum < 2 * n || (n && !buffer)) {
      g_eax = NT_STATUS_BUFFER_OVERFLOW;
      return;
    }
    // Checks just the bytes the code below writes, counting the terminator only when there is room
    // for it.
    if (!GuestWriteSpan(buffer, maximum >= need ? need : 2 * n)) {
      g_eax = NT_STATUS_INVALID_PARAMETER;
      return;
    }
  }
  for (uint32_t k = 0; k < n; ++k) xbox_WriteGuest16(buffer + 2 * k, xbox_ReadGuest8(from.buffer + k));
  if (maximum >= need) xbox_WriteGuest16(buffer + 2 * n, 0);
  // The length counts bytes and leaves out the terminator.
  xbox_WriteGuest16(destination + STRING_OFFSET_LENGTH, static_cast<uint16_t>(2 * n));
  g_eax = NT_STATUS_SUCCESS;
}

void RtlUnicodeStringToAnsiString(void) {
  const uint32_t destination = BridgeArg(0), source = BridgeArg(1), allocate = BridgeArg(2);
  if (!destination || !source || !GuestWriteSpan(destination, COUNTED_STRING_SIZE) ||
      !GuestSpan(source, COUNTED_STRING_SIZE)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  const CountedString from = ReadString(source);
  // The length is in bytes, so an odd one loses its last byte: 5 gives two characters.
  const uint32_t n = from.length / 2u;
  if ((n && !from.buffer) || !GuestSpan(from.buffer, 2ull * n)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  uint32_t buffer, maximum;
  if (allocate) {
    // n is at most 32,767 here, so n + 1 fits the 16-bit maximum without the limit test the
    // widening direction needs.
    buffer = xbox_HeapAlloc(n + 1, STRING_HEAP_ALIGNMENT);
    if (!buffer) {
      g_eax = NT_STATUS_NO_MEMORY;
      return;
    }
    maximum = n + 1;
    xbox_WriteGuest32(destination + STRING_OFFSET_BUFFER, buffer);
    xbox_WriteGuest16(destination + STRING_OFFSET_MAXIMUM, static_cast<uint16_t>(maximum));
  } else {
    const CountedString to = ReadString(destination);
    buffer = to.buffer;
    maximum = to.maximum;
    if (maximum < n || (n && !buffer)) {
      g_eax = NT_STATUS_BUFFER_OVERFLOW;
      return;
    }
    if (!GuestWriteSpan(buffer, n < maximum ? n + 1 : n)) {
      g_eax = NT_STATUS_INVALID_PARAMETER;
      return;
    }
  }
  for (uint32_t k = 0; k < n; ++k) {
    // Only the low byte of each unit is kept: 0x0141 becomes 0x41.
    xbox_WriteGuest8(buffer + k, static_cast<uint8_t>(xbox_ReadGuest16(from.buffer + 2 * k)));
  }
  if (n < maximum) xbox_WriteGuest8(buffer + n, 0);
  xbox_WriteGuest16(destination + STRING_OFFSET_LENGTH, static_cast<uint16_t>(n));
  g_eax = NT_STATUS_SUCCESS;
}

void RtlEqualString(void) {
  const uint32_t first = BridgeArg(0), second = BridgeArg(1);
  // The flag is one byte wide, so the upper bits of its stack slot are ignored.
  const bool fold = (BridgeArg(2) & 0xFFu) != 0;
  g_eax = 0;
  if (!first || !second || !GuestSpan(first, COUNTED_STRING_SIZE) || !GuestSpan(second, COUNTED_STRING_SIZE)) return;
  const CountedString a = ReadString(first), b = ReadString(second);
  // Different lengths settle the answer before any text is read.
  if (a.length != b.length || !GuestSpan(a.buffer, a.length) || !GuestSpan(b.buffer, b.length)) return;
  for (uint32_t k = 0; k < a.length; ++k) {
    uint8_t x = xbox_ReadGuest8(a.buffer + k), y = xbox_ReadGuest8(b.buffer + k);
    if (fold) {
      // Only the letters a to z are folded; bytes above 0x7F must match exactly, even without
      // regard to case.
      if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 'a' + 'A');
    }
    if (x != y) return;
  }
  g_eax = 1;
}

void RtlCompareMemoryUlong(void) {
  // Only whole 32-bit words are compared, so a length of 10 is treated as 8.
  const uint32_t source = BridgeArg(0), length = BridgeArg(1) & ~3u, pattern = BridgeArg(2);
  uint32_t matched = 0;
  g_eax = 0;
  if (!GuestSpan(source, length)) return;
  while (matched < length && xbox_ReadGuest32(source + matched) == pattern) matched += 4;
  // The answer is in bytes, not words: if the second word is the first to differ, it is 4.
  g_eax = matched;
}

void RtlNtStatusToDosError(void) { g_eax = xbox_NtStatusToDosError(BridgeArg(0)); }

void RtlTimeFieldsToTime(void) {
  const uint32_t fields_at = BridgeArg(0), time_out = BridgeArg(1);
  g_eax = 0;
  if (!fields_at || !time_out || !GuestSpan(fields_at, TIME_FIELDS_SIZE) || !GuestWriteSpan(time_out, FILETIME_SIZE)) {
    return;
  }
  uint16_t fields[RTL_TIME_FIELD_COUNT];
  for (int k = 0; k < RTL_TIME_FIELD_COUNT; ++k) fields[k] = xbox_ReadGuest16(fields_at + 2u * k);
  uint64_t filetime;
  if (!xbox_TimeFieldsToFileTime(fields, &filetime)) return;
  // The 64-bit time goes out as two words, low half first, the order RtlTimeToTimeFields reads it
  // back in.
  xbox_WriteGuest32(time_out, static_cast<uint32_t>(filetime));
  xbox_WriteGuest32(time_out + 4, static_cast<uint32_t>(filetime >> 32));
  g_eax = 1;
}

void RtlTimeToTimeFields(void) {
  const uint32_t time_at = BridgeArg(0), fields_out = BridgeArg(1);
  if (!fields_out || !GuestWriteSpan(fields_out, TIME_FIELDS_SIZE) || !GuestOptionalSpan(time_at, FILETIME_SIZE)) return;
  uint16_t fields[RTL_TIME_FIELD_COUNT] = {};
  if (time_at) {
    const uint64_t filetime = (uint64_t{xbox_ReadGuest32(time_at + 4)} << 32) | xbox_ReadGuest32(time_at);
    // A time out of range is answered like a null one: all fields zero, since this call has no
    // status to return.
    if (!xbox_FileTimeToTimeFields(filetime, fields)) std::memset(fields, 0, sizeof(fields));
  }
  for (int k = 0; k < RTL_TIME_FIELD_COUNT; ++k) xbox_WriteGuest16(fields_out + 2u * k, fields[k]);
}

// The guest goes on after the call: an arithmetic exception only leaves the host's
// floating-point status clear, nothing is raised.
void RtlRaiseException(void) {
  const uint32_t record = BridgeArg(0);
  if (record && GuestSpan(record, EXCEPTION_CODE_SIZE)) {
    const uint32_t code = xbox_ReadGuest32(record);
    if (code >= ARITHMETIC_EXCEPTION_FIRST && code <= ARITHMETIC_EXCEPTION_LAST) std::feclearexcept(FE_ALL_EXCEPT);
  }
  g_eax = 0;
}

// Every guest thread is a fiber of the one host thread: no two are ever inside guest
// code at once, so the critical sections have nothing to guard.
void RtlEnterCriticalSection(void) { g_eax = 0; }

// Returns straight to the caller: no frame is walked, no handler runs and g_eax stays as it was.
void RtlUnwind(void) {}
