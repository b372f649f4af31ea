// The guest clocks in this process: the tick-count thread writing KeTickCount, the
// virtual clock's begin, steps and end on the guest word, and the time-stamp counter.
#include <windows.h>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "runtime/runtime.h"

namespace {

uint32_t TickCount() { return xbox_ReadGuest32(KE_TICK_COUNT_ADDRESS); }

void StartTickThread() {
  static HANDLE thread = CreateThread(nullptr, 0, xbox_TickCountThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
}

// Waits until the tick thread has written something new (or a second passed).
bool WaitForTick(uint32_t after) {
  for (int i = 0; i < 1000; ++i) {
    if (TickCount() != after) return true;
    Sleep(1);
  }
  return false;
}

}  // namespace

TEST(GuestClocks, TickCountAdvancesAndTheVirtualClockTakesItOver) {
  ASSERT_NE(g_guest_base, 0u) << "the guest address space comes from the fiber tests' environment";
  StartTickThread();
  const uint32_t first = TickCount();
  ASSERT_TRUE(WaitForTick(first));
  // It keeps counting: 20 ms more within a generous bound, however loaded the machine.
  for (int i = 0; i < 5000 && TickCount() - first < 20; ++i) Sleep(1);
  EXPECT_GE(TickCount() - first, 20u);

  ClockSnapshot start = {1000, 0, 100};
  xbox_VirtualClockBegin(&start);
  EXPECT_EQ(g_virtual_clock_on, 1u);
  EXPECT_EQ(g_yield_request, 0u);
  EXPECT_EQ(TickCount(), 1000u);
  Sleep(20);  // the tick thread writes nothing while the clock runs
  EXPECT_EQ(TickCount(), 1000u);
  const uint32_t epoch = xbox_ClockEpoch();
  xbox_VirtualClockStep();
  EXPECT_EQ(TickCount(), 1016u);
  EXPECT_EQ(g_yield_request, 1u);
  for (int i = 0; i < 59; ++i) xbox_VirtualClockStep();
  EXPECT_EQ(TickCount(), 2000u);
  EXPECT_EQ(xbox_VirtualTickCount(), 2000u);
  ClockSnapshot now = {};
  xbox_ClockSnapshot(&now);
  EXPECT_EQ(now.tick_count, 2000u);
  EXPECT_EQ(now.system_time, 100u + 10000000u);
  xbox_ClockSnapshot(nullptr);
  EXPECT_EQ(xbox_TakePendingLaps(), 240);
  // The time-stamp counter follows the virtual counter while the clock runs: sixty
  // frames are one second of either, whatever the host counter's frequency.
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(xbox_VirtualPerfCounter(), static_cast<uint64_t>(f.QuadPart));
  const uint64_t tsc_on = xbox_ReadGuestTsc();
  EXPECT_EQ(tsc_on, 733333333u);

  xbox_VirtualClockEnd();
  EXPECT_EQ(g_virtual_clock_on, 0u);
  EXPECT_EQ(xbox_ClockEpoch(), epoch + 1);
  // The tick thread continues from the virtual value, never below it.
  ASSERT_TRUE(WaitForTick(2000));
  EXPECT_GE(TickCount(), 2000u);
  EXPECT_LT(TickCount(), 12000u);  // on from there, not from elsewhere; ten seconds of slack
  // Neither does the time-stamp counter go back, though the real one counted from 0.
  const uint64_t a = xbox_ReadGuestTsc();
  EXPECT_GT(a, tsc_on);
  EXPECT_EQ(xbox_ReadGuestTsc() - a, 733u);
  xbox_AdvanceGuestTsc();
  EXPECT_GE(xbox_ReadGuestTsc(), a + 733);

  // A step while off changes nothing.
  const uint32_t before = xbox_VirtualTickCount();
  g_yield_request = 0;
  xbox_VirtualClockStep();
  EXPECT_EQ(xbox_VirtualTickCount(), before);
  EXPECT_EQ(g_yield_request, 0u);
}
