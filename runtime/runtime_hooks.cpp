// The runtime core's hooks: the game's wait loop, one block of its two-player loop,
// its static-initialiser walk, a status poll, memmove and the audio library's busy wait.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "kernel/kernel.h"
#include "runtime/guest_access.h"
#include "runtime/host_sleep.h"
#include "runtime/runtime.h"
#include "runtime/runtime_hooks.h"

namespace {

// Runs selected guest routines as host code that works on the shared register globals and the
// guest stack. A hook takes its arguments from registers or from g_esp and reaches translated code
// through xbox_HookBody. It then pops its own return address with g_esp += 4, or leaves that to
// the translated body it hands over to. A call into guest code pushes a return address first and
// the callee's return removes it; a hand-over pushes none, so the stack accounting must stay
// exact. The status poll and the audio wait also keep fibers, interrupts or window messages moving
// while the guest spins.
constexpr uint32_t kWaitLoopFlag = 0x008A9908;
constexpr uint32_t kPlayerMaskByte = 0x0087CFB0;
constexpr uint32_t kPlayerRecords = 0x0087AE30;
constexpr uint32_t kPlayerRecordBytes = 148;
constexpr uint32_t kPlayerCallReturn = 0x0012160B;  // the guest return address of the per-player call
constexpr uint32_t kInitializerPointer = 0x007C969C;
// The tables are half-open ranges of 4-byte slots: A holds (0x4976CC - 0x4976B4) / 4 = 6 slots and
// B holds (0x4976B0 - 0x497590) / 4 = 72.
constexpr uint32_t kInitializerTableA = 0x004976B4;
constexpr uint32_t kInitializerTableAEnd = 0x004976CC;
constexpr uint32_t kInitializerTableB = 0x00497590;
constexpr uint32_t kInitializerTableBEnd = 0x004976B0;
constexpr uint32_t kStatusPollIdle = 3;
constexpr uint32_t kStatusPollPumpEvery = 64;
constexpr uint32_t kAudioStatusOffset = 18;
constexpr uint32_t kLockstepRoundsPerOffset = 750;
constexpr uint64_t kLockstepSystemTimeStep = 5000000;  // 0.5 s in 100 ns units
// Without lockstep the wait is real time; pump now and then so a closed window still ends it.
constexpr uint32_t kBusyWaitPumpEvery = 16;

constexpr int kRefusedMemmovesLogged = 8;

uint32_t g_status_poll_calls = 0;
int g_refused_memmoves = 0;
uint32_t g_two_player_checked = 0;

void CallBody(TranslatedFunction known, uint32_t guest, TranslatedFunction hook) { xbox_HookBody(known, guest, hook)(); }

// The guest address a pointer value names (a host-window value is one already).
uint32_t GuestAddressOf(uint32_t value) { return static_cast<uint32_t>(xbox_GuestToHost(value) - g_guest_base); }

// The signed cast turns bit 15 into the sign, so a status of 0x8001 reads as -32767 and counts as
// still busy.
int16_t AudioStatus(uint32_t object) { return static_cast<int16_t>(GuestLoad16(object + kAudioStatusOffset)); }

void WalkInitializers(uint32_t first, uint32_t end) {
  for (uint32_t slot = first; slot < end; slot += 4) {
    const uint32_t entry = GuestLoad32(slot);
    // Empty slots (0) and all-ones markers are stepped over instead of ending the walk, so entries
    // behind them still run.
    if (entry != 0 && entry != 0xFFFFFFFFu) xbox_CallGuestInitializer(entry, slot);
  }
}

}  // namespace

TranslatedFunction xbox_HookBody(TranslatedFunction known, uint32_t guest, TranslatedFunction hook) {
  if (known) return known;
  const TranslatedFunction found = xbox_LookupGuestFunction(guest);
  if (found && found != hook) return found;
  fprintf(stderr, "[HOOK] no translated body for guest 0x%08X: the hook cannot go on\n", guest);
  // abort() runs no exit handlers, so the message is flushed by hand first.
  fflush(stderr);
  std::abort();
}

