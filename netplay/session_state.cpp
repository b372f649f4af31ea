// The session core's state that the hooks, the adapter and the pad masks read.
#include "netplay/session.h"
#include "runtime/runtime.h"

int g_session_state;
int g_boot_session;
uint32_t g_session_frame;
uint32_t g_seed_word_address;
uint32_t g_game_rand_calls;
uint32_t g_worker_rand_calls;
uint32_t g_mxcsr_corrections;
int g_session_armed;
int g_session_mirror;
const SessionDriver* g_session_driver;

int SessionIsRunning(void) { return g_session_state == SESSION_RUNNING; }
int SessionIsRunningOrBoot(void) { return g_session_state == SESSION_RUNNING || g_boot_session; }
uint32_t SessionSeedWordAddress(void) { return SessionIsRunning() ? g_seed_word_address : 0; }
uint32_t SessionGetMxcsrCorrections(void) { return g_mxcsr_corrections; }

// Worker fibers draw from their own streams, so their calls are counted apart.
void SessionCountRandCall(void) {
  if (!SessionIsRunning()) return;
  if (xbox_FibersActive() && !xbox_OnPrimaryFiber() && !xbox_OnCoroutine()) {
    ++g_worker_rand_calls;
  } else {
    ++g_game_rand_calls;
  }
}

int SessionPadMask(void) {
  if (SessionIsRunning() || (g_session_armed && (g_session_driver || g_session_mirror))) return 3;
  return 0;
}
