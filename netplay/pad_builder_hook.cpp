// The game's per-frame pad builder: online play's tick, then the game's own routine
// (weak, so executables without the translated guest still link).
#include "netplay/netplay.h"
#include "translated/conventions.h"

void sub_000FA760(void) __attribute__((weak));

void xbox_HookPadBuilder(void) {
  NetplayPadBuilderTick();
  if (sub_000FA760) return sub_000FA760();
  g_esp += 4;
}
