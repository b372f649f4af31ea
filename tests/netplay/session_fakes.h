// The runtime, audio, kernel and game routines the session's tests stand in for.
#pragma once

#include <cstdint>

struct SessionFakeWorld {
  bool fibers_active = false;
  int32_t slot = 0;
  bool primary = true;
  bool coroutine = false;
  uint32_t file_calls = 0;
  uint32_t getter_eax = 0x00A00000;  // the game's thread data: the seed word 20 bytes in
  int game_rand_calls = 0;
  int game_store_calls = 0;
  int diag = 0;
  uint32_t virtual_ticks = 0;
  int clock_on = 0;
  int redirect = 0;
  uint64_t apu_frames = 0;
};
extern SessionFakeWorld g_fake;
