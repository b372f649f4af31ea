// Stand-in for the audio emulation until it is built: no processor state, no output.
#include "audio/audio.h"

uint32_t g_apu_lockstep = 0;

ApuState* xbox_ApuInit(uint64_t) { return nullptr; }

long HostSoundCreate(void*, void** out_sound, void*) {
  static int sound_object;
  if (!out_sound) return static_cast<long>(0x80070057);  // E_INVALIDARG
  *out_sound = &sound_object;
  return 0;
}

bool xbox_ApuHandleFault(void*, uint64_t, uint32_t, int) { return false; }
bool xbox_ApuTakeInterrupt(void) { return false; }
void xbox_ApuLockstepStep(void) {}
void MovieVoiceDestroy(void) {}
