// The runtime's hooks and the interrupt delivery against a hand-made guest: fake
// translated functions in a table of this test, fake neighbours, guest RAM of its own.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>

#include <string>
#include <vector>

#include "runtime/guest_access.h"
#include "runtime/host_sleep.h"
#include "runtime/runtime.h"
#include "runtime/runtime_hooks.h"
#include "kernel/kernel.h"
#include "audio/audio.h"

// Only the base view is there: no mirror view is mapped in this test.
bool KernelHostRangeMapped(uint64_t, uint64_t) { return false; }

// Inputs of the hooks under test: the first is the guest address of an event that the status poll
// sets and wakes, and a zero in the second makes the wait loop return at once.
uint32_t g_vblank_event = 0;
uint32_t g_tracked_thread_ctx = 0;

namespace {

// The fakes append to one string, so a single comparison checks which calls were made, with what
// arguments and in what order.
std::string g_trace;
// The attribute has the compiler check the arguments against the format string, as it does for
// printf.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_trace += line;
}
// Counts from the stack pointer as a guest function sees it on entry: 0 is the return address and
// 1 the first argument.
uint32_t Arg(int n) { return GuestLoad32(g_esp + 4 * n); }

// ---- Neighbours ----------------------------------------------------------------------------
bool g_interrupt_pending = false;
struct Record {
  uint32_t object, routine, context;
};
// The position in this vector is the record's index, and delivery walks the indexes in order.
std::vector<Record> g_records;
struct Dpc {
  uint32_t kdpc, a1, a2;
};
std::vector<Dpc> g_dpcs;
int g_pumps = 0;
int g_yields = 0;
bool g_fibers_on = true;
int g_ctx_active_answers = 0;  // how many more times the tracked thread counts as active
uint64_t g_time_offset = 0;
int g_sleeps = 0;
int g_lockstep_steps = 0;

// ---- Fake guest functions --------------------------------------------------------------------
void Isr() {
  Trace("isr(%X,%X) ", Arg(1), Arg(2));
  // Pops the return address alone. The two arguments stay on the guest stack, so delivery itself
  // has to bring g_esp back to where it started.
  g_esp += 4;
}
void IsrThatQueuesADpc() {
  Trace("isr2 ");
  // Queued while delivery is still running its interrupt routines, this entry has to be run by
  // that same delivery.
  g_dpcs.push_back({0x00500100, 7, 8});
  xbox_DeliverApuInterrupts();  // re-entry returns at once
  g_esp += 4;
}
void DpcRoutine() {
  Trace("dpc(%X,%X,%X,%X) ", Arg(1), Arg(2), Arg(3), Arg(4));
  g_eax = 0xBAD;  // delivery keeps no register but the stack pointer
  g_esp += 4;
}
void GoodInit() {
  // Traces the stack pointer so the test can show that the initializers start from the same depth,
  // even after one that left it wrong.
  Trace("init@%X ", g_esp);
  g_esp += 4;
}
void StdcallInit() {
  Trace("stdcall ");
  // Changes a register the callee should preserve, and below pops 4 bytes more than the return
  // address. The hook has to report both and undo them.
  g_esi = 0x1111;
  g_esp += 8;
}
void WaitStep() {
  Trace("step(%u) ", Arg(1));
  g_esp += 4;
}
void PlayerUpdate() {
  Trace("player(ret %X, %u, %X, sehebp %X) ", Arg(0), Arg(1), Arg(2), g_sehebp);
  g_esp += 4;
}
// Pops no return address, unlike the fakes that are called: the two-player hook continues here
// without pushing one, and g_esp must come out unchanged.
void LoopHead() { Trace("head(esi %u, sehebp %X) ", g_esi, g_sehebp); }
void AfterPlayers() { Trace("after(esi %X, esp %X, sehebp %X) ", g_esi, g_esp, g_sehebp); }
void BlockBody() { Trace("block(esi %u) ", g_esi); }
uint32_t g_status_result = 0;
void StatusBody() {
  g_eax = g_status_result;
  g_esp += 4;
}
int g_service_calls_until_clear = 0;
uint32_t g_audio_object = 0;
void AudioService() {
  g_trace += "s";
  g_eax = 0x5E5E;  // clobbers registers like any guest call
  g_ebx = 0x5E5E;
  // A start value of n clears the status on the n-th call. From 0 the count goes negative and the
  // status would stay as it is.
  if (--g_service_calls_until_clear == 0) {
    // The wait has to end on the sign bit alone. Bit 0 decides whether the wait begins, so leaving
    // it set shows that it is not the end condition.
    const uint16_t status = 0x0001;  // bit 0 still set, status not negative
    std::memcpy(GuestHostPointer(g_audio_object + 18), &status, 2);
  }
  g_esp += 4;
}

}  // namespace

