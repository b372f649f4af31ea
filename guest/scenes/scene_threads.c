// A second guest thread and a loop that must be preempted: the main thread spins
// on a word that only the other thread sets.
#include "scene.h"

#define WORKER_SIGNAL 0x600Du
#define WAIT_TICKS 5000  // milliseconds of the guest's tick count: the worker runs within a tick

static volatile uint32_t worker_word;

// Start routine of the tracked game thread (reached through guest 0xF70C0).
uint32_t guest_game_thread(uint32_t context) {
  worker_word = context;
  return 0;
}

extern void sub_000F70C0(void);
extern void guest_thread_startup(void);

uint32_t scene_preemption(void) {
  uint32_t handle = 0, id = 0;
  const uint32_t status = KCALL(PsCreateSystemThreadEx, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t*,
                                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)(
      &handle, 0, 0x4000, 0, &id, (uint32_t)sub_000F70C0, WORKER_SIGNAL, 0, 0, (uint32_t)guest_thread_startup);
  if (status != 0) return SCENE_FAIL(1, status);
  const volatile uint32_t* tick = (const volatile uint32_t*)kt_KeTickCount;
  const uint32_t start = *tick;
  while (worker_word == 0 && *tick - start < WAIT_TICKS) {
  }
  if (worker_word != WORKER_SIGNAL) return SCENE_FAIL(2, worker_word);
  return 0;
}
