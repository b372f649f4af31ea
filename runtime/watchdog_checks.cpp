// The watchdog's count of unchanged heartbeats, from the game's entry on.
#include "runtime/watchdog_checks.h"

// Compares the heartbeat with the one kept in the state; a change clears the unchanged count,
// while reports carries over from stall to stall.
int32_t WatchdogCheck(WatchdogChecks* state, long heartbeat, bool game_entered) {
  const bool entering = game_entered && !state->game_entered;
  state->game_entered = game_entered;
  if (!game_entered || entering || heartbeat != state->last_heartbeat) {
    state->last_heartbeat = heartbeat;
    state->unchanged = 0;
    return 0;
  }
  const int32_t before = state->unchanged;
  ++state->unchanged;
  if (state->unchanged < WATCHDOG_STALL_CHECKS || state->reports >= WATCHDOG_REPORT_LIMIT) return 0;
  ++state->reports;
  // At the third unchanged check before is 2, giving 2 * 2 + 2 = 6.
  return WATCHDOG_CHECK_SECONDS * before + WATCHDOG_CHECK_SECONDS;
}
