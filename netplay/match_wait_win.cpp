// What the match driver does while it waits for the other player, on Windows: the last
// frame shown again (the watchdog sees a heartbeat), the window pumped, 1 ms sleeps.
#include <windows.h>

#include "netplay/lobby.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

namespace {

void Present() {
  HostPresent();
  InterlockedIncrement(&g_frame_heartbeat);
}

void Pump() { WindowPumpMessages(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

void WaitPart(int begin) {
  if (!g_perf_enabled) return;
  if (begin) {
    PerfBeginPart(PERF_PART_WAIT_FOR_PEER);
  } else {
    PerfEndPart(PERF_PART_WAIT_FOR_PEER);
  }
}

constexpr MatchWaitOps kWinWaitOps = {Present, Pump, SleepMs, WaitPart};

}  // namespace

const MatchWaitOps* NetplayWinMatchWaitOps(void) { return &kWinWaitOps; }
