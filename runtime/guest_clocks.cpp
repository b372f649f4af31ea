// The guest's clocks: the virtual clock of online play, the tick-count thread that
// writes KeTickCount, and the guest time-stamp counter.
#include <windows.h>

#include "kernel/kernel.h"
#include "runtime/clock_arithmetic.h"
#include "runtime/guest_clocks.h"
#include "runtime/guest_access.h"

uint32_t g_virtual_clock_on = 0;

namespace {

constexpr DWORD kTickIntervalMs = 1;

VirtualClock g_clock = {};
SRWLOCK g_clock_lock = SRWLOCK_INIT;
uint32_t g_file_calls = 0;
GuestTsc g_tsc = {};
uint64_t g_tsc_frequency = 0;

uint64_t HostCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return static_cast<uint64_t>(v.QuadPart);
}
uint64_t HostFrequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return static_cast<uint64_t>(v.QuadPart);
}
uint64_t HostSystemTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
uint64_t TscFrequency() {
  if (g_tsc_frequency == 0) {
    g_tsc_frequency = HostFrequency();
    if (g_tsc_frequency == 0) g_tsc_frequency = 1;
  }
  return g_tsc_frequency;
}
// Not once the guest space is released: the tick thread outlives it by the few
// moments the process needs to end.
void WriteTickCount(uint32_t ms) {
  if (g_guest_base && xbox_GetRamSize()) GuestStore32(KE_TICK_COUNT_ADDRESS, ms);
}
// The on flag lives beside the clock for its readers outside this file.
void PublishOn() { g_virtual_clock_on = g_clock.on; }

}  // namespace

void xbox_ClockLockShared(void) { AcquireSRWLockShared(&g_clock_lock); }
void xbox_ClockUnlockShared(void) { ReleaseSRWLockShared(&g_clock_lock); }

void xbox_VirtualClockBegin(const ClockSnapshot* snapshot) {
  const uint64_t frequency = HostFrequency();
  AcquireSRWLockExclusive(&g_clock_lock);
  ClockBegin(&g_clock, *snapshot, frequency);
  g_yield_request = 0;
  WriteTickCount(g_clock.base.tick_count);
  PublishOn();
  ReleaseSRWLockExclusive(&g_clock_lock);
}

void xbox_VirtualClockStep(void) {
  if (!ClockStep(&g_clock)) return;
  WriteTickCount(ClockVirtualTick(g_clock));
  g_yield_request = 1;
  xbox_FiberWake(VBLANK_WAIT_OBJECT);
}

void xbox_VirtualClockEnd(void) {
  AcquireSRWLockExclusive(&g_clock_lock);
  if (g_clock.on) {
    const uint64_t last = ClockEnd(&g_clock, xbox_CurrentFiberSlot(), HostCounter());
    // The time-stamp counter follows the virtual counter while on; it must not fall back after.
    TscRaiseTo(&g_tsc, TscFromCounter(last, TscFrequency()));
    PublishOn();
  }
  ReleaseSRWLockExclusive(&g_clock_lock);
}

void xbox_ClockSnapshot(ClockSnapshot* out) {
  if (!out) return;
  if (g_clock.on) {
    out->tick_count = ClockVirtualTick(g_clock);
    out->performance_counter = xbox_VirtualPerfCounter();
    out->system_time = ClockVirtualSystemTime(g_clock);
    return;
  }
  out->tick_count = g_guest_base ? GuestLoad32(KE_TICK_COUNT_ADDRESS) : 0;
  out->performance_counter = HostCounter() + g_clock.real_counter_offset;
  out->system_time = HostSystemTime();
}

uint32_t xbox_VirtualTickCount(void) { return ClockVirtualTick(g_clock); }
uint64_t xbox_VirtualPerfCounter(void) { return ClockVirtualCounter(g_clock, xbox_CurrentFiberSlot()); }
uint64_t xbox_VirtualSystemTime(void) { return ClockVirtualSystemTime(g_clock); }
void xbox_AddSystemTimeOffset(uint64_t units) { g_clock.system_time_offset += units; }
void xbox_AddFiberPerfOffset(uint64_t units) {
  g_clock.fiber_counter_offset[ClockSlotIndex(xbox_CurrentFiberSlot())] += units;
}
uint64_t xbox_PrimaryPerfOffset(void) { return g_clock.fiber_counter_offset[0]; }
uint32_t xbox_FiberKernelCalls(void) { return g_clock.fiber_kernel_calls[ClockSlotIndex(xbox_CurrentFiberSlot())]; }
uint32_t xbox_VirtualKernelCalls(void) { return g_clock.kernel_calls; }
void xbox_CountKernelCall(void) {
  if (!g_clock.on) return;
  g_clock.kernel_calls += 1;
  g_clock.fiber_kernel_calls[ClockSlotIndex(xbox_CurrentFiberSlot())] += 1;
}
uint32_t xbox_ClockEpoch(void) { return g_clock.epoch; }
uint64_t xbox_PerfCounterOffset(void) { return g_clock.real_counter_offset; }
int32_t xbox_TakePendingLaps(void) { return ClockTakePendingLaps(&g_clock); }
void xbox_CountFileCall(void) { g_file_calls += 1; }
uint32_t xbox_FileCallCount(void) { return g_file_calls; }

void xbox_UpdateTickCount(uint32_t milliseconds) {
  AcquireSRWLockShared(&g_clock_lock);
  uint32_t tick = 0;
  // Shared holders may run together; only this thread writes the real-tick fields.
  if (ClockRealTick(&g_clock, milliseconds, &tick)) WriteTickCount(tick);
  ReleaseSRWLockShared(&g_clock_lock);
}

unsigned long __stdcall xbox_TickCountThread(void*) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    xbox_UpdateTickCount(static_cast<uint32_t>(GetTickCount64() - start));
    Sleep(kTickIntervalMs);
  }
}

uint64_t xbox_ReadGuestTsc(void) {
  if (g_clock.on) return TscFromCounter(xbox_VirtualPerfCounter(), TscFrequency());
  return TscReadReal(&g_tsc);
}

void xbox_AdvanceGuestTsc(void) { TscAdvanceFrame(&g_tsc); }
