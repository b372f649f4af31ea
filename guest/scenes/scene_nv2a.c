// The graphics processor: its register window by constant addresses, and frames of
// the graphics library (push buffer, kicks, callbacks, reports, presents, vblank).
#include "scene.h"

// Volatile, so every use is exactly one access of the stated width. That matters where a read
// itself changes the register, as at 0xFD600808 below.
#define REG32(a) (*(volatile uint32_t*)(a))
#define REG8(a) (*(volatile uint8_t*)(a))

extern uint32_t game_device_pointer[], game_put_positions[], game_screenshot_word[];
extern uint32_t nv2a_callback_log[], nv2a_callback_calls;
uint32_t nv2a_kick_preserving(uint8_t* device);
void nv2a_callback(uint32_t context);
void FASTCALL sub_00349E80(uint8_t* device);
uint32_t sub_003447D0(void* resource);

// Joins two registers into one count: the low word loses its bottom 5 bits and its other 27 sit
// below the high word. High 1 and low 0x40 give 0x8000002.
static uint64_t timer_now(void) {
  const uint32_t high = REG32(0xFD009410);
  const uint32_t low = REG32(0xFD009400);
  return ((uint64_t)high << 27) + (low >> 5);
}

uint32_t scene_nv2a_registers(void) {
  if (REG32(0xFD000000) != 0x02A000A3u) return SCENE_FAIL(1, REG32(0xFD000000));
  if (REG32(0xFD001800) != 0x02A010DEu) return SCENE_FAIL(2, REG32(0xFD001800));
  if (REG32(0xFD10020C) != 0x04000000u) return SCENE_FAIL(3, REG32(0xFD10020C) >> 8);
  REG32(0xFD003240) = 0x1234;
  if (REG32(0xFD003244) != 0x1234u) return SCENE_FAIL(4, REG32(0xFD003244));
  // Each read must raise the value by one, so the three reads stay separate and the failure
  // reports n2 - n instead of reading again.
  const uint32_t n = REG32(0xFD600808);
  const uint32_t n1 = REG32(0xFD600808);
  const uint32_t n2 = REG32(0xFD600808);
  if (n1 != n + 1 || n2 != n + 2) return SCENE_FAIL(5, n2 - n);
  const uint64_t before = timer_now();
  int64_t interval = -20000;  // 2 ms, relative
  KCALL(KeDelayExecutionThread, uint32_t, uint32_t, uint32_t, int64_t*)(1, 0, &interval);
  const uint64_t after = timer_now();
  if (after <= before) return SCENE_FAIL(6, (uint32_t)(after - before));
  REG32(0xFD830040) = 0x5000;
  if (REG32(0xFD830044) != 0x5000u) return SCENE_FAIL(7, REG32(0xFD830044));
  if (REG8(0xFD680503) != 0x01) return SCENE_FAIL(8, REG8(0xFD680503));
  return 0;
}

// The game's device object, its push buffer, a report block and the word the kick
// writes through [device + 0x30].
#define DEVICE_SIZE 0x2500u
#define PUSH_WORDS 1024u
static uint8_t device[DEVICE_SIZE] __attribute__((aligned(16)));
static uint32_t push[PUSH_WORDS] __attribute__((aligned(16)));
static uint32_t report[1024] __attribute__((aligned(4096)));
static uint32_t counter_word;
static uint32_t vblank_words[3];
static uint32_t vblank_calls, vblank_bad;

#define DEV32(offset) (*(volatile uint32_t*)(device + (offset)))

static uint32_t at;  // next word of the push buffer
// Appends two words: a header with a count of 1 from bit 18 up and the method in the low bits,
// then its value. Method 0x1D94 gives the header 0x41D94. The caller must leave room for both
// words, and nothing is submitted until kick.
static void method(uint32_t m, uint32_t value) {
  push[at++] = 1u << 18 | m;
  push[at++] = value;
}
// Takes six words. The function and context go first because the last method is the one that
// triggers the call.
static void callback_request(uint32_t context) {
  method(0x1D8C, (uint32_t)nv2a_callback);
  method(0x1D90, context);
  method(0x0100, 6);
}
// Stores the address of the next free word as the end of the queued work, so everything must be
// appended before this. Zero means failure.
static uint32_t kick(void) {
  DEV32(0x00) = (uint32_t)&push[at];
  return nv2a_kick_preserving(device);
}

// The count rises before the comparison, so the first call expects 1 in both leading words. A null
// block counts as bad.
static void vblank_callback(uint32_t* block) {
  ++vblank_calls;
  if (!block || block[0] != vblank_calls || block[1] != vblank_calls || block[2] != 0) ++vblank_bad;
  vblank_words[0] = block ? block[0] : 0;
}

// Leaves the write index and the vertical blank callback alone: callers set the index themselves,
// and a callback left in the device would survive into the next setup.
static void device_setup(void) {
  game_device_pointer[0] = (uint32_t)device;
  DEV32(0x24) = (uint32_t)&push[0];
  DEV32(0x28) = (uint32_t)&push[PUSH_WORDS];
  DEV32(0x2C) = 0x77;
  DEV32(0x30) = (uint32_t)&counter_word;
  DEV32(0x2478) = 0xFE7CE;
  DEV32(0x7D4 + 8) = (uint32_t)report;
}

