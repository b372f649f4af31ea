// The guest fiber pool the scheduler, the preemption points and the coroutines share.
// Private to the runtime room (and its tests).
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

enum FiberState : uint32_t {
  FIBER_FREE = 0,
  FIBER_READY = 1,
  FIBER_RUNNING = 2,
  FIBER_WAITING = 3,
  FIBER_DONE = 4,
  FIBER_DORMANT = 5,
};

constexpr int32_t FIBER_SAVED_GENERAL_REGISTERS = 7;  // EAX, ECX, EDX, ESP, EBX, ESI, EDI
constexpr int32_t FIBER_SAVED_FLAG_WORDS = 6;         // operands, result, carry, overflow, kind

struct FiberSlot {
  void* host_fiber;
  uint32_t state;
  uint32_t routine;
  uint32_t ctx1;
  uint32_t ctx2;
  uint32_t stack_top;
  uint32_t stack_size;
  uint32_t wait_object;
  uint32_t thread_handle;
  uint32_t coroutine;
  uint32_t vblank_server;
  int32_t resumer;
  uint32_t saved_general[FIBER_SAVED_GENERAL_REGISTERS];
  uint32_t saved_ebp;
  uint32_t saved_flags[FIBER_SAVED_FLAG_WORDS];
  uint8_t saved_fpu_status;
  double saved_fpu[8];
  uint32_t saved_fpu_top;
  alignas(16) uint8_t saved_xmm[8][16];
};

extern FiberSlot g_fiber_slots[FIBER_SLOT_CAPACITY];
extern int32_t g_fiber_count;
extern int32_t g_current_fiber;
extern bool g_fibers_active;
extern int32_t g_return_to_slot;

// Host fiber stacks: every guest call is a host call, so they are large (reserved, not committed).
constexpr uint64_t THREAD_HOST_STACK_BYTES = 0x800000;     // 8 MiB
constexpr uint64_t COROUTINE_HOST_STACK_BYTES = 0x1800000;  // 24 MiB

void xbox_FiberEntry(FiberSlot* slot);
void xbox_SaveFiberContext(int32_t slot);
void xbox_LoadFiberContext(int32_t slot);
void xbox_SwitchToFiberSlot(int32_t slot);
void xbox_TrackLockOwnerIn(void);
void xbox_TrackLockOwnerOut(int32_t slot);
void xbox_SaveXmm(uint8_t (*out)[16]);
void xbox_RestoreXmm(const uint8_t (*in)[16]);
// Makes target current and RUNNING, loads its registers and switches to it.
void xbox_FiberSwitchTo(int32_t target);
// A coroutine whose deletion was asked while it ran is deleted once another fiber runs.
void xbox_RunDeferredCoroutineDelete(void);
