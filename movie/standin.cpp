// Stand-in for movie playback until it is built: no movie ever plays.
#include "movie/movie.h"

bool MovieIsActive(void) { return false; }
