// How many yields a preemption point makes: the primary fiber's time-based count and
// the worker laps run under the virtual clock. Pure logic, shared by both sides.
#pragma once

#include <cstdint>

constexpr int32_t PREEMPT_MAX_PRIMARY_YIELDS = 64;
constexpr int32_t PREEMPT_LAP_CAP = 1024;
constexpr int32_t WORKER_LAP_SLOTS = 64;

struct WorkerLapStats {
  uint32_t calls;
  uint32_t at_cap;
  uint64_t total_laps;
  uint32_t ready_at_cap[WORKER_LAP_SLOTS];
};

// What the lap runner needs of the scheduler.
struct LapScheduler {
  void (*yield)(void);
  bool (*eligible)(int32_t slot);  // index 1 or more, READY, not a vblank server
  int32_t (*slot_count)(void);
};

// Yields on the primary fiber for the time since its last acting preemption:
// one per elapsed millisecond, 1 to 64; 1 when there was none (previous 0).
int32_t PreemptPrimaryYieldCount(int64_t previous, int64_t now, int64_t frequency);

bool LapAnyEligible(const LapScheduler& scheduler);
// Yields lead_yields times (lap 1 is the last of them), then yields while an eligible slot
// remains, up to cap laps in all; counts the run in stats and answers the laps.
int32_t LapRun(const LapScheduler& scheduler, int32_t lead_yields, int32_t cap, WorkerLapStats* stats);
