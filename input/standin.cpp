// Stand-in for the pad mapping until input is built: nothing to load.
#include "input/input.h"
#include "translated/conventions.h"

bool PadMappingLoad(const char*) { return false; }
void PadRequestRescan(void) {}

// ---- Stand-ins for the controller hooks (until input lands): the game's own bodies
// run; weak, so executables without the translated guest still link. Without a body
// each completes its stdcall with the failure answer.
void sub_003B9913(void) __attribute__((weak));
void sub_003B9935(void) __attribute__((weak));
void sub_003B9E12(void) __attribute__((weak));
void sub_003B9E68(void) __attribute__((weak));
void sub_003B9E74(void) __attribute__((weak));
void sub_003BA04C(void) __attribute__((weak));
void sub_003BA0BF(void) __attribute__((weak));
#define QRVNE_INPUT_STANDIN(hook, body, pops, result) \
  void hook(void) {                                   \
    if (body) return body();                          \
    g_esp += pops;                                    \
    g_eax = result;                                   \
  }
QRVNE_INPUT_STANDIN(xbox_HookXGetDevices, sub_003B9913, 8, 0)
QRVNE_INPUT_STANDIN(xbox_HookXGetDeviceChanges, sub_003B9935, 16, 0)
QRVNE_INPUT_STANDIN(xbox_HookXInputOpen, sub_003B9E12, 20, 0)
QRVNE_INPUT_STANDIN(xbox_HookXInputClose, sub_003B9E68, 8, 0)
QRVNE_INPUT_STANDIN(xbox_HookXInputGetCapabilities, sub_003B9E74, 12, 1167)
QRVNE_INPUT_STANDIN(xbox_HookXInputGetState, sub_003BA04C, 12, 1167)
QRVNE_INPUT_STANDIN(xbox_HookXInputSetState, sub_003BA0BF, 12, 1167)
#undef QRVNE_INPUT_STANDIN
