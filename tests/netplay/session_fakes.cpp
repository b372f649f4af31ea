/*
 * Replaces the runtime, clock, audio and game routines with stubs built around one shared world,
 * g_fake. A test sets the fiber flags, slot and getter result before calling the code under test,
 * then reads the call counters afterwards. The stubs never reset the world as a whole, so a
 * fixture has to assign a fresh one before each test.
 */
#include "tests/netplay/session_fakes.h"

#include "runtime/runtime.h"
#include "translated/conventions.h"

SessionFakeWorld g_fake;

int SettingsGetDiag(void) { return g_fake.diag; }
bool xbox_FibersActive(void) { return g_fake.fibers_active; }
int32_t xbox_CurrentFiberSlot(void) { return g_fake.slot; }
bool xbox_OnPrimaryFiber(void) { return g_fake.primary; }
bool xbox_OnCoroutine(void) { return g_fake.coroutine; }
uint32_t xbox_FileCallCount(void) { return g_fake.file_calls; }
void xbox_VirtualClockBegin(const ClockSnapshot* s) {
  g_fake.clock_on = 1;
  g_fake.virtual_ticks = s->tick_count;
}
void xbox_VirtualClockEnd(void) { g_fake.clock_on = 0; }
void xbox_VirtualClockStep(void) { g_fake.virtual_ticks += 16; }
void xbox_ClockSnapshot(ClockSnapshot* out) {
  if (out) *out = {5000, 123456789, 134116992000000000ull};
}
uint32_t xbox_VirtualTickCount(void) { return g_fake.virtual_ticks; }
// Milliseconds to 100 ns units; the ull factor widens the product, so large tick counts don't wrap
// at 32 bits.
uint64_t xbox_VirtualSystemTime(void) { return g_fake.virtual_ticks * 10000ull; }
uint32_t xbox_VirtualKernelCalls(void) { return 0; }
uint64_t xbox_PrimaryPerfOffset(void) { return 0; }
void xbox_ResetWorkerLaps(void) {}
void xbox_ReportWorkerLaps(void) {}
void xbox_ApuLockstepBegin(uint64_t) { g_fake.apu_frames = 0; }
void xbox_ApuLockstepFrame(void) { ++g_fake.apu_frames; }
uint64_t xbox_ApuLockstepFrameCount(void) { return g_fake.apu_frames; }
void xbox_ApuLockstepEnd(void) {}
uint64_t xbox_ApuSampleClock(void) { return 777; }
void xbox_SetTitleDataRedirect(int flag) { g_fake.redirect = flag; }

// The game's routines as the hooks see them.
void sub_003352A4(void) {
  ++g_fake.game_rand_calls;
  // Pops the return address, as the guest routine's own return would.
  g_esp += 4;
  g_eax = 0xBEEF;
}
void sub_00338901(void) {
  g_esp += 4;
  g_eax = g_fake.getter_eax;
  g_ecx = 0xDEAD;  // clobbered; the caller's registers come back
}
void sub_000F9E10(void) {
  ++g_fake.game_store_calls;
  g_esp += 4;
}
