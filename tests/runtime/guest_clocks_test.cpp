// The clock arithmetic: the virtual clock's values by frame, begin and end, the
// hand-over to the real clocks and the guest time-stamp counter.
#include <gtest/gtest.h>

#include "runtime/clock_arithmetic.h"

namespace {

VirtualClock Begun(uint32_t tick, uint64_t counter, uint64_t system_time, uint64_t frequency) {
  VirtualClock clock = {};
  ClockBegin(&clock, ClockSnapshot{tick, counter, system_time}, frequency);
  return clock;
}

}  // namespace

TEST(VirtualClock, TickCountFollowsFrames) {
  VirtualClock clock = Begun(1000, 0, 0, 10000000);
  EXPECT_EQ(ClockVirtualTick(clock), 1000u);
  const struct {
    int steps;
    uint32_t tick;
  } cases[] = {{1, 1016}, {1, 1033}, {1, 1050}, {57, 2000}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.steps; ++i) EXPECT_TRUE(ClockStep(&clock));
    EXPECT_EQ(ClockVirtualTick(clock), c.tick) << clock.frames;
  }
  // The tick count wraps at 32 bits like the guest's.
  VirtualClock wrap = Begun(0xFFFFFFF0u, 0, 0, 1);
  ClockStep(&wrap);
  ClockStep(&wrap);
  EXPECT_EQ(ClockVirtualTick(wrap), 0x00000011u);
}

TEST(VirtualClock, CounterAndSystemTimeFollowFrames) {
  VirtualClock clock = Begun(0, 5000, 100, 10000000);
  for (int i = 0; i < 6; ++i) ClockStep(&clock);
  EXPECT_EQ(ClockVirtualCounter(clock, 0), 5000u + 1000000u);
  clock.fiber_counter_offset[3] = 77;
  EXPECT_EQ(ClockVirtualCounter(clock, 3), 5000u + 1000000u + 77u);
  // Slots beyond the table share its last entry.
  clock.fiber_counter_offset[63] = 9;
  EXPECT_EQ(ClockVirtualCounter(clock, 200), 5000u + 1000000u + 9u);
  EXPECT_EQ(ClockVirtualSystemTime(clock), 100u + 1000000u);
  ClockStep(&clock);  // 7 frames: 70,000,000 / 60 truncates
  EXPECT_EQ(ClockVirtualSystemTime(clock), 100u + 1166666u);
  clock.system_time_offset = 5000000;
  EXPECT_EQ(ClockVirtualSystemTime(clock), 100u + 1166666u + 5000000u);
}

TEST(VirtualClock, StepWhileOffChangesNothing) {
  VirtualClock clock = {};
  EXPECT_FALSE(ClockStep(&clock));
  EXPECT_EQ(clock.frames, 0u);
  EXPECT_EQ(clock.pending_laps, 0u);
}

TEST(VirtualClock, PendingLaps) {
  VirtualClock clock = Begun(0, 0, 0, 1);
  EXPECT_EQ(ClockTakePendingLaps(&clock), 1);
  for (int i = 0; i < 3; ++i) ClockStep(&clock);
  EXPECT_EQ(ClockTakePendingLaps(&clock), 12);
  EXPECT_EQ(ClockTakePendingLaps(&clock), 1);
}

TEST(VirtualClock, BeginAndEndCountEpochsAndResetTheRun) {
  VirtualClock clock = Begun(0, 0, 0, 1);
  EXPECT_EQ(clock.epoch, 1u);
  clock.fiber_kernel_calls[2] = 5;
  clock.kernel_calls = 5;
  clock.system_time_offset = 3;
  ClockStep(&clock);
  ClockEnd(&clock, 0, 0);
  EXPECT_EQ(clock.epoch, 2u);
  EXPECT_EQ(clock.on, 0u);
  EXPECT_EQ(clock.pending_laps, 0u);
  // Ending again while off counts nothing.
  ClockEnd(&clock, 0, 0);
  EXPECT_EQ(clock.epoch, 2u);
  ClockBegin(&clock, ClockSnapshot{7, 0, 0}, 1);
  EXPECT_EQ(clock.epoch, 3u);
  EXPECT_EQ(clock.kernel_calls, 0u);
  EXPECT_EQ(clock.fiber_kernel_calls[2], 0u);
  EXPECT_EQ(clock.system_time_offset, 0u);
  EXPECT_EQ(clock.frames, 0u);
}

