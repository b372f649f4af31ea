// Fakes of the runtime, input and online-play calls the overlay makes.
#pragma once

#include "input/input.h"
#include "netplay/netplay.h"
#include "runtime/runtime.h"

namespace fake {
struct Settings {
  int log = 1, movies = 1, fps_counter = 0, fps_corner = 0, perf_monitor = 0, perf_threshold = 20;
  int window_mode = 0, widescreen = 0, resolution = 1, language = 1, show_stats = 0, saves_ok = 1;
};
extern Settings settings;
extern int keyboard_block_calls;
extern bool keyboard_blocked;
extern int show_stats_writes;
}  // namespace fake
