// Guest fibers on the main thread of this test: spawn, yield, block, wake, exit and
// switch-to-waiter traces, preemption points, and the game's coroutines through their
// hooks. The guest routines are host functions in a table of this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "kernel/kernel.h"
#include "runtime/fiber_pool.h"
#include "runtime/runtime.h"
#include "tests/support/xbe_fixture.h"

namespace {

// Where the main fiber's guest stack pointer starts in each test. A test that ends with another
// value has lost a push or a pop.
constexpr uint32_t kMainEsp = 0x010BFF00;
// A fiber that has stored a nonzero value here is not preempted. SetUp clears the word, so a test
// that failed midway does not block the next one.
constexpr uint32_t kTrackedWord = 0x00F2BC38;

// The order of events across fibers, as short marks that end in a space: "A1 " is step 1 of the
// fiber labelled A. Guest routines and tests write to the same string, so one comparison checks
// who ran when.
std::string g_trace;
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_trace += line;
}

// Reads relative to the present ESP. On entry to a routine offset 0 is the return address, 4 the
// first argument and 8 the second; after a push these offsets no longer hold.
uint32_t StackWord(uint32_t offset) { return xbox_ReadGuest32(g_esp + offset); }
char Label() { return static_cast<char>(StackWord(4)); }

// Calls f as guest code would: arguments from last to first, then a return address of 0. For
// {size, routine, parameter} f finds them at ESP + 4, + 8 and + 12 and must pop 16 bytes itself,
// since nothing is cleaned up here.
void GuestCall(TranslatedFunction f, std::initializer_list<uint32_t> args) {
  const uint32_t* a = args.begin();
  for (size_t i = args.size(); i > 0; --i) xbox_GuestPush(a[i - 1]);
  xbox_GuestPush(0);
  f();
}

// The flags and x87 condition codes handed between translated functions, each word
// distinct per seed so a hand-over leaking from another fiber shows.
void SetGuestFlags(uint32_t seed) {
  g_flags_a = seed + 1, g_flags_b = seed + 2, g_flags_r = seed + 3;
  g_flags_cf = seed + 4, g_flags_of = seed + 5, g_flags_kind = seed + 6;
  g_fpu_status = static_cast<uint8_t>(seed + 7);
}
// Cuts the status word to a byte as SetGuestFlags does, or larger seeds would not compare equal.
bool GuestFlagsAre(uint32_t seed) {
  return g_flags_a == seed + 1 && g_flags_b == seed + 2 && g_flags_r == seed + 3 && g_flags_cf == seed + 4 &&
         g_flags_of == seed + 5 && g_flags_kind == seed + 6 && g_fpu_status == static_cast<uint8_t>(seed + 7);
}

// ---- Guest thread routines (ctx1 is a label, ctx2 a value) -----------------------------------
// Yields once; checks its start frame and that its registers survive the switch.
void YieldTwice() {
  const char l = Label();
  const FiberSlot& s = g_fiber_slots[g_current_fiber];
  // A new thread starts on three words, a return address of 0, ctx1 and ctx2, hence 12 bytes below
  // stack_top, and with EAX cleared.
  const bool frame_ok = StackWord(0) == 0 && StackWord(8) == s.ctx2 && g_esp == s.stack_top - 12 && g_eax == 0;
  Trace("%c1%s ", l, frame_ok ? "" : "(bad frame)");
  // The label goes into the registers, so another fiber's values would show up as a wrong letter
  // after the yield.
  g_eax = static_cast<uint32_t>(l);
  g_xmm[3][5] = static_cast<uint8_t>(l);
  g_fpu_stack[2] = l;
  SetGuestFlags(static_cast<uint32_t>(l));
  xbox_FiberYield();
  const bool kept = g_eax == static_cast<uint32_t>(l) && g_xmm[3][5] == static_cast<uint8_t>(l) &&
                    g_fpu_stack[2] == l && GuestFlagsAre(static_cast<uint32_t>(l));
  Trace("%c2%s ", l, kept ? "" : "(lost registers)");
  // Pops the return address, as a translated return does. The host return that follows ends the
  // guest thread.
  g_esp += 4;
}

void BlockOnce() {
  const char l = Label();
  // ctx2 is the object to wait on. "b" is written before the block and "w" after it, so a trace
  // shows whether the fiber was released.
  const uint32_t object = StackWord(8);
  Trace("%cb ", l);
  xbox_FiberBlock(object);
  Trace("%cw ", l);
  g_esp += 4;
}

void BlockForever() {
  const char l = Label();
  const uint32_t object = StackWord(8);
  // Goes back to waiting after each release, so a test can count releases by the "r" marks. The
  // fiber does not end; the next SetUp drops it.
  for (;;) {
    xbox_FiberBlock(object);
    Trace("%cr ", l);
  }
}

void ExitThroughTheKernel() {
  Trace("%cx ", Label());
  // Does not come back on a spawned fiber. The mark after it is there to be found missing.
  xbox_FiberExit();
  Trace("(came back) ");
}

