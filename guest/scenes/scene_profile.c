// The game's player profile where the overlay's unlockables editor finds it, then
// frames through the present hook, which saves the profile after the overlay changed
// it. With assets/qrvne_hold.txt the frames go on (at most 300 s) for the window tests.
#include "scene.h"

extern uint8_t game_profile_valid[];
extern uint32_t game_profile_pointer[];
void sub_000FA760(void);  // the game's per-frame pad builder

#define PROFILE_RECORD 0x007FEAE0u
#define PROFILE_BLOCK_END (0x007EF8E0u + 74056u)
#define REQUIREMENT_INDEX ((volatile uint8_t*)0x006959DCu)
#define REQUIREMENT ((volatile uint8_t*)0x006E0F08u)
#define HIDDEN_OFFSET 11986u
#define COSTUME_OFFSET 11992u
#define VOICE_OFFSET 12007u
#define FLAGS_OFFSET 12024u
#define CHARACTERS 15u
#define CLEAR_COLOUR 0xFF206080u  // (32, 96, 128)
#define FEW_FRAMES 30u
#define HOLD_SECONDS 300u

// Called by the game's profile save routine (fixed/hooked.asm).
void profile_save_record(void) {
  scene_write_file("U:\\qrvn_profile.dat", (const void*)PROFILE_RECORD, PROFILE_BLOCK_END - PROFILE_RECORD);
}

uint32_t scene_profile(void) {
  volatile uint8_t* record = (volatile uint8_t*)PROFILE_RECORD;
  for (uint32_t i = 0; i < 3; ++i) record[HIDDEN_OFFSET + i] = 0;
  for (uint32_t i = 0; i < 5; ++i) record[VOICE_OFFSET + i] = 0;
  for (uint32_t i = 0; i < CHARACTERS; ++i) {
    record[COSTUME_OFFSET + i] = 2;
    record[FLAGS_OFFSET + i] = 0;
    REQUIREMENT_INDEX[i] = (uint8_t)i;
    REQUIREMENT[i] = (uint8_t)(4 + i % 3);
  }
  // The editor's edge cases: an index past the table, requirements 0, 65 and 64.
  REQUIREMENT_INDEX[3] = 25;
  REQUIREMENT[4] = 0;
  REQUIREMENT[5] = 65;
  REQUIREMENT_INDEX[7] = 24;
  REQUIREMENT[24] = 64;
  game_profile_pointer[0] = PROFILE_RECORD;
  game_profile_valid[0] = 1;

  const uint32_t saves = hooked_state[kProfileSaves];
  const uint32_t hold = scene_open_status("D:\\qrvne_hold.txt") == 0;
  const uint64_t frequency = KCALL(KeQueryPerformanceFrequency, uint64_t, void)();
  const uint64_t start = KCALL(KeQueryPerformanceCounter, uint64_t, void)();
  for (uint32_t frame = 0;; ++frame) {
    if (!hold && frame >= FEW_FRAMES) break;
    if (hold && KCALL(KeQueryPerformanceCounter, uint64_t, void)() - start >= frequency * HOLD_SECONDS) break;
    // Held frames build the pads as the game does, so online play pumps its lobby.
    if (hold) sub_000FA760();
    if (!scene_nv2a_clear_and_present(CLEAR_COLOUR)) return SCENE_FAIL(1, frame);
    // Nothing changes the profile in a run without the overlay, so nothing saves it.
    if (!hold && hooked_state[kProfileSaves] != saves) return SCENE_FAIL(2, hooked_state[kProfileSaves] - saves);
  }
  game_profile_valid[0] = 0;
  game_profile_pointer[0] = 0;
  return 0;
}
