// Stand-in for the movie presenter until it is built: a selected movie ends at its
// first frame as one that cannot start, so the game's own player goes on, silenced.
#include <cstdio>

#include "movie/movie.h"
#include "movie/movie_player.h"

void MovieEnd(void) {
  MoviePlayer& p = g_movie_player;
  p.finished = 1;
  p.active = 0;
  p.pending = 0;
  MovieStopDecoder();
}

void MoviePresentFrame(void) {
  MoviePlayer& p = g_movie_player;
  if (!p.active) return;
  if (p.pending) {
    p.pending = 0;
    p.finished = 0;
  }
  if (!p.finished) {
    MovieJoinLoader();
    fprintf(stderr, "[HOSTFMV] %s not played: no movie presenter\n", p.selected);
    fflush(stderr);
    p.finished = 1;  // the game's movie is not forced to its end
  }
  MovieEnd();
}
