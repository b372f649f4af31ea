// The movie player's control state: selection, the two tests the rest of the
// system asks, the stop path and the vblank tick's rate.
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_player.h"
#include "runtime/runtime.h"

// Holds the player's shared state and moves it through selection, ticking and stopping.
// MovieSelect strips the path prefix, marks the movie active and pending, and starts the loader.
// From then on MovieOwnsScreen lets MovieVblankTick present frames at a limited rate, until the
// movie is inactive or has finished with nothing pending.
MoviePlayer g_movie_player;
uint8_t g_movie_force_game_end;

namespace {

constexpr uint64_t kVblankTicksPerSecond = 60;

bool IsSlash(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Ignores ASCII case only and compares at most kMovieNameChars characters, so longer names that
// agree that far count as the same.
bool MovieSameName(const char* a, const char* b) {
  for (size_t i = 0; i < kMovieNameChars; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
    if (!a[i]) return true;
  }
  return true;
}

bool MovieIsActive(void) { return g_movie_player.active && !g_movie_player.finished; }

bool MovieOwnsScreen(void) {
  return g_movie_player.active && (!g_movie_player.finished || g_movie_player.pending);
}

// Only the device prefix and leading slashes go: d:\movies\a.sfd gives movies\a.sfd. The result
// points into text.
const char* MovieFileNameOf(const char* text) {
  const char* colon = strrchr(text, ':');
  const char* name = colon ? colon + 1 : text;
  while (IsSlash(*name)) ++name;
  return name;
}

void MovieSelect(const char* text) {
  MoviePlayer& p = g_movie_player;
  const char* name = MovieFileNameOf(text);
  // The game restarting the movie that plays does not restart the host one.
  if (p.active && MovieSameName(p.selected, name)) return;
  snprintf(p.selected, sizeof p.selected, "%s", name);
  p.pending = 1;
  p.active = 1;
  g_movie_force_game_end = 0;
  MovieStartLoader(p.selected);
  fprintf(stderr, "[HOSTFMV] selected %s\n", p.selected);
  fflush(stderr);
}

void MovieStop(void) {
  if (!g_movie_player.active) return;
  MovieVoiceDestroy();
  MovieEnd();
}

bool MovieTickDue(uint64_t now, uint64_t frequency) {
  const uint64_t last = g_movie_player.last_tick;
  // Multiplying avoids the rounding of a divided interval: at a frequency of 1000, 16 units give
  // 960 and wait, 17 give 1020 and tick. A last tick of 0 is due at once.
  return last == 0 || (now - last) * kVblankTicksPerSecond >= frequency;
}

void MovieVblankTick(void) {
  if (!MovieOwnsScreen()) return;
  const uint64_t now = MovieHostCounter();
  if (!MovieTickDue(now, MovieHostCounterFrequency())) return;
  g_movie_player.last_tick = now;
  __atomic_add_fetch(&g_frame_heartbeat, 1, __ATOMIC_SEQ_CST);
  MoviePresentFrame();
}