// Taking the interrupt also clears it, so one raised interrupt starts one delivery.
bool xbox_ApuTakeInterrupt(void) {
  const bool was = g_interrupt_pending;
  g_interrupt_pending = false;
  return was;
}
uint32_t g_apu_lockstep = 0;
void xbox_ApuLockstepStep(void) { ++g_lockstep_steps; }
bool xbox_GetInterruptRecord(int32_t index, uint32_t* object, uint32_t* routine, uint32_t* context) {
  // False for the index past the last record is what ends the walk over the records.
  if (index < 0 || index >= static_cast<int32_t>(g_records.size())) return false;
  *object = g_records[index].object;
  *routine = g_records[index].routine;
  *context = g_records[index].context;
  return true;
}
bool xbox_PopQueuedDpc(uint32_t* kdpc, uint32_t* a1, uint32_t* a2) {
  if (g_dpcs.empty()) return false;
  *kdpc = g_dpcs.front().kdpc;
  *a1 = g_dpcs.front().a1;
  *a2 = g_dpcs.front().a2;
  // Oldest first. The entry is removed before its routine runs, so entries queued in the meantime
  // are found by the next call.
  g_dpcs.erase(g_dpcs.begin());
  return true;
}
void WindowPumpMessages(void) { ++g_pumps; }
void xbox_FiberWake(uint32_t object) { Trace("wake(%X) ", object); }
void xbox_FiberYield(void) { ++g_yields; }
bool xbox_FibersActive(void) { return g_fibers_on; }
// The count goes down only when the context matches. A value of 3 answers true three times and
// then false.
bool xbox_FiberCtxActive(uint32_t ctx1) { return ctx1 == 0x000F70C0 && g_ctx_active_answers-- > 0; }
void xbox_AddSystemTimeOffset(uint64_t units) { g_time_offset += units; }
// Counts the request without sleeping, so the waiting tests take no real time.
void HostSleepMilliseconds(uint32_t) { ++g_sleeps; }

// The initializers are positional, so their order has to follow the fields of RuntimeHookBodies.
extern const RuntimeHookBodies g_runtime_hook_bodies = {WaitStep,     BlockBody,  LoopHead,    PlayerUpdate,
                                                        AfterPlayers, StatusBody, AudioService};
// In address order: the lookup searches it. The hooked routines' own rows are the hooks.
extern const GuestFunctionEntry g_guest_function_table[] = {
    {0x00100000, 0, GoodInit},     {0x00100010, 0, StdcallInit},          {0x00137530, 0, PlayerUpdate},
    {0x00200000, 0, DpcRoutine},   {0x002FBAE0, 0, xbox_HookStatusPoll},  {0x0036335F, 0, Isr},
    {0x00363360, 0, Isr},          {0x00370000, 0, IsrThatQueuesADpc},    {0x00380EA3, 0, Isr},
    {0x00380EA4, 0, Isr},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);

