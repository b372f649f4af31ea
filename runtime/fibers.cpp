// Guest threads as fibers of the main thread: the slot pool, the cooperative
// round-robin scheduler, the register-context switch and the lock-word tracker.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/fiber_pool.h"
#include "runtime/guest_access.h"
#include "runtime/host_fiber.h"

// Runs guest threads cooperatively: a fiber that switches away stays suspended inside that call
// until another one switches back. The guest registers are globals, so a switch saves them into
// the outgoing slot, picks a target, loads the target's copy and only then changes the host stack.
// xbox_FiberInitPrimary has to come first, since it makes the main thread slot 0 and the
// scheduling calls return early until it has set g_fibers_active. Waiting is mere slot state:
// blocking marks a slot WAITING, and a wake marks it READY without a switch of its own.
FiberSlot g_fiber_slots[FIBER_SLOT_CAPACITY];
int32_t g_fiber_count = 0;
int32_t g_current_fiber = 0;
bool g_fibers_active = false;
int32_t g_return_to_slot = -1;

namespace {

constexpr uint32_t kGuestStackBytes = 0x40000;      // 256 KiB per guest thread
constexpr uint32_t kGuestStackTopMargin = 0x10;     // the top sits 16 bytes below the block's end
constexpr uint32_t kGuestStackAlignment = 16;
constexpr uint32_t kYieldSpinRelease = 200000;      // fruitless yields before waiters are released
constexpr int32_t kReleaseLineLimit = 8;
constexpr uint32_t kVblankServerCtxA = 0x002FC5B0;  // the game's known vblank servers
constexpr uint32_t kVblankServerCtxB = 0x002FC630;

constexpr int32_t kTrackedWords = 2;
constexpr uint32_t kTrackedWordAddress[kTrackedWords] = {0x00F2BC38, 0x00F2AF50};
// The slot taken to have set each word, or -1. Slot 3 becomes the owner if the word was 0 when it
// was switched in and is nonzero when it leaves, and it stays the owner until the word is next
// seen as 0.
int32_t g_tracked_owner[kTrackedWords] = {-1, -1};
uint32_t g_tracked_was_set[kTrackedWords] = {0, 0};

uint32_t g_yield_spins = 0;
int32_t g_release_lines = 0;
bool g_vblank_warned[FIBER_SLOT_CAPACITY] = {};

const char* const kStateNames[] = {"FREE", "READY", "RUNNING", "WAITING", "DONE", "DORMANT"};

uint32_t TrackedWord(int32_t i) {
  if (g_guest_base == 0) return 0;  // no guest address space yet
  return GuestLoad32(kTrackedWordAddress[i]);
}

// The pending return-to slot first, else the round robin from the current slot.
int32_t ChooseTarget() {
  const int32_t back = g_return_to_slot;
  if (back >= 0 && back != g_current_fiber) {
    g_return_to_slot = -1;
    g_fiber_slots[back].state = FIBER_READY;
    return back;
  }
  return xbox_NextReadySlot(g_current_fiber);
}

// Makes waiters READY without a switch and returns how many. xbox_FiberBlock returns no value, so
// a waiter released here cannot tell this from a real wake.
int32_t ReleaseWaiters(bool vblank_only) {
  int32_t released = 0;
  for (int32_t i = 0; i < g_fiber_count; ++i) {
    FiberSlot& s = g_fiber_slots[i];
    if (s.state != FIBER_WAITING) continue;
    if (vblank_only && s.wait_object != VBLANK_WAIT_OBJECT) continue;
    s.state = FIBER_READY;
    s.wait_object = 0;
    ++released;
  }
  return released;
}

}  // namespace

void xbox_SaveXmm(uint8_t (*out)[16]) { std::memcpy(out, g_xmm, sizeof(g_xmm)); }
void xbox_RestoreXmm(const uint8_t (*in)[16]) { std::memcpy(g_xmm, in, sizeof(g_xmm)); }

