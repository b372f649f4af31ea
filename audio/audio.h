// The audio emulation's public interface: what other rooms may call.
#pragma once

#include <cstdint>

struct ApuState;

ApuState* xbox_ApuInit(uint64_t guest_base);
long HostSoundCreate(void* ignored, void** out_sound, void* ignored2);
// Serves a faulting access to the audio register window; false leaves it to the caller.
bool xbox_ApuHandleFault(void* context, uint64_t host_address, uint32_t guest_address, int kind);
bool xbox_ApuTakeInterrupt(void);
extern uint32_t g_apu_lockstep;
// One audio frame at once on the calling thread while g_apu_lockstep is set.
void xbox_ApuLockstepStep(void);
// The movie voice: stops and forgets the voice that plays a movie's sound.
void MovieVoiceDestroy(void);
