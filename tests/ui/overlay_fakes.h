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

// What the Online tab asked of online play.
struct Lobby {
  int join_requests = 0, host_requests = 0, start_requests = 0, disconnect_requests = 0;
  char join_text[128] = {};
  uint16_t host_port = 0;
  int delay_auto = 1, delay = 2, battle_type = 0, diag = 0;
  int armed = 0, armed_role = 0, arm_calls = 0, mirror = 0, record = 0;
  int dump_requests = 0;
  char dump_tag[64] = {};
  char loaded_replay[128] = {};
};
extern Lobby lobby;
}  // namespace fake
