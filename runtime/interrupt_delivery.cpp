// Delivery of the audio interrupt to the game's recorded interrupt routines, then of
// the queued DPCs, on the main thread.
#include "audio/audio.h"
#include "kernel/kernel.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"

namespace {

// The audio library's interrupt routines lie here; other recorded routines are not the audio's.
constexpr uint32_t kAudioIsrFirst = 0x00363360;
constexpr uint32_t kAudioIsrLast = 0x00363360 + 0x1DB43;
constexpr uint32_t kKdpcRoutineOffset = 12;
constexpr uint32_t kKdpcContextOffset = 16;

uint32_t g_delivering = 0;

}  // namespace

void xbox_DeliverApuInterrupts(void) {
  if (g_delivering) return;
  if (!xbox_ApuTakeInterrupt()) return;
  g_delivering = 1;
  uint32_t object = 0;
  uint32_t routine = 0;
  uint32_t context = 0;
  for (int32_t i = 0; xbox_GetInterruptRecord(i, &object, &routine, &context); ++i) {
    if (routine < kAudioIsrFirst || routine > kAudioIsrLast) continue;
    TranslatedFunction f = xbox_LookupGuestFunction(routine);
    if (!f) continue;
    const uint32_t saved_esp = g_esp;
    GuestPushValue(context);
    GuestPushValue(object);
    GuestPushValue(0);
    f();
    g_esp = saved_esp;
  }
  uint32_t kdpc = 0;
  uint32_t argument1 = 0;
  uint32_t argument2 = 0;
  while (xbox_PopQueuedDpc(&kdpc, &argument1, &argument2)) {
    const uint32_t deferred = GuestLoad32(kdpc + kKdpcRoutineOffset);
    const uint32_t deferred_context = GuestLoad32(kdpc + kKdpcContextOffset);
    TranslatedFunction f = xbox_LookupGuestFunction(deferred);
    if (!f) continue;
    const uint32_t saved_esp = g_esp;
    GuestPushValue(argument2);
    GuestPushValue(argument1);
    GuestPushValue(deferred_context);
    GuestPushValue(kdpc);
    GuestPushValue(0);
    f();
    g_esp = saved_esp;
  }
  g_delivering = 0;
}
