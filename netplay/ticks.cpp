// The host's clock behind online play's tick source, unless a test gives its own.
#include "netplay/ticks.h"

#include <chrono>

namespace {

uint32_t HostNowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t HostPerfCounter() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr NetplayTickSource kHostClock = {HostNowMs, HostPerfCounter};
const NetplayTickSource* g_ticks = &kHostClock;

}  // namespace

uint32_t NetplayNowMs(void) { return g_ticks->now_ms(); }
uint64_t NetplayPerfCounter(void) { return g_ticks->perf_counter(); }
void NetplaySetTickSource(const NetplayTickSource* source) { g_ticks = source ? source : &kHostClock; }
