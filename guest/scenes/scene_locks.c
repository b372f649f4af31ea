// The two lock words the scheduler tracks: a guest thread that sets one is not
// preempted until it clears it again, and is preemptible as soon as it has.
#include "scene.h"

#define HOLD_PASSES 0x08000000u     // tens of preemption ticks of translated spinning
#define RELEASE_PASSES 0x40000000u
#define WAIT_PASSES 0x40000000u

enum { kStarted = 1, kReleased, kPreempted, kNeverPreempted };

extern uint32_t game_lock_word_a[], game_lock_word_b[];
extern void guest_thread_startup(void);

static volatile uint32_t lock_phase, main_ticks, ticks_while_held, hold_pass;
static volatile uint32_t* volatile held_word;

static uint32_t lock_holder(uint32_t context) {
  volatile uint32_t* word = held_word;
  *word = context;
  const uint32_t before = main_ticks;
  lock_phase = kStarted;
  for (uint32_t i = 0; i < HOLD_PASSES; ++i) hold_pass = i;
  ticks_while_held = main_ticks - before;
  *word = 0;
  lock_phase = kReleased;
  const uint32_t released = main_ticks;
  for (uint32_t i = 0; i < RELEASE_PASSES && main_ticks == released; ++i) hold_pass = i;
  lock_phase = main_ticks != released ? kPreempted : kNeverPreempted;
  return 0;
}

static uint32_t hold_and_release(volatile uint32_t* word, uint32_t check) {
  held_word = word;
  lock_phase = 0;
  ticks_while_held = 0xFFFFFFFFu;
  uint32_t handle = 0, id = 0;
  const uint32_t status = KCALL(PsCreateSystemThreadEx, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t*,
                                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)(
      &handle, 0, 0x4000, 0, &id, (uint32_t)lock_holder, 1, 0, 0, (uint32_t)guest_thread_startup);
  if (status != 0) return SCENE_FAIL(check, status);
  for (uint32_t spins = 0; spins < WAIT_PASSES && lock_phase < kPreempted; ++spins) main_ticks = main_ticks + 1;
  if (lock_phase != kPreempted) return SCENE_FAIL(check + 1, lock_phase);
  if (ticks_while_held != 0) return SCENE_FAIL(check + 2, ticks_while_held);
  if (*word != 0) return SCENE_FAIL(check + 3, *word);
  return 0;
}

uint32_t scene_locks(void) {
  const uint32_t a = hold_and_release(game_lock_word_a, 1);
  if (a) return a;
  return hold_and_release(game_lock_word_b, 5);
}