// Call it while the slot's registers are still in the globals, before any load for another slot.
// The index order has to match xbox_LoadFiberContext.
void xbox_SaveFiberContext(int32_t slot) {
  xbox_TrackLockOwnerOut(slot);
  FiberSlot& s = g_fiber_slots[slot];
  s.saved_general[0] = g_eax;
  s.saved_general[1] = g_ecx;
  s.saved_general[2] = g_edx;
  s.saved_general[3] = g_esp;
  s.saved_general[4] = g_ebx;
  s.saved_general[5] = g_esi;
  s.saved_general[6] = g_edi;
  s.saved_ebp = g_sehebp;
  // Flags and x87 condition codes live in globals between translated functions: per fiber too.
  s.saved_flags[0] = g_flags_a;
  s.saved_flags[1] = g_flags_b;
  s.saved_flags[2] = g_flags_r;
  s.saved_flags[3] = g_flags_cf;
  s.saved_flags[4] = g_flags_of;
  s.saved_flags[5] = g_flags_kind;
  s.saved_fpu_status = g_fpu_status;
  std::memcpy(s.saved_fpu, g_fpu_stack, sizeof(s.saved_fpu));
  s.saved_fpu_top = g_fpu_top;
  xbox_SaveXmm(s.saved_xmm);
}

void xbox_LoadFiberContext(int32_t slot) {
  xbox_TrackLockOwnerIn();
  const FiberSlot& s = g_fiber_slots[slot];
  g_eax = s.saved_general[0];
  g_ecx = s.saved_general[1];
  g_edx = s.saved_general[2];
  g_esp = s.saved_general[3];
  g_ebx = s.saved_general[4];
  g_esi = s.saved_general[5];
  g_edi = s.saved_general[6];
  g_sehebp = s.saved_ebp;
  g_flags_a = s.saved_flags[0];
  g_flags_b = s.saved_flags[1];
  g_flags_r = s.saved_flags[2];
  g_flags_cf = s.saved_flags[3];
  g_flags_of = s.saved_flags[4];
  g_flags_kind = s.saved_flags[5];
  g_fpu_status = s.saved_fpu_status;
  std::memcpy(g_fpu_stack, s.saved_fpu, sizeof(g_fpu_stack));
  g_fpu_top = s.saved_fpu_top;
  xbox_RestoreXmm(s.saved_xmm);
}

void xbox_SwitchToFiberSlot(int32_t slot) {
  const FiberSlot& s = g_fiber_slots[slot];
  if (g_perf_enabled) PerfFiberRegion(slot != 0 && !s.coroutine);
  // A switch to the running fiber itself only reloaded its registers.
  if (s.host_fiber == HostFiberCurrent()) return;
  // Returns only when another fiber switches back to this one, so the deferred delete runs after
  // the stack has changed. A new fiber starts in xbox_FiberEntry instead and makes the same call
  // there.
  HostFiberSwitch(s.host_fiber);
  xbox_RunDeferredCoroutineDelete();
}

void xbox_FiberSwitchTo(int32_t target) {
  g_current_fiber = target;
  g_fiber_slots[target].state = FIBER_RUNNING;
  xbox_LoadFiberContext(target);
  xbox_SwitchToFiberSlot(target);
}

void xbox_FiberInitPrimary(void) {
  if (g_fibers_active) return;
  void* fiber = HostFiberConvertThread();
  std::memset(&g_fiber_slots[0].state, 0,
              sizeof(FiberSlot) - offsetof(FiberSlot, state));
  std::memset(&g_fiber_slots[1], 0, sizeof(FiberSlot) * (FIBER_SLOT_CAPACITY - 1));
  g_fiber_slots[0].host_fiber = fiber;
  g_fiber_slots[0].state = FIBER_RUNNING;
  g_fiber_count = 1;
  g_current_fiber = 0;
  g_fibers_active = true;
  fputs("[FIBER] primary fiber initialized\n", stderr);
  fflush(stderr);
}