namespace {

constexpr uint32_t kStack = 0x010BFF00;

class RuntimeHooks : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Guest RAM at a 4 GiB boundary, so no guest value reads as a host address.
    const uint64_t span = 8ull << 30;
    // Twice 4 GiB, so that a full 4 GiB range remains once the start is rounded up. PROT_NONE
    // makes a stray access outside the enabled RAM fault.
    void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    // Rounds up to the next 4 GiB boundary: 0x7F1234560000 becomes 0x7F1300000000. An address
    // already on a boundary stays as it is.
    const uint64_t base = (reinterpret_cast<uint64_t>(reserved) + 0xFFFFFFFFull) & ~0xFFFFFFFFull;
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(base), GUEST_RAM_SIZE, PROT_READ | PROT_WRITE), 0);
    xbox_SetGuestBase(base);
  }
  // Resets the fakes' shared state but not guest RAM, which lives as long as the suite. A test
  // whose guest values could mislead a later one has to clear them itself.
  void SetUp() override {
    g_trace.clear();
    g_records.clear();
    g_dpcs.clear();
    g_interrupt_pending = false;
    g_pumps = g_yields = g_sleeps = g_lockstep_steps = 0;
    g_time_offset = 0;
    g_apu_lockstep = 0;
    g_fibers_on = true;
    g_esp = kStack;
  }
  static void Call(TranslatedFunction hook, std::initializer_list<uint32_t> args) {
    std::vector<uint32_t> v(args);
    // Pushes the arguments last to first, which puts the first next to the return address. A hook
    // that pops just the return address therefore ends at kStack minus 4 bytes per argument, such
    // as kStack - 12 for three.
    for (auto it = v.rbegin(); it != v.rend(); ++it) GuestPushValue(*it);
    GuestPushValue(0xCA11E7);
    hook();
  }
};

}  // namespace

TEST_F(RuntimeHooks, DeliveryNeedsAPendingAudioInterrupt) {
  g_records = {{0x9000, 0x00363360, 0x11}};
  g_dpcs = {{0x00500000, 1, 2}};
  // Without a pending interrupt even the queued DPC has to wait, so both the trace and the queue
  // stay as they were.
  xbox_DeliverApuInterrupts();
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(g_dpcs.size(), 1u);
}

TEST_F(RuntimeHooks, DeliveryRunsTheAudioRoutinesThenEveryDpc) {
  // The routine address is at offset 12 and its context at offset 16. The routine receives the DPC
  // address, that context and the two queued arguments, hence dpc(500000,C0,1,2).
  GuestStore32(0x00500000 + 12, 0x00200000);
  GuestStore32(0x00500000 + 16, 0xC0);
  GuestStore32(0x00500100 + 12, 0x00200000);
  GuestStore32(0x00500100 + 16, 0xC1);
  GuestStore32(0x00500200 + 12, 0x00999999);  // no translated routine: dropped
  // The two addresses just outside the range do have rows in the function table, so their absence
  // from the trace comes from the range check and not from a failed lookup.
  g_records = {
      {0x9000, 0x00363360, 0x11},  // first address of the range
      {0x9001, 0x0036335F, 0x12},  // a byte below it
      {0x9002, 0x00370000, 0x13},
      {0x9003, 0x00380EA3, 0x14},  // last address of the range
      {0x9004, 0x00380EA4, 0x15},  // a byte above it
      {0x9005, 0x00365000, 0x16},  // in range, unknown
  };
  // The entry without a routine is first in the queue, to show that dropping it does not stop the
  // ones behind it.
  g_dpcs = {{0x00500200, 0, 0}, {0x00500000, 1, 2}};
  g_interrupt_pending = true;
  xbox_DeliverApuInterrupts();
  EXPECT_EQ(g_trace, "isr(9000,11) isr2 isr(9003,14) dpc(500000,C0,1,2) dpc(500100,C1,7,8) ");
  EXPECT_EQ(g_esp, kStack);
  EXPECT_TRUE(g_dpcs.empty());
  // The re-entered delivery took nothing: an interrupt raised meanwhile would still be pending.
  g_trace.clear();
  // Also shows that the re-entry guard was released: a second delivery runs in full.
  g_interrupt_pending = true;
  g_records.clear();
  g_dpcs = {{0x00500000, 3, 4}};
  xbox_DeliverApuInterrupts();
  EXPECT_EQ(g_trace, "dpc(500000,C0,3,4) ");
}

