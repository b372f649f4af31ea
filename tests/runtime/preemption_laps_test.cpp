// How many yields a preemption point makes: the primary fiber's count by elapsed
// time, and the worker laps under the virtual clock against a scripted scheduler.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/preemption_laps.h"

TEST(PreemptionCounts, PrimaryYieldsByElapsedMilliseconds) {
  const int64_t f = 10000000;  // 10 MHz
  const struct {
    int64_t previous, now;
    int32_t yields;
  } cases[] = {
      {0, 123456, 1},              // the first acting point of a run
      {f, f + f / 1000, 1},        // 1 ms
      {f, f + f / 2000, 1},        // less than 1 ms
      {f, f + 10 * f / 1000, 10},  // 10 ms
      {f, f + 64 * f / 1000, 64},
      {f, f + 200 * f / 1000, 64},  // capped
      {f, f - 5000, 1},             // a counter that went back
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreemptPrimaryYieldCount(c.previous, c.now, f), c.yields) << c.previous << " -> " << c.now;
  }
}

namespace {

// A scripted pool: each slot is eligible for a number of further yields (-1: forever).
struct Script {
  std::vector<int> remaining;
  int yields = 0;
};
Script g_script;

void ScriptYield() {
  ++g_script.yields;
  for (size_t i = 1; i < g_script.remaining.size(); ++i) {
    if (g_script.remaining[i] > 0) --g_script.remaining[i];
  }
}
bool ScriptEligible(int32_t slot) { return g_script.remaining[static_cast<size_t>(slot)] != 0; }
int32_t ScriptCount() { return static_cast<int32_t>(g_script.remaining.size()); }
const LapScheduler kScript = {ScriptYield, ScriptEligible, ScriptCount};

}  // namespace

TEST(WorkerLaps, RunsUntilIdleOrTheCap) {
  const struct {
    const char* what;
    std::vector<int> remaining;
    int32_t lead;
    int32_t cap;
    int32_t laps;
    int yields;
    bool at_cap;
  } cases[] = {
      {"no eligible slot: pending laps plus one", {0, 0}, 5, 1024, 1, 5, false},
      {"pending of zero still yields once", {0}, 0, 1024, 1, 1, false},
      {"a worker idle after two more yields", {0, 4}, 2, 1024, 3, 4, false},
      {"a worker ready forever", {0, -1}, 3, 1024, 1024, 3 + 1023, true},
      {"run laps of one", {0, -1}, 1, 1, 1, 1, true},
  };
  for (const auto& c : cases) {
    g_script = Script{c.remaining, 0};
    WorkerLapStats stats = {};
    EXPECT_EQ(LapRun(kScript, c.lead, c.cap, &stats), c.laps) << c.what;
    EXPECT_EQ(g_script.yields, c.yields) << c.what;
    EXPECT_EQ(stats.calls, 1u) << c.what;
    EXPECT_EQ(stats.total_laps, static_cast<uint64_t>(c.laps)) << c.what;
    EXPECT_EQ(stats.at_cap, c.at_cap ? 1u : 0u) << c.what;
  }
}

TEST(WorkerLaps, ReadyAtTheCapCountsOnlyEligibleWorkers) {
  g_script = Script{{0, -1, 0, -1}, 0};
  WorkerLapStats stats = {};
  LapRun(kScript, 1, 1024, &stats);
  LapRun(kScript, 1, 1024, &stats);
  EXPECT_EQ(stats.calls, 2u);
  EXPECT_EQ(stats.at_cap, 2u);
  EXPECT_EQ(stats.total_laps, 2048u);
  EXPECT_EQ(stats.ready_at_cap[0], 0u);
  EXPECT_EQ(stats.ready_at_cap[1], 2u);
  EXPECT_EQ(stats.ready_at_cap[2], 0u);
  EXPECT_EQ(stats.ready_at_cap[3], 2u);
}