bool xbox_FiberSpawn(uint32_t routine, uint32_t ctx1, uint32_t ctx2, uint32_t handle, uint32_t suspended) {
  if (!g_fibers_active || g_fiber_count >= FIBER_SLOT_CAPACITY) return false;
  // Slots are handed out in order, and a finished one is not taken again here. The count is raised
  // only near the end, so a failed spawn leaves no slot that the scheduler can see.
  const int32_t index = g_fiber_count;
  FiberSlot& s = g_fiber_slots[index];
  std::memset(&s, 0, sizeof(s));
  void* fiber = HostFiberCreate(THREAD_HOST_STACK_BYTES, &s);
  if (!fiber) {
    fprintf(stderr, "[FIBER] CreateFiber failed for 0x%08X\n", routine);
    return false;
  }
  const uint32_t stack = xbox_HeapAllocHigh(kGuestStackBytes, kGuestStackAlignment);
  if (stack == 0) {
    // Without its own stack the thread would run over guest memory near address 0.
    HostFiberDelete(fiber);
    std::memset(&s, 0, sizeof(s));
    fprintf(stderr, "[FIBER] OUT OF GUEST HEAP: cannot allocate %u-byte Xbox stack for thread routine 0x%08X (slot %d)\n",
            kGuestStackBytes, routine, index);
    fflush(stderr);
    return false;
  }
  s.host_fiber = fiber;
  s.routine = routine;
  s.ctx1 = ctx1;
  s.ctx2 = ctx2;
  s.thread_handle = handle;
  s.state = FIBER_READY;
  s.vblank_server = (ctx1 == kVblankServerCtxA || ctx1 == kVblankServerCtxB) ? 1 : 0;
  // With a block at 0x03F00000 the top is 0x03F3FFF0.
  s.stack_top = stack + kGuestStackBytes - kGuestStackTopMargin;
  g_fiber_count = index + 1;
  g_vblank_warned[index] = false;
  fprintf(stderr, "[FIBER] spawned #%d routine=0x%08X ctx1=0x%08X stack_top=0x%08X handle=0x%08X%s\n", index, routine,
          ctx1, s.stack_top, handle, suspended ? " (suspended)" : "");
  fflush(stderr);
  return true;
}

void xbox_FiberEntry(FiberSlot* slot) {
  xbox_RunDeferredCoroutineDelete();
  // A slot fresh from xbox_FiberSpawn has zeroed saved registers, so the load before its first
  // switch left g_esp at 0 and the stack pointer has to be set here.
  g_esp = slot->stack_top;
  // Pushed in reverse, so the routine finds a return address of 0 on top, then ctx1, then ctx2.
  GuestPushValue(slot->ctx2);
  GuestPushValue(slot->ctx1);
  GuestPushValue(0);
  TranslatedFunction f = xbox_LookupOverride(slot->routine);
  if (!f) f = xbox_LookupGuestFunction(slot->routine);
  if (f) f();
  slot->state = FIBER_DONE;
  if (slot->coroutine) {
    // On Windows a thread ends when its fiber routine returns, so this function must not return:
    // whenever something switches back here, the loop leaves again.
    for (;;) {
      int32_t target = slot->resumer;
      if (target < 0 || target >= g_fiber_count || g_fiber_slots[target].state == FIBER_FREE ||
          g_fiber_slots[target].state == FIBER_DONE || !g_fiber_slots[target].host_fiber) {
        target = 0;
      }
      g_current_fiber = target;
      // A resumer that is WAITING keeps that state, which is why xbox_FiberSwitchTo, which sets
      // RUNNING unconditionally, is not used.
      if (g_fiber_slots[target].state != FIBER_WAITING) g_fiber_slots[target].state = FIBER_RUNNING;
      xbox_LoadFiberContext(target);
      xbox_SwitchToFiberSlot(target);
    }
  }
  fprintf(stderr, "[FIBER] thread 0x%08X exited\n", slot->routine);
  fflush(stderr);
  for (;;) {
    int32_t target = xbox_NextReadySlot(g_current_fiber);
    if (target < 0) target = 0;
    xbox_FiberSwitchTo(target);
  }
}

// Starts just after from and tests from itself last: with four slots and from = 2 the order is 3,
// 0, 1, 2. Only READY slots qualify, and -1 means there is none.
int32_t xbox_NextReadySlot(int32_t from) {
  const int32_t n = g_fiber_count;
  if (n <= 0) return -1;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = static_cast<int32_t>((static_cast<int64_t>(from) + i) % n);
    if (s >= 0 && g_fiber_slots[s].state == FIBER_READY) return s;
  }
  return -1;
}