// Volatile because the spinning fiber reads it while another fiber sets it.
volatile uint32_t g_spin_stop = 0;
int64_t g_worker_ran_at = 0;
void NoteTime() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Stored for the test, which compares it with its own start time. Zero means that the routine
  // has not run.
  g_worker_ran_at = now.QuadPart;
  g_esp += 4;
}

// A guest spin loop: polls at its back edge like translated code.
void SpinPolled() {
  const char l = Label();
  Trace("%cs ", l);
  // g_spin_stop is set by the main fiber, which gets its turn back through the preemption point
  // alone. Without the poll the loop would not end.
  while (!g_spin_stop) {
    if (g_yield_request) xbox_PreemptionPoint();
  }
  Trace("%ce ", l);
  g_esp += 4;
}

void HoldsTheLockWord() {
  xbox_WriteGuest32(kTrackedWord, 1);
  // Kept to see after the last switch that this fiber is the one running again.
  const int32_t self = g_current_fiber;
  int switched = 0;
  for (int i = 0; i < 1000; ++i) {
    // Raised by hand, so the 1000 polls do not depend on the ticker.
    g_yield_request = 1;
    xbox_PreemptionPoint();
    // The test writes "m " when the main fiber gets its turn, so this counts the polls after which
    // it had run. It stays 0 while the word is held.
    switched += g_trace.find("m ") != std::string::npos;
  }
  Trace("held(%d,%u) ", switched, g_yield_request);
  xbox_WriteGuest32(kTrackedWord, 0);
  // With the word back at zero the same request goes through: the main fiber writes "m " here,
  // before "released".
  g_yield_request = 1;
  xbox_PreemptionPoint();
  Trace("released(%d) ", g_current_fiber == self);
  g_esp += 4;
}

void WarnTwice() {
  // The first call writes the warning, the second must be silent for this slot.
  xbox_WarnVblankWaiter();
  xbox_WarnVblankWaiter();
  g_esp += 4;
}

// ---- Coroutine routines (parameter at ESP + 4) --------------------------------------------------
void CoroutineTwoSteps() {
  const char l = Label();
  Trace("%c1 ", l);
  GuestCall(xbox_HookSwitchToFiber, {0});  // back to whoever resumed it
  Trace("%c2 ", l);
  // Returning finishes the coroutine: its slot turns FIBER_DONE and control goes to whoever
  // resumed it last.
  g_esp += 4;
}

// Set by the test before the outer coroutine is first switched to.
uint32_t g_inner_handle = 0;
void CoroutineResumesInner() {
  Trace("outer1 ");
  // Comes back when the inner coroutine gives up its turn. "outer3" would need another resume of
  // this coroutine.
  GuestCall(xbox_HookSwitchToFiber, {g_inner_handle});
  Trace("outer2 ");
  GuestCall(xbox_HookSwitchToFiber, {0});
  Trace("outer3 ");
  g_esp += 4;
}

// Zero means that there is nobody to delete. The tests set it explicitly, as SetUp does not clear
// it.
uint32_t g_victim_handle = 0;
void CoroutineDeletesAndReturns() {
  Trace("inner1 ");
  if (g_victim_handle) GuestCall(xbox_HookDeleteFiber, {g_victim_handle});
  // No slot has this handle. Called on a coroutine it acts as 0 does and returns to the resumer,
  // which the "outer2" of the nested test shows.
  GuestCall(xbox_HookSwitchToFiber, {0x12345678});
  Trace("inner2 ");
  g_esp += 4;
}

uint32_t g_self_handle = 0;
void CoroutineDeletesItself() {
  GuestCall(xbox_HookSwitchToFiber, {g_self_handle});  // its own handle: nothing happens
  // The coroutine runs on the very host fiber that is to be deleted, so the release has to wait.
  GuestCall(xbox_HookDeleteFiber, {g_self_handle});
  const FiberSlot& s = g_fiber_slots[g_current_fiber];
  // "still(1,1)" says that the slot is marked as a coroutine and has its host fiber until the
  // switch below.
  Trace("still(%u,%d) ", s.coroutine, s.host_fiber != nullptr);
  GuestCall(xbox_HookSwitchToFiber, {0});
  Trace("(ran after deletion) ");
}

void CoroutinePolls() {
  // Stays raised through all 100 polls, since a point on a coroutine neither switches nor takes
  // the request. The trace shows it as "co(1)".
  g_yield_request = 1;
  for (int i = 0; i < 100; ++i) xbox_PreemptionPoint();
  Trace("co(%u) ", g_yield_request);
  GuestCall(xbox_HookSwitchToFiber, {0});
}

