// The two replaced guest functions: the middleware's start by file name and the
// game's movie stop. Each ends in the replaced function's own translated body.
#include <cstdio>

#include "movie/movie.h"
#include "movie/movie_player.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"

// Weak, so executables without the translated guest still link.
void sub_0030E0E0(void) __attribute__((weak));
void sub_000F9A10(void) __attribute__((weak));
void sub_0031BBB0(void) __attribute__((weak));

namespace {

// The game's movie player volume for silence (its own unit, tenths of a decibel).
constexpr int32_t kSilentVolume = -960;

// Silences the game's own player through its volume routine, keeping the guest
// state the caller of the hook relies on.
void SilenceGamePlayer(uint32_t player) {
  if (!sub_0030E0E0) return;
  const uint32_t esp = g_esp, ebx = g_ebx, esi = g_esi, edi = g_edi, sehebp = g_sehebp;
  GuestPushValue(static_cast<uint32_t>(kSilentVolume));
  GuestPushValue(player);
  GuestPushValue(0);  // return address
  sub_0030E0E0();
  g_esp = esp;
  g_ebx = ebx;
  g_esi = esi;
  g_edi = edi;
  g_sehebp = sehebp;
}

void CopyGuestText(uint32_t guest, char* out) {
  size_t n = 0;
  for (; n < kMovieNameChars; ++n) {
    const char c = static_cast<char>(GuestLoad8(guest + static_cast<uint32_t>(n)));
    if (!c) break;
    out[n] = c;
  }
  out[n] = 0;
}

}  // namespace

void xbox_HookMwPlyStartFname(void) {
  const uint32_t player = GuestLoad32(g_esp + 4);
  const uint32_t name = GuestLoad32(g_esp + 8);
  if (player) SilenceGamePlayer(player);
  if (name) {
    char text[kMovieNameBytes];
    CopyGuestText(name, text);
    fprintf(stderr, "[MOVIE] mwPlyStartFname(0x%08X, \"%s\")\n", player, text);
    fflush(stderr);
    if (SettingsGetMovies() != 0) {
      MovieSelect(text);
    } else {
      g_movie_force_game_end = 1;
    }
  }
  if (sub_0031BBB0) return sub_0031BBB0();
  g_esp += 4;
}

void xbox_HookGameMovieStop(void) {
  MovieStop();
  if (sub_000F9A10) return sub_000F9A10();
  g_esp += 4;
}
