// Online play's hooks in the guest function table.
#include "netplay/netplay.h"
#include "translated/conventions.h"

// The game's own bodies run; weak, so executables without the translated guest still
// link. The pad builder first runs online play's tick.
void sub_000F9E10(void) __attribute__((weak));
void sub_000FA760(void) __attribute__((weak));
void sub_003352A4(void) __attribute__((weak));
void xbox_HookSessionByteStore(void) {
  if (sub_000F9E10) return sub_000F9E10();
  g_esp += 4;
}
void xbox_HookPadBuilder(void) {
  NetplayPadBuilderTick();
  if (sub_000FA760) return sub_000FA760();
  g_esp += 4;
}
void xbox_HookRand(void) {
  if (sub_003352A4) return sub_003352A4();
  g_esp += 4;
  g_eax = 0;
}