// Made-up guest addresses that serve as keys: spawn and create get the number, and the table below
// leads from it to the host function.
constexpr uint32_t kYieldTwice = 0x00100000;
constexpr uint32_t kBlockOnce = 0x00100010;
constexpr uint32_t kBlockForever = 0x00100020;
constexpr uint32_t kExit = 0x00100030;
constexpr uint32_t kNoteTime = 0x00100040;
constexpr uint32_t kSpinPolled = 0x00100050;
constexpr uint32_t kHoldsTheLockWord = 0x00100060;
constexpr uint32_t kWarnTwice = 0x00100070;
constexpr uint32_t kCoroutineTwoSteps = 0x00200000;
constexpr uint32_t kCoroutineResumesInner = 0x00200010;
constexpr uint32_t kCoroutineDeletesAndReturns = 0x00200020;
constexpr uint32_t kCoroutineDeletesItself = 0x00200030;
constexpr uint32_t kCoroutinePolls = 0x00200040;
// Left out of the table on purpose of the last-but-one test, which starts a thread with nothing to
// run.
constexpr uint32_t kNoBody = 0x00300000;

}  // namespace

extern const GuestFunctionEntry g_guest_function_table[] = {
    {kYieldTwice, 0, YieldTwice},
    {kBlockOnce, 0, BlockOnce},
    {kBlockForever, 0, BlockForever},
    {kExit, 0, ExitThroughTheKernel},
    {kNoteTime, 0, NoteTime},
    {kSpinPolled, 0, SpinPolled},
    {kHoldsTheLockWord, 0, HoldsTheLockWord},
    {kWarnTwice, 0, WarnTwice},
    {kCoroutineTwoSteps, 0, CoroutineTwoSteps},
    {kCoroutineResumesInner, 0, CoroutineResumesInner},
    {kCoroutineDeletesAndReturns, 0, CoroutineDeletesAndReturns},
    {kCoroutineDeletesItself, 0, CoroutineDeletesItself},
    {kCoroutinePolls, 0, CoroutinePolls},
    {XBE_ENTRY_POINT, 0, [] {}},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);

namespace {

// Before anything else: fibers off, then the guest address space and the primary fiber.
class FiberEnvironment : public testing::Environment {
 public:
  // Before xbox_FiberInitPrimary the calls must do nothing and come back with false or 0, so that
  // code which yields or blocks also runs with fibers off.
  void SetUp() override {
    EXPECT_FALSE(xbox_FibersActive());
    EXPECT_FALSE(xbox_FiberSpawn(kYieldTwice, 'A', 0, THREAD_PSEUDO_HANDLE, 0));
    xbox_FiberYield();
    xbox_FiberBlock(0x1234);
    xbox_FiberWake(0);
    xbox_FiberExit();
    EXPECT_FALSE(xbox_FiberSwitchToWaiter(0));
    EXPECT_EQ(xbox_CurrentFiberCtx(), 0u);
    EXPECT_EQ(xbox_CurrentFiberSlot(), 0);
    // The current slot reads 0 before fibers are on too, so slot 0 alone does not mean the primary
    // fiber.
    EXPECT_FALSE(xbox_OnPrimaryFiber());
    testing::internal::CaptureStderr();
    xbox_FiberDump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[FIBER-DUMP] 0 fibers, cur=0:\n");

    const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
    // The guest space comes first, as guest stacks and the tracked word lie in it.
    ASSERT_TRUE(xbox_MemoryLayoutInit(xbe.data(), xbe.size()));
    testing::internal::CaptureStderr();
    xbox_FiberInitPrimary();
    xbox_FiberInitPrimary();  // a second call changes nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[FIBER] primary fiber initialized\n");
    EXPECT_TRUE(xbox_OnPrimaryFiber());
    EXPECT_EQ(g_fiber_count, 1);
  }
};
// Registered while globals are constructed, ahead of the tests. The test framework takes ownership
// of the object.
[[maybe_unused]] const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new FiberEnvironment);

class Fibers : public testing::Test {
 protected:
  // Every test starts from slot 0 alone; fibers of earlier tests that never ended are dropped.
  void SetUp() override {
    // Deleting the fiber that is running would end the thread, so the test before must have come
    // back to slot 0.
    ASSERT_EQ(g_current_fiber, 0);
    for (int32_t i = 1; i < FIBER_SLOT_CAPACITY; ++i) {
      // The host fiber goes before its slot is zeroed, as the slot holds its handle.
      if (g_fiber_slots[i].host_fiber) DeleteFiber(g_fiber_slots[i].host_fiber);
      std::memset(&g_fiber_slots[i], 0, sizeof(FiberSlot));
    }
    g_fiber_count = 1;
    // -1 stands for no slot that a yield has to return to.
    g_return_to_slot = -1;
    g_fiber_slots[0].state = FIBER_RUNNING;
    g_fiber_slots[0].wait_object = 0;
    xbox_FiberYield();  // alone: clears the yield-spin count
    xbox_WriteGuest32(kTrackedWord, 0);
    g_trace.clear();
    g_spin_stop = 0;
    g_esp = kMainEsp;
    g_virtual_clock_on = 0;
  }
  static bool Spawn(uint32_t routine, char label, uint32_t ctx2 = 0) {
    // Hides the spawn line. Just one capture of stderr can be open at a time, so tests call this
    // before they start their own.
    testing::internal::CaptureStderr();
    const bool ok = xbox_FiberSpawn(routine, static_cast<uint32_t>(label), ctx2, THREAD_PSEUDO_HANDLE, 0);
    testing::internal::GetCapturedStderr();
    return ok;
  }
  // The hook leaves the handle in EAX, or 0 when no slot or no stack can be had.
  static uint32_t CreateCoroutine(uint32_t routine, uint32_t parameter, uint32_t size = 0) {
    const uint32_t esp = g_esp;
    GuestCall(xbox_HookCreateFiber, {size, routine, parameter});
    EXPECT_EQ(g_esp, esp);  // the hook popped its return address and 12 argument bytes
    return g_eax;
  }
  static void Switch(uint32_t handle) {
    // The switch may run other fibers for a long while; when it comes back, this fiber's ESP must
    // be as it was, with the handle popped.
    const uint32_t esp = g_esp;
    GuestCall(xbox_HookSwitchToFiber, {handle});
    EXPECT_EQ(g_esp, esp);
  }
};

}  // namespace