TEST(VirtualClock, EndCarriesTheTickSoItNeverGoesBack) {
  VirtualClock clock = {};
  uint32_t tick = 0;
  ASSERT_TRUE(ClockRealTick(&clock, 10000, &tick));
  EXPECT_EQ(tick, 10000u);
  ClockBegin(&clock, ClockSnapshot{10000, 0, 0}, 1);
  // While on the tick thread only remembers its count.
  EXPECT_FALSE(ClockRealTick(&clock, 10100, &tick));
  for (int i = 0; i < 36; ++i) ClockStep(&clock);  // 600 ms of frames in 100 ms of host time
  ASSERT_EQ(ClockVirtualTick(clock), 10600u);
  ClockEnd(&clock, 0, 0);
  ASSERT_TRUE(ClockRealTick(&clock, 10100, &tick));
  EXPECT_EQ(tick, 10600u);
  ASSERT_TRUE(ClockRealTick(&clock, 10105, &tick));
  EXPECT_EQ(tick, 10605u);

  // A real clock already ahead keeps its offset and jumps forward.
  ClockBegin(&clock, ClockSnapshot{10605, 0, 0}, 1);
  ClockRealTick(&clock, 20000, &tick);
  ClockEnd(&clock, 0, 0);
  ClockRealTick(&clock, 20000, &tick);
  EXPECT_EQ(tick, 20500u);
}

TEST(VirtualClock, EndCarriesTheCounter) {
  VirtualClock clock = Begun(0, 1000000, 0, 600);
  for (int i = 0; i < 60; ++i) ClockStep(&clock);
  EXPECT_EQ(ClockEnd(&clock, 0, 400000), 1000600u);
  EXPECT_EQ(clock.real_counter_offset, 600600u);
  // The host counter plus its offset is ahead already: the offset stays.
  ClockBegin(&clock, ClockSnapshot{0, 5, 0}, 600);
  ClockEnd(&clock, 0, 400000);
  EXPECT_EQ(clock.real_counter_offset, 600600u);
}

TEST(GuestTsc, RealReadsAndFrames) {
  GuestTsc tsc = {};
  const uint64_t a = TscReadReal(&tsc);
  EXPECT_EQ(TscReadReal(&tsc) - a, 733u);
  TscAdvanceFrame(&tsc);
  EXPECT_GE(TscReadReal(&tsc), 12222222u);
  // Many reads in a frame leave the counter above the floor; the next frame's floor catches up.
  for (int i = 0; i < 20000; ++i) TscReadReal(&tsc);
  const uint64_t before = tsc.counter;
  TscAdvanceFrame(&tsc);
  EXPECT_EQ(tsc.counter, before);
  EXPECT_EQ(tsc.floor, 2 * 12222222u);
}

TEST(GuestTsc, FromTheVirtualCounter) {
  EXPECT_EQ(TscFromCounter(10000000, 10000000), 733333333u);
  EXPECT_EQ(TscFromCounter(3 * 10000000ull, 10000000), 2199999999ull);
  EXPECT_EQ(TscFromCounter(5000000, 10000000), 366666666u);
  // Large counters do not overflow the product.
  const uint64_t big = 0x0000FFFFFFFFFFFFull;
  EXPECT_EQ(TscFromCounter(big, 10000000), 20641498282732200ull);  // floor(big x 73.3333333)
  EXPECT_EQ(TscFromCounter(7, 0), 5133333331ull);                  // no frequency: counts as seconds
}

TEST(GuestTsc, RaisedAtTheEndOfTheVirtualClockNeverGoesBack) {
  GuestTsc tsc = {};
  TscReadReal(&tsc);
  const uint64_t last_virtual = 3666666665ull;  // five seconds of the virtual counter
  TscRaiseTo(&tsc, last_virtual);
  EXPECT_EQ(TscReadReal(&tsc), last_virtual + 733);
  TscAdvanceFrame(&tsc);
  EXPECT_EQ(tsc.floor, last_virtual + 12222222);
  // A lower value raises nothing.
  const uint64_t now = tsc.counter;
  TscRaiseTo(&tsc, 5);
  EXPECT_EQ(tsc.counter, now);
}
