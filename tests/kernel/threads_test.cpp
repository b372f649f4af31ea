// Threads, waits, events, DPCs, interrupts and IRQL over fake fibers.
#include <gtest/gtest.h>

#include "kernel/bridges.h"
#include "kernel/dpc_queue.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"
#include "tests/kernel/fake_runtime.h"
#include "tests/kernel/test_guest.h"

namespace {

using fake::CallBridge;
using fake::g_runtime;

// Calls the kernel bridges the way guest code does, with an argument list through CallBridge, and
// checks the answer, guest memory and what the fake runtime recorded. The fixture tests start from
// reset fakes and an empty guest call list, and call Fibers() when the bridge should see a running
// fiber. No fiber is really switched: the on_block and on_yield hooks change the state a wait
// looks at from inside that wait. Guest routines run through the function table and leave their
// arguments and stack pointer in g_calls.
constexpr uint32_t kEvent = 0x00040000;
constexpr uint32_t kTimeout = 0x00040100;
constexpr uint32_t kOut = 0x00040200;
constexpr uint32_t kOut2 = 0x00040210;
constexpr uint32_t kVblank = 0x003572BC;

// Starts each test without fibers set up by the fixture, so a bridge's answer before fibers run
// can be checked first and Fibers() called halfway through a test.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    test_guest::g_calls.clear();
  }
  // Makes the bridges see a running worker: fibers active, not the primary one, slot 3. The
  // context 0x000F70C0 is also what the thread tests put in g_tracked_thread_ctx. Tests about the
  // game fiber must set primary after this call, because it clears the flag.
  void Fibers() {
    g_runtime.fibers_active = true;
    g_runtime.primary = false;
    g_runtime.slot = 3;
    g_runtime.ctx = 0x000F70C0;
  }
};

TEST(DpcQueue, DeduplicatesAndRefusesWhenFull) {
  DpcQueue queue = {};
  EXPECT_EQ(DpcQueueInsert(&queue, 0x100, 1, 2), DPC_INSERTED);
  // Entries are told apart by the DPC address alone. The second insert is refused although its
  // arguments differ, and the pop below still gives 1 and 2, not 3 and 4.
  EXPECT_EQ(DpcQueueInsert(&queue, 0x100, 3, 4), DPC_ALREADY_QUEUED);
  EXPECT_EQ(queue.count, 1);
  // Starts at 1 because 0x100 already takes one place; steps of 32 keep the addresses distinct, so
  // the queue ends exactly full.
  for (uint32_t i = 1; i < DPC_QUEUE_CAPACITY; ++i) EXPECT_EQ(DpcQueueInsert(&queue, 0x100 + 32 * i, i, 0), DPC_INSERTED);
  EXPECT_EQ(DpcQueueInsert(&queue, 0x9000, 0, 0), DPC_QUEUE_FULL);
  DpcQueueEntry entry;
  ASSERT_TRUE(DpcQueuePop(&queue, &entry));
  EXPECT_EQ(entry.dpc, 0x100u);
  EXPECT_EQ(entry.argument1, 1u);
  EXPECT_EQ(entry.argument2, 2u);
  ASSERT_TRUE(DpcQueuePop(&queue, &entry));
  EXPECT_EQ(entry.dpc, 0x120u);  // oldest first
  EXPECT_EQ(DpcQueueInsert(&queue, 0x100, 5, 6), DPC_INSERTED);  // popped, so queued again
  int left = 0;
  while (DpcQueuePop(&queue, &entry)) ++left;
  // Two were popped and one was added to a full queue: capacity - 2 + 1.
  EXPECT_EQ(left, DPC_QUEUE_CAPACITY - 1);
  // The loop ended on a failed pop, so this also shows that such a pop leaves the entry as the
  // last good one wrote it.
  EXPECT_EQ(entry.dpc, 0x100u);
  EXPECT_FALSE(DpcQueuePop(&queue, &entry));
}