TEST_F(Fibers, SpawnWritesItsLineAndRunsNothing) {
  testing::internal::CaptureStderr();
  // The last argument puts "(suspended)" into the line, yet the slot is FIBER_READY like the
  // others.
  ASSERT_TRUE(xbox_FiberSpawn(kYieldTwice, 'A', 0x22, THREAD_PSEUDO_HANDLE, 1));
  ASSERT_TRUE(xbox_FiberSpawn(kYieldTwice, 0x002FC630, 0, THREAD_PSEUDO_HANDLE, 0));
  const std::string out = testing::internal::GetCapturedStderr();
  const FiberSlot& a = g_fiber_slots[1];
  char expected[256];
  snprintf(expected, sizeof(expected),
           "[FIBER] spawned #1 routine=0x00100000 ctx1=0x00000041 stack_top=0x%08X handle=0xBEEF0001 (suspended)\n"
           "[FIBER] spawned #2 routine=0x00100000 ctx1=0x002FC630 stack_top=0x%08X handle=0xBEEF0001\n",
           a.stack_top, g_fiber_slots[2].stack_top);
  EXPECT_EQ(out, expected);
  // Holds just when stack_top itself is a multiple of 16.
  EXPECT_EQ((a.stack_top + 0x10) % 16, 0u);
  // A thread's stack has 0x40000 bytes and its top lies 16 below the end: 0x40000 - 0x10 =
  // 0x3FFF0.
  EXPECT_GE(a.stack_top, GUEST_HIGH_ARENA + 0x3FFF0);
  EXPECT_EQ(a.stack_size, 0u);
  EXPECT_EQ(a.state, FIBER_READY);
  EXPECT_EQ(a.vblank_server, 0u);
  // Told apart by ctx1 alone: 0x002FC630 is a known server, the label 'A' is not.
  EXPECT_EQ(g_fiber_slots[2].vblank_server, 1u);
  EXPECT_EQ(g_fiber_count, 3);
  EXPECT_EQ(g_trace, "");
}

TEST_F(Fibers, RoundRobinKeepsEachSlotsRegisters) {
  ASSERT_TRUE(Spawn(kYieldTwice, 'A'));
  ASSERT_TRUE(Spawn(kYieldTwice, 'B', 7));
  g_ebx = 0x1234;
  g_eax = 0x55;
  g_xmm[3][5] = 0x66;
  SetGuestFlags(0x100);
  testing::internal::CaptureStderr();
  // A and B run their first half and write their own values to the registers. The main fiber then
  // finds its own, and the second yield does the same with the second halves.
  xbox_FiberYield();
  Trace(GuestFlagsAre(0x100) ? "m " : "m(lost flags) ");
  xbox_FiberYield();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_trace, "A1 B1 m A2 B2 ");
  EXPECT_EQ(out, "[FIBER] thread 0x00100000 exited\n[FIBER] thread 0x00100000 exited\n");
  EXPECT_EQ(g_ebx, 0x1234u);
  EXPECT_EQ(g_eax, 0x55u);
  EXPECT_EQ(g_xmm[3][5], 0x66);
  EXPECT_TRUE(GuestFlagsAre(0x100));
  EXPECT_EQ(g_esp, kMainEsp);
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_DONE);
  EXPECT_EQ(g_fiber_slots[2].state, FIBER_DONE);
  EXPECT_EQ(g_fiber_slots[0].state, FIBER_RUNNING);
  // A finished thread's ctx1 no longer counts as active, while that of a waiting one still does.
  EXPECT_FALSE(xbox_FiberCtxActive('A'));
}

TEST_F(Fibers, BlockAndWake) {
  ASSERT_TRUE(Spawn(kBlockOnce, 'A', 0x5000));
  ASSERT_TRUE(Spawn(kBlockOnce, 'B', 0x6000));
  xbox_FiberYield();  // both block
  EXPECT_EQ(g_trace, "Ab Bb ");
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_WAITING);
  EXPECT_EQ(g_fiber_slots[1].wait_object, 0x5000u);
  EXPECT_TRUE(xbox_FiberCtxActive('A'));
  xbox_FiberWake(0x7000);  // nobody waits on it
  xbox_FiberYield();
  EXPECT_EQ(g_trace, "Ab Bb ");
  // Makes B ready without running it. "Bw" appears at the next yield.
  xbox_FiberWake(0x6000);
  EXPECT_EQ(g_fiber_slots[2].state, FIBER_READY);
  EXPECT_EQ(g_fiber_slots[2].wait_object, 0u);
  testing::internal::CaptureStderr();
  xbox_FiberYield();
  EXPECT_EQ(g_trace, "Ab Bb Bw ");
  // B has ended by now, so A is the one waiter left to release.
  xbox_FiberWake(0);  // every waiter
  xbox_FiberYield();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_trace, "Ab Bb Bw Aw ");
}

