// The synthetic guest's hooks for the native harness: the corpus never reaches
// them, so each only completes the guest call.
#include "translated/conventions.h"

#define QRVNE_CORPUS_HOOK(name) \
  void name(void) { g_esp += 4; }
QRVNE_CORPUS_HOOK(xbox_HookWaitLoop)
QRVNE_CORPUS_HOOK(xbox_HookGameMovieStop)
QRVNE_CORPUS_HOOK(xbox_HookSessionByteStore)
QRVNE_CORPUS_HOOK(xbox_HookPadBuilder)
QRVNE_CORPUS_HOOK(xbox_HookTwoPlayerBlock)
QRVNE_CORPUS_HOOK(xbox_HookCreateFiber)
QRVNE_CORPUS_HOOK(xbox_HookDeleteFiber)
QRVNE_CORPUS_HOOK(xbox_HookSwitchToFiber)
QRVNE_CORPUS_HOOK(xbox_HookRunStaticInitializers)
QRVNE_CORPUS_HOOK(xbox_HookStatusPoll)
QRVNE_CORPUS_HOOK(xbox_HookMwPlyStartFname)
QRVNE_CORPUS_HOOK(xbox_HookRand)
QRVNE_CORPUS_HOOK(xbox_HookMemmove)
QRVNE_CORPUS_HOOK(xbox_HookRememberSurface)
QRVNE_CORPUS_HOOK(xbox_HookPushBufferKick)
QRVNE_CORPUS_HOOK(xbox_HookPresent)
QRVNE_CORPUS_HOOK(xbox_HookAudioBusyWait)
QRVNE_CORPUS_HOOK(xbox_HookXGetDevices)
QRVNE_CORPUS_HOOK(xbox_HookXGetDeviceChanges)
QRVNE_CORPUS_HOOK(xbox_HookXInputOpen)
QRVNE_CORPUS_HOOK(xbox_HookXInputClose)
QRVNE_CORPUS_HOOK(xbox_HookXInputGetCapabilities)
QRVNE_CORPUS_HOOK(xbox_HookXInputGetState)
QRVNE_CORPUS_HOOK(xbox_HookXInputSetState)
#undef QRVNE_CORPUS_HOOK

// The guest time-stamp counter: a counter that advances by 733 per read, enough
// for code that only needs it to grow.
uint64_t xbox_ReadGuestTsc(void) {
  static uint64_t tsc = 0;
  return tsc += 733;
}
