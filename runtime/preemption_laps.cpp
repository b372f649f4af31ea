/*
 * Works out how many yields to make and makes them through the scheduler's function pointers:
 * LapRun yields the lead count without asking, then checks LapAnyEligible before each further
 * yield.
 */
#include "runtime/preemption_laps.h"

namespace {
constexpr int64_t kMillisecondsPerSecond = 1000;
}

int32_t PreemptPrimaryYieldCount(int64_t previous, int64_t now, int64_t frequency) {
  if (previous == 0 || frequency <= 0) return 1;
  // Whole milliseconds, rounded down: 45,000 ticks at 10,000,000 a second give 45,000,000 /
  // 10,000,000 = 4 yields.
  const int64_t elapsed_ms = (now - previous) * kMillisecondsPerSecond / frequency;
  if (elapsed_ms <= 1) return 1;
  if (elapsed_ms > PREEMPT_MAX_PRIMARY_YIELDS) return PREEMPT_MAX_PRIMARY_YIELDS;
  return static_cast<int32_t>(elapsed_ms);
}

bool LapAnyEligible(const LapScheduler& scheduler) {
  const int32_t n = scheduler.slot_count();
  for (int32_t i = 1; i < n; ++i) {
    if (scheduler.eligible(i)) return true;
  }
  return false;
}

int32_t LapRun(const LapScheduler& scheduler, int32_t lead_yields, int32_t cap, WorkerLapStats* stats) {
  if (lead_yields < 1) lead_yields = 1;
  for (int32_t i = 0; i < lead_yields; ++i) scheduler.yield();
  // The lead yields together count as one lap: 3 of them with a cap of 4 make at most 6 yields.
  int32_t laps = 1;
  for (int32_t more = 0; more < cap - 1; ++more) {
    if (!LapAnyEligible(scheduler)) break;
    scheduler.yield();
    ++laps;
  }
  stats->calls += 1;
  stats->total_laps += static_cast<uint64_t>(laps);
  if (laps >= cap) {
    stats->at_cap += 1;
    const int32_t n = scheduler.slot_count();
    for (int32_t i = 1; i < n && i < WORKER_LAP_SLOTS; ++i) {
      if (scheduler.eligible(i)) stats->ready_at_cap[i] += 1;
    }
  }
  return laps;
}