TEST_F(Fibers, BlockWithNothingRunnableReturnsAtOnce) {
  // The single fiber has nobody who could wake it, so the block must give up its wait instead of
  // hanging.
  xbox_FiberBlock(0x1234);
  EXPECT_EQ(g_fiber_slots[0].state, FIBER_RUNNING);
  EXPECT_EQ(g_fiber_slots[0].wait_object, 0u);
  EXPECT_EQ(g_current_fiber, 0);
}

TEST_F(Fibers, UnderTheVirtualClockABlockReleasesVblankWaitersFirst) {
  ASSERT_TRUE(Spawn(kBlockOnce, 'V', VBLANK_WAIT_OBJECT));
  ASSERT_TRUE(Spawn(kBlockOnce, 'W', 0x6000));
  xbox_FiberYield();
  ASSERT_EQ(g_trace, "Vb Wb ");
  g_virtual_clock_on = 1;
  testing::internal::CaptureStderr();
  // Nobody can run, so someone has to be released. Under the clock it is V alone, which waits on
  // the vblank; V runs to its end and the main fiber goes on while W still waits.
  xbox_FiberBlock(0x9999);
  g_virtual_clock_on = 0;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_trace, "Vb Wb Vw ");
  EXPECT_EQ(g_fiber_slots[2].state, FIBER_WAITING);
  // Without the clock nothing is singled out: every waiter is released.
  xbox_FiberBlock(0x9999);
  EXPECT_EQ(g_trace, "Vb Wb Vw Ww ");
  EXPECT_EQ(g_fiber_slots[0].state, FIBER_RUNNING);
}

TEST_F(Fibers, FruitlessYieldsReleaseTheWaitersAfter200000) {
  ASSERT_TRUE(Spawn(kBlockForever, 'A', 0x5000));
  // Not fruitless, since A runs in it, so the count starts with the next yield.
  xbox_FiberYield();  // A blocks
  testing::internal::CaptureStderr();
  // One short of 200000: nothing may be released yet. The yield after the checks is number 200000
  // and lets A run.
  for (int i = 0; i < 199999; ++i) xbox_FiberYield();
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_WAITING);
  xbox_FiberYield();
  EXPECT_EQ(g_trace, "Ar ");
  // Seven more releases write their lines, the ninth of the run none.
  for (int release = 2; release <= 9; ++release) {
    for (int i = 0; i < 200000; ++i) xbox_FiberYield();
  }
  std::string expected;
  // Nine releases but eight lines. The trace below has nine "Ar" marks, so the ninth release took
  // place without a line.
  for (int i = 0; i < 8; ++i) expected += "[FIBER] yield-spin deadlock: released 1 waiter(s)\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(g_trace, "Ar Ar Ar Ar Ar Ar Ar Ar Ar ");
}

TEST_F(Fibers, SwitchToWaiterRunsTheTargetUntilItsFirstYield) {
  ASSERT_TRUE(Spawn(kYieldTwice, 'A'));
  ASSERT_TRUE(Spawn(kYieldTwice, 'B'));
  EXPECT_FALSE(xbox_FiberSwitchToWaiter(0x4444));
  // Both threads have this handle, and the lower slot is taken. The yield in A then leads straight
  // back here instead of on to B.
  EXPECT_TRUE(xbox_FiberSwitchToWaiter(THREAD_PSEUDO_HANDLE));
  EXPECT_EQ(g_trace, "A1 ");
  // The way back is good for one yield and must be cleared, or later yields would skip the round
  // robin.
  EXPECT_EQ(g_return_to_slot, -1);
  EXPECT_EQ(g_fiber_slots[0].state, FIBER_RUNNING);
  // From here the round robin goes on from slot 0: A ends, B runs.
  testing::internal::CaptureStderr();
  xbox_FiberYield();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_trace, "A1 A2 B1 ");
}

