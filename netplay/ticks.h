// Online play's one clock: milliseconds and a performance counter. Tests drive their
// own, so rules of 150 ms to 90 s need no waiting.
#pragma once

#include <cstdint>

struct NetplayTickSource {
  uint32_t (*now_ms)(void);
  uint64_t (*perf_counter)(void);
  uint64_t counts_per_second;  // 0: the counter counts microseconds
};

uint32_t NetplayNowMs(void);
uint64_t NetplayPerfCounter(void);
// Milliseconds in `counts` of the performance counter.
double NetplayPerfToMs(uint64_t counts);
// Null returns to the host's clock.
void NetplaySetTickSource(const NetplayTickSource* source);

// Milliseconds from `then` to `now` on the wrapping 32-bit tick count.
inline uint32_t NetplayMsSince(uint32_t now, uint32_t then) { return now - then; }
