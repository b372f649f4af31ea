// What the watchdog makes of each of its checks: the heartbeat it read and whether
// the game has been entered yet. Pure logic; the thread and the report are beside it.
#pragma once

#include <cstdint>

constexpr int32_t WATCHDOG_STALL_CHECKS = 3;  // a stall is reported from the third unchanged check on
constexpr int32_t WATCHDOG_REPORT_LIMIT = 10;
constexpr int32_t WATCHDOG_CHECK_SECONDS = 2;

struct WatchdogChecks {
  long last_heartbeat = static_cast<long>(0xFFFFFFFFu);
  int32_t unchanged = 0;
  int32_t reports = 0;  // made in this run; never reset
  bool game_entered = false;
};

// One check. Returns 0 for no report; otherwise counts the report and returns the
// seconds the heartbeat has stood still (6 at a stall's first report, then 8, 10...).
// Before the game is entered nothing counts: start-up presents no frames, and the
// check that first sees the game entered starts the count as a heartbeat change does.
int32_t WatchdogCheck(WatchdogChecks* state, long heartbeat, bool game_entered);