TEST_F(Fibers, ExitWakesTheWaitersOnItsHandleAReturnWakesNobody) {
  // W waits on the handle that spawned threads share, so the exit of X, a different thread, is
  // what wakes it.
  ASSERT_TRUE(Spawn(kBlockOnce, 'W', THREAD_PSEUDO_HANDLE));
  ASSERT_TRUE(Spawn(kYieldTwice, 'R'));
  ASSERT_TRUE(Spawn(kExit, 'X'));
  testing::internal::CaptureStderr();
  xbox_FiberYield();  // W blocks, R yields, X exits: W is woken and runs
  xbox_FiberYield();
  xbox_FiberYield();
  const std::string out = testing::internal::GetCapturedStderr();
  // Four marks of three characters. What follows them is left open.
  EXPECT_EQ(g_trace.substr(0, 12), "Wb R1 Xx Ww ") << g_trace;
  EXPECT_NE(out.find("[FIBER] fiber #3 (0x00100030) terminated\n"), std::string::npos) << out;
  EXPECT_EQ(g_fiber_slots[3].state, FIBER_DONE);
  EXPECT_EQ(g_trace.find("came back"), std::string::npos);
  // A thread whose routine returned woke nobody.
  ASSERT_TRUE(Spawn(kBlockOnce, 'Z', THREAD_PSEUDO_HANDLE));
  ASSERT_TRUE(Spawn(kYieldTwice, 'Q'));
  g_trace.clear();
  testing::internal::CaptureStderr();
  xbox_FiberYield();
  xbox_FiberYield();
  testing::internal::GetCapturedStderr();
  // No "Zw ": Q ended by returning from its routine, and that wakes nobody.
  EXPECT_EQ(g_trace, "Zb Q1 Q2 ");
  // Z sits in slot 4, because the finished threads still hold slots 1 to 3.
  EXPECT_EQ(g_fiber_slots[4].state, FIBER_WAITING);
  xbox_FiberExit();  // on slot 0: ignored
  EXPECT_EQ(g_current_fiber, 0);
}

TEST_F(Fibers, VblankWarningOncePerSlotAndNotForServers) {
  ASSERT_TRUE(Spawn(kWarnTwice, 'A'));
  testing::internal::CaptureStderr();
  // Calls the runtime itself, as Spawn would open a second capture. The spawn line therefore lands
  // in the output and is cut off below.
  xbox_FiberSpawn(kWarnTwice, 0x002FC5B0, 0, THREAD_PSEUDO_HANDLE, 0);
  xbox_FiberYield();
  xbox_FiberYield();
  xbox_WarnVblankWaiter();  // slot 0 is no thread slot
  const std::string out = testing::internal::GetCapturedStderr();
  const size_t spawned = out.find("[FIBER] spawned #2");
  // Starts after the newline of the spawn line. Four calls on the two threads leave one warning,
  // that of slot 1.
  EXPECT_EQ(out.substr(out.find('\n', spawned) + 1),
            "[FIBER] #1 (ctx1 0x00000041) waits on the vblank but is not a known vblank server\n"
            "[FIBER] thread 0x00100070 exited\n[FIBER] thread 0x00100070 exited\n");
}

TEST_F(Fibers, DumpNamesStatesAndCoroutines) {
  ASSERT_TRUE(Spawn(kBlockOnce, 'A', 0x5000));
  xbox_FiberYield();
  // The coroutine's parameter is shown as ctx1, 0x43 for 'C'.
  const uint32_t handle = CreateCoroutine(kCoroutineTwoSteps, 'C');
  ASSERT_EQ(handle, COROUTINE_HANDLE_BASE | 2);
  testing::internal::CaptureStderr();
  xbox_FiberDump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[FIBER-DUMP] 3 fibers, cur=0:\n"
            "   #0 routine=0x00000000 ctx1=0x00000000 state=RUNNING wait_event=0x00000000\n"
            "   #1 routine=0x00100010 ctx1=0x00000041 state=WAITING wait_event=0x00005000\n"
            "   #2 routine=0x00200000 ctx1=0x00000043 state=DORMANT wait_event=0x00000000 coroutine\n");
}

TEST_F(Fibers, PreemptionLetsAnotherFiberRunFromAPolledSpin) {
  ASSERT_TRUE(Spawn(kNoteTime, 'T'));
  g_worker_ran_at = 0;
  LARGE_INTEGER start, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  testing::internal::CaptureStderr();
  // The first point on the primary fiber starts the ticker even with the flag clear.
  g_yield_request = 0;
  xbox_PreemptionPoint();
  // The primary fiber's spin: the ticker raises the flag every 4 ms.
  while (g_worker_ran_at == 0) {
    if (g_yield_request) xbox_PreemptionPoint();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Gives up after five seconds, so a ticker that does not run fails the test instead of hanging
    // it.
    if (now.QuadPart - start.QuadPart > 5 * frequency.QuadPart) break;
  }
  testing::internal::GetCapturedStderr();
  ASSERT_NE(g_worker_ran_at, 0) << "the worker never ran";
  const double ms = (g_worker_ran_at - start.QuadPart) * 1000.0 / frequency.QuadPart;
  printf("worker ran %.2f ms after the primary fiber began spinning\n", ms);
  // Far above the 4 ms of the ticker, to leave room for a busy machine.
  EXPECT_LT(ms, 1000.0);
}

TEST_F(Fibers, AWorkersPolledSpinGivesTheProcessorBack) {
  ASSERT_TRUE(Spawn(kSpinPolled, 'S'));
  g_yield_request = 0;
  xbox_PreemptionPoint();  // makes sure the ticker runs
  testing::internal::CaptureStderr();
  xbox_FiberYield();  // S spins until the ticker's flag makes it yield
  Trace("m ");
  // Must be set before the second yield, so that S finds it on resuming and leaves its loop.
  g_spin_stop = 1;
  xbox_FiberYield();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_trace, "Ss m Se ");
}

