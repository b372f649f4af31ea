// The game's own fibers as coroutine slots of the fiber pool, and the three hooks
// that replace its fiber functions.
#include <cstdio>
#include <cstring>

#include "runtime/fiber_pool.h"
#include "runtime/guest_access.h"
#include "runtime/host_fiber.h"

namespace {

constexpr uint32_t kDefaultGuestStack = 0x20000;  // asked for 0
constexpr uint32_t kMinimumGuestStack = 0x8000;
constexpr uint32_t kGuestStackAlignment = 16;
constexpr uint32_t kGuestStackTopMargin = 0x10;
constexpr uint32_t kHandleTagMask = 0xFFFF0000u;
constexpr uint32_t kHandleSlotMask = 0x0000FFFFu;

// Deleting the running host fiber would end the main thread; such a request waits here.
int32_t g_deferred_delete = -1;

// A handle is the base with the slot number in its low 16 bits, so the tag alone tells it from
// other values.
bool IsCoroutineHandle(uint32_t handle) { return (handle & kHandleTagMask) == COROUTINE_HANDLE_BASE; }

// Keeps stack_top and stack_size, so the next coroutine in this slot can take over the guest
// stack. The slot must not be the running one.
void DeleteNow(int32_t slot) {
  FiberSlot& s = g_fiber_slots[slot];
  HostFiberDelete(s.host_fiber);
  s.host_fiber = nullptr;
  s.state = FIBER_FREE;
  s.coroutine = 0;
}

}  // namespace

// Does nothing while the slot to delete is still the running one, so it has to be called again
// from another fiber.
void xbox_RunDeferredCoroutineDelete(void) {
  const int32_t slot = g_deferred_delete;
  if (slot < 0 || slot == g_current_fiber) return;
  g_deferred_delete = -1;
  if (g_fiber_slots[slot].coroutine) DeleteNow(slot);
}

int32_t xbox_CoroutineCreate(uint32_t routine, uint32_t parameter, uint32_t stack_size) {
  if (!g_fibers_active) return -1;
  int32_t slot = -1;
  // Slot 0 is never given out: it is the fallback target of xbox_CoroutineReturn, and the create
  // hook reports 0 as failure.
  for (int32_t i = 1; i < g_fiber_count && slot < 0; ++i) {
    if (g_fiber_slots[i].state == FIBER_FREE) slot = i;
  }
  if (slot < 0) slot = g_fiber_count;
  if (slot >= FIBER_SLOT_CAPACITY) {
    fputs("[FIBER] coroutine pool exhausted\n", stderr);
    return -1;
  }
  FiberSlot& s = g_fiber_slots[slot];
  if (s.host_fiber) {
    HostFiberDelete(s.host_fiber);
    s.host_fiber = nullptr;
  }
  uint64_t wanted = stack_size == 0 ? kDefaultGuestStack : stack_size;
  if (wanted < kMinimumGuestStack) wanted = kMinimumGuestStack;
  // Rounds up to 16 in 64 bits, so the addition cannot wrap: 0x8001 becomes 0x8010, and 0xFFFFFFFF
  // becomes 0x100000000, which the next line limits.
  wanted = (wanted + 15) / 16 * 16;
  const uint32_t need = wanted > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(wanted);
  const uint32_t old_top = s.stack_top;
  const uint32_t old_size = s.stack_size;
  // The old stack is kept when it is large enough; the values were read above because the memset
  // wipes the slot.
  const bool reuse = old_top != 0 && old_size >= need;

  std::memset(&s, 0, sizeof(s));
  void* fiber = HostFiberCreate(COROUTINE_HOST_STACK_BYTES, &s);
  if (!fiber) return -1;
  uint32_t top = old_top;
  uint32_t size = old_size;
  if (!reuse) {
    const uint32_t block = xbox_HeapAllocHigh(need, kGuestStackAlignment);
    if (block == 0) {
      fprintf(stderr,
              "[FIBER] OUT OF GUEST HEAP: cannot allocate %u-byte Xbox stack for task routine 0x%08X (slot %d)\n",
              need, routine, slot);
      fflush(stderr);
      HostFiberDelete(fiber);
      return -1;
    }
    // The top lies just under the end of the block: a block at 0x100000 with need 0x20000 gives
    // 0x11FFF0.
    top = block + need - kGuestStackTopMargin;
    size = need;
  }
  s.host_fiber = fiber;
  s.stack_top = top;
  s.stack_size = size;
  s.routine = routine;
  s.ctx1 = parameter;
  s.ctx2 = 0;
  s.coroutine = 1;
  s.resumer = 0;
  s.state = FIBER_DORMANT;
  // Raised only once the slot is complete, so a failed creation does not add a slot to the range
  // that others scan.
  if (slot >= g_fiber_count) g_fiber_count = slot + 1;
  return slot;
}

