// Time exports: the performance counter (which also breaks busy-poll loops), its
// frequency, and the system time; deterministic values while the virtual clock runs.
#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "kernel/time_poll.h"
#include "runtime/runtime.h"

namespace {

// Answers the guest's clock queries through g_eax and g_edx, or through guest memory for the
// system time. A counter query first discards poll history from another clock epoch, then takes
// the virtual or real path. There PollStep judges from kernel-call numbers whether to jump the
// counter, and a jump on the primary fiber can also let other fibers run. g_time carries the
// history between calls.
constexpr int kPollSlots = 64;  // fiber slots above 63 share the last
constexpr int32_t kLapCap = 1024;

struct TimeState {
  PollState real = POLL_STATE_INITIAL;
  uint64_t poll_offset = 0;
  uint32_t real_epoch = 0;
  PollState virtual_slots[kPollSlots];
  uint32_t virtual_epoch = 0;
};
TimeState g_time;

void ResetVirtualSlots() {
  for (PollState& slot : g_time.virtual_slots) slot = POLL_STATE_INITIAL;
}

// Static storage starts at zero, but an unused slot needs last_poll at -2: from 0, a first poll at
// call 1 would already continue a run.
struct VirtualSlotsInit {
  VirtualSlotsInit() { ResetVirtualSlots(); }
} g_virtual_slots_init;

void Answer64(uint64_t value) {
  g_eax = static_cast<uint32_t>(value);
  g_edx = static_cast<uint32_t>(value >> 32);
}

uint64_t RealCounter() {
  if (PollStep(&g_time.real, static_cast<int64_t>(xbox_KernelCallTotal()))) {
    // The offset is never taken back, even on a new epoch, so earlier jumps stay in later answers.
    g_time.poll_offset += POLL_JUMP_UNITS;
    if (xbox_FibersActive() && xbox_OnPrimaryFiber()) xbox_FiberYield();
  }
  return xbox_NativeKeQueryPerformanceCounter() + xbox_PerfCounterOffset() + g_time.poll_offset;
}

uint64_t VirtualCounter() {
  int32_t slot = xbox_CurrentFiberSlot();
  if (slot < 0) slot = 0;
  if (slot >= kPollSlots) slot = kPollSlots - 1;
  const int64_t n = xbox_FiberKernelCalls();
  const uint32_t epoch = xbox_ClockEpoch();
  if (epoch != g_time.virtual_epoch) {
    g_time.virtual_epoch = epoch;
    ResetVirtualSlots();
  }
  if (PollStep(&g_time.virtual_slots[slot], n)) {
    xbox_AddFiberPerfOffset(POLL_JUMP_UNITS);
    if (xbox_FibersActive() && xbox_OnPrimaryFiber()) xbox_FiberRunLaps(kLapCap);
  }
  return xbox_VirtualPerfCounter();
}

}  // namespace

// Jumps on either of two limits. With last_poll 10, a poll at 11 extends the run and one at 12
// restarts it at 0. The run survives a jump, so after 150 extensions each further consecutive poll
// jumps; polls mixed with other calls jump once per 2048.
bool PollStep(PollState* state, int64_t n) {
  if (n > state->last_poll + POLL_CONSECUTIVE_CALLS) {
    state->run = 0;
  } else if (++state->run > POLL_RUN_LIMIT) {
    state->last_poll = n;
    state->count = 0;
    return true;
  }
  ++state->count;
  state->last_poll = n;
  if (state->count < POLL_COUNT_LIMIT) return false;
  state->count = 0;
  return true;
}

void KeQueryPerformanceCounter(void) {
  const uint32_t epoch = xbox_ClockEpoch();
  if (epoch != g_time.real_epoch) {
    g_time.real_epoch = epoch;
    g_time.real = POLL_STATE_INITIAL;
  }
  Answer64(g_virtual_clock_on ? VirtualCounter() : RealCounter());
}

void KeQueryPerformanceFrequency(void) { Answer64(xbox_NativeKeQueryPerformanceFrequency()); }

void KeQuerySystemTime(void) {
  const uint32_t time_out = xbox_ReadGuest32(g_esp);
  g_eax = 0;
  // A null or unwritable pointer still returns 0 in g_eax, with nothing written.
  if (time_out == 0 || !GuestWriteSpan(time_out, 8)) return;
  uint64_t now = 0;
  if (g_virtual_clock_on) {
    now = xbox_VirtualSystemTime();
  } else {
    xbox_NativeKeQuerySystemTime(&now);
  }
  xbox_WriteGuest32(time_out, static_cast<uint32_t>(now));
  xbox_WriteGuest32(time_out + 4, static_cast<uint32_t>(now >> 32));
}
