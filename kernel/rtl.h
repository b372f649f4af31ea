// Pure helpers behind the runtime-library exports, shared with their tests.
#pragma once

#include <cstdint>

// Console time fields: year, month, day, hour, minute, second, milliseconds, weekday.
constexpr int RTL_TIME_FIELD_COUNT = 8;
constexpr int RTL_TIME_FIELD_WEEKDAY = 7;

// The calendar conversion of the host (proleptic Gregorian from 1601-01-01 in
// 100 ns units): years 1601-30827, every field in range; the weekday is ignored.
bool xbox_TimeFieldsToFileTime(const uint16_t fields[RTL_TIME_FIELD_COUNT], uint64_t* filetime);
// Fails for times past 0x7FFFFFFFFFFFFFFF, as the host's does.
bool xbox_FileTimeToTimeFields(uint64_t filetime, uint16_t fields[RTL_TIME_FIELD_COUNT]);

uint32_t xbox_NtStatusToDosError(uint32_t status);
