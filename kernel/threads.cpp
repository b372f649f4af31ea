// Threads, waits, events, DPCs, interrupts, timers and IRQL. Guest threads are fibers
// of the main thread; waits become yields or fiber blocks; interrupt routines and DPCs
// are only recorded here and run by the frame pump.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/bridges.h"
#include "kernel/dpc_queue.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_log.h"
#include "movie/movie.h"
#include "runtime/runtime.h"

namespace {

// Upper half of a thread handle; IsThreadHandle compares only these 16 bits.
constexpr uint32_t kThreadHandleTag = 0xBEEF;
constexpr uint32_t kThreadObjectTypeAddress = GUEST_KERNEL_DATA_PAGE + 0x040;  // PsThreadObjectType
// Wait key standing in for handle 0, so that a suspend and a resume with a null handle still meet
// on the same key.
constexpr uint32_t kNullHandleWait = 0xFFFFFFFFu;

// An optional one-word out pointer: 0 means none; one outside mapped guest memory
// refuses the call with its status set, before anything is written.
bool OutWordUsable(uint32_t out) {
  if (GuestOptionalWriteSpan(out, 4)) return true;
  g_eax = NT_STATUS_INVALID_PARAMETER;
  return false;
}

// Console object layouts.
constexpr uint32_t kHeaderSignalState = 4;
constexpr uint8_t kSynchronizationEvent = 1;
constexpr uint32_t kDpcObjectBytes = 32;
constexpr uint16_t kDpcObjectType = 19;
constexpr uint32_t kDpcRoutine = 12;
constexpr uint32_t kDpcContext = 16;
constexpr uint32_t kTimerObjectBytes = 40;
constexpr uint16_t kNotificationTimer = 8;
constexpr uint32_t kThreadObjectBytes = 512;
constexpr uint8_t kThreadObjectKind = 6;
constexpr uint32_t kThreadExitStatus = 0x120;

// A wait with a timeout is measured in yields, not in time: it gives up after this many.
constexpr int32_t kWaitYieldLimit = 199999;
constexpr int32_t kLapCap = 1024;
constexpr int kVblankWaiterCapacity = 16;
constexpr int kEventCapacity = 256;
constexpr uint8_t kDpcLevel = 2;

// What is remembered of the thread behind g_tracked_thread_ctx, so that its exit status can be
// read after its fiber has gone.
struct TrackedThread {
  uint32_t exit_status;
  bool ended;
  // Guest address of the thread object, 0 until ObReferenceObjectByHandle first needs it, and
  // reused from then on.
  uint32_t fake_object;
};

struct KernelThreadState {
  // Counts every accepted create call. The first is treated differently from the rest.
  uint32_t creations;
  TrackedThread tracked;
  uint32_t vblank_waiters[kVblankWaiterCapacity];
  int32_t vblank_waiter_count;
  uint64_t events[kEventCapacity];  // host handles handed to the guest; 0 is a free place
};
KernelThreadState g_threads;

// Belongs to the host thread, not to a fiber, so all guest fibers on that thread share one level.
thread_local uint8_t t_irql = 0;

bool IsThreadHandle(uint32_t handle) { return (handle >> 16) == kThreadHandleTag; }

// An override takes precedence over the translated guest function. The result may be null, which
// callers must test.
TranslatedFunction LookupRoutine(uint32_t routine) {
  TranslatedFunction function = xbox_LookupOverride(routine);
  return function ? function : xbox_LookupGuestFunction(routine);
}

// The state is set before the wake, so a fiber that resumes already finds the event signalled.
void SignalVblankEvent() {
  if (g_vblank_event == 0) return;
  xbox_WriteGuest32(g_vblank_event + kHeaderSignalState, 1);
  xbox_FiberWake(g_vblank_event);
}

// True for the fibers that carry the game itself, as opposed to the workers.
bool OnGameFiber() { return xbox_OnPrimaryFiber() || xbox_OnCoroutine(); }

// Under the virtual clock the game fiber lets the worker fibers run until idle.
void GiveOthersATurn() {
  if (g_virtual_clock_on && OnGameFiber()) {
    xbox_FiberRunLaps(kLapCap);
  } else {
    xbox_FiberYield();
  }
}

void RememberVblankWaiter() {
  const uint32_t ctx1 = xbox_CurrentFiberCtx();
  for (int32_t i = 0; i < g_threads.vblank_waiter_count; ++i) {
    // Each context is kept and logged once, however many times it waits.
    if (g_threads.vblank_waiters[i] == ctx1) return;
  }
  // When the table is full a new waiter goes unrecorded; its wait still works, since VblankWait
  // does not use the table.
  if (g_threads.vblank_waiter_count >= kVblankWaiterCapacity) return;
  g_threads.vblank_waiters[g_threads.vblank_waiter_count++] = ctx1;
  fprintf(stderr, "[VBLANK] waiter fiber %d ctx1=0x%08X primary=%d coroutine=%d\n", xbox_CurrentFiberSlot(), ctx1,
          xbox_OnPrimaryFiber() ? 1 : 0, xbox_OnCoroutine() ? 1 : 0);
  fflush(stderr);
}

// Gives up one turn and reports success without testing the signal state. The clear must follow
// the turn, or a signal set by another fiber meanwhile would remain. The movie tick runs only on
// the game fibers, so waiting workers do not advance it.
uint32_t VblankWait() {
  RememberVblankWaiter();
  xbox_WarnVblankWaiter();
  GiveOthersATurn();
  xbox_WriteGuest32(g_vblank_event + kHeaderSignalState, 0);
  if (OnGameFiber()) MovieVblankTick();
  return 0;
}

int32_t SignalState(uint32_t object) {
  return static_cast<int32_t>(xbox_ReadGuest32(object + kHeaderSignalState));
}

// The timeout is only tested for presence: 0 blocks until woken, anything else polls by yielding
// and its value is not read. The caller must have checked eight bytes at the object.
uint32_t EventWait(uint32_t object, uint32_t timeout) {
  int32_t yields = 0;
  // Tested again after every wake, because another fiber may have used up the signal first. The
  // comparison is signed, so negative states count as unsignalled.
  while (SignalState(object) <= 0) {
    if (timeout == 0) {
      xbox_FiberBlock(object);
    } else {
      if (yields >= kWaitYieldLimit) return NT_STATUS_TIMEOUT;
      xbox_FiberYield();
      ++yields;
    }
  }
  // A synchronization event lets one waiter through and resets; any other kind stays signalled.
  if (xbox_ReadGuest8(object) == kSynchronizationEvent) xbox_WriteGuest32(object + kHeaderSignalState, 0);
  return 0;
}

uint32_t WaitForThread(uint32_t handle, uint32_t timeout) {
  // Only the tracked thread can be waited for. Other handles, and a thread whose fiber is no
  // longer active, count as finished.
  if (!IsThreadHandle(handle) || !xbox_FiberCtxActive(g_tracked_thread_ctx)) return 0;
  // The timeout is a guest pointer to 64 bits, and only a value of exactly 0 makes this a poll.
  const bool zero_timeout = timeout != 0 && GuestSpan(timeout, 8) && xbox_ReadGuest32(timeout) == 0 &&
                            xbox_ReadGuest32(timeout + 4) == 0;
  if (xbox_FibersActive()) {
    // The vblank event is signalled before each yield, since the thread being waited for may
    // itself be blocked on it and would otherwise never finish.
    SignalVblankEvent();
    xbox_FiberYield();
  }
  // Tested after the first yield, so a caller polling in a loop still lets the thread move on.
  if (zero_timeout) return NT_STATUS_TIMEOUT;
  while (xbox_FiberCtxActive(g_tracked_thread_ctx) && xbox_FibersActive()) {
    SignalVblankEvent();
    xbox_FiberYield();
  }
  return 0;
}

// Host code calling a guest routine: arguments right to left, a return address of 0,
// and the guest stack put back whatever the routine popped.
void CallGuest(TranslatedFunction function, const uint32_t* arguments, int count) {
  // g_eax is not restored: it holds the routine's answer, which KeSynchronizeExecution uses.
  const uint32_t saved_esp = g_esp;
  for (int i = count - 1; i >= 0; --i) xbox_GuestPush(arguments[i]);
  xbox_GuestPush(0);
  function();
  g_esp = saved_esp;
}

// Takes every waiting read completion, then runs them oldest first: those their
// routines queue wait for the next alertable delay. Answers how many were taken.
int32_t RunReadCompletions() {
  ReadCompletionRecord* taken = nullptr;
  // The list is detached before any routine runs, so routines can queue more without touching this
  // array. It belongs to this function, which frees it.
  const int32_t n = xbox_TakeAllReadCompletions(&taken);
  for (int32_t i = 0; i < n; ++i) {
    const TranslatedFunction routine = LookupRoutine(taken[i].routine);
    // A completion without a translated routine is skipped but stays in the count.
    if (!routine) continue;
    const uint32_t arguments[3] = {0, taken[i].bytes_read, taken[i].io_status_block};
    CallGuest(routine, arguments, 3);
  }
  std::free(taken);
  return n;
}

// Takes the first free place. On false the handle is not stored and the caller must close it.
bool RecordEvent(uint64_t handle) {
  for (uint64_t& place : g_threads.events) {
    if (place == 0) {
      place = handle;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Threads ------------------------------------------------------------------------------

void PsCreateSystemThreadEx(void) {
  const uint32_t handle_out = BridgeArg(0);
  const uint32_t thread_id_out = BridgeArg(4);
  const uint32_t start_routine = BridgeArg(5);
  const uint32_t start_context = BridgeArg(6);
  const uint32_t suspended = BridgeArg(7) & 0xFF;
  const uint32_t system_routine = BridgeArg(9);
  if (!OutWordUsable(handle_out) || !OutWordUsable(thread_id_out)) return;
  // The count goes up even if no routine is found below, so only the very first accepted call can
  // be the inline one.
  const bool first = g_threads.creations++ == 0;
  // Written before the routine starts, because the first thread runs inside this call and may look
  // at its handle. All threads get the same pseudo handle.
  if (handle_out) xbox_WriteGuest32(handle_out, THREAD_PSEUDO_HANDLE);
  if (thread_id_out) xbox_WriteGuest32(thread_id_out, THREAD_PSEUDO_HANDLE);
  fprintf(stderr, "[THREAD] create #%u routine=0x%08X ctx1=0x%08X ctx2=0x%08X%s\n", g_threads.creations,
          system_routine, start_routine, start_context, suspended ? " (suspended)" : "");
  g_eax = 0;
  if (system_routine == 0) return;
  const TranslatedFunction routine = LookupRoutine(system_routine);
  if (!routine) {
    fprintf(stderr, "[THREAD] no translated body for routine 0x%08X\n", system_routine);
    return;
  }
  if (first) {
    // The game's first thread runs inline on the caller's stack until it returns.
    const uint32_t arguments[2] = {start_routine, start_context};
    // Runs to its end before the create call returns, and the suspended flag has no effect on it.
    CallGuest(routine, arguments, 2);
  } else if (xbox_FibersActive()) {
    xbox_FiberSpawn(system_routine, start_routine, start_context, THREAD_PSEUDO_HANDLE, suspended);
  }
  // Set again because the inline routine leaves its own result in g_eax.
  g_eax = 0;
}

void PsTerminateSystemThread(void) {
  const uint32_t status = BridgeArg(0);
  g_eax = status;
  // Has to come before xbox_FiberExit, while this fiber is still the current one. Threads other
  // than the tracked one leave no status behind.
  if (g_tracked_thread_ctx != 0 && g_tracked_thread_ctx == xbox_CurrentFiberCtx()) {
    g_threads.tracked.exit_status = status;
    g_threads.tracked.ended = true;
  }
  xbox_FiberExit();
}

void NtSuspendThread(void) {
  const uint32_t handle = BridgeArg(0);
  const uint32_t previous_out = BridgeArg(1);
  if (!OutWordUsable(previous_out)) return;
  if (previous_out) xbox_WriteGuest32(previous_out, 0);
  // The caller's own fiber is what blocks, with the handle as wait key. The primary fiber and
  // coroutines are exempt, as they drive the others.
  if (xbox_FibersActive() && !xbox_OnPrimaryFiber() && !xbox_OnCoroutine()) {
    xbox_FiberBlock(handle ? handle : kNullHandleWait);
  }
  g_eax = 0;
}

void NtResumeThread(void) {
  const uint32_t handle = BridgeArg(0);
  const uint32_t previous_out = BridgeArg(1);
  if (!OutWordUsable(previous_out)) return;
  if (previous_out) xbox_WriteGuest32(previous_out, 0);
  if (xbox_FibersActive()) {
    // Must build the key exactly as NtSuspendThread does, or the suspended fiber never wakes.
    xbox_FiberWake(handle ? handle : kNullHandleWait);
    // Waking only makes a fiber ready, so the caller also gives way to let it run: a coroutine
    // yields, while the primary fiber switches directly.
    if (xbox_OnCoroutine()) {
      xbox_FiberYield();
    } else if (xbox_OnPrimaryFiber()) {
      xbox_FiberSwitchToWaiter(handle);
    }
  }
  g_eax = 0;
}

void ObReferenceObjectByHandle(void) {
  const uint32_t handle = BridgeArg(0);
  const uint32_t object_type = BridgeArg(1);
  const uint32_t object_out = BridgeArg(2);
  if (!OutWordUsable(object_out)) return;
  if (object_out) {
    // Cleared first, so a caller that gets no object reads 0 even though the status is success.
    xbox_WriteGuest32(object_out, 0);
    // An object is made only for a thread that has ended, so it can be filled in as signalled with
    // its final exit status.
    if (IsThreadHandle(handle) && object_type == kThreadObjectTypeAddress && g_tracked_thread_ctx != 0 &&
        g_threads.tracked.ended) {
      if (g_threads.tracked.fake_object == 0) g_threads.tracked.fake_object = xbox_HeapAlloc(kThreadObjectBytes, 16);
      const uint32_t object = g_threads.tracked.fake_object;
      if (object) {
        xbox_WriteGuest8(object, kThreadObjectKind);
        xbox_WriteGuest32(object + kHeaderSignalState, 1);
        xbox_WriteGuest32(object + kThreadExitStatus, g_threads.tracked.exit_status);
        xbox_WriteGuest32(object_out, object);
      }
    }
  }
  g_eax = 0;
  if (xbox_OnCoroutine()) xbox_FiberYield();
}

// ---- Waits ----------------------------------------------------------------------------------

void NtWaitForSingleObject(void) { g_eax = WaitForThread(BridgeArg(0), BridgeArg(2)); }

void NtWaitForSingleObjectEx(void) { g_eax = WaitForThread(BridgeArg(0), BridgeArg(3)); }

void KeWaitForSingleObject(void) {
  const uint32_t object = BridgeArg(0);
  const uint32_t timeout = BridgeArg(4);
  // Without fibers nothing else could run to signal the object, so the wait succeeds at once
  // instead of hanging.
  if (!xbox_FibersActive() || object == 0) {
    g_eax = 0;
    return;
  }
  // Handled before the general case, because a vblank wait takes one turn and does not depend on
  // the signal state.
  if (object == g_vblank_event) {
    g_eax = VblankWait();
    return;
  }
  if (!GuestWriteSpan(object, 8)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  g_eax = EventWait(object, timeout);
}

void KeWaitForMultipleObjects(void) {
  // Takes one turn and reports success; the list of objects is not examined.
  if (xbox_FibersActive()) xbox_FiberYield();
  g_eax = 0;
}

void KeDelayExecutionThread(void) {
  const uint32_t alertable = BridgeArg(1);
  // A delay that ran completions ends early with the status for it. The requested interval is not
  // read in either case.
  if (alertable && RunReadCompletions() > 0) {
    g_eax = NT_STATUS_USER_APC;
    return;
  }
  if (xbox_FibersActive()) GiveOthersATurn();
  g_eax = 0;
}

void KeStallExecutionProcessor(void) {
  if (xbox_FibersActive()) xbox_FiberYield();
}

void NtYieldExecution(void) {
  KernelHostYieldTimeSlice();
  g_eax = 0;
}

// ---- Events -----------------------------------------------------------------------------------

void KeSetEvent(void) {
  const uint32_t event = BridgeArg(0);
  if (event == 0) {
    g_eax = 0;
    return;
  }
  if (!GuestWriteSpan(event, 8)) return;
  const uint32_t previous = xbox_ReadGuest32(event + kHeaderSignalState);
  // Signalled before the wake, since EventWait tests the state again and would block once more on
  // a stale 0.
  xbox_WriteGuest32(event + kHeaderSignalState, 1);
  if (xbox_FibersActive()) xbox_FiberWake(event);
  g_eax = previous;
}

void NtCreateEvent(void) {
  const uint32_t handle_out = BridgeArg(0);
  const uint32_t event_type = BridgeArg(2);
  const uint32_t initial = BridgeArg(3) & 0xFF;
  if (!OutWordUsable(handle_out)) return;
  uint32_t error = 0;
  // Type 0 is a notification event, which maps to a manual-reset host event.
  const bool manual = event_type == 0;
  uint64_t handle = KernelHostCreateEvent(manual, initial != 0, &error);
  // A handle that finds no free place is closed at once, because xbox_CloseKernelEvent could not
  // find it later. The error is 0 then, as the host call itself succeeded.
  if (handle && !RecordEvent(handle)) {
    KernelHostCloseEvent(handle);
    handle = 0;
    error = 0;
  }
  xbox_KernelLog(KERNEL_LOG_DEBUG, "SYNC", "NtCreateEvent: handle=%p, type=%s, initial=%d",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), manual ? "notification" : "synchronization",
                 static_cast<int>(initial));
  // The guest sees the low 32 bits; the full host handle stays in the table. After a failure this
  // writes 0.
  if (handle_out) xbox_WriteGuest32(handle_out, static_cast<uint32_t>(handle));
  if (!handle) {
    xbox_KernelLog(KERNEL_LOG_ERROR, "SYNC", "NtCreateEvent: CreateEventW failed (error %u)", error);
    g_eax = NT_STATUS_INSUFFICIENT_RESOURCES;
    return;
  }
  g_eax = 0;
}

// False means the value is not one of the recorded events. Matching uses the low 32 bits, the part
// the guest was given, but the close needs the full handle from the table.
bool xbox_CloseKernelEvent(uint32_t guest_handle) {
  if (guest_handle == 0) return false;
  for (uint64_t& place : g_threads.events) {
    if (place != 0 && static_cast<uint32_t>(place) == guest_handle) {
      KernelHostCloseEvent(place);
      // Frees the place for the next NtCreateEvent and keeps the same record from being closed
      // twice.
      place = 0;
      return true;
    }
  }
  return false;
}

void NtSetEvent(void) {
  const uint32_t previous_out = BridgeArg(1);
  if (!OutWordUsable(previous_out)) return;
  if (previous_out) xbox_WriteGuest32(previous_out, 0);
  g_eax = 0;
}

void NtDuplicateObject(void) {
  const uint32_t source = BridgeArg(0);
  const uint32_t target_out = BridgeArg(1);
  if (!OutWordUsable(target_out)) return;
  // The copy is the same value and not a second handle, so closing an event through one also ends
  // the other.
  if (target_out) xbox_WriteGuest32(target_out, source);
  g_eax = 0;
}

// ---- DPCs, interrupts, timers ------------------------------------------------------------------

void KeInitializeDpc(void) {
  const uint32_t dpc = BridgeArg(0);
  if (!GuestWriteSpan(dpc, kDpcObjectBytes)) return;
  // Clearing comes first, as it would wipe the type, routine and context written below.
  memset(GuestSpanHost(dpc), 0, kDpcObjectBytes);
  xbox_WriteGuest16(dpc, kDpcObjectType);
  xbox_WriteGuest32(dpc + kDpcRoutine, BridgeArg(1));
  xbox_WriteGuest32(dpc + kDpcContext, BridgeArg(2));
  g_eax = 0;
}

void KeInsertQueueDpc(void) {
  const DpcInsertResult result = DpcQueueInsert(&g_dpc_queue, BridgeArg(0), BridgeArg(1), BridgeArg(2));
  if (result == DPC_QUEUE_FULL) {
    xbox_KernelLog(KERNEL_LOG_WARN, "SYNC", "KeInsertQueueDpc: queue full, DPC 0x%08X not queued", BridgeArg(0));
  }
  // Only a new insertion answers 1; a full queue, like any other result, answers 0.
  g_eax = result == DPC_INSERTED ? 1 : 0;
}

void KeInitializeInterrupt(void) {
  InterruptRecordAdd(&g_interrupt_records, BridgeArg(0), BridgeArg(1), BridgeArg(2));
  g_eax = 0;
}

void KeSynchronizeExecution(void) {
  // The routine runs directly on the caller's fiber with no lock taken; the interrupt object in
  // the first argument is not read.
  const TranslatedFunction routine = LookupRoutine(BridgeArg(1));
  if (!routine) {
    g_eax = 0;
    return;
  }
  const uint32_t context = BridgeArg(2);
  CallGuest(routine, &context, 1);
  // The routine's result is one byte wide, so leftovers in the upper bits are cut off.
  g_eax &= 0xFF;
}

void KeInitializeTimerEx(void) {
  const uint32_t timer = BridgeArg(0);
  if (!GuestWriteSpan(timer, kTimerObjectBytes)) return;
  memset(GuestSpanHost(timer), 0, kTimerObjectBytes);
  // The lowest bit of the type picks the kind: 0 gives 8, a notification timer, and 1 gives 9.
  xbox_WriteGuest16(timer, static_cast<uint16_t>(kNotificationTimer + (BridgeArg(1) & 1)));
  g_eax = 0;
}

// ---- IRQL ----------------------------------------------------------------------------------------

void KeRaiseIrqlToDpcLevel(void) {
  // The old level has to be read out before it is overwritten; the caller needs it to restore the
  // level later.
  g_eax = t_irql;
  t_irql = kDpcLevel;
}

void KfRaiseIrql(void) {
  // The new level arrives in ecx, not on the stack, and only its low byte counts.
  const uint8_t new_irql = static_cast<uint8_t>(g_ecx);
  const uint8_t old = t_irql;
  if (new_irql < old) {
    xbox_KernelLog(KERNEL_LOG_WARN, "HAL", "KfRaiseIrql: attempt to lower IRQL from %d to %d (use KfLowerIrql)", old,
                   new_irql);
  }
  // The level is set even after the warning: at level 2, a raise to 0 logs, leaves 0 and answers
  // 2.
  t_irql = new_irql;
  g_eax = old;
}

void KfLowerIrql(void) {
  const uint8_t new_irql = static_cast<uint8_t>(g_ecx);
  const uint8_t old = t_irql;
  if (new_irql > old) {
    xbox_KernelLog(KERNEL_LOG_WARN, "HAL", "KfLowerIrql: attempt to raise IRQL from %d to %d (use KfRaiseIrql)", old,
                   new_irql);
  }
  // As with raising, a change in the wrong direction is logged and still carried out.
  t_irql = new_irql;
  g_eax = 0;
}