TEST_F(RuntimeHooks, StaticInitializersInOrderWithTheAbiCheck) {
  GuestStore32(0x007C969C, 0x00100000);
  // 0 and 0xFFFFFFFF are passed over silently, while 0x00777777 has no row and is reported. Entry
  // 3 is the one that breaks the ABI; its slot is 0x004976B4 + 4 * 3 = 0x004976C0, as in the
  // message.
  const uint32_t table_a[] = {0x00100000, 0, 0xFFFFFFFF, 0x00100010, 0x00777777, 0x00100000};
  for (uint32_t i = 0; i < 6; ++i) GuestStore32(0x004976B4 + 4 * i, table_a[i]);
  for (uint32_t at = 0x00497590; at < 0x004976B0; at += 4) GuestStore32(at, 0);
  GuestStore32(0x00497594, 0x00100000);
  g_esi = 0x5;
  testing::internal::CaptureStderr();
  Call(xbox_HookRunStaticInitializers, {});
  const std::string err = testing::internal::GetCapturedStderr();
  // The hook's return address takes kStack - 4 and the initializer's takes kStack - 8. Seeing that
  // same value in later runs proves that the extra 4 bytes popped by StdcallInit were put back.
  const std::string at = "init@" + [] {
    char b[16];
    snprintf(b, sizeof(b), "%X", kStack - 8);
    return std::string(b);
  }() + " ";
  EXPECT_EQ(g_trace, at + at + "stdcall " + at + at);
  EXPECT_EQ(err,
            "[CINIT] slot 0x004976C0 fn 0x00100010 broke the ABI: esp +4 esi 00000005->00001111 edi 00000000->00000000 "
            "ebx 00000000->00000000\n"
            "[CINIT] slot 0x004976C4: no body for 0x00777777\n");
  EXPECT_EQ(g_esp, kStack);
  EXPECT_EQ(g_esi, 0x5u);
  // Guest RAM is shared by the suite, so the tables are emptied again.
  for (uint32_t i = 0; i < 6; ++i) GuestStore32(0x004976B4 + 4 * i, 0);
  GuestStore32(0x00497594, 0);
  GuestStore32(0x007C969C, 0);
}

TEST_F(RuntimeHooks, WaitLoopRunsWhileTheTrackedThreadLives) {
  GuestStore32(0x008A9908, 1);
  g_tracked_thread_ctx = 0x000F70C0;
  // Three active answers give three steps, and the fourth check ends the loop.
  g_ctx_active_answers = 3;
  Call(xbox_HookWaitLoop, {});
  EXPECT_EQ(g_trace, "step(1) step(1) step(1) ");
  EXPECT_EQ(g_esp, kStack);
  g_trace.clear();
  // With no tracked context the loop body does not run, whatever the fake would answer.
  g_tracked_thread_ctx = 0;
  g_ctx_active_answers = 3;
  Call(xbox_HookWaitLoop, {});
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(g_esp, kStack);
  GuestStore32(0x008A9908, 0);
}

