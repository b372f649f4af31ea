// Stand-in for the NV2A emulation until it is built: no register state, so every
// register access is declined.
#include "nv2a/nv2a.h"
#include "translated/conventions.h"

void xbox_Nv2aInit(uint64_t) {}
void xbox_PgraphReset(void) {}
bool xbox_Nv2aHandleFault(void*, uint64_t, uint32_t, int) { return false; }

// ---- Stand-ins for the graphics library hooks (until the NV2A emulation lands) -------
// Each runs the game's own replaced body, so the game behaves as it would without the
// hook; weak, so executables without the translated guest still link.
void sub_003447D0(void) __attribute__((weak));
void sub_0034AF80(void) __attribute__((weak));
void xbox_HookRememberSurface(void) {
  if (sub_003447D0) return sub_003447D0();
  g_esp += 8;
}
void xbox_HookPresent(void) {
  if (sub_0034AF80) return sub_0034AF80();
  g_esp += 4;
}
// The kick has no body to run: the stand-in completes the call (device in ECX, pops 4).
void xbox_HookPushBufferKick(void) { g_esp += 4; }
