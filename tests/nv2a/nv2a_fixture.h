// Neighbours of the graphics emulation for its native tests: guest RAM at a 4 GiB
// boundary, a fake host table, and recorded stand-ins of what the runtime, movie,
// online play and overlay offer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "nv2a/host.h"
#include "runtime/guest_access.h"

namespace fake {

struct Neighbours {
  // Runtime.
  std::map<uint32_t, TranslatedFunction> functions;  // guest address -> body
  uint32_t heap_next = 0x010C0000u;
  bool heap_fails = false;
  std::vector<uint32_t> wakes;
  int frame_pumps = 0;
  int tsc_advances = 0;
  uint32_t tick = 0;
  std::vector<int> perf;  // +part on begin, -part on end
  // Host table.
  int64_t counter = 0;
  int64_t frequency = 10000000;
  int64_t counter_step = 1000;  // added on every read of the counter
  std::vector<uint32_t> sleeps;
  int timer_periods = 0;
  struct Clear {
    uint32_t flags, colour;
    float z;
    uint32_t stencil;
  };
  std::vector<Clear> clears;
  bool device = true;
  int occlusion_begins = 0;
  std::vector<uint32_t> occlusion_results;  // answered in order
  // Other rooms.
  int32_t pacing_hint = 0;
  bool movie_owns_screen = false;
  bool movie_active = false;
  int movie_frames = 0;
  bool profile_dirty = false;
  int mxcsr_checks = 0;
};
extern Neighbours g;

// Zeroes the neighbours and every state of the emulation; fills the host table.
void Reset();

// Guest RAM: 128 MiB at guest 0, plus the page(s) tests map elsewhere.
void MapGuestRam();
void MapGuestPage(uint32_t guest_page);
inline uint32_t* Guest32(uint32_t guest) { return static_cast<uint32_t*>(GuestHostPointer(guest)); }

}  // namespace fake
