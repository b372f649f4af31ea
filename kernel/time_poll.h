// Detection of a fiber that does nothing but poll the performance counter. Pure.
#pragma once

#include <cstdint>

constexpr uint64_t POLL_JUMP_UNITS = 733333;  // counter units added on a jump
constexpr uint32_t POLL_RUN_LIMIT = 150;      // a run above this many polls jumps
constexpr uint32_t POLL_COUNT_LIMIT = 2048;   // every this many polls jumps
// A poll continues a run only when no other kernel call came since the previous one:
// a loop that polls and makes one other call each turn is doing work, not spinning.
constexpr int64_t POLL_CONSECUTIVE_CALLS = 1;

struct PollState {
  int64_t last_poll;  // kernel-call number of the previous poll
  uint32_t run;
  uint32_t count;
};

constexpr PollState POLL_STATE_INITIAL = {-2, 0, 0};

// One poll at kernel-call number n; true when it jumps the counter forward.
bool PollStep(PollState* state, int64_t n);
