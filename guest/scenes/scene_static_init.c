// The static initialisers the start-up walk calls, and the check of their order.
#include "scene.h"

uint32_t cinit_order[8];
uint32_t cinit_count;

static void record(uint32_t which) {
  if (cinit_count < 8) cinit_order[cinit_count] = which;
  ++cinit_count;
}

void cinit_pointer(void) { record(1); }
void cinit_a0(void) { record(2); }
void cinit_a1(void) { record(3); }
void cinit_b0(void) { record(4); }
void cinit_b1(void) { record(5); }
void cinit_b2(void) { record(6); }

uint32_t scene_static_init(void) {
  if (cinit_count != 6) return SCENE_FAIL(1, cinit_count);
  for (uint32_t i = 0; i < 6; ++i)
    if (cinit_order[i] != i + 1) return SCENE_FAIL(2, i << 8 | cinit_order[i]);
  return 0;
}
