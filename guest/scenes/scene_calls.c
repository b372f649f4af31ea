// Calls and returns of every shape, and calls through registers, memory and vtables.
#include "scene.h"

static uint32_t add3(uint32_t a) { return a + 3; }

uint32_t scene_calls(void) {
  if (sub_00011000(77) != 77) return SCENE_FAIL(1, 0);
  if (shape_stdcall3(2, 3, 4) != 20) return SCENE_FAIL(2, 0);
  if (shape_fastcall2(5, 6) != 17) return SCENE_FAIL(3, 0);
  const uint64_t wide = shape_ret64(0x12345678);
  if ((uint32_t)wide != 0x12345678 || (uint32_t)(wide >> 32) != 0xEDCBA987) return SCENE_FAIL(4, 0);
  if (shape_ret_is_entry(10) != 21) return SCENE_FAIL(5, 0);
  if (shape_run_into_next(5) != 23) return SCENE_FAIL(6, 0);
  if (shape_tail_jump(8) != 16) return SCENE_FAIL(7, 0);
  if (shape_branch_to_entry(0) != 7 || shape_branch_to_entry(1) != 9) return SCENE_FAIL(8, 0);
  uint32_t v = shape_call_preserving((uint32_t)shape_seh_frame, 5);
  if (v != 15) return SCENE_FAIL(9, v);
  v = shape_call_preserving((uint32_t)shape_eh_frame, 21);
  if (v != 42) return SCENE_FAIL(10, v);
  v = shape_call_preserving((uint32_t)add3, 4);
  if (v != 7) return SCENE_FAIL(11, v);
  return 0;
}

struct counter;
struct counter_vtable {
  void (*bump)(struct counter*, uint32_t);
  uint32_t (*value)(const struct counter*);
};
struct counter {
  const struct counter_vtable* vt;
  uint32_t total;
};
static void bump_plain(struct counter* c, uint32_t n) { c->total += n; }
static void bump_double(struct counter* c, uint32_t n) { c->total += 2 * n; }
static uint32_t value_plain(const struct counter* c) { return c->total; }
static const struct counter_vtable plain_vt = {bump_plain, value_plain};
static const struct counter_vtable double_vt = {bump_double, value_plain};

uint32_t scene_indirect(void) {
  static const uint32_t table[3] = {(uint32_t)sub_00011000, (uint32_t)sub_000200B7, (uint32_t)add3};
  if (shape_call_reg((uint32_t)sub_000200B7, 9) != 18) return SCENE_FAIL(1, 0);
  if (shape_call_mem(table, 2, 10) != 13) return SCENE_FAIL(2, 0);
  if (shape_call_esp((uint32_t)add3, 1) != 4) return SCENE_FAIL(3, 0);
  struct counter counters[2] = {{&plain_vt, 0}, {&double_vt, 0}};
  for (uint32_t i = 0; i < 10; ++i) {
    struct counter* volatile c = &counters[i & 1];
    c->vt->bump(c, i);
  }
  if (counters[0].vt->value(&counters[0]) != 20 || counters[1].vt->value(&counters[1]) != 50)
    return SCENE_FAIL(4, counters[0].total);
  // A call through a null pointer is skipped and answers 0.
  uint32_t v = shape_call_null();
  if (v != 0) return SCENE_FAIL(5, v);
  // The do-nothing routines keep EAX.
  static const uint32_t no_ops[4] = {GUEST_NO_OP_A, GUEST_NO_OP_B, GUEST_NO_OP_C, GUEST_NO_OP_D};
  for (uint32_t i = 0; i < 4; ++i)
    if ((v = shape_call_no_op(no_ops[i])) != 0x5EED) return SCENE_FAIL(6, i << 16 | (v & 0xFFFF));
  // The routine that calls no code does its two additions and returns.
  static uint8_t bytes[512];
  uint8_t* target = (uint8_t*)((((uint32_t)bytes + 255) & ~255u) + 1);
  *target = 5;
  shape_call_garbage(target);
  if (*target != 7) return SCENE_FAIL(7, *target);
  // rand() through a pointer reaches the same routine as a direct call.
  int32_t (*volatile rand_ptr)(void) = (int32_t(*)(void))GUEST_RAND;
  const int32_t r = rand_ptr();
  if (r < 0 || r > 0x7FFF) return SCENE_FAIL(8, (uint32_t)r);
  return 0;
}

// A dense switch over a table and one whose table is indexed through a byte map.
static __attribute__((noinline)) uint32_t dispatch(uint32_t op, uint32_t a) {
  switch (op) {
    case 0: return a + 1;
    case 1: return a * 2;
    case 2: return a - 3;
    case 3: return a ^ 0xFF;
    case 4: return a << 3;
    case 5: return a >> 1;
    case 6: return ~a;
    case 7: return a * a;
    case 8: return 0;
    case 9: return a + 100;
    default: return 0xFFFFFFFF;
  }
}

uint32_t scene_jump_tables(void) {
  static const uint32_t expect[12] = {11, 20, 7, 0xF5, 80, 5, 0xFFFFFFF5, 100, 0, 110, 0xFFFFFFFF, 0xFFFFFFFF};
  for (uint32_t op = 0; op < 12; ++op) {
    const uint32_t v = dispatch(op, 10);
    if (v != expect[op]) return SCENE_FAIL(op + 1, v);
  }
  // The hand-written switch whose table is also an entry.
  static const uint32_t table_expect[5] = {0x100, 0x111, 0x122, 0x133, 0xDEF};
  for (uint32_t n = 0; n < 5; ++n) {
    const uint32_t v = shape_table_switch(n);
    if (v != table_expect[n]) return SCENE_FAIL(13 + n, v);
  }
  return 0;
}
