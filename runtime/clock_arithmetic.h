// The arithmetic of the guest clocks: the virtual clock that follows emulated frames,
// its hand-over to the real clocks, and the guest time-stamp counter. Pure logic:
// the host values come in as arguments.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

constexpr uint64_t CLOCK_FRAMES_PER_SECOND = 60;
constexpr uint64_t CLOCK_FILETIME_PER_SECOND = 10000000;
constexpr uint32_t CLOCK_LAPS_PER_FRAME = 4;
constexpr int32_t CLOCK_FIBER_SLOTS = 64;
constexpr uint64_t GUEST_TSC_HZ = 733333333;
constexpr uint64_t GUEST_TSC_STEP_PER_READ = 733;
constexpr uint64_t GUEST_TSC_STEP_PER_FRAME = GUEST_TSC_HZ / CLOCK_FRAMES_PER_SECOND;  // 12,222,222

struct VirtualClock {
  uint32_t on;
  uint32_t kernel_calls;
  ClockSnapshot base;
  uint64_t frames;
  uint64_t frequency;
  uint64_t system_time_offset;
  uint32_t pending_laps;
  uint32_t epoch;
  uint32_t fiber_kernel_calls[CLOCK_FIBER_SLOTS];
  uint64_t fiber_counter_offset[CLOCK_FIBER_SLOTS];
  uint32_t real_tick_offset;
  uint32_t last_real_ms;
  uint64_t real_counter_offset;
};

struct GuestTsc {
  uint64_t counter;
  uint64_t floor;
};

// Per-fiber tables take slot indices clamped to 0..63.
int32_t ClockSlotIndex(int32_t slot);

uint32_t ClockVirtualTick(const VirtualClock& clock);
uint64_t ClockVirtualCounter(const VirtualClock& clock, int32_t slot);
uint64_t ClockVirtualSystemTime(const VirtualClock& clock);

void ClockBegin(VirtualClock* clock, const ClockSnapshot& snapshot, uint64_t frequency);
// One emulated frame; false (and nothing changed) while off.
bool ClockStep(VirtualClock* clock);
// Turns the clock off, carrying the real offsets so neither real clock goes back;
// answers the last virtual counter of the slot (0 when the clock was off).
uint64_t ClockEnd(VirtualClock* clock, int32_t slot, uint64_t host_counter_now);
int32_t ClockTakePendingLaps(VirtualClock* clock);
// The tick thread's update: remembers ms; true with the value to write while off.
bool ClockRealTick(VirtualClock* clock, uint32_t ms, uint32_t* tick_out);

// The virtual counter at 733,333,333 Hz, without overflow.
uint64_t TscFromCounter(uint64_t counter, uint64_t frequency);
uint64_t TscReadReal(GuestTsc* tsc);  // + 733 per read
void TscAdvanceFrame(GuestTsc* tsc);  // floor + 12,222,222, counter lifted to it
void TscRaiseTo(GuestTsc* tsc, uint64_t value);  // counter and floor at least value
