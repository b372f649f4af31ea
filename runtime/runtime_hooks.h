// The translated game functions the runtime's hooks call. The guest that carries them
// defines the table (runtime_hooks_bodies.cpp for the game); a null entry is looked up
// in the guest function table by its address instead.
#pragma once

#include "translated/conventions.h"

struct RuntimeHookBodies {
  TranslatedFunction wait_loop_step;        // guest 0xFA3D0
  TranslatedFunction two_player_block;      // guest 0x1215B2, the hooked block's own body
  TranslatedFunction two_player_loop_head;  // guest 0x1215A3
  TranslatedFunction player_update;         // guest 0x137530
  TranslatedFunction after_players;         // guest 0x137450
  TranslatedFunction status_poll;           // guest 0x2FBAE0, the hooked routine's own body
  TranslatedFunction audio_service;         // guest 0x369B74
};

extern const RuntimeHookBodies g_runtime_hook_bodies;

// The body a hook calls: the known one, else the guest function table's row for the
// address unless that row is the hook itself (the hooked routines' own rows are).
// Nothing to call ends the process with a message instead of recursing without end.
TranslatedFunction xbox_HookBody(TranslatedFunction known, uint32_t guest, TranslatedFunction hook);