void xbox_FiberYield(void) {
  if (!g_fibers_active) return;
  const int32_t self = g_current_fiber;
  int32_t target = ChooseTarget();
  if (target < 0) {
    int32_t waiting = 0;
    for (int32_t i = 0; i < g_fiber_count; ++i) waiting += g_fiber_slots[i].state == FIBER_WAITING;
    if (waiting == 0) {
      g_yield_spins = 0;
      return;
    }
    // Each call with waiters but no ready slot adds one, and the 200,000th releases the waiters
    // whatever they wait on. A yield that does switch leaves the count as it is.
    if (++g_yield_spins < kYieldSpinRelease) return;
    g_yield_spins = 0;
    const int32_t released = ReleaseWaiters(false);
    if (g_release_lines < kReleaseLineLimit) {
      ++g_release_lines;
      fprintf(stderr, "[FIBER] yield-spin deadlock: released %d waiter(s)\n", released);
      fflush(stderr);
    }
    target = xbox_NextReadySlot(self);
    if (target < 0) return;
  }
  xbox_SaveFiberContext(self);
  if (g_fiber_slots[self].state == FIBER_RUNNING) g_fiber_slots[self].state = FIBER_READY;
  xbox_FiberSwitchTo(target);
  g_current_fiber = self;
  g_fiber_slots[self].state = FIBER_RUNNING;
}

void xbox_FiberBlock(uint32_t wait_object) {
  if (!g_fibers_active) return;
  const int32_t self = g_current_fiber;
  FiberSlot& s = g_fiber_slots[self];
  s.wait_object = wait_object;
  s.state = FIBER_WAITING;
  // Saved before the target is known, because the target can turn out to be this slot, and its
  // registers are then loaded straight back.
  xbox_SaveFiberContext(self);
  int32_t target = ChooseTarget();
  // With the virtual clock on, vblank waiters are let go first, so that waits on other objects
  // hold as long as one of them can run.
  if (target < 0 && g_virtual_clock_on) {
    ReleaseWaiters(true);
    target = xbox_NextReadySlot(self);
  }
  if (target < 0) {
    // This slot is WAITING by now and is released too, so if nobody else is ready it goes on at
    // once instead of hanging.
    ReleaseWaiters(false);
    target = xbox_NextReadySlot(self);
  }
  if (target < 0) target = self;
  xbox_FiberSwitchTo(target);
  g_current_fiber = self;
  s.wait_object = 0;
  // A finishing coroutine can switch here without changing a WAITING state, so the slot sets its
  // own state again.
  s.state = FIBER_RUNNING;
}

// Wakes every waiter on the object, or with 0 every waiter there is. They run only when a later
// switch picks them.
void xbox_FiberWake(uint32_t wait_object) {
  if (!g_fibers_active) return;
  for (int32_t i = 0; i < g_fiber_count; ++i) {
    FiberSlot& s = g_fiber_slots[i];
    if (s.state == FIBER_WAITING && (wait_object == 0 || s.wait_object == wait_object)) {
      s.state = FIBER_READY;
      s.wait_object = 0;
    }
  }
}

void xbox_FiberExit(void) {
  if (!g_fibers_active || g_current_fiber == 0) return;
  FiberSlot& s = g_fiber_slots[g_current_fiber];
  s.state = FIBER_DONE;
  fprintf(stderr, "[FIBER] fiber #%d (0x%08X) terminated\n", g_current_fiber, s.routine);
  fflush(stderr);
  // Comes before ChooseTarget so that a fiber waiting on this thread's handle can be the next one.
  // Nothing is saved, as the round robin does not pick a DONE slot.
  if (s.thread_handle) xbox_FiberWake(s.thread_handle);
  int32_t target = ChooseTarget();
  if (target < 0) target = 0;
  xbox_FiberSwitchTo(target);
}

bool xbox_FiberSwitchToWaiter(uint32_t value) {
  if (!g_fibers_active) return false;
  const int32_t self = g_current_fiber;
  int32_t target = -1;
  for (int32_t i = 0; i < g_fiber_count && target < 0; ++i) {
    const FiberSlot& s = g_fiber_slots[i];
    if (i == self || s.coroutine) continue;
    const bool ready = s.state == FIBER_READY;
    if (value != 0) {
      const bool waits_on_it = s.state == FIBER_WAITING && s.wait_object == value;
      // A ready slot can match by its thread handle, a waiting one only if it waits on value
      // itself; the lowest matching slot number wins. With value 0 the first ready or waiting slot
      // is taken.
      if ((ready || waits_on_it) && (s.thread_handle == value || s.wait_object == value)) target = i;
    } else if (ready || s.state == FIBER_WAITING) {
      target = i;
    }
  }
  if (target < 0) return false;
  g_fiber_slots[target].state = FIBER_READY;
  g_fiber_slots[target].wait_object = 0;
  xbox_SaveFiberContext(self);
  if (g_fiber_slots[self].state == FIBER_RUNNING) g_fiber_slots[self].state = FIBER_READY;
  // Makes the next ChooseTarget on another fiber come back here, ahead of the round robin. The
  // request is cleared on return in case another path, such as xbox_FiberEntry, led back without
  // using it.
  g_return_to_slot = self;
  xbox_FiberSwitchTo(target);
  g_current_fiber = self;
  g_fiber_slots[self].state = FIBER_RUNNING;
  g_return_to_slot = -1;
  return true;
}

