// The two lock words the scheduler tracks: a guest thread that sets one is not
// preempted until it clears it again, and is preemptible as soon as it has.
#include "scene.h"

// Bounded by the guest's tick count (milliseconds), never by passes: a loaded machine
// runs fewer passes in the same time, and the run stays short on every machine.
#define HOLD_TICKS 40        // ten preemption ticks with the lock held
// A preemption comes within a tick or two of the release; a machine loaded several
// times over its processors was seen to take more than 2,000.
#define RELEASE_TICKS 10000
#define WAIT_TICKS 15000     // above the hold and the release together

enum { kStarted = 1, kReleased, kPreempted, kNeverPreempted };

extern uint32_t game_lock_word_a[], game_lock_word_b[];
extern void guest_thread_startup(void);

static volatile uint32_t lock_phase, main_ticks, ticks_while_held, hold_pass;
static volatile uint32_t* volatile held_word;

static uint32_t ticks(void) { return *(const volatile uint32_t*)kt_KeTickCount; }

static uint32_t lock_holder(uint32_t context) {
  volatile uint32_t* word = held_word;
  *word = context;
  const uint32_t before = main_ticks;
  lock_phase = kStarted;
  const uint32_t hold_start = ticks();
  for (uint32_t i = 0; ticks() - hold_start < HOLD_TICKS; ++i) hold_pass = i;
  ticks_while_held = main_ticks - before;
  *word = 0;
  lock_phase = kReleased;
  const uint32_t released = main_ticks;
  const uint32_t release_start = ticks();
  for (uint32_t i = 0; ticks() - release_start < RELEASE_TICKS && main_ticks == released; ++i) hold_pass = i;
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
  const uint32_t wait_start = ticks();
  while (ticks() - wait_start < WAIT_TICKS && lock_phase < kPreempted) main_ticks = main_ticks + 1;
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
