// The game routines the runtime replaces: each must still do its guest job.
#include "scene.h"

uint32_t scene_hooks(void) {
  char text[16] = "0123456789";
  if (memmove(text + 2, text, 6) != text + 2 || memcmp(text, "0101234589", 10) != 0) return SCENE_FAIL(1, 0);
  if (memmove(text, text + 4, 0) != text) return SCENE_FAIL(2, 0);

  uint32_t* record = (uint32_t*)sub_00338901();
  if (!record) return SCENE_FAIL(3, 0);
  record[5] = 1;
  const int32_t first = sub_003352A4(), second = sub_003352A4();
  if (first != 41 || second != 18467) return SCENE_FAIL(4, (uint32_t)first);

  game_player_mask[0] = 3;
  game_player_records[0] = 0x11;
  game_player_records[148] = 0x22;
  hooked_state[kPlayerCalls0] = hooked_state[kPlayerCalls1] = 0;
  if (sub_00121590() != 1) return SCENE_FAIL(5, hooked_state[kPlayerCalls0]);
  if (hooked_state[kPlayerCalls1] != 1 || hooked_state[kPlayerBytes0] != 0x11 || hooked_state[kPlayerBytes1] != 0x22)
    return SCENE_FAIL(6, hooked_state[kPlayerCalls1]);
  game_player_mask[0] = 1;
  sub_00121590();
  if (hooked_state[kPlayerCalls0] != 2 || hooked_state[kPlayerCalls1] != 1) return SCENE_FAIL(7, 0);

  sub_000F9E10(0x1AB);
  if (game_session_byte[0] != 0xAB) return SCENE_FAIL(8, game_session_byte[0]);

  const uint32_t polls = hooked_state[kStatusCalls];
  hooked_state[kStatusValue] = 3;
  if (sub_002FBAE0() != 3 || hooked_state[kStatusCalls] != polls + 1) return SCENE_FAIL(9, 0);

  if (sub_00023D00(0) != 1) return SCENE_FAIL(10, 0);

  // With the flag clear the wait loop returns at once; with it set it waits only
  // while the tracked game thread (the preemption scene's, long ended) runs.
  game_wait_flag[0] = 0;
  sub_000D92C0();
  game_wait_flag[0] = 1;
  sub_000D92C0();
  game_wait_flag[0] = 0;
  return 0;
}
