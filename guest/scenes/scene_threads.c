// A second guest thread and a loop that must be preempted: the main thread spins
// on a word that only the other thread sets.
#include "scene.h"

#define WORKER_SIGNAL 0x600Du
#define SPIN_LIMIT 0x20000000u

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
  uint32_t spins = 0;
  while (worker_word == 0 && spins < SPIN_LIMIT) ++spins;
  if (worker_word != WORKER_SIGNAL) return SCENE_FAIL(2, worker_word);
  return 0;
}
