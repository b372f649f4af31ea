// The audio emulation's public interface: what other rooms may call.
#pragma once

#include <cstdint>

struct ApuState;

// Start-up: the processor state, its output and its thread; null only when the state
// cannot be allocated.
ApuState* xbox_ApuInit(uint64_t guest_base);
long HostSoundCreate(void* ignored, void** out_sound, void* ignored2);

// Serves a faulting access to the audio register window; false leaves it to the caller.
bool xbox_ApuHandleFault(void* context, uint64_t host_address, uint32_t guest_address, int kind);
// True once per raised audio interrupt; the caller then runs the game's routines.
bool xbox_ApuTakeInterrupt(void);

// Lockstep stepping for online play: the game thread runs the frames, 25 a game frame.
extern uint32_t g_apu_lockstep;
void xbox_ApuLockstepBegin(uint64_t clock_base);
void xbox_ApuLockstepFrame(void);
// One audio frame at once on the calling thread while g_apu_lockstep is set.
void xbox_ApuLockstepStep(void);
uint64_t xbox_ApuLockstepFrameCount(void);
void xbox_ApuLockstepEnd(void);
// The real-time audio clock in 100 ns units (register 0x200C outside lockstep).
uint64_t xbox_ApuSampleClock(void);

// The movie sound: a second output voice of stereo 16-bit frames at 48 kHz.
bool MovieVoiceCreate(void);
bool MovieVoiceSubmit(const int16_t* frames, uint32_t count, bool end_of_stream);
uint64_t MovieVoiceSamplesPlayed(void);
void MovieVoiceDestroy(void);
