// Stand-in for online play until it is built: nothing to start, nothing to resume.
#include "netplay/netplay.h"
#include "translated/conventions.h"

int NetplayStartup(void) { return 1; }
void NetplayShutdown(void) {}
void NetplayReadBootFile(void) {}
void HandoffResume(void) {}
uint32_t NetplayFilterPadMask(uint32_t mask) { return mask; }
uint32_t NetplayForcedPadMask(void) { return 0; }

// ---- Stand-ins for online play's hooks (until online play lands): the game's own
// bodies run; weak, so executables without the translated guest still link.
void sub_000F9E10(void) __attribute__((weak));
void sub_000FA760(void) __attribute__((weak));
void sub_003352A4(void) __attribute__((weak));
void xbox_HookSessionByteStore(void) {
  if (sub_000F9E10) return sub_000F9E10();
  g_esp += 4;
}
void xbox_HookPadBuilder(void) {
  if (sub_000FA760) return sub_000FA760();
  g_esp += 4;
}
void xbox_HookRand(void) {
  if (sub_003352A4) return sub_003352A4();
  g_esp += 4;
  g_eax = 0;
}