TEST_F(ThreadsTest, DpcBridgesFillTheQueueTheFramePumpDrains) {
  const uint32_t dpc = 0x00041000;
  // Filled with ones so that the zero read back below must have been written by the bridge.
  xbox_WriteGuest32(dpc + 20, 0xFFFFFFFF);
  CallBridge(KeInitializeDpc, {dpc, 0x00222222, 0x00333333});
  EXPECT_EQ(xbox_ReadGuest16(dpc), 19);
  EXPECT_EQ(xbox_ReadGuest32(dpc + 12), 0x00222222u);
  EXPECT_EQ(xbox_ReadGuest32(dpc + 16), 0x00333333u);
  EXPECT_EQ(xbox_ReadGuest32(dpc + 20), 0u);
  EXPECT_EQ(CallBridge(KeInsertQueueDpc, {dpc, 7, 8}), 1u);
  // The bridge answers 0 for a DPC already queued, and the first arguments, 7 and 8, are the ones
  // popped.
  EXPECT_EQ(CallBridge(KeInsertQueueDpc, {dpc, 9, 9}), 0u);
  uint32_t d = 0, a1 = 0, a2 = 0;
  ASSERT_TRUE(xbox_PopQueuedDpc(&d, &a1, &a2));
  EXPECT_EQ(d, dpc);
  EXPECT_EQ(a1, 7u);
  EXPECT_EQ(a2, 8u);
  EXPECT_FALSE(xbox_PopQueuedDpc(&d, &a1, &a2));
  // A full queue answers failure rather than claiming to have queued.
  for (uint32_t i = 0; i < DPC_QUEUE_CAPACITY; ++i) EXPECT_EQ(CallBridge(KeInsertQueueDpc, {dpc + 32 * i, 0, 0}), 1u);
  // A duplicate is answered 0 as well, so this needs an address that is not in the queue to test
  // the full case.
  EXPECT_EQ(CallBridge(KeInsertQueueDpc, {0x00050000, 0, 0}), 0u);
  while (xbox_PopQueuedDpc(&d, &a1, &a2)) {
  }
}

TEST_F(ThreadsTest, InterruptRecordsKeepTheFirstFour) {
  for (uint32_t i = 0; i < 5; ++i) {
    // The fifth call is answered 0 like the others, so the caller cannot tell that its record was
    // not kept.
    EXPECT_EQ(CallBridge(KeInitializeInterrupt, {0x1000 + i, 0x00363360 + i, 0x20 + i, 0, 0, 0, 0}), 0u);
  }
  uint32_t interrupt = 0, routine = 0, context = 0;
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(xbox_GetInterruptRecord(i, &interrupt, &routine, &context));
    EXPECT_EQ(interrupt, 0x1000u + i);
    EXPECT_EQ(routine, 0x00363360u + i);
    EXPECT_EQ(context, 0x20u + i);
  }
  // Index 4 would be the fifth interrupt. A negative index is refused too, since the index is
  // signed.
  EXPECT_FALSE(xbox_GetInterruptRecord(4, &interrupt, &routine, &context));
  EXPECT_FALSE(xbox_GetInterruptRecord(-1, &interrupt, &routine, &context));
  EXPECT_TRUE(xbox_GetInterruptRecord(0, &interrupt, &routine, &context));  // records are not removed
}

