// Preemption points: the ticker thread that raises g_yield_request every 4 ms, and
// the point that clears it and lets the other guest fibers run.
#include <windows.h>

#include <cstdio>

#include "runtime/fiber_pool.h"
#include "runtime/guest_clocks.h"
#include "runtime/preemption_laps.h"

namespace {

constexpr DWORD kTickerIntervalMs = 4;

HANDLE g_ticker_thread = nullptr;
// 0 means the primary fiber has not yet acted on a request.
int64_t g_last_primary_counter = 0;
int64_t g_counter_frequency = 0;
WorkerLapStats g_lap_stats = {};

bool SlotEligible(int32_t slot) {
  const FiberSlot& s = g_fiber_slots[slot];
  return slot >= 1 && s.state == FIBER_READY && !s.vblank_server;
}
int32_t SlotCount() { return g_fiber_count; }
const LapScheduler kScheduler = {xbox_FiberYield, SlotEligible, SlotCount};

DWORD WINAPI TickerStart(void* argument) { return xbox_PreemptionTicker(argument); }

}  // namespace

unsigned long __stdcall xbox_PreemptionTicker(void*) {
  for (;;) {
    Sleep(kTickerIntervalMs);
    xbox_RequestYield();
  }
}

void xbox_RequestYield(void) {
  xbox_ClockLockShared();
  // With the virtual clock on, the ticker's request is dropped, so its real-time beat does not
  // decide when fibers switch.
  if (!g_virtual_clock_on) g_yield_request = 1;
  xbox_ClockUnlockShared();
}

// Fiber 0 hands out time to the others; another fiber only gives up its own turn, once per
// request.
void xbox_PreemptionPoint(void) {
  if (!g_fibers_active) return;
  const int32_t self = g_current_fiber;
  if (self != 0) {
    // A fiber that may not be preempted leaves the request raised for a later point.
    if (g_yield_request && !g_fiber_slots[self].coroutine && xbox_FiberMayBePreempted(self)) {
      g_yield_request = 0;
      xbox_FiberYield();
    }
    return;
  }
  if (!g_ticker_thread) g_ticker_thread = CreateThread(nullptr, 0, TickerStart, nullptr, 0, nullptr);
  if (!g_yield_request) return;
  // Cleared before yielding, so a request the ticker raises while the other fibers run is not
  // wiped out here.
  g_yield_request = 0;
  if (g_counter_frequency == 0) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_counter_frequency = f.QuadPart;
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int32_t n = PreemptPrimaryYieldCount(g_last_primary_counter, now.QuadPart, g_counter_frequency);
  g_last_primary_counter = now.QuadPart;
  if (!g_virtual_clock_on) {
    for (int32_t i = 0; i < n; ++i) xbox_FiberYield();
    return;
  }
  // With no pending laps this asks for one lead yield; laps then go on while a slot is eligible,
  // up to 1024.
  LapRun(kScheduler, xbox_TakePendingLaps() + 1, PREEMPT_LAP_CAP, &g_lap_stats);
}

void xbox_FiberRunLaps(int32_t n) { LapRun(kScheduler, 1, n, &g_lap_stats); }

void xbox_ReportWorkerLaps(void) {
  if (g_lap_stats.calls == 0) return;
  fprintf(stderr, "[netplay] worker laps until idle: %u calls, %.1f laps a call, %u at the cap; ready at the cap:",
          g_lap_stats.calls, static_cast<double>(g_lap_stats.total_laps) / g_lap_stats.calls, g_lap_stats.at_cap);
  // Slot 0 is the primary fiber, which SlotEligible rejects, so it has no count to print.
  for (int32_t i = 1; i < g_fiber_count && i < WORKER_LAP_SLOTS; ++i) {
    if (g_lap_stats.ready_at_cap[i] == 0) continue;
    const FiberSlot& s = g_fiber_slots[i];
    fprintf(stderr, " #%d(routine %08X ctx1 %08X coroutine %d) %u", i, s.routine, s.ctx1, static_cast<int>(s.coroutine),
            g_lap_stats.ready_at_cap[i]);
  }
  fprintf(stderr, "%c", '\n');
  fflush(stderr);
  // Starts the counts afresh, so each report covers only the calls since the last.
  xbox_ResetWorkerLaps();
}

void xbox_ResetWorkerLaps(void) { g_lap_stats = WorkerLapStats{}; }
