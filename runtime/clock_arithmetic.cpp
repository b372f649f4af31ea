/*
 * Derives guest time from a count of emulated frames while the virtual clock is on, and carries it
 * over to real time when the clock is turned off. ClockBegin stores a snapshot and zeroes the
 * count, ClockStep adds a frame, and the virtual readings are computed from snapshot and count.
 * ClockEnd raises the real offsets, and ClockRealTick adds the tick offset to host milliseconds.
 * The guest time-stamp counter is separate state: a counter with a floor under it.
 */
#include "runtime/clock_arithmetic.h"

#include <cstring>

namespace {
constexpr uint64_t kMillisecondsPerSecond = 1000;
}

int32_t ClockSlotIndex(int32_t slot) {
  if (slot < 0) return 0;
  return slot >= CLOCK_FIBER_SLOTS ? CLOCK_FIBER_SLOTS - 1 : slot;
}

uint32_t ClockVirtualTick(const VirtualClock& clock) {
  // Dividing the total keeps rounding from building up: 1 frame gives 16 ms, 3 frames give exactly
  // 50.
  return static_cast<uint32_t>(clock.base.tick_count + clock.frames * kMillisecondsPerSecond / CLOCK_FRAMES_PER_SECOND);
}

uint64_t ClockVirtualCounter(const VirtualClock& clock, int32_t slot) {
  return clock.fiber_counter_offset[ClockSlotIndex(slot)] + clock.frequency * clock.frames / CLOCK_FRAMES_PER_SECOND +
         clock.base.performance_counter;
}

uint64_t ClockVirtualSystemTime(const VirtualClock& clock) {
  return clock.frames * CLOCK_FILETIME_PER_SECOND / CLOCK_FRAMES_PER_SECOND + clock.system_time_offset +
         clock.base.system_time;
}

void ClockBegin(VirtualClock* clock, const ClockSnapshot& snapshot, uint64_t frequency) {
  clock->base = snapshot;
  clock->frames = 0;
  clock->frequency = frequency;
  clock->system_time_offset = 0;
  clock->kernel_calls = 0;
  std::memset(clock->fiber_kernel_calls, 0, sizeof(clock->fiber_kernel_calls));
  std::memset(clock->fiber_counter_offset, 0, sizeof(clock->fiber_counter_offset));
  clock->pending_laps = 0;
  clock->epoch += 1;
  clock->on = 1;
}

bool ClockStep(VirtualClock* clock) {
  if (!clock->on) return false;
  clock->frames += 1;
  clock->pending_laps += CLOCK_LAPS_PER_FRAME;
  return true;
}

uint64_t ClockEnd(VirtualClock* clock, int32_t slot, uint64_t host_counter_now) {
  if (!clock->on) return 0;
  const uint32_t t = ClockVirtualTick(*clock);
  const uint64_t c = ClockVirtualCounter(*clock, slot);
  // The signed difference still works when the 32-bit tick wraps. With t = 1500, last_real_ms =
  // 1000 and no offset, the offset becomes 500.
  if (static_cast<int32_t>(t - clock->real_tick_offset - clock->last_real_ms) > 0) {
    clock->real_tick_offset = t - clock->last_real_ms;
  }
  if (c > host_counter_now + clock->real_counter_offset) clock->real_counter_offset = c - host_counter_now;
  clock->on = 0;
  clock->pending_laps = 0;
  clock->epoch += 1;
  return c;
}

int32_t ClockTakePendingLaps(VirtualClock* clock) {
  const int32_t laps = static_cast<int32_t>(clock->pending_laps);
  clock->pending_laps = 0;
  return laps <= 0 ? 1 : laps;
}

bool ClockRealTick(VirtualClock* clock, uint32_t ms, uint32_t* tick_out) {
  clock->last_real_ms = ms;
  if (clock->on) return false;
  *tick_out = ms + clock->real_tick_offset;
  return true;
}

uint64_t TscFromCounter(uint64_t counter, uint64_t frequency) {
  if (frequency == 0) frequency = 1;
  // Whole seconds and the remainder are scaled apart, because counter * GUEST_TSC_HZ would pass 64
  // bits at a counter of about 25 billion.
  return (counter % frequency) * GUEST_TSC_HZ / frequency + (counter / frequency) * GUEST_TSC_HZ;
}

uint64_t TscReadReal(GuestTsc* tsc) {
  tsc->counter += GUEST_TSC_STEP_PER_READ;
  return tsc->counter;
}

void TscAdvanceFrame(GuestTsc* tsc) {
  tsc->floor += GUEST_TSC_STEP_PER_FRAME;
  // Many reads can carry the counter past the floor; it then stays where it is, so it never goes
  // back.
  if (tsc->counter < tsc->floor) tsc->counter = tsc->floor;
}

void TscRaiseTo(GuestTsc* tsc, uint64_t value) {
  if (tsc->counter < value) tsc->counter = value;
  if (tsc->floor < value) tsc->floor = value;
}
