/*
 * Answers the performance monitor from Windows; ticks and their rate come from the same
 * performance counter, so dividing one by the other gives seconds.
 */
#include <windows.h>

#include "runtime/perf_monitor_host.h"

int64_t PerfHostCounter(void) {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

int64_t PerfHostFrequency(void) {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

uint32_t PerfHostThreadId(void) { return GetCurrentThreadId(); }

void PerfHostLocalTime(PerfLocalTime* out) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

const char* PerfHostReportPath(void) { return "qrvne_perf.log"; }