TEST_F(RuntimeHooks, TwoPlayerBlock) {
  GuestStore32(0x0087CFB0, 3);
  GuestStore32(0x0087AE30, 0x41);
  // The second player's value lies 148 bytes after the first. The same stride shows up in g_edx,
  // which ends as 0 for player 0 and 148 for player 1.
  GuestStore32(0x0087AE30 + 148, 0x42);
  // The loop saved the caller's ESI on the guest stack before it started.
  GuestPushValue(0x00C0FFEE);
  const uint32_t loop_esp = g_esp;
  g_sehebp = 0xEB0;
  // On entry the low byte of g_eax carries the player mask and g_esi the player index. Mask 3 has
  // the bits of both players set.
  g_eax = 3;
  g_esi = 0;
  testing::internal::CaptureStderr();
  xbox_HookTwoPlayerBlock();
  EXPECT_EQ(g_trace, "player(ret 12160B, 0, 41, sehebp EB0) head(esi 1, sehebp EB0) ");
  EXPECT_EQ(g_esp, loop_esp);
  EXPECT_EQ(g_edx, 0u);
  g_trace.clear();
  g_eax = 3;
  xbox_HookTwoPlayerBlock();
  char after[64];
  // After the last player the hook pops the saved ESI, so the trace shows C0FFEE and a stack
  // pointer 4 bytes higher.
  snprintf(after, sizeof(after), "after(esi C0FFEE, esp %X, sehebp EB0) ", loop_esp + 4);
  EXPECT_EQ(g_trace, std::string("player(ret 12160B, 1, 42, sehebp EB0) ") + after);
  EXPECT_EQ(g_edx, 148u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Player 1's bit clear: the game's own block runs.
  g_trace.clear();
  GuestStore32(0x0087CFB0, 1);
  g_eax = 1;
  g_esi = 1;
  testing::internal::CaptureStderr();
  xbox_HookTwoPlayerBlock();
  EXPECT_EQ(g_trace, "block(esi 1) ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A mask that differs from the guest byte is reported once a run.
  testing::internal::CaptureStderr();
  // Two mismatching entries must give one message. The stack pointer is put back in each round so
  // both start from the same state.
  for (int i = 0; i < 2; ++i) {
    g_eax = 2;
    g_esi = 1;
    g_esp = loop_esp;
    xbox_HookTwoPlayerBlock();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AGAIN] sub_001215B2 entered with al 02, [87CFB0] 01, esi 1\n");
}

TEST_F(RuntimeHooks, StatusPoll) {
  g_vblank_event = 0x003572BC;
  GuestStore32(g_vblank_event + 4, 0);
  g_status_result = 3;
  // A nonzero status is passed through: no event is set, nobody is woken and the fiber does not
  // yield.
  Call(xbox_HookStatusPoll, {});
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(GuestLoad32(g_vblank_event + 4), 0u);
  EXPECT_EQ(g_yields, 0);
  EXPECT_EQ(g_esp, kStack);
  g_status_result = 0;
  for (int i = 1; i <= 128; ++i) {
    Call(xbox_HookStatusPoll, {});
    // Integer division gives the expected count: 0 up to call 63, 1 from call 64 and 2 at call
    // 128, so messages are pumped once in 64 idle polls.
    EXPECT_EQ(g_pumps, i / 64) << i;
  }
  EXPECT_EQ(GuestLoad32(g_vblank_event + 4), 1u);
  EXPECT_EQ(g_yields, 128);
  EXPECT_EQ(g_trace.substr(0, 18), "wake(3572BC) wake(");
  EXPECT_EQ(g_esp, kStack);
  // With fibers off the poll must not yield, so the count stays at 128.
  g_fibers_on = false;
  Call(xbox_HookStatusPoll, {});
  EXPECT_EQ(g_yields, 128);
}

TEST_F(RuntimeHooks, Memmove) {
  const char text[] = "0123456789";
  std::memcpy(GuestHostPointer(0x00600000), text, 10);
  // The ranges overlap with the destination higher. A plain forward byte copy would read bytes it
  // had already overwritten and give 0101010189.
  Call(xbox_HookMemmove, {0x00600002, 0x00600000, 6});
  EXPECT_EQ(std::string(static_cast<const char*>(GuestHostPointer(0x00600000)), 10), "0101234589");
  EXPECT_EQ(g_eax, 0x00600002u);
  // The three arguments stay on the stack for the caller to remove, which accounts for the 12
  // bytes.
  EXPECT_EQ(g_esp, kStack - 12);
  g_esp = kStack;
  Call(xbox_HookMemmove, {0x00600000, 0x00600005, 0});
  EXPECT_EQ(std::string(static_cast<const char*>(GuestHostPointer(0x00600000)), 10), "0101234589");
  EXPECT_EQ(g_eax, 0x00600000u);
}

TEST_F(RuntimeHooks, BodiesComeFromTheTableOrTheLookupNeverFromTheHookItself) {
  // A body from the table is used as given; the lookup by guest address comes into play when that
  // body is null, as in the next line.
  EXPECT_EQ(xbox_HookBody(WaitStep, 0x000FA3D0, xbox_HookWaitLoop), WaitStep);
  EXPECT_EQ(xbox_HookBody(nullptr, 0x00137530, xbox_HookTwoPlayerBlock), PlayerUpdate);
  // The hooked routine's own row is the hook: calling it would recurse without end.
  EXPECT_DEATH(xbox_HookBody(nullptr, 0x002FBAE0, xbox_HookStatusPoll),
               "\\[HOOK\\] no translated body for guest 0x002FBAE0");
  // This address has no row at all, and it ends in the same fatal message as a row that holds the
  // hook.
  EXPECT_DEATH(xbox_HookBody(nullptr, 0x001215B2, xbox_HookTwoPlayerBlock),
               "\\[HOOK\\] no translated body for guest 0x001215B2");
}

TEST_F(RuntimeHooks, MemmoveOutsideGuestMemoryMovesNothing) {
  const struct {
    uint32_t destination, source, length;
  } cases[] = {
      {0x00600000, 0x07FFFFF0, 0x20},        // the source runs off the base view
      {0x07FFFFF8, 0x00600000, 0x10},        // so does the destination
      {0x00600000, 0xE8000000, 4},           // no view there
      {0xFD000000, 0x00600000, 4},           // a device window
      {0x00600000, 0x00600010, 0xFFFFFFF8},  // wraps past 4 GiB
      {0xFFFFFFF0, 0x00600000, 0x20},
  };
  for (const auto& c : cases) {
    // Both strings are written afresh in each round, so a partial move at either place would show
    // up below.
    std::memcpy(GuestHostPointer(0x00600000), "0123456789", 10);
    std::memcpy(GuestHostPointer(0x07FFFFF0), "abcdefghijklmnop", 16);
    g_esp = kStack;
    Call(xbox_HookMemmove, {c.destination, c.source, c.length});
    EXPECT_EQ(std::string(static_cast<const char*>(GuestHostPointer(0x00600000)), 10), "0123456789") << c.source;
    EXPECT_EQ(std::string(static_cast<const char*>(GuestHostPointer(0x07FFFFF0)), 16), "abcdefghijklmnop");
    // The destination is returned and the stack is left as after a successful move, so the guest
    // caller sees no difference in the calling convention.
    EXPECT_EQ(g_eax, c.destination);
    EXPECT_EQ(g_esp, kStack - 12);
  }
}

namespace {
// The status is the 16-bit word at offset 18 of the audio object. Bit 15 makes it negative, which
// means busy to the wait.
void SetAudioStatus(uint16_t status) {
  g_audio_object = 0x00610000;
  std::memcpy(GuestHostPointer(g_audio_object + 18), &status, 2);
}
}  // namespace

TEST_F(RuntimeHooks, AudioBusyWaitReturnsAtOnceWithBitZeroClear) {
  // The busy sign is set but bit 0 is clear, so the hook has to return without a single service
  // call.
  SetAudioStatus(0x8000);
  g_ecx = g_audio_object;
  Call(xbox_HookAudioBusyWait, {});
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(g_esp, kStack);
  EXPECT_EQ(g_ecx, g_audio_object);
}

TEST_F(RuntimeHooks, AudioBusyWaitWaitsInRealTimeUntilTheStatusClears) {
  SetAudioStatus(0x8001);
  g_service_calls_until_clear = 40;
  g_ecx = g_audio_object;
  g_ebx = 0xB0B;
  g_interrupt_pending = true;
  g_records = {{0x9000, 0x00363360, 0x11}};
  Call(xbox_HookAudioBusyWait, {});
  // The pending interrupt is delivered before the first service call, so guest interrupt routines
  // keep running during the wait.
  EXPECT_EQ(g_trace.substr(0, 14), "isr(9000,11) s");
  // 40 service calls but 39 sleeps: the call that clears the status ends the wait with no further
  // sleep.
  EXPECT_EQ(g_sleeps, 39);
  EXPECT_EQ(g_pumps, 2);  // now and then, so a closed window still ends the wait
  EXPECT_EQ(g_lockstep_steps, 0);
  EXPECT_EQ(g_esp, kStack);
  EXPECT_EQ(g_ecx, g_audio_object);
}

TEST_F(RuntimeHooks, AudioBusyWaitInLockstepAddsHalfASecondEvery750Rounds) {
  g_apu_lockstep = 1;
  SetAudioStatus(0x8001);
  g_service_calls_until_clear = 750;
  g_ecx = g_audio_object;
  Call(xbox_HookAudioBusyWait, {});
  EXPECT_EQ(g_lockstep_steps, 750);
  // 5,000,000 units of 100 ns are half a second, added once at round 750.
  EXPECT_EQ(g_time_offset, 5000000u);
  EXPECT_EQ(g_sleeps, 0);
  // The round count restarts at every call.
  g_time_offset = 0;
  for (int i = 0; i < 2; ++i) {
    SetAudioStatus(0x8001);
    // Two waits of 749 rounds make 1498 together. Had the count carried over, the second wait
    // would have passed 750 and added time.
    g_service_calls_until_clear = 749;
    g_esp = kStack;
    g_ecx = g_audio_object;
    Call(xbox_HookAudioBusyWait, {});
  }
  EXPECT_EQ(g_time_offset, 0u);
}