// Calls one guest initialiser with no arguments. The slot address serves only the messages. A
// function without a body is logged and skipped, and the walk goes on with the registers
// untouched.
void xbox_CallGuestInitializer(uint32_t function, uint32_t slot) {
  const uint32_t esp = g_esp;
  const uint32_t esi = g_esi;
  const uint32_t edi = g_edi;
  const uint32_t ebx = g_ebx;
  TranslatedFunction f = xbox_LookupGuestFunction(function);
  if (!f) {
    fprintf(stderr, "[CINIT] slot 0x%08X: no body for 0x%08X\n", slot, function);
    return;
  }
  // A dummy return address: the callee's return pops it, which brings g_esp back to the saved
  // value when the stack is balanced.
  GuestPushValue(0);
  f();
  if (g_esp != esp || g_esi != esi || g_edi != edi || g_ebx != ebx) {
    fprintf(stderr,
            "[CINIT] slot 0x%08X fn 0x%08X broke the ABI: esp %+d esi %08X->%08X edi %08X->%08X ebx %08X->%08X\n",
            slot, function, static_cast<int32_t>(g_esp - esp), esi, g_esi, edi, g_edi, ebx, g_ebx);
  }
  // The saved values go back even after a reported mismatch, so one unbalanced initialiser cannot
  // shift the stack for the next.
  g_esp = esp;
  g_esi = esi;
  g_edi = edi;
  g_ebx = ebx;
}

void xbox_HookRunStaticInitializers(void) {
  const uint32_t pointer = GuestLoad32(kInitializerPointer);
  if (pointer != 0) xbox_CallGuestInitializer(pointer, kInitializerPointer);
  // Table A runs before table B although it lies higher in memory; keep this order, since
  // initialisers may depend on earlier ones.
  WalkInitializers(kInitializerTableA, kInitializerTableAEnd);
  WalkInitializers(kInitializerTableB, kInitializerTableBEnd);
  fflush(stderr);
  g_esp += 4;
}

void xbox_HookWaitLoop(void) {
  const TranslatedFunction step = xbox_HookBody(g_runtime_hook_bodies.wait_loop_step, 0x000FA3D0, xbox_HookWaitLoop);
  // The fiber test ends the wait when the tracked thread is no longer active, since the flag alone
  // might then stay set forever.
  while (GuestLoad32(kWaitLoopFlag) != 0 && g_tracked_thread_ctx != 0 && xbox_FiberCtxActive(g_tracked_thread_ctx)) {
    // The 1 is the argument and the 0 the return address. The step's return pops the 0, and the +=
    // 4 after the call drops the 1.
    GuestPushValue(1);
    GuestPushValue(0);
    step();
    g_esp += 4;
  }
  g_esp += 4;
}

// Runs one pass of the player loop: al holds the player mask and esi the index. A player whose bit
// is clear goes to the translated block; a player whose bit is set is updated here.
void xbox_HookTwoPlayerBlock(void) {
  const uint32_t ebp = g_sehebp;
  const uint8_t al = static_cast<uint8_t>(g_eax);
  const uint32_t esi = g_esi;
  if (!g_two_player_checked) {
    const uint8_t mask = GuestLoad8(kPlayerMaskByte);
    if (al != mask || esi > 1) {
      // Set only on a mismatch, so the entry state is compared on each call until the first report
      // and never after it.
      g_two_player_checked = 1;
      fprintf(stderr, "[AGAIN] sub_001215B2 entered with al %02X, [87CFB0] %02X, esi %u\n", al, mask, esi);
    }
  }
  const uint8_t bit = esi == 0 ? 1 : 2;
  if (!(al & bit)) {
    CallBody(g_runtime_hook_bodies.two_player_block, 0x001215B2, xbox_HookTwoPlayerBlock);
    return;
  }
  g_edx = esi * kPlayerRecordBytes;
  // Records are 148 bytes apart, so player 1's byte is read from 0x87AE30 + 0x94 = 0x87AEC4.
  g_eax = GuestLoad8(kPlayerRecords + esi * kPlayerRecordBytes);
  GuestPushValue(g_eax);
  GuestPushValue(esi);
  g_sehebp = ebp;
  GuestPushValue(kPlayerCallReturn);
  CallBody(g_runtime_hook_bodies.player_update, 0x00137530, xbox_HookTwoPlayerBlock);
  // Drops the two arguments; the callee's return has already taken the return address above them.
  g_esp += 8;
  g_esi = esi + 1;
  if (static_cast<int32_t>(g_esi) < 2) {
    g_sehebp = ebp;
    CallBody(g_runtime_hook_bodies.two_player_loop_head, 0x001215A3, xbox_HookTwoPlayerBlock);
    return;
  }
  // After the last player, the esi value saved on the guest stack is popped before control passes
  // on.
  g_esi = GuestLoad32(g_esp);
  g_esp += 4;
  g_sehebp = ebp;
  CallBody(g_runtime_hook_bodies.after_players, 0x00137450, xbox_HookTwoPlayerBlock);
}