void xbox_CoroutineDelete(int32_t slot) {
  if (slot <= 0 || slot >= g_fiber_count || !g_fiber_slots[slot].coroutine) return;
  if (slot == g_current_fiber) {
    g_deferred_delete = slot;
    return;
  }
  if (g_deferred_delete == slot) g_deferred_delete = -1;
  DeleteNow(slot);
}

// Control leaves at the switch and comes back here only when another fiber switches to this one.
// The lines after the switch then mark this fiber as running again.
void xbox_CoroutineResume(int32_t slot) {
  if (!g_fibers_active || slot < 0 || slot >= g_fiber_count || slot == g_current_fiber) return;
  FiberSlot& target = g_fiber_slots[slot];
  if (target.state == FIBER_FREE || target.state == FIBER_DONE || !target.host_fiber) return;
  const int32_t self = g_current_fiber;
  g_fiber_slots[self].state = FIBER_DORMANT;
  xbox_SaveFiberContext(self);
  // Remembered so that xbox_CoroutineReturn in the target knows where to go back to.
  target.resumer = self;
  xbox_FiberSwitchTo(slot);
  g_current_fiber = self;
  g_fiber_slots[self].state = FIBER_RUNNING;
}

// Switches to the fiber that last resumed this one. If that slot has since been freed or has
// finished, slot 0 takes over.
void xbox_CoroutineReturn(void) {
  if (!g_fibers_active) return;
  const int32_t self = g_current_fiber;
  FiberSlot& s = g_fiber_slots[self];
  if (!s.coroutine) return;
  int32_t target = s.resumer;
  if (target < 0 || target >= g_fiber_count || !g_fiber_slots[target].host_fiber ||
      g_fiber_slots[target].state == FIBER_FREE || g_fiber_slots[target].state == FIBER_DONE) {
    target = 0;
  }
  s.state = FIBER_DORMANT;
  xbox_SaveFiberContext(self);
  xbox_FiberSwitchTo(target);
  g_current_fiber = self;
  s.state = FIBER_RUNNING;
}

// The return address is at g_esp and the three arguments follow it. The hook removes all four
// words, 16 bytes, as the callee does in stdcall.
void xbox_HookCreateFiber(void) {
  const uint32_t stack_size = GuestLoad32(g_esp + 4);
  const uint32_t routine = GuestLoad32(g_esp + 8);
  const uint32_t parameter = GuestLoad32(g_esp + 12);
  const int32_t slot = xbox_CoroutineCreate(routine, parameter, stack_size);
  g_eax = slot > 0 ? (COROUTINE_HANDLE_BASE | static_cast<uint32_t>(slot)) : 0;
  g_esp += 16;
}

void xbox_HookDeleteFiber(void) {
  const uint32_t handle = GuestLoad32(g_esp + 4);
  if (IsCoroutineHandle(handle)) xbox_CoroutineDelete(static_cast<int32_t>(handle & kHandleSlotMask));
  g_esp += 8;
}

// A value without the coroutine tag, such as the handle of the game's main fiber, means going back
// to the resumer.
void xbox_HookSwitchToFiber(void) {
  const uint32_t handle = GuestLoad32(g_esp + 4);
  // The call is complete before the switch, so this fiber resumes after it.
  g_esp += 8;
  if (IsCoroutineHandle(handle)) {
    xbox_CoroutineResume(static_cast<int32_t>(handle & kHandleSlotMask));
  } else {
    xbox_CoroutineReturn();
  }
}
