// The host's clock behind online play's tick source, unless a test gives its own.
#include "netplay/ticks.h"

#include <chrono>

namespace {

// Reads time for online play through one replaceable source, g_ticks, which starts as the host's
// steady clock, so changes to the wall clock don't disturb it. The millisecond tick is cut to 32
// bits and wraps after about 49.7 days.
uint32_t HostNowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t HostPerfCounter() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr NetplayTickSource kHostClock = {HostNowMs, HostPerfCounter, kNanosecondsPerSecond};
const NetplayTickSource* g_ticks = &kHostClock;

}  // namespace

uint32_t NetplayNowMs(void) { return g_ticks->now_ms(); }
uint64_t NetplayPerfCounter(void) { return g_ticks->perf_counter(); }
double NetplayPerfToMs(uint64_t counts) {
  // A source without a rate is taken to count microseconds: 5000 counts give 5 ms.
  const uint64_t per_second = g_ticks->counts_per_second ? g_ticks->counts_per_second : kMicrosecondsPerSecond;
  return static_cast<double>(counts) * 1000.0 / static_cast<double>(per_second);
}
// Only the pointer is kept, so the source must outlive its use; null restores the host clock.
void NetplaySetTickSource(const NetplayTickSource* source) { g_ticks = source ? source : &kHostClock; }