void xbox_HookStatusPoll(void) {
  CallBody(g_runtime_hook_bodies.status_poll, 0x002FBAE0, xbox_HookStatusPoll);
  if (g_eax == kStatusPollIdle) return;
  if (g_vblank_event != 0) {
    // The word at +4 is set before the wake, so a fiber that resumes finds the event already
    // signalled.
    GuestStore32(g_vblank_event + 4, 1);
    xbox_FiberWake(g_vblank_event);
  }
  if (++g_status_poll_calls % kStatusPollPumpEvery == 0) WindowPumpMessages();
  if (xbox_FibersActive()) xbox_FiberYield();
}

void xbox_HookMemmove(void) {
  // The guest's return address is at g_esp, with destination, source and length in the three words
  // above it.
  const uint32_t destination = GuestLoad32(g_esp + 4);
  const uint32_t source = GuestLoad32(g_esp + 8);
  const uint32_t length = GuestLoad32(g_esp + 12);
  // Both ends whole in guest memory, or nothing moves: never a partial copy into the host.
  const bool reachable =
      GuestSpan(GuestAddressOf(source), length) && GuestWriteSpan(GuestAddressOf(destination), length);
  if (length != 0 && reachable) {
    std::memmove(GuestHostPointer(destination), GuestHostPointer(source), length);
  } else if (!reachable && g_refused_memmoves < kRefusedMemmovesLogged) {
    ++g_refused_memmoves;
    fprintf(stderr, "[HOOK] memmove(0x%08X, 0x%08X, %u) outside guest memory: nothing moved\n", destination, source,
            length);
  }
  g_esp += 4;
  // The destination is returned as memmove does, even when the move was refused.
  g_eax = destination;
}

void xbox_HookAudioBusyWait(void) {
  const uint32_t object = g_ecx;
  if (!(GuestLoad8(object + kAudioStatusOffset) & 1)) {
    g_ecx = object;
    g_esp += 4;
    return;
  }
  const TranslatedFunction service =
      xbox_HookBody(g_runtime_hook_bodies.audio_service, 0x00369B74, xbox_HookAudioBusyWait);
  uint32_t lockstep_rounds = 0;
  uint32_t rounds = 0;
  while (AudioStatus(object) < 0) {
    // Interrupt delivery can run guest code on these same globals, so the interrupted registers
    // are saved here and restored after it. ecx is left out because it is reloaded from object
    // before use.
    const uint32_t eax = g_eax, edx = g_edx, ebx = g_ebx, esi = g_esi, edi = g_edi, esp = g_esp, ebp = g_sehebp;
    if (g_apu_lockstep) {
      xbox_ApuLockstepStep();
      if (++lockstep_rounds == kLockstepRoundsPerOffset) {
        xbox_AddSystemTimeOffset(kLockstepSystemTimeStep);
        lockstep_rounds = 0;
      }
    }
    xbox_DeliverApuInterrupts();
    g_eax = eax;
    g_edx = edx;
    g_ebx = ebx;
    g_esi = esi;
    g_edi = edi;
    g_esp = esp;
    g_sehebp = ebp;
    // The interrupt may have finished the work, in which case the service routine must not run
    // again.
    if (AudioStatus(object) >= 0) break;
    g_ecx = object;
    GuestPushValue(0);
    service();
    if (!g_apu_lockstep && AudioStatus(object) < 0) {
      HostSleepMilliseconds(1);
      if (++rounds % kBusyWaitPumpEvery == 0) WindowPumpMessages();
    }
  }
  g_ecx = object;
  g_esp += 4;
}
