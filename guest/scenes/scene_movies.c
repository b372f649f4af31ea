// Movies: the game's player object at the middleware's address, starts through
// mwPlyStartFname (hooked) and presents through the game's present (hooked); the
// object's two states go to T:\qrvn_movies.txt for the run's test to read. The
// second scene plays the movies to their end, a missing one, and one stopped.
#include "scene.h"

// The middleware's player object: its state at +8 and its stream at +0x40, whose
// own state is at +0x48. Playing: 2 and 4; pushed to the end: 3 and 6.
struct movie_stream {
  uint8_t head[0x48];
  uint32_t state;
};
struct movie_player {
  uint8_t head[0x08];
  uint32_t state;
  uint8_t middle[0x40 - 0x0C];
  struct movie_stream* stream;
};

#define MOVIE_VOLUME_SILENT 0xFFFFFC40u  // -960

static struct movie_player player;
static struct movie_stream stream;

static const char movie[] = "d:\\qrvn\\synthetic_movie.sfd";
static const char dotted[] = "d:\\qrvn\\..\\qrvn\\synthetic_movie.sfd";
static const char silent[] = "d:\\qrvn\\synthetic_silent.sfd";
static const char missing[] = "d:\\qrvn\\missing.sfd";

// A movie plays to its end within this many milliseconds of the kernel's tick.
#define MOVIE_PLAY_LIMIT_MS 10000u
// Presents after the missing movie's start, and before the stop call.
#define MOVIE_MISSING_PRESENTS 4
#define MOVIE_PRESENTS_BEFORE_STOP 2  // at most 14 of its 30 pictures

// Starts a movie as the game does and checks what the hooks and the body did.
static uint32_t start(const char* name, uint32_t check) {
  hooked_state[kMovieVolume] = 0;
  hooked_state[kMovieName] = 0xFFFFFFFFu;
  if (sub_0031BBB0(&player, name) != 0) return SCENE_FAIL(check, 1);
  if (hooked_state[kMovieVolume] != MOVIE_VOLUME_SILENT) return SCENE_FAIL(check, hooked_state[kMovieVolume]);
  if (hooked_state[kMovieName] != (uint32_t)name) return SCENE_FAIL(check + 1, hooked_state[kMovieName]);
  return 0;
}

static uint32_t present(uint32_t check) {
  const uint32_t before = hooked_state[kPresents];
  sub_0034AF80();
  return hooked_state[kPresents] == before + 1 ? 0 : SCENE_FAIL(check, hooked_state[kPresents]);
}

static char* append_number(char* p, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

// The object as the game leaves it playing, at the middleware's address.
static void reset_player(void) {
  player.state = 2;
  player.stream = &stream;
  stream.state = 4;
  game_movie_player[0] = (uint32_t)&player;
}

static uint32_t write_states(const char* path) {
  char text[32];
  char* p = append_number(text, player.state);
  *p++ = ' ';
  p = append_number(p, stream.state);
  return scene_write_file(path, text, (uint32_t)(p - text));
}

// Presents until the host pushes the game's movie to its end.
static uint32_t play_to_end(const char* name, uint32_t check) {
  reset_player();
  uint32_t r;
  if ((r = start(name, check)) != 0) return r;
  const volatile uint32_t* tick = (const volatile uint32_t*)kt_KeTickCount;
  const uint32_t t0 = *tick;
  while (player.state != 3 || stream.state != 6) {
    if (*tick - t0 > MOVIE_PLAY_LIMIT_MS) return SCENE_FAIL(check + 2, player.state << 8 | stream.state);
    if ((r = present(check + 3)) != 0) return r;
  }
  return 0;
}

uint32_t scene_movie_play(void) {
  uint32_t r;
  if ((r = play_to_end(movie, 1)) != 0) return r;
  if ((r = play_to_end(silent, 5)) != 0) return r;
  reset_player();
  if ((r = start(missing, 9)) != 0) return r;
  for (int i = 0; i < MOVIE_MISSING_PRESENTS; ++i)
    if ((r = present(11)) != 0) return r;
  const uint32_t status = write_states("T:\\qrvn_movie_play.txt");
  if (status != 0) return SCENE_FAIL(12, status);
  reset_player();
  if ((r = start(movie, 13)) != 0) return r;
  for (int i = 0; i < MOVIE_PRESENTS_BEFORE_STOP; ++i)
    if ((r = present(15)) != 0) return r;
  if (player.state != 2) return SCENE_FAIL(16, player.state);  // still playing
  const uint32_t stops = hooked_state[kMovieStops];
  sub_000F9A10();
  if (hooked_state[kMovieStops] != stops + 1) return SCENE_FAIL(17, hooked_state[kMovieStops]);
  if ((r = present(18)) != 0) return r;  // the game's own frame again
  game_movie_player[0] = 0;
  return 0;
}

uint32_t scene_movies(void) {
  reset_player();
  uint32_t r;
  if ((r = start(movie, 1)) != 0) return r;
  if ((r = start(movie, 3)) != 0) return r;  // the same movie again
  if ((r = start(0, 5)) != 0) return r;      // no name: only silenced
  if ((r = present(7)) != 0) return r;
  if ((r = start(dotted, 8)) != 0) return r;
  if ((r = present(10)) != 0) return r;
  const uint32_t status = write_states("T:\\qrvn_movies.txt");
  game_movie_player[0] = 0;
  return status == 0 ? 0 : SCENE_FAIL(11, status);
}
