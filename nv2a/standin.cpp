// Stand-in for the NV2A emulation until it is built: no register state, so every
// register access is declined.
#include "nv2a/nv2a.h"
#include "movie/movie.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"
#include "translated/conventions.h"

namespace {

// The game's movie-player object (its pointer at 0xA942D8) and its stream object.
constexpr uint32_t kGamePlayerPointer = 0xA942D8;
constexpr uint32_t kPlayerState = 0x08, kPlayerStream = 0x40, kStreamState = 0x48;
constexpr uint32_t kPlayerPlaying = 2, kPlayerEnded = 3, kStreamPlaying = 4, kStreamEnded = 6;
constexpr uint32_t kGuestObjectLow = 0x1000, kGuestObjectHigh = 0x7FFFFFF;

bool InGuestObjectRange(uint32_t a) { return a >= kGuestObjectLow && a <= kGuestObjectHigh; }

}  // namespace

void xbox_Nv2aInit(uint64_t) {}
void xbox_PgraphReset(void) {}
bool xbox_Nv2aHandleFault(void*, uint64_t, uint32_t, int) { return false; }

// ---- Stand-ins for the graphics library hooks (until the NV2A emulation lands) -------
// Each runs the game's own replaced body, so the game behaves as it would without the
// hook; weak, so executables without the translated guest still link.
void sub_003447D0(void) __attribute__((weak));
void sub_0034AF80(void) __attribute__((weak));
void xbox_HookRememberSurface(void) {
  if (sub_003447D0) return sub_003447D0();
  g_esp += 8;
}
// The movie steps of the frame end run after the game's present: the forced end of
// the game's own movie object and the movie's frame while a movie owns the screen.
void xbox_HookPresent(void) {
  if (sub_0034AF80) {
    sub_0034AF80();
  } else {
    g_esp += 4;
  }
  if (g_movie_force_game_end) {
    const uint32_t player = GuestLoad32(kGamePlayerPointer);
    if (InGuestObjectRange(player) && GuestLoad32(player + kPlayerState) == kPlayerPlaying) {
      const uint32_t stream = GuestLoad32(player + kPlayerStream);
      if (InGuestObjectRange(stream) && GuestLoad32(stream + kStreamState) == kStreamPlaying) {
        GuestStore32(stream + kStreamState, kStreamEnded);
        GuestStore32(player + kPlayerState, kPlayerEnded);
      }
    }
  }
  if (MovieOwnsScreen()) {
    __atomic_add_fetch(&g_frame_heartbeat, 1, __ATOMIC_SEQ_CST);
    MoviePresentFrame();
  }
}
// The kick has no body to run: the stand-in completes the call (device in ECX, pops 4).
void xbox_HookPushBufferKick(void) { g_esp += 4; }