bool xbox_FibersActive(void) { return g_fibers_active; }
// Returns 0 both for the primary fiber and before the fibers exist; xbox_OnPrimaryFiber tells the
// two apart.
int32_t xbox_CurrentFiberSlot(void) { return g_fibers_active ? g_current_fiber : 0; }
uint32_t xbox_CurrentFiberCtx(void) { return g_fibers_active ? g_fiber_slots[g_current_fiber].ctx1 : 0; }
bool xbox_OnCoroutine(void) { return g_fibers_active && g_fiber_slots[g_current_fiber].coroutine != 0; }
bool xbox_OnPrimaryFiber(void) { return g_fibers_active && g_current_fiber == 0; }

bool xbox_FiberCtxActive(uint32_t ctx1) {
  if (!g_fibers_active) return false;
  for (int32_t i = 0; i < g_fiber_count; ++i) {
    const FiberSlot& s = g_fiber_slots[i];
    if (!s.coroutine && s.ctx1 == ctx1 && s.state != FIBER_FREE && s.state != FIBER_DONE) return true;
  }
  return false;
}

void xbox_WarnVblankWaiter(void) {
  if (!g_fibers_active) return;
  const int32_t i = g_current_fiber;
  if (i < 1 || i >= g_fiber_count) return;
  const FiberSlot& s = g_fiber_slots[i];
  if (s.coroutine || s.vblank_server || g_vblank_warned[i]) return;
  g_vblank_warned[i] = true;
  fprintf(stderr, "[FIBER] #%d (ctx1 0x%08X) waits on the vblank but is not a known vblank server%c", i, s.ctx1, '\n');
  fflush(stderr);
}

void xbox_FiberDump(void) {
  // Runs on the watchdog thread too: it only reads, and clamps what it reads.
  int32_t count = g_fiber_count;
  fprintf(stderr, "[FIBER-DUMP] %d fibers, cur=%d:\n", count, g_current_fiber);
  if (g_fibers_active) {
    if (count > FIBER_SLOT_CAPACITY) count = FIBER_SLOT_CAPACITY;
    for (int32_t i = 0; i < count; ++i) {
      const FiberSlot& s = g_fiber_slots[i];
      // Read once, so the range test and the table index use the same value even if another thread
      // changes it.
      const uint32_t state = s.state;
      fprintf(stderr, "   #%d routine=0x%08X ctx1=0x%08X state=%s wait_event=0x%08X%s\n", i, s.routine, s.ctx1,
              state <= FIBER_DORMANT ? kStateNames[state] : "?", s.wait_object, s.coroutine ? " coroutine" : "");
    }
  }
  fflush(stderr);
}

void xbox_TrackLockOwnerIn(void) {
  for (int32_t i = 0; i < kTrackedWords; ++i) {
    const uint32_t word = TrackedWord(i);
    if (word == 0) g_tracked_owner[i] = -1;
    g_tracked_was_set[i] = word != 0;
  }
}

void xbox_TrackLockOwnerOut(int32_t slot) {
  for (int32_t i = 0; i < kTrackedWords; ++i) {
    // A word that was already set when the slot came in is not credited to it, nor is one that has
    // an owner.
    if (TrackedWord(i) != 0 && !g_tracked_was_set[i] && g_tracked_owner[i] < 0) g_tracked_owner[i] = slot;
  }
}

bool xbox_FiberMayBePreempted(int32_t slot) {
  bool may = true;
  // The loop does not stop at the first owned word, so the owner of the other is brought up to
  // date as well. A word owned by another slot does not hold this one back.
  for (int32_t i = 0; i < kTrackedWords; ++i) {
    if (TrackedWord(i) == 0) {
      g_tracked_owner[i] = -1;
      continue;
    }
    if (!g_tracked_was_set[i] && g_tracked_owner[i] < 0) g_tracked_owner[i] = slot;
    if (g_tracked_owner[i] == slot) may = false;
  }
  return may;
}
