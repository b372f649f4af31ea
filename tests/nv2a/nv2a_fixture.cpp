/*
 * Supplies what the graphics emulation needs from its surroundings: a host table driven by a fake
 * clock, guest memory, and simple versions of runtime, movie and netplay calls. Answers and
 * recordings both live in g. MapGuestRam runs once per process, then Reset before each test puts
 * everything back to a known start.
 */
#include "tests/nv2a/nv2a_fixture.h"

#include <sys/mman.h>

#include <cstring>

#include "movie/movie.h"
#include "netplay/netplay.h"
#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/registers.h"
#include "runtime/runtime.h"
#include "tests/nv2a/host_device_mock.h"
#include "ui/ui.h"

namespace fake {

Neighbours g;

namespace {

constexpr uint64_t kPage = 0x10000;

// Returns the value before stepping: 0, then 1000 by default. Time moves on every read, so a loop
// polling for a deadline can end.
uint64_t Counter() {
  const int64_t v = g.counter;
  g.counter += g.counter_step;
  return static_cast<uint64_t>(v);
}
uint64_t Frequency() { return static_cast<uint64_t>(g.frequency); }
void SleepMs(uint32_t ms) {
  g.sleeps.push_back(ms);
  // Advances the clock without waiting: 16 ms at the default frequency adds 160000 counts.
  g.counter += static_cast<int64_t>(ms) * g.frequency / 1000;
}
void TimerPeriod() { ++g.timer_periods; }
uint32_t Tick() { return g.tick; }
bool Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
  if (!g.device) return false;
  g.clears.push_back({flags, colour, z, stencil});
  return true;
}
void BeginOcclusion() { ++g.occlusion_begins; }
uint32_t EndOcclusion() {
  // An exhausted list answers 0, as if nothing was visible.
  if (g.occlusion_results.empty()) return 0;
  const uint32_t v = g.occlusion_results.front();
  g.occlusion_results.erase(g.occlusion_results.begin());
  return v;
}

}  // namespace

void Reset() {
  g = Neighbours{};
  g_nv2a_host = Nv2aHost{Counter, Frequency, SleepMs, TimerPeriod, Tick, Clear, BeginOcclusion, EndOcclusion};
  g_nv2a_clock = Nv2aClock{Counter, Frequency};
  xbox_Nv2aForgetState();
  xbox_Nv2aForgetKick();
  xbox_Nv2aForgetPresent();
  std::memset(&g_pgraph, 0, sizeof(g_pgraph));
  // Must follow the memset, which would otherwise leave the colour at zero.
  g_pgraph.blend_colour = 0xFFFFFFFFu;
  g_method_actions.built = false;
  mock::Reset();
  xbox_PgraphForgetTargets();
  xbox_PgraphForgetBlend();
  xbox_PgraphForgetMovieTextures();
  g_virtual_clock_on = 0;
  g_perf_enabled = 0;
  g_movie_force_game_end = 0;
  g_pending_screenshot_path[0] = 0;
  g_frame_heartbeat = 0;
  // Covers main guest RAM only; pages opened elsewhere by MapGuestPage keep their contents.
  if (g_guest_base) std::memset(reinterpret_cast<void*>(g_guest_base), 0, GUEST_RAM_SIZE);
}

void MapGuestRam() {
  if (g_guest_base) return;
  // Twice 4 GiB guarantees a full aligned 4 GiB window inside. A reservation at 0x7F1234560000
  // gives the base 0x7F1300000000. Everything but guest RAM stays inaccessible, so stray accesses
  // fault.
  const uint64_t span = 8ull << 30;
  void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // The base stays 0, which GuestTest checks in SetUp.
  if (reserved == MAP_FAILED) return;
  const uint64_t base = (reinterpret_cast<uint64_t>(reserved) + 0xFFFFFFFFull) & ~0xFFFFFFFFull;
  mprotect(reinterpret_cast<void*>(base), GUEST_RAM_SIZE, PROT_READ | PROT_WRITE);
  xbox_SetGuestBase(base);
}

// Opens the 64 KiB page holding the address, so 0xFD123456 opens 0xFD120000. MapGuestRam must have
// succeeded first, and the page stays open for later tests.
void MapGuestPage(uint32_t guest_page) {
  mprotect(reinterpret_cast<void*>(g_guest_base + (guest_page & ~(kPage - 1))), kPage, PROT_READ | PROT_WRITE);
}

}  // namespace fake

using fake::g;

// ---- The runtime ------------------------------------------------------------------------
uint32_t g_virtual_clock_on = 0;
int32_t g_perf_enabled = 0;
volatile long g_frame_heartbeat = 0;
char g_pending_screenshot_path[SCREENSHOT_PATH_CAPACITY] = {};
uint32_t xbox_VirtualTickCount(void) { return 0x7E57; }
void PerfBeginPart(int32_t part) { g.perf.push_back(part); }
void PerfEndPart(int32_t part) { g.perf.push_back(-part); }
TranslatedFunction xbox_LookupGuestFunction(uint32_t guest) {
  auto it = g.functions.find(guest);
  return it == g.functions.end() ? nullptr : it->second;
}
uint32_t xbox_HeapAlloc(uint32_t size, uint32_t alignment) {
  if (g.heap_fails) return 0;
  // Rounds up, so alignment must be a power of two: from 0x010C0030, an alignment of 0x100 gives
  // 0x010C0100. Nothing is ever freed.
  const uint32_t at = (g.heap_next + alignment - 1) & ~(alignment - 1);
  g.heap_next = at + size;
  return at;
}
void xbox_FiberWake(uint32_t wait_object) { g.wakes.push_back(wait_object); }
void WindowFramePump(void) { ++g.frame_pumps; }
void xbox_AdvanceGuestTsc(void) { ++g.tsc_advances; }

// ---- Other rooms ----------------------------------------------------------------------------
uint8_t g_movie_force_game_end = 0;
bool MovieIsActive(void) { return g.movie_active; }
bool MovieOwnsScreen(void) { return g.movie_owns_screen; }
void MoviePresentFrame(void) { ++g.movie_frames; }
int32_t NetplayGetPacingHint(void) { return g.pacing_hint; }
void NetplayCheckMxcsrAfterHostCall(void) { ++g.mxcsr_checks; }
bool OverlayTakeProfileDirty(void) {
  const bool dirty = g.profile_dirty;
  // Taking the flag clears it, so a second call answers false.
  g.profile_dirty = false;
  return dirty;
}
