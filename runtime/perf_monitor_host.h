// What the frame performance monitor asks of the host: its counter, the thread id,
// the local time and where the report file goes. The Windows side answers in
// perf_monitor_win.cpp; tests answer with their own values.
#pragma once

#include <cstdint>

struct PerfLocalTime {
  uint32_t year, month, day, hour, minute, second, milliseconds;
};

int64_t PerfHostCounter(void);
int64_t PerfHostFrequency(void);
uint32_t PerfHostThreadId(void);
void PerfHostLocalTime(PerfLocalTime* out);
const char* PerfHostReportPath(void);
