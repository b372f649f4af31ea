// The kernel layer's leveled log "xbox_kernel.log", and the layer's start-up and
// shut-down, which write the first and last lines of it.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_log.h"

namespace {

constexpr char kLogFileName[] = "xbox_kernel.log";
// These bounds serve both the clamp in KernelLogParseLevel and the range check that guards the
// name array in KernelLogLevelName, so a new level needs a name there as well.
constexpr int32_t kLowestLevel = KERNEL_LOG_ERROR;
constexpr int32_t kHighestLevel = KERNEL_LOG_TRACE;
// Covers the prefix, the message and the terminating NUL, so at most 2047 characters reach the
// file before the newline.
constexpr uint32_t kLineCapacity = 2048;

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;
constexpr uint32_t kVersionBuild = 5849;
constexpr uint32_t kVersionQfe = 1;

// The imports the start-up report has always named unresolved, in slot order. Each
// has a working bridge; the report only keeps its old wording.
constexpr uint32_t kReportedUnresolved[] = {5, 172, 167, 144, 231, 224, 91};

struct KernelLogState {
  // The highest level still written: 2 lets ERROR, WARN and INFO through and drops DEBUG and
  // TRACE.
  int32_t threshold = KERNEL_LOG_DEFAULT_LEVEL;
  FILE* file = nullptr;
  // Follows whether file is open. It is read without the lock, so a call made while the log is off
  // returns before any formatting.
  std::atomic<bool> enabled{false};
};
KernelLogState g_log;
// The log is the one part of the kernel layer used from several threads; a static
// mutex exists before the first enable and after shut-down, so every call takes it.
std::mutex g_log_lock;

bool ReportedUnresolved(uint32_t ordinal) {
  for (uint32_t listed : kReportedUnresolved) {
    if (listed == ordinal) return true;
  }
  return false;
}

// The counts come from the fixed list above, not from a bridge lookup. If seven slots match, the
// summary reads 144/151 resolved, 7 unresolved.
void ReportImports() {
  uint32_t unresolved = 0;
  for (uint32_t ordinal : g_kernel_import_ordinals) {
    if (!ReportedUnresolved(ordinal)) continue;
    xbox_KernelLog(KERNEL_LOG_ERROR, "THUNK", "Unresolved kernel ordinal %u", ordinal);
    ++unresolved;
  }
  const uint32_t total = KERNEL_THUNK_SLOTS;
  xbox_KernelLog(KERNEL_LOG_INFO, "THUNK", "Thunk table: %u/%u resolved, %u unresolved", total - unresolved, total,
                 unresolved);
  if (unresolved != 0) {
    xbox_KernelLog(KERNEL_LOG_WARN, "THUNK", "WARNING: %u kernel imports are unresolved - game may crash!",
                   unresolved);
  }
}

}  // namespace

const char* KernelLogLevelName(int32_t level) {
  // Indexed by level and padded to five characters, which keeps the category column aligned.
  static const char* const kNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  if (level < kLowestLevel || level > kHighestLevel) return "?????";
  return kNames[level];
}

int32_t KernelLogParseLevel(const char* text) {
  if (!text) return KERNEL_LOG_DEFAULT_LEVEL;
  // Text with no leading number parses as 0, so "abc" leaves only errors, while "9" is clamped to
  // 4. The clamp runs before the narrowing cast.
  const long value = strtol(text, nullptr, 10);
  if (value < kLowestLevel) return kLowestLevel;
  if (value > kHighestLevel) return kHighestLevel;
  return static_cast<int32_t>(value);
}

int32_t KernelLogFormatPrefix(char* out, uint32_t capacity, int32_t hour, int32_t minute, int32_t second,
                              int32_t millisecond, int32_t level, const char* category) {
  const int n = snprintf(out, capacity, "[%02d:%02d:%02d.%03d] %s [%-6s] ", hour, minute, second, millisecond,
                         KernelLogLevelName(level), category ? category : "");
  if (n < 0) return 0;
  // snprintf answers the length it wanted, not what it stored. A 30-character prefix with capacity
  // 16 therefore answers 15, the characters before the NUL. The capacity must be at least 1.
  return static_cast<uint32_t>(n) < capacity ? n : static_cast<int32_t>(capacity - 1);
}

int32_t xbox_KernelLogThreshold(void) { return g_log.threshold; }

// The line is built on the caller's stack first and the lock is held only for the write, so
// threads do not wait on each other's formatting.
void xbox_KernelLog(int32_t level, const char* category, const char* format, ...) {
  if (!g_log.enabled || level > g_log.threshold) return;
  int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  KernelHostLocalTime(&hour, &minute, &second, &millisecond);
  char line[kLineCapacity];
  int32_t length = KernelLogFormatPrefix(line, kLineCapacity, hour, minute, second, millisecond, level, category);
  va_list arguments;
  va_start(arguments, format);
  // Starts on the prefix's NUL, so the message follows it directly.
  const int n = vsnprintf(line + length, kLineCapacity - static_cast<uint32_t>(length), format, arguments);
  va_end(arguments);
  // Adds only what was stored: after a 30-character prefix, a 3000-character message counts as
  // 2017 and the line ends at 2047.
  if (n > 0) length += static_cast<uint32_t>(n) < kLineCapacity - static_cast<uint32_t>(length)
                          ? n
                          : static_cast<int32_t>(kLineCapacity - 1 - static_cast<uint32_t>(length));
  std::lock_guard<std::mutex> hold(g_log_lock);
  // Another thread may have closed the log since the unlocked test above.
  if (!g_log.file) return;
  fwrite(line, 1, static_cast<size_t>(length), g_log.file);
  fputc('\n', g_log.file);
  // KernelHostExitNow runs no exit-time handlers, so a line left in the buffer would be lost
  // there.
  fflush(g_log.file);
}

void xbox_KernelLogEnable(int enable) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (enable) {
    // Enabling an open log keeps it; reopening after a close empties the old file.
    if (!g_log.file) g_log.file = fopen(kLogFileName, "w");
  } else if (g_log.file) {
    fclose(g_log.file);
    g_log.file = nullptr;
  }
  // A failed open leaves the log off.
  g_log.enabled = g_log.file != nullptr;
}

void xbox_KernelInit(void) {
  // Set first because it filters the lines below. Nothing here opens the file, so they appear only
  // when xbox_KernelLogEnable(1) came earlier.
  g_log.threshold = KernelLogParseLevel(getenv("XBOX_LOG_LEVEL"));
  xbox_KernelLog(KERNEL_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer initializing ===");
  xbox_KernelLog(KERNEL_LOG_INFO, "THUNK", "Kernel version: %u.%u.%u.%u (emulated)", kVersionMajor, kVersionMinor,
                 kVersionBuild, kVersionQfe);
  ReportImports();
  xbox_KernelLog(KERNEL_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer ready ===");
}

void xbox_KernelShutdown(void) {
  // Must precede the disable, which closes the file.
  xbox_KernelLog(KERNEL_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer shutting down ===");
  xbox_KernelLogEnable(0);
}