TEST_F(Fibers, AFiberThatSetATrackedWordIsNotPreempted) {
  ASSERT_TRUE(Spawn(kHoldsTheLockWord, 'L'));
  testing::internal::CaptureStderr();
  xbox_FiberYield();
  Trace("m ");
  xbox_FiberYield();
  testing::internal::GetCapturedStderr();
  // The first yield goes to L, which comes through 1000 requests without a switch and with the
  // flag still set. It lets go of the processor once the word is zero again.
  EXPECT_EQ(g_trace, "held(0,1) m released(1) ");
}

TEST_F(Fibers, ACoroutineIsNeverPreempted) {
  const uint32_t handle = CreateCoroutine(kCoroutinePolls, 'P');
  Switch(handle);
  EXPECT_EQ(g_trace, "co(1) ");
  // The coroutine left the request raised and SetUp does not clear it, so it is taken back before
  // the next test.
  g_yield_request = 0;
}

TEST_F(Fibers, CoroutineCreateResumeReturnAndDelete) {
  const uint32_t handle = CreateCoroutine(kCoroutineTwoSteps, 'C');
  ASSERT_EQ(handle, COROUTINE_HANDLE_BASE | 1);
  // A reference to the slot, so the checks below see its state as it changes through resume, end,
  // delete and reuse.
  const FiberSlot& c = g_fiber_slots[1];
  EXPECT_EQ(c.state, FIBER_DORMANT);
  EXPECT_EQ(c.coroutine, 1u);
  EXPECT_EQ(c.stack_size, 0x20000u);
  EXPECT_EQ(g_trace, "");
  g_ebx = 0xB0B;
  Switch(handle);
  Trace("m ");
  EXPECT_EQ(g_ebx, 0xB0Bu);
  EXPECT_EQ(c.state, FIBER_DORMANT);
  // Slot 0 did the switch, so that is where the coroutine's switch to 0 led.
  EXPECT_EQ(c.resumer, 0);
  Switch(handle);
  EXPECT_EQ(g_trace, "C1 m C2 ");
  EXPECT_EQ(c.state, FIBER_DONE);
  Switch(handle);  // a finished coroutine is not resumed
  EXPECT_EQ(g_trace, "C1 m C2 ");

  // Kept from before the deletion, to compare with the stack of the next coroutine in this slot.
  const uint32_t top = c.stack_top;
  const uint32_t esp = g_esp;
  GuestCall(xbox_HookDeleteFiber, {handle});
  EXPECT_EQ(g_esp, esp);
  EXPECT_EQ(c.state, FIBER_FREE);
  EXPECT_EQ(c.host_fiber, nullptr);
  Switch(handle);  // deleted: nothing
  // The next coroutine takes the slot and, when it fits, the stack.
  EXPECT_EQ(CreateCoroutine(kCoroutineTwoSteps, 'D', 0x1000), COROUTINE_HANDLE_BASE | 1);
  EXPECT_EQ(c.stack_top, top);
  // 0x1000 was asked for, but the reused stack keeps its own size of 0x20000.
  EXPECT_EQ(c.stack_size, 0x20000u);
  // The handle is the base and the slot number, so the old value names the new coroutine in slot
  // 1.
  GuestCall(xbox_HookDeleteFiber, {handle});
  // 0x40000 does not fit into the old 0x20000, so the slot gets another stack.
  EXPECT_EQ(CreateCoroutine(kCoroutineTwoSteps, 'E', 0x40000), COROUTINE_HANDLE_BASE | 1);
  EXPECT_NE(c.stack_top, top);
  EXPECT_EQ(c.stack_size, 0x40000u);
  // Unknown handles are ignored and still pop their argument.
  const uint32_t before = g_esp;
  GuestCall(xbox_HookDeleteFiber, {0x12345678});
  EXPECT_EQ(g_esp, before);
  EXPECT_EQ(c.state, FIBER_DORMANT);
}

TEST_F(Fibers, CoroutineStackSizes) {
  const struct {
    uint32_t asked, size;
  } cases[] = {{0, 0x20000}, {0x100, 0x8000}, {0x8001, 0x8010}, {0x30000, 0x30000}};
  for (const auto& c : cases) {
    const uint32_t handle = CreateCoroutine(kCoroutineTwoSteps, 'S', c.asked);
    const int32_t slot = static_cast<int32_t>(handle & 0xFFFF);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(g_fiber_slots[slot].stack_size, c.size) << std::hex << c.asked;
    EXPECT_EQ((g_fiber_slots[slot].stack_top + 16) % 16, 0u);
  }
}

TEST_F(Fibers, NestedCoroutinesReturnToTheirResumer) {
  // Created first, so the inner one has slot 1 and the outer one slot 2.
  g_inner_handle = CreateCoroutine(kCoroutineDeletesAndReturns, 'I');
  const uint32_t outer = CreateCoroutine(kCoroutineResumesInner, 'O');
  g_victim_handle = 0;
  Switch(outer);
  EXPECT_EQ(g_trace, "outer1 inner1 outer2 ");
  // The inner one was resumed by slot 2, not by the main fiber. Its switch therefore led to
  // "outer2", and the outer one's switch led back here.
  EXPECT_EQ(g_fiber_slots[1].resumer, 2);
}

