// Movies: the game's player object at the middleware's address, starts through
// mwPlyStartFname (hooked) and presents through the game's present (hooked); the
// object's two states go to T:\qrvn_movies.txt for the run's test to read.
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

uint32_t scene_movies(void) {
  player.state = 2;
  player.stream = &stream;
  stream.state = 4;
  game_movie_player[0] = (uint32_t)&player;
  uint32_t r;
  if ((r = start(movie, 1)) != 0) return r;
  if ((r = start(movie, 3)) != 0) return r;  // the same movie again
  if ((r = start(0, 5)) != 0) return r;      // no name: only silenced
  if ((r = present(7)) != 0) return r;
  if ((r = start(dotted, 8)) != 0) return r;
  if ((r = present(10)) != 0) return r;
  char text[32];
  char* p = append_number(text, player.state);
  *p++ = ' ';
  p = append_number(p, stream.state);
  const uint32_t status = scene_write_file("T:\\qrvn_movies.txt", text, (uint32_t)(p - text));
  game_movie_player[0] = 0;
  return status == 0 ? 0 : SCENE_FAIL(11, status);
}
