// The Extras tab's editor of the game's player profile in guest memory. Private to
// the setup and overlay room; the present hook takes the dirty flag through ui/ui.h.
#pragma once

#include <cstdint>

#include "ui/ui.h"

// The guest range online play carries as the player profile.
constexpr uint32_t GUEST_PROFILE_BLOCK_ADDRESS = 0x7EF8E0;
constexpr uint32_t GUEST_PROFILE_BLOCK_SIZE = 74056;

struct UnlockStatus {
  int32_t profile_loaded;
  int32_t hidden_unlocked;    // of 3
  int32_t costumes_complete;  // characters whose costume byte reached their requirement
  int32_t costume_characters; // characters with a requirement, of 15
  int32_t voices_unlocked;    // of 5
};

int OverlayGetUnlockStatus(UnlockStatus* out);
int OverlayUnlockCharacters(void);
int OverlayUnlockCostumes(void);
int OverlayUnlockSystemVoices(void);
int OverlayWipeUnlockables(void);
