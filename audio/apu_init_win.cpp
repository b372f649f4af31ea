// The audio processor's host side on Windows: the performance counter, sleeps and timer
// period it paces with, its start-up with the output devices, and the fault entry.
#include <windows.h>

#include "audio/apu.h"

namespace {

uint64_t PerformanceCounter(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }
void OneMillisecondTimer(void) { timeBeginPeriod(1); }

// XAudio2, else waveOut, else the frames still run and their output is discarded.
void StartOutput(void) {
  if (!AudioOutInit()) AudioOutOpenWaveOut();
}

}  // namespace

ApuState* xbox_ApuInit(uint64_t guest_base) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_apu_host =
      ApuHostServices{PerformanceCounter, static_cast<uint64_t>(frequency.QuadPart), SleepMs, OneMillisecondTimer};
  return ApuInitialize(guest_base, StartOutput);
}

bool xbox_ApuHandleFault(void* context, uint64_t, uint32_t guest_address, int) {
  if (!g_apu_state) return false;
  SkipContext skip;
  xbox_ContextToSkip(context, &skip);
  if (!xbox_ApuEmulateAccess(&skip, guest_address - APU_WINDOW_GUEST)) return false;
  xbox_SkipToContext(&skip, context);
  return true;
}