TEST_F(Fibers, ACoroutineWhoseResumerWasDeletedReturnsToSlotZero) {
  g_inner_handle = CreateCoroutine(kCoroutineDeletesAndReturns, 'I');
  const uint32_t outer = CreateCoroutine(kCoroutineResumesInner, 'O');
  g_victim_handle = outer;  // the inner one deletes its resumer, then returns
  Switch(outer);
  // "outer2" is missing: the fiber that would have written it was deleted, and the inner coroutine
  // came back to slot 0 instead.
  EXPECT_EQ(g_trace, "outer1 inner1 ");
  EXPECT_EQ(g_fiber_slots[2].state, FIBER_FREE);
  EXPECT_EQ(g_current_fiber, 0);
}

TEST_F(Fibers, DeletingTheRunningCoroutineWaitsUntilItIsSwitchedAway) {
  g_self_handle = CreateCoroutine(kCoroutineDeletesItself, 'X');
  Switch(g_self_handle);
  EXPECT_EQ(g_trace, "still(1,1) ");
  // The switch away did the release that the delete call had put off: state, coroutine mark and
  // host fiber are all gone.
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_FREE);
  EXPECT_EQ(g_fiber_slots[1].coroutine, 0u);
  EXPECT_EQ(g_fiber_slots[1].host_fiber, nullptr);
  // The handle matches no coroutine any more, so the trace stays as it was.
  Switch(g_self_handle);
  EXPECT_EQ(g_trace, "still(1,1) ");
}

TEST_F(Fibers, CoroutinePoolExhausted) {
  // Slot 0 is the primary fiber, which leaves 63 of the 64 slots. 0x8000 is the least stack size,
  // so the guest stacks take about 2 MB together.
  for (int32_t i = 1; i < FIBER_SLOT_CAPACITY; ++i) {
    ASSERT_EQ(CreateCoroutine(kCoroutineTwoSteps, 'P', 0x8000), COROUTINE_HANDLE_BASE | static_cast<uint32_t>(i));
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateCoroutine(kCoroutineTwoSteps, 'P', 0x8000), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[FIBER] coroutine pool exhausted\n");
}

TEST_F(Fibers, ThreadPoolFullAndDoneSlotsStillCount) {
  for (int32_t i = 1; i < FIBER_SLOT_CAPACITY; ++i) ASSERT_TRUE(Spawn(kNoteTime, 'N')) << i;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(xbox_FiberSpawn(kNoteTime, 'N', 0, THREAD_PSEUDO_HANDLE, 0));
  xbox_FiberYield();  // all 63 run and end
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("[FIBER] spawned"), std::string::npos);
  EXPECT_EQ(g_fiber_slots[63].state, FIBER_DONE);
  // The 63 threads have ended, but FIBER_DONE is not FIBER_FREE: a finished thread keeps its slot,
  // while a deleted coroutine gives its slot back.
  EXPECT_FALSE(xbox_FiberSpawn(kNoteTime, 'N', 0, THREAD_PSEUDO_HANDLE, 0));
}

TEST_F(Fibers, ARoutineWithoutATranslatedFunctionEndsAtOnce) {
  // The spawn succeeds, as the missing function shows when the fiber first runs. The thread then
  // ends like one whose routine returned.
  ASSERT_TRUE(Spawn(kNoBody, 'U'));
  testing::internal::CaptureStderr();
  xbox_FiberYield();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[FIBER] thread 0x00300000 exited\n");
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_DONE);
}

// Last: it uses up the high arena of the guest heap.
TEST_F(Fibers, SpawnWithoutAGuestStackFailsCleanly) {
  testing::internal::CaptureStderr();
  // Takes what would serve as a thread stack. The remainder can still be just under 256 KB, enough
  // for a coroutine's default 128 KB, so the next loop uses that up in small blocks.
  while (xbox_HeapAllocHigh(0x40000, 16) != 0) {
  }
  while (xbox_HeapAllocHigh(0x1000, 16) != 0) {
  }
  const bool spawned = xbox_FiberSpawn(kYieldTwice, 'A', 0, THREAD_PSEUDO_HANDLE, 0);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(spawned);
  EXPECT_EQ(g_fiber_count, 1);
  // The failed spawn must leave no trace in the slot, neither a host fiber nor a higher count.
  EXPECT_EQ(g_fiber_slots[1].host_fiber, nullptr);
  EXPECT_NE(out.find("[FIBER] OUT OF GUEST HEAP: cannot allocate 262144-byte Xbox stack for thread routine "
                     "0x00100000 (slot 1)\n"),
            std::string::npos)
      << out;
  const uint32_t handle = CreateCoroutine(kCoroutineTwoSteps, 'C');
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(g_fiber_slots[1].state, FIBER_FREE);
}
