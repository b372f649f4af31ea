// Stand-ins for everything the kernel logic calls outside itself (runtime, host,
// movie, file services), recorded and steered by the native kernel tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "kernel/kernel_internal.h"

namespace fake {

struct Spawn {
  uint32_t routine, ctx1, ctx2, handle, suspended;
};

struct Runtime {
  // Fibers.
  bool fibers_active = false;
  bool primary = false;
  bool coroutine = false;
  int32_t slot = 0;
  uint32_t ctx = 0;
  std::function<bool(uint32_t)> ctx_active = [](uint32_t) { return false; };
  int yields = 0;
  std::function<void()> on_yield;
  std::vector<uint32_t> blocks;
  std::function<void(uint32_t)> on_block;
  std::vector<uint32_t> wakes;
  std::vector<int32_t> run_laps;
  std::vector<uint32_t> switches_to_waiter;
  int exits = 0;
  int vblank_warnings = 0;
  std::vector<Spawn> spawns;
  int preemptions = 0;
  // Heap: a bump allocator with a record of frees and reservations.
  uint32_t heap_top = 0x010C0000u;
  uint32_t heap_limit = 0x05000000u;
  bool heap_fails = false;
  std::vector<uint32_t> allocations;  // alignment of each request
  std::vector<uint32_t> alloc_sizes;
  std::vector<uint32_t> frees;
  // Clocks and settings.
  uint32_t epoch = 0;
  uint64_t perf_offset = 0;
  uint64_t virtual_counter = 0;
  uint64_t virtual_system_time = 0;
  uint64_t fiber_offset_added = 0;
  uint32_t fiber_kernel_calls = 0;
  int kernel_calls_counted = 0;
  uint32_t video_flags = 0;
  int language = 1;
  int movie_ticks = 0;
  // File services.
  std::vector<ReadCompletionRecord> completions;
  // Bridge resolution for installs.
  std::map<uint32_t, KernelBridge> bridges;
};

struct Host {
  bool range_mapped = true;
  std::vector<std::pair<uint64_t, uint64_t>> range_queries;
  struct Protect {
    uint64_t host, length;
    uint32_t protection;
  };
  std::vector<Protect> protects;
  bool available_ok = true;
  uint64_t available = 0;
  bool event_fails = false;
  uint64_t next_event = 0x1000;
  std::vector<uint64_t> events_closed;
  int time_slices = 0;
  int tick_threads = 0;
  uint64_t counter = 0;
  uint64_t frequency = 10000000;
  uint64_t system_time = 0;
};

extern Runtime g_runtime;
extern Host g_host;

// Fresh fakes, zeroed guest memory (128 MB at g_guest_base), a guest stack.
void Reset();

constexpr uint32_t kStackTop = 0x010BFF00u;

// Runs a bridge with the given stack arguments, as the gateway would; answers g_eax.
uint32_t CallBridge(void (*bridge)(void), std::initializer_list<uint32_t> arguments);

}  // namespace fake
