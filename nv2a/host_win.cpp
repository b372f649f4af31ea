// The graphics emulation's Windows side: its memory, the fault glue and the host
// clock, counter and sleep behind the pure parts.
#include <windows.h>

#include <cstdio>

#include "nv2a/host.h"
#include "nv2a/registers.h"
#include "runtime/instruction_skip.h"

namespace {

// Start-up fills the clock and host tables with thin wrappers over the Win32 timers, then
// allocates guest video memory and creates the emulation state on it. Later, faults on the
// register window arrive at xbox_Nv2aHandleFault, which carries the access out on a copy of the
// thread's context.
constexpr SIZE_T kMiB = 1024 * 1024;
constexpr uint32_t kVramMiB = 64;
constexpr uint32_t kRaminMiB = 1;

uint64_t Counter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return static_cast<uint64_t>(v.QuadPart);
}
uint64_t Frequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return static_cast<uint64_t>(v.QuadPart);
}
void SleepMs(uint32_t ms) { Sleep(ms); }
void BeginTimerPeriod() { timeBeginPeriod(1); }
uint32_t TickCount() { return GetTickCount(); }

}  // namespace

void xbox_Nv2aInit(uint64_t) {
  g_nv2a_clock = Nv2aClock{Counter, Frequency};
  g_nv2a_host.counter = Counter;
  g_nv2a_host.frequency = Frequency;
  g_nv2a_host.sleep_ms = SleepMs;
  g_nv2a_host.begin_timer_period = BeginTimerPeriod;
  g_nv2a_host.tick_count = TickCount;
  xbox_Nv2aInstallDevice();
  const SIZE_T total = (kVramMiB + kRaminMiB) * kMiB;
  auto* vram = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!vram) {
    fprintf(stderr, "[NV2A] Failed to allocate %u MB for VRAM!\n", kVramMiB + kRaminMiB);
    return;
  }
  // Instance memory follows video memory in the same 65 MiB block, so the MiB constants above must
  // cover both sizes passed on here.
  uint8_t* ramin = vram + NV2A_VRAM_SIZE;
  if (xbox_Nv2aCreateState(vram, NV2A_VRAM_SIZE, ramin, NV2A_RAMIN_SIZE)) {
    fprintf(stderr, "[NV2A] MMIO hook initialized: VRAM=%p RAMIN=%p\n", static_cast<void*>(vram),
            static_cast<void*>(ramin));
  }
}

bool xbox_Nv2aHandleFault(void* context, uint64_t, uint32_t guest_address, int kind) {
  // Before the state exists, or if its creation failed, the fault is left to others.
  if (!xbox_Nv2aGetState()) return false;
  SkipContext skip;
  xbox_ContextToSkip(context, &skip);
  // The context is written back only after a successful emulation, so a declined fault leaves it
  // untouched.
  if (!xbox_Nv2aEmulateAccess(&skip, guest_address - NV2A_WINDOW_BASE, kind)) return false;
  xbox_SkipToContext(&skip, context);
  return true;
}
