// What the graphics emulation asks of the runtime, online play and the overlay, for the
// Wine tests that draw through it on the real host device (the renderer's own test
// support answers the settings, the movie flag and the performance monitor).
#include <windows.h>

#include <cstdint>

#include "movie/movie.h"
#include "netplay/netplay.h"
#include "runtime/runtime.h"
#include "translated/conventions.h"
#include "ui/ui.h"

uint32_t g_virtual_clock_on = 0;
volatile long g_frame_heartbeat = 0;
char g_pending_screenshot_path[SCREENSHOT_PATH_CAPACITY] = {};
uint8_t g_movie_force_game_end = 0;

uint32_t xbox_VirtualTickCount(void) { return 0; }
TranslatedFunction xbox_LookupGuestFunction(uint32_t) { return nullptr; }
uint32_t xbox_HeapAlloc(uint32_t, uint32_t) { return 0; }
void xbox_FiberWake(uint32_t) {}
void WindowFramePump(void) {}
void xbox_AdvanceGuestTsc(void) {}
bool MovieOwnsScreen(void) { return false; }
void MoviePresentFrame(void) {}
int32_t NetplayGetPacingHint(void) { return 0; }
void NetplayCheckMxcsrAfterHostCall(void) {}
bool OverlayTakeProfileDirty(void) { return false; }

// 128 MiB of guest RAM at a 4 GiB boundary, as the program lays it out.
bool PathsMapGuestRam(void) {
  if (g_guest_base) return true;
  constexpr uint64_t kSpan = 8ull << 30, kRam = 128ull << 20;
  void* reserved = VirtualAlloc(nullptr, kSpan, MEM_RESERVE, PAGE_NOACCESS);
  if (!reserved) return false;
  const uint64_t base = (reinterpret_cast<uint64_t>(reserved) + 0xFFFFFFFFull) & ~0xFFFFFFFFull;
  if (!VirtualAlloc(reinterpret_cast<void*>(base), kRam, MEM_COMMIT, PAGE_READWRITE)) return false;
  xbox_SetGuestBase(base);
  return true;
}