TEST_F(ThreadsTest, TimerAndIrql) {
  const uint32_t timer = 0x00042000;
  xbox_WriteGuest32(timer + 36, 0xFFFFFFFF);
  CallBridge(KeInitializeTimerEx, {timer, 1});
  // The type written is 8 plus the second argument: 9 for 1 here and 8 for 0 below.
  EXPECT_EQ(xbox_ReadGuest16(timer), 9);
  EXPECT_EQ(xbox_ReadGuest32(timer + 36), 0u);
  CallBridge(KeInitializeTimerEx, {timer, 0});
  EXPECT_EQ(xbox_ReadGuest16(timer), 8);

  g_ecx = 0;
  // Sets a known level first. Both Kf calls take the new level in ecx, not on the stack, hence the
  // empty argument lists.
  CallBridge(KfLowerIrql, {});
  // Each raise answers the level before it, so every expectation reads what the previous call
  // stored: 0, then 2, 5 and, after the lower to 4, 4.
  EXPECT_EQ(CallBridge(KeRaiseIrqlToDpcLevel, {}), 0u);
  g_ecx = 0xFF05;  // only CL counts
  EXPECT_EQ(CallBridge(KfRaiseIrql, {}), 2u);
  g_ecx = 1;
  EXPECT_EQ(CallBridge(KfRaiseIrql, {}), 5u);  // a lowering raise still sets it
  g_ecx = 4;
  EXPECT_EQ(CallBridge(KfLowerIrql, {}), 0u);  // a raising lower too
  g_ecx = 0;
  EXPECT_EQ(CallBridge(KfRaiseIrql, {}), 4u);
}

TEST_F(ThreadsTest, EventWaitBlocksUntilSet) {
  Fibers();
  xbox_WriteGuest8(kEvent, 1);  // synchronization event
  g_runtime.on_block = [](uint32_t object) {
    // Another fiber sets the event while this one is blocked.
    const uint32_t saved = g_esp;
    // Answers 0, the state before the set. This call uses the same guest stack as the wait it
    // interrupts, so g_esp is saved and put back around it.
    EXPECT_EQ(CallBridge(KeSetEvent, {object, 0, 0}), 0u);
    g_esp = saved;
  };
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kEvent, 0, 0, 0, 0}), 0u);
  // Block and wake use the event's guest address as their key, which is how the set finds its
  // waiter.
  EXPECT_EQ(g_runtime.blocks, (std::vector<uint32_t>{kEvent}));
  EXPECT_EQ(g_runtime.wakes, (std::vector<uint32_t>{kEvent}));
  EXPECT_EQ(xbox_ReadGuest32(kEvent + 4), 0u);  // a synchronization event resets
  // A notification event stays signalled.
  xbox_WriteGuest8(kEvent, 0);
  xbox_WriteGuest32(kEvent + 4, 1);
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kEvent, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kEvent + 4), 1u);
  // Still the one block from the first wait: an event already signalled is answered without
  // blocking.
  EXPECT_EQ(g_runtime.blocks.size(), 1u);
}

TEST_F(ThreadsTest, EventWaitWithTimeoutGivesUpAfterTheYieldLimit) {
  Fibers();
  xbox_WriteGuest32(kTimeout, 0);
  // A wait with a timeout pointer polls by yielding and does not block. The low word of the
  // timeout is zero, yet the wait runs to its yield limit before it answers 258, the timeout
  // status.
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout}), 258u);
  EXPECT_EQ(g_runtime.yields, 199999);
  EXPECT_TRUE(g_runtime.blocks.empty());
  // Signalled during the yields: answered 0 with the yields it took.
  g_runtime.yields = 0;
  // The hook sees the count with the current yield included, so the event is set during the tenth
  // yield and the wait must look again right after it.
  g_runtime.on_yield = [] {
    if (g_runtime.yields == 10) xbox_WriteGuest32(kEvent + 4, 1);
  };
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout}), 0u);
  EXPECT_EQ(g_runtime.yields, 10);
}