// Draws one frame for other scenes too. The device pointer must stay set until the present
// returns, and the kick's result is passed on, zero being failure.
uint32_t scene_nv2a_clear_and_present(uint32_t argb) {
  device_setup();
  at = 0;
  method(0x1D90, argb);
  method(0x1D94, 0xF3);
  const uint32_t kicked = kick();
  sub_0034AF80();
  game_device_pointer[0] = 0;
  return kicked;
}

// The callback and blank counts are compared with absolute totals, so this scene relies on no
// callback having run before it.
uint32_t scene_nv2a_frames(void) {
  device_setup();

  // A callback queued by its function, context and no-operation 6 runs once.
  at = 0;
  callback_request(0xC0DE0001);
  if (!kick()) return SCENE_FAIL(1, 0);
  if (nv2a_callback_calls != 1 || nv2a_callback_log[0] != 0xC0DE0001u) return SCENE_FAIL(2, nv2a_callback_calls);
  // Nothing was appended since the last kick, so this one must succeed without running the
  // callback again.
  if (!kick()) return SCENE_FAIL(3, 0);
  if (nv2a_callback_calls != 1) return SCENE_FAIL(4, nv2a_callback_calls);
  if (DEV32(0x1C20) != 0x355000u) return SCENE_FAIL(5, DEV32(0x1C20));
  const uint32_t put = (uint32_t)&push[at] & 0x0FFFFFFFu;
  if (game_put_positions[0] != put || game_put_positions[1] != put) return SCENE_FAIL(6, game_put_positions[0]);
  // Two below the 0x77 that device_setup stored at 0x2C.
  if (counter_word != 0x75u) return SCENE_FAIL(7, counter_word);
  if (DEV32(0x1DE4) != 0xFE7CEu) return SCENE_FAIL(8, DEV32(0x1DE4));

  // The game wraps: the tail's callback, then the head's.
  at = PUSH_WORDS - 16;
  // Moves the submitted end to word 1008, leaving 16 words: six for the tail's callback and ten
  // zeros.
  kick();
  callback_request(0x7A11);
  while (at < PUSH_WORDS) push[at++] = 0;
  at = 0;
  // Tail and head go out in a single kick whose end, word 6, lies below the previous one. The log
  // must still show the tail first.
  callback_request(0x4EAD);
  if (!kick()) return SCENE_FAIL(9, 0);
  if (nv2a_callback_calls != 3 || nv2a_callback_log[1] != 0x7A11u || nv2a_callback_log[2] != 0x4EADu)
    return SCENE_FAIL(10, nv2a_callback_calls);

  // An occlusion query and a report into a pending block; a clear.
  report[0x20 / 4 + 1] = report[0x20 / 4 + 2] = 0x55;
  // The block is filled with nonzero values beforehand, so the zeros checked after the kick prove
  // that it was written.
  report[0x20 / 4 + 3] = 0xFFFFFFFFu;
  method(0x17C8, 1);
  method(0x17CC, 1);
  method(0x17CC, 0);
  // The block is 4096-aligned, so OR adds the offset: 0x20 bytes is word 8.
  method(0x17D0, (uint32_t)report | 0x20);
  method(0x1D90, 0xFF2060A0u);
  method(0x1D94, 0xF3);
  kick();
  const uint32_t* r = &report[0x20 / 4];
  if (r[0] == 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) return SCENE_FAIL(11, r[3]);

  uint32_t resource[8] = {0, 0x80123000u, 0, 0, 0, 1, 0, 0};
  if (sub_003447D0(resource) != (uint32_t)resource) return SCENE_FAIL(12, 0);

  // 120 presents at 60 a second, each a vertical blank with its callback.
  DEV32(0x1DB8) = (uint32_t)vblank_callback;
  const uint64_t frequency = KCALL(KeQueryPerformanceFrequency, uint64_t, void)();
  const uint64_t start = KCALL(KeQueryPerformanceCounter, uint64_t, void)();
  for (uint32_t i = 0; i < 120; ++i) {
    // Cleared on every pass, so the 1 read afterwards must come from this present.
    DEV32(0x1DC0) = 0;
    sub_0034AF80();
    if (DEV32(0x1DC0) != 1) return SCENE_FAIL(13, i);
  }
  const uint64_t elapsed = KCALL(KeQueryPerformanceCounter, uint64_t, void)() - start;
  // Fails below 1.9 seconds, 5% under the nominal 120 / 60 = 2. Running slower is accepted.
  if (elapsed * 10 < frequency * 19) return SCENE_FAIL(14, (uint32_t)(elapsed * 1000 / frequency));
  if (vblank_calls != 120 || vblank_bad != 0) return SCENE_FAIL(15, vblank_calls | vblank_bad << 16);
  // A lower bound, since earlier scenes present through the same hook and add to this count.
  if (hooked_state[kPresents] < 120) return SCENE_FAIL(16, hooked_state[kPresents]);

  // The program's screenshot seam: the previous present's picture.
  game_screenshot_word[0] = 1;
  sub_0034AF80();
  if (game_screenshot_word[0] != 0 && game_screenshot_word[0] != 1) return SCENE_FAIL(17, game_screenshot_word[0]);
  // Without this the callback would stay registered for later scenes that present with the same
  // device.
  DEV32(0x1DB8) = 0;
  game_device_pointer[0] = 0;
  return 0;
}
