// Stand-in for movie playback until it is built: no movie ever plays.
#include "movie/movie.h"
#include "translated/conventions.h"

bool MovieIsActive(void) { return false; }
void MovieVblankTick(void) {}

// ---- Stand-ins for the movie hooks (until movie playback lands): the game's own
// bodies run; weak, so executables without the translated guest still link.
void sub_000F9A10(void) __attribute__((weak));
void sub_0031BBB0(void) __attribute__((weak));
void xbox_HookGameMovieStop(void) {
  if (sub_000F9A10) return sub_000F9A10();
  g_esp += 4;
}
void xbox_HookMwPlyStartFname(void) {
  if (sub_0031BBB0) return sub_0031BBB0();
  g_esp += 4;
}

uint32_t g_movie_force_game_end = 0;
bool MovieOwnsScreen(void) { return false; }
void MoviePresentFrame(void) {}
