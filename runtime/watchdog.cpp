// The watchdog thread, which reports where the main thread stands when the game stops
// presenting frames, and the unhandled-exception filter's last report.
#include <windows.h>

#include <cstdio>

#include "kernel/kernel.h"
#include "runtime/runtime.h"
#include "runtime/watchdog_checks.h"

namespace {

// Wakes every two seconds, hands the frame heartbeat to WatchdogCheck and, when that returns a
// stall length, suspends the main thread just long enough to copy its registers and stack values
// into a StallSample. Printing waits until the thread runs again. The exception filter works alone
// on the context it is given and scans that stack in much the same manner. Both find the
// executable through ProgramImage and test memory with ReadableRegionEnd before reading it.
constexpr DWORD kCheckIntervalMs = WATCHDOG_CHECK_SECONDS * 1000;
constexpr int32_t kReportsWithFiberTable = 2;
constexpr int32_t kStackOffsetsKept = 16;
constexpr uint64_t kOffsetLow = 0x1000;     // kept stack values lie in (L + low, L + high)
constexpr uint64_t kOffsetHigh = 0x3000000;
constexpr int32_t kFilterValuesScanned = 2000;
constexpr int32_t kFilterFramesKept = 16;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kReadableProtections =
    PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

struct ImageBounds {
  uint64_t base;
  uint64_t end;
};

ImageBounds ProgramImage() {
  // Worked out on the first call and kept. Without a module both bounds stay 0, an empty range
  // that no value falls into.
  static ImageBounds bounds = [] {
    ImageBounds b = {};
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
    if (!dos) return b;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(dos) + dos->e_lfanew);
    b.base = reinterpret_cast<uint64_t>(dos);
    b.end = b.base + nt->OptionalHeader.SizeOfImage;
    return b;
  }();
  return bounds;
}

// The end of the readable, committed region holding address; 0 when there is none.
uint64_t ReadableRegionEnd(uint64_t address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info)) != sizeof(info)) return 0;
  // PAGE_GUARD is a modifier beside a readable protection, so it is tested apart: touching such a
  // page would raise an exception.
  if (info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD) || !(info.Protect & kReadableProtections)) return 0;
  return reinterpret_cast<uint64_t>(info.BaseAddress) + info.RegionSize;
}

// Filled while the main thread is suspended, so the offsets sit in a fixed array that needs no
// heap.
struct StallSample {
  bool have_context;
  uint64_t rip;
  uint64_t rsp;
  int32_t offset_count;
  uint64_t offsets[kStackOffsetsKept];
};

// Runs while the main thread is suspended: no allocation, no stdio, no lock.
void SampleMainThread(uint64_t image_base, StallSample* sample) {
  CONTEXT context;
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (!GetThreadContext(static_cast<HANDLE>(g_main_thread), &context)) return;
  sample->have_context = true;
  sample->rip = context.Rip;
  sample->rsp = context.Rsp;
  const uint64_t end = ReadableRegionEnd(context.Rsp);
  // An end of 0 keeps the loop from reading anything. Otherwise it walks up from rsp, rounded down
  // to 8 bytes, to the region's end or the sixteenth kept value.
  for (uint64_t at = context.Rsp & ~uint64_t{7}; at + 8 <= end && sample->offset_count < kStackOffsetsKept; at += 8) {
    const uint64_t v = *reinterpret_cast<const volatile uint64_t*>(at);
    if (v > image_base + kOffsetLow && v < image_base + kOffsetHigh) sample->offsets[sample->offset_count++] = v - image_base;
  }
}

volatile long g_game_entered = 0;

}  // namespace

void DiagWatchdogGameEntered(void) { InterlockedExchange(&g_game_entered, 1); }

unsigned long __stdcall DiagWatchdogThread(void*) {
  // Resolved before the loop, so that no module lookup or first-call initialisation runs while the
  // main thread is suspended and may hold a lock they need.
  const uint64_t image_base = ProgramImage().base;
  WatchdogChecks checks;
  for (;;) {
    Sleep(kCheckIntervalMs);
    const long heartbeat = g_frame_heartbeat;
    const int32_t seconds = WatchdogCheck(&checks, heartbeat, g_game_entered != 0);
    if (seconds == 0) continue;

    StallSample sample = {};
    if (SuspendThread(static_cast<HANDLE>(g_main_thread)) == static_cast<DWORD>(-1)) {
      fputs("[WDOG] STALLED but could not read guest context\n", stderr);
    } else {
      SampleMainThread(image_base, &sample);
      // Must come before any output: the suspended thread may hold the stdio lock, and printing
      // would then wait for it for ever.
      ResumeThread(static_cast<HANDLE>(g_main_thread));
      if (sample.have_context && sample.offset_count > 0) {
        fputs("[WDOG] stack rvas:", stderr);
        for (int32_t i = 0; i < sample.offset_count; ++i) {
          fprintf(stderr, " %llX", static_cast<unsigned long long>(sample.offsets[i]));
        }
        fputs("\n", stderr);
      }
      if (sample.have_context) {
        fprintf(stderr,
                "[WDOG] STALLED %ds at heartbeat %ld: rip=0x%llX rsp=0x%llX | guest eax=%08X ecx=%08X edx=%08X "
                "ebx=%08X esp=%08X esi=%08X edi=%08X sehebp=%08X\n",
                seconds, heartbeat, static_cast<unsigned long long>(sample.rip),
                static_cast<unsigned long long>(sample.rsp), g_eax, g_ecx, g_edx, g_ebx, g_esp, g_esi, g_edi,
                g_sehebp);
      } else {
        fputs("[WDOG] STALLED but could not read guest context\n", stderr);
      }
    }
    // WatchdogCheck has already counted this report, so the first two carry the fiber table.
    if (checks.reports <= kReportsWithFiberTable) xbox_FiberDump();
    xbox_DumpKernelTrace();
    fflush(stderr);
  }
}

long __stdcall DiagUnhandledExceptionFilter(void* exception_pointers) {
  const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(exception_pointers);
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const CONTEXT* context = pointers->ContextRecord;
  fprintf(stderr, "[EXIT] UNHANDLED exception 0x%08lX rip=0x%llX g_esp=0x%08X", record->ExceptionCode,
          static_cast<unsigned long long>(context->Rip), g_esp);
  if (record->ExceptionCode == kAccessViolation && record->NumberParameters >= 2) {
    fprintf(stderr, " %s 0x%llX", record->ExceptionInformation[0] ? "write" : "read",
            static_cast<unsigned long long>(record->ExceptionInformation[1]));
  }
  fputs("\n[EXIT] our frames:", stderr);
  const ImageBounds image = ProgramImage();
  uint64_t at = context->Rsp & ~uint64_t{7};
  uint64_t readable_end = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < kFilterValuesScanned && kept < kFilterFramesKept; ++i, at += 8) {
    // The region is queried again only when the next value would pass its known end; starting from
    // 0 forces the first query. The scan crosses into an adjoining readable region and stops at
    // the first address that is not readable.
    if (at + 8 > readable_end) {
      readable_end = ReadableRegionEnd(at);
      if (at + 8 > readable_end) break;
    }
    const uint64_t v = *reinterpret_cast<const uint64_t*>(at);
    if (v >= image.base && v < image.end) {
      fprintf(stderr, " 0x%llX", static_cast<unsigned long long>(v));
      ++kept;
    }
  }
  fputs("\n", stderr);
  fflush(stderr);
  // Lets the system go on with its usual handling of the unhandled exception.
  return EXCEPTION_CONTINUE_SEARCH;
}