TEST_F(ThreadsTest, WaitsWithoutFibersOrOnBadObjectsAnswerAtOnce) {
  // The event is not signalled, but without fibers nobody could set it during the wait, so the
  // answer is success.
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kEvent, 0, 0, 0, 0}), 0u);
  Fibers();
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {0, 0, 0, 0, 0}), 0u);
  // A null object is answered 0, while an address that is not usable guest memory gets an error;
  // neither blocks.
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {0xFD000000, 0, 0, 0, 0}), NT_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(g_runtime.blocks.empty());
  // A wait for several objects gives one turn to the others and answers 0.
  EXPECT_EQ(CallBridge(KeWaitForMultipleObjects, {2, kOut, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(g_runtime.yields, 1);
}

TEST_F(ThreadsTest, VblankWaitGivesOthersATurnAndClearsTheEvent) {
  Fibers();
  g_runtime.primary = true;
  g_runtime.slot = 0;
  g_vblank_event = kVblank;
  // Signalled beforehand, yet the wait must still yield once; otherwise a game fiber that finds
  // the event set each time would never let the workers run.
  xbox_WriteGuest32(kVblank + 4, 1);
  EXPECT_EQ(CallBridge(KeWaitForSingleObject, {kVblank, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(g_runtime.yields, 1);
  EXPECT_EQ(xbox_ReadGuest32(kVblank + 4), 0u);
  EXPECT_EQ(g_runtime.movie_ticks, 1);
  EXPECT_EQ(g_runtime.vblank_warnings, 1);
  // Under the virtual clock the game fiber runs the workers until idle instead.
  g_virtual_clock_on = 1;
  CallBridge(KeWaitForSingleObject, {kVblank, 0, 0, 0, 0});
  // One run with a limit of 1024 laps takes the place of the yield; the yield count of 2 below
  // includes only the first wait and the worker's.
  EXPECT_EQ(g_runtime.run_laps, (std::vector<int32_t>{1024}));
  // A worker fiber only yields and runs no movie tick.
  g_runtime.primary = false;
  g_runtime.slot = 5;
  CallBridge(KeWaitForSingleObject, {kVblank, 0, 0, 0, 0});
  EXPECT_EQ(g_runtime.yields, 2);
  // One tick from each of the two game fiber waits, none from the worker's.
  EXPECT_EQ(g_runtime.movie_ticks, 2);
}

TEST_F(ThreadsTest, FirstThreadRunsInlineLaterOnesAsFibers) {
  const uint32_t esp = fake::kStackTop;
  // Runs the routine before the bridge returns, without a spawn, and writes the same handle value
  // to both output addresses.
  EXPECT_EQ(CallBridge(PsCreateSystemThreadEx, {kOut, 0, 0x4000, 0, kOut2, 0x000F70C0, 0x55, 0, 0,
                                                test_guest::kThreadBody}),
            0u);
  EXPECT_EQ(g_esp, esp);  // the stack is put back
  ASSERT_EQ(test_guest::g_calls.size(), 1u);
  EXPECT_EQ(test_guest::g_calls[0].arguments, (std::vector<uint32_t>{0x000F70C0, 0x55}));
  // Two arguments and the return address, three words of 4 bytes, lie below the caller's stack
  // pointer.
  EXPECT_EQ(test_guest::g_calls[0].esp, esp - 12);  // on the caller's stack
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0xBEEF0001u);
  EXPECT_EQ(xbox_ReadGuest32(kOut2), 0xBEEF0001u);
  EXPECT_TRUE(g_runtime.spawns.empty());

  CallBridge(PsCreateSystemThreadEx, {kOut, 0, 0, 0, 0, 0x00111111, 0x66, 1, 0, test_guest::kThreadBody});
  EXPECT_TRUE(g_runtime.spawns.empty());  // no fibers: not started
  Fibers();
  CallBridge(PsCreateSystemThreadEx, {kOut, 0, 0, 0, 0, 0x00111111, 0x66, 0x101, 0, test_guest::kThreadBody});
  ASSERT_EQ(g_runtime.spawns.size(), 1u);
  EXPECT_EQ(g_runtime.spawns[0].routine, test_guest::kThreadBody);
  EXPECT_EQ(g_runtime.spawns[0].ctx1, 0x00111111u);
  EXPECT_EQ(g_runtime.spawns[0].ctx2, 0x66u);
  EXPECT_EQ(g_runtime.spawns[0].handle, 0xBEEF0001u);
  // The argument was 0x101 and arrives as 1.
  EXPECT_EQ(g_runtime.spawns[0].suspended, 1u);
  EXPECT_EQ(test_guest::g_calls.size(), 1u);
  // A routine nobody knows starts nothing.
  CallBridge(PsCreateSystemThreadEx, {0, 0, 0, 0, 0, 0, 0, 0, 0, test_guest::kUnknownRoutine});
  EXPECT_EQ(g_runtime.spawns.size(), 1u);
}

TEST_F(ThreadsTest, TrackedThreadEndIsSeenThroughItsObject) {
  Fibers();
  // The same context Fibers() gives the running fiber, so the termination below ends the tracked
  // thread.
  g_tracked_thread_ctx = 0x000F70C0;
  const uint32_t type = 0x01078040;
  // A value that is neither null nor an object, so that the 0 for a running thread is seen to be
  // written.
  xbox_WriteGuest32(kOut, 0xFFFF);
  EXPECT_EQ(CallBridge(ObReferenceObjectByHandle, {0xBEEF0001, type, kOut}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0u);  // still running
  // The fake only counts the exit and returns, which lets the test go on and read the object of
  // the ended thread.
  EXPECT_EQ(CallBridge(PsTerminateSystemThread, {0x1234}), 0x1234u);
  EXPECT_EQ(g_runtime.exits, 1);
  EXPECT_EQ(CallBridge(ObReferenceObjectByHandle, {0xBEEF0001, type, kOut}), 0u);
  const uint32_t object = xbox_ReadGuest32(kOut);
  // The object exists only after the end: type byte 6, signal state 1 at +4 and the exit status at
  // +0x120, where the guest reads them.
  ASSERT_NE(object, 0u);
  EXPECT_EQ(xbox_ReadGuest8(object), 6);
  EXPECT_EQ(xbox_ReadGuest32(object + 4), 1u);
  EXPECT_EQ(xbox_ReadGuest32(object + 0x120), 0x1234u);
  EXPECT_EQ(CallBridge(ObReferenceObjectByHandle, {0xBEEF0001, type, kOut2}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut2), object);  // made once
  // An unknown handle also answers status 0; only the null object shows that there is no thread.
  EXPECT_EQ(CallBridge(ObReferenceObjectByHandle, {0x12340001, type, kOut2}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut2), 0u);
}

TEST_F(ThreadsTest, ThreadWaitSpinsTheVblankUntilTheTrackedThreadEnds) {
  Fibers();
  g_runtime.primary = true;
  g_tracked_thread_ctx = 0x000F70C0;
  g_vblank_event = kVblank;
  int alive = 3;
  // Both hooks hold a reference to the local count, so they must not run after this test returns.
  // Each yield takes one off: 3, 2, 1, 0 gives the three yields expected.
  g_runtime.ctx_active = [&alive](uint32_t ctx) { return ctx == 0x000F70C0 && alive > 0; };
  g_runtime.on_yield = [&alive] { --alive; };
  EXPECT_EQ(CallBridge(NtWaitForSingleObject, {0xBEEF0001, 0, 0}), 0u);
  EXPECT_EQ(g_runtime.yields, 3);
  EXPECT_EQ(xbox_ReadGuest32(kVblank + 4), 1u);
  // A zero timeout answers 258 after one turn.
  alive = 5;
  g_runtime.yields = 0;
  xbox_WriteGuest32(kTimeout, 0);
  xbox_WriteGuest32(kTimeout + 4, 0);
  // One yield leaves the count at 4, so the thread is still alive when the zero timeout ends the
  // wait.
  EXPECT_EQ(CallBridge(NtWaitForSingleObjectEx, {0xBEEF0001, 0, 0, kTimeout}), 258u);
  EXPECT_EQ(g_runtime.yields, 1);
  // Other handles are not waited for.
  EXPECT_EQ(CallBridge(NtWaitForSingleObject, {0x00000044, 0, 0}), 0u);
  EXPECT_EQ(g_runtime.yields, 1);
}

TEST_F(ThreadsTest, AlertableDelayRunsCompletionsAndAnswersUserApc) {
  Fibers();
  // The middle entry has no routine in the table; it must be dropped without stopping the one
  // after it.
  g_runtime.completions = {{test_guest::kRecordArgs, 0x00043000, 512},
                           {test_guest::kUnknownRoutine, 0x00043010, 1},
                           {test_guest::kRecordArgs, 0x00043020, 64}};
  EXPECT_EQ(CallBridge(KeDelayExecutionThread, {1, 1, kTimeout}), 0xC0u);
  EXPECT_EQ(g_esp, fake::kStackTop);
  ASSERT_EQ(test_guest::g_calls.size(), 2u);
  // The routine gets status 0, the byte count and then the address, a different order from the
  // queue entry.
  EXPECT_EQ(test_guest::g_calls[0].arguments, (std::vector<uint32_t>{0, 512, 0x00043000}));
  EXPECT_EQ(test_guest::g_calls[1].arguments, (std::vector<uint32_t>{0, 64, 0x00043020}));
  // Having run completions, the delay returns 0xC0 without giving up its turn; with none waiting,
  // the next call yields once and answers 0.
  EXPECT_EQ(g_runtime.yields, 0);
  EXPECT_EQ(CallBridge(KeDelayExecutionThread, {1, 1, kTimeout}), 0u);
  EXPECT_EQ(g_runtime.yields, 1);
  // Not alertable: completions wait.
  g_runtime.completions = {{test_guest::kRecordArgs, 0x00043000, 1}};
  EXPECT_EQ(CallBridge(KeDelayExecutionThread, {1, 0, kTimeout}), 0u);
  EXPECT_EQ(test_guest::g_calls.size(), 2u);
  EXPECT_EQ(g_runtime.completions.size(), 1u);
}

// The delay takes every waiting completion first, then runs them: what those routines
// queue waits for the next alertable delay, however many were waiting.
TEST_F(ThreadsTest, AlertableDelayRunsOnlyWhatWaitedWhenItBegan) {
  Fibers();
  for (uint32_t k = 0; k < 40; ++k) g_runtime.completions.push_back({test_guest::kRecordArgs, 0x00043000 + 16 * k, k});
  // Queues one more entry from inside each routine, which would keep the delay running forever if
  // it emptied the live list.
  test_guest::g_after_record_args = [] { g_runtime.completions.push_back({test_guest::kRecordArgs, 0x00044000, 999}); };
  EXPECT_EQ(CallBridge(KeDelayExecutionThread, {1, 1, kTimeout}), 0xC0u);
  // Must be cleared before the second delay, or its 40 routines would queue 40 more and the list
  // would not end empty.
  test_guest::g_after_record_args = nullptr;
  ASSERT_EQ(test_guest::g_calls.size(), 40u);
  // The byte count k doubles as a sequence number, so this checks that they ran in queue order.
  for (uint32_t k = 0; k < 40; ++k) EXPECT_EQ(test_guest::g_calls[k].arguments[1], k) << k;
  EXPECT_EQ(g_runtime.completions.size(), 40u);  // one queued by each routine, all waiting
  EXPECT_EQ(CallBridge(KeDelayExecutionThread, {1, 1, kTimeout}), 0xC0u);
  ASSERT_EQ(test_guest::g_calls.size(), 80u);
  EXPECT_EQ(test_guest::g_calls[40].arguments, (std::vector<uint32_t>{0, 999, 0x00044000}));
  EXPECT_TRUE(g_runtime.completions.empty());
}

TEST_F(ThreadsTest, SynchronizeExecutionAnswersTheRoutinesLowByte) {
  EXPECT_EQ(CallBridge(KeSynchronizeExecution, {0x1000, test_guest::kAnswer, 0x22}), 0x56u);  // 0x1256
  EXPECT_EQ(g_esp, fake::kStackTop);
  // A routine missing from the table is not called, and the answer is 0.
  EXPECT_EQ(CallBridge(KeSynchronizeExecution, {0x1000, test_guest::kUnknownRoutine, 0x22}), 0u);
}

TEST_F(ThreadsTest, EventHandlesAreRecordedAndOnlyThoseClose) {
  EXPECT_EQ(CallBridge(NtCreateEvent, {kOut, 0, 1, 0x101}), 0u);
  const uint32_t handle = xbox_ReadGuest32(kOut);
  EXPECT_NE(handle, 0u);
  EXPECT_FALSE(xbox_CloseKernelEvent(handle + 4));
  EXPECT_FALSE(xbox_CloseKernelEvent(0));
  EXPECT_TRUE(xbox_CloseKernelEvent(handle));
  EXPECT_FALSE(xbox_CloseKernelEvent(handle));  // forgotten once closed
  // Four close calls were made, but only the recorded handle reached the host.
  EXPECT_EQ(fake::g_host.events_closed.size(), 1u);
  fake::g_host.event_fails = true;
  // Preset so that the zero handle left by the failed creation is seen to be written.
  xbox_WriteGuest32(kOut, 0xFFFF);
  EXPECT_EQ(CallBridge(NtCreateEvent, {kOut, 0, 0, 0}), 0xC000009Au);
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0u);
}

TEST_F(ThreadsTest, SuspendAndResume) {
  xbox_WriteGuest32(kOut, 7);
  EXPECT_EQ(CallBridge(NtSuspendThread, {0xBEEF0001, kOut}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0u);
  EXPECT_TRUE(g_runtime.blocks.empty());  // no fibers
  Fibers();
  CallBridge(NtSuspendThread, {0, 0});
  // A zero handle becomes the key 0xFFFFFFFF here and in the resume below, so the two can meet.
  EXPECT_EQ(g_runtime.blocks, (std::vector<uint32_t>{0xFFFFFFFF}));
  g_runtime.primary = true;
  CallBridge(NtSuspendThread, {0xBEEF0001, 0});
  EXPECT_EQ(g_runtime.blocks.size(), 1u);  // the game fiber is never suspended
  CallBridge(NtResumeThread, {0xBEEF0001, 0});
  EXPECT_EQ(g_runtime.wakes, (std::vector<uint32_t>{0xBEEF0001}));
  // The game fiber switches straight to the woken fiber, while the coroutine below yields instead.
  EXPECT_EQ(g_runtime.switches_to_waiter, (std::vector<uint32_t>{0xBEEF0001}));
  g_runtime.primary = false;
  g_runtime.coroutine = true;
  CallBridge(NtResumeThread, {0, 0});
  EXPECT_EQ(g_runtime.wakes.back(), 0xFFFFFFFFu);
  EXPECT_EQ(g_runtime.yields, 1);
}

TEST_F(ThreadsTest, SmallAnswers) {
  xbox_WriteGuest32(kEvent + 4, 5);
  // The answer is the old state, 5, while the stored state becomes 1 and not a count.
  EXPECT_EQ(CallBridge(KeSetEvent, {kEvent, 0, 0}), 5u);
  EXPECT_EQ(xbox_ReadGuest32(kEvent + 4), 1u);
  EXPECT_TRUE(g_runtime.wakes.empty());  // no fibers to wake
  EXPECT_EQ(CallBridge(KeSetEvent, {0, 0, 0}), 0u);
  xbox_WriteGuest32(kOut, 9);
  EXPECT_EQ(CallBridge(NtSetEvent, {0x44, kOut}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0u);
  EXPECT_EQ(CallBridge(NtDuplicateObject, {0x1234, kOut, 0}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0x1234u);
  EXPECT_EQ(CallBridge(NtYieldExecution, {}), 0u);
  // Without fibers the yield goes to the host's scheduler, so the runtime's yield count stays 0.
  EXPECT_EQ(fake::g_host.time_slices, 1);
  EXPECT_EQ(g_runtime.yields, 0);
  g_eax = 0x99;
  CallBridge(KeStallExecutionProcessor, {10});
  // The stall has no result, so the guest's eax must keep its value.
  EXPECT_EQ(g_eax, 0x99u);
}

}  // namespace
