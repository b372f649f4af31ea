// Prints what a guest fiber switch costs: a yield to another slot and back, beside a
// bare host fiber round trip, and a preemption poll that finds the flag clear.
// "--short" runs few rounds (the test suite's smoke run).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "runtime/fiber_pool.h"
#include "runtime/runtime.h"
#include "tests/support/xbe_fixture.h"

namespace {

// Gives the turn back whenever it is resumed, so one xbox_FiberYield in main is a full round trip.
// It must not return, or its slot would finish and leave nothing to switch to.
void YieldForever() {
  for (;;) xbox_FiberYield();
}

void* g_main_fiber = nullptr;
void* g_echo_fiber = nullptr;
// The bare counterpart of YieldForever. main sets g_main_fiber before it first switches here.
void WINAPI Echo(void*) {
  for (;;) SwitchToFiber(g_main_fiber);
}

double NowNs() {
  // The frequency is fixed while the system runs, so one query serves all calls.
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

__attribute__((noinline)) void PollLoop(long rounds) {
  for (long i = 0; i < rounds; ++i) {
    if (g_yield_request) xbox_PreemptionPoint();
    // Tells the compiler that memory may have changed, so g_yield_request is read anew in each
    // round instead of once before the loop.
    __asm__ volatile("" ::: "memory");
  }
}

}  // namespace

extern const GuestFunctionEntry g_guest_function_table[] = {
    {0x00100000, 0, YieldForever},
    {XBE_ENTRY_POINT, 0, [] {}},
};
extern const uint32_t g_guest_function_count = 2;

int main(int argc, char** argv) {
  const bool quick = argc > 1 && strcmp(argv[1], "--short") == 0;
  const long rounds = quick ? 20000 : 2000000;
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  if (!xbox_MemoryLayoutInit(xbe.data(), xbe.size())) {
    fputs("benchmark: no guest address space\n", stderr);
    return 1;
  }
  xbox_FiberInitPrimary();
  if (!xbox_FiberSpawn(0x00100000, 0, 0, THREAD_PSEUDO_HANDLE, 0)) {
    fputs("benchmark: spawn failed\n", stderr);
    return 1;
  }
  // Slot 0 gets its host fiber from xbox_FiberInitPrimary, so this cannot move above that call.
  g_main_fiber = g_fiber_slots[0].host_fiber;
  g_echo_fiber = CreateFiberEx(64 * 1024, 1024 * 1024, 0, Echo, nullptr);

  for (int pass = 0; pass < 2; ++pass) {  // the first pass warms up
    double t0 = NowNs();
    for (long i = 0; i < rounds; ++i) SwitchToFiber(g_echo_fiber);
    const double bare = (NowNs() - t0) / rounds;
    t0 = NowNs();
    for (long i = 0; i < rounds; ++i) xbox_FiberYield();
    const double guest = (NowNs() - t0) / rounds;
    // A flag still set would put a call to xbox_PreemptionPoint into the time meant for the branch
    // not taken.
    g_yield_request = 0;
    t0 = NowNs();
    // A poll is far cheaper than a switch, so ten times the rounds give the clock something to
    // measure; the division uses the same count.
    PollLoop(rounds * 10);
    const double poll = (NowNs() - t0) / (rounds * 10.0);
    if (pass == 1) {
      printf("fiber switch round trip (yield to another slot and back): %.1f ns\n", guest);
      printf("bare host fiber round trip:                               %.1f ns\n", bare);
      printf("preemption poll with the flag clear:                      %.2f ns\n", poll);
      printf("(%ld rounds; target: round trip under 100 ns)\n", rounds);
    }
  }
  return 0;
}
