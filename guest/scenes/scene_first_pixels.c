// The first pixels: a push buffer that sets a 640 x 480 surface, clears it, binds a
// swizzled texture of four coloured quadrants and draws one inline quad inside an
// occlusion query and a report; then the quad at twice the size. Screenshots 2 and 3
// are the two frames; the second report counts four times the first's pixels.
// The benchmark's run repeats the two frames with a present after each.
#include "nv2a_push.h"
#include "scene.h"

extern uint32_t game_device_pointer[], game_screenshot_word[];
uint32_t nv2a_kick_preserving(uint8_t* device);

#define FP_DEVICE_SIZE 0x2500u
#define FP_PUSH_WORDS 2048u
#define FP_SIDE 64u
#define FP_CLEAR 0xFF2060A0u  // (32, 96, 160)
#define FP_FRAME_WORDS 64u    // a frame's words, with room to spare
#define FP_JUMP 0x20000000u   // push-buffer jump to the address in the low bits
#define FP_REPORT_DONE 0u     // the status word a report leaves
// The performance monitor starts counting at the first present: 600 frames follow.
#define FP_BENCH_PRESENTS 601u

static uint8_t fp_device[FP_DEVICE_SIZE] __attribute__((aligned(16)));
static uint32_t fp_push[FP_PUSH_WORDS] __attribute__((aligned(16)));
static uint32_t fp_report[1024] __attribute__((aligned(4096)));
static uint32_t fp_texture[FP_SIDE * FP_SIDE] __attribute__((aligned(256)));
static uint32_t fp_counter;
static uint32_t fp_at;

#define FP_DEV32(offset) (*(volatile uint32_t*)(fp_device + (offset)))

static void fp_method(uint32_t m, uint32_t value) {
  fp_push[fp_at++] = 1u << 18 | m;
  fp_push[fp_at++] = value;
}

// Texel (x, y) of a square swizzled level: the bits of x and y interleaved.
static uint32_t fp_swizzle(uint32_t x, uint32_t y) {
  uint32_t off = 0;
  for (uint32_t bit = 0; (1u << bit) < FP_SIDE; ++bit) {
    off |= ((x >> bit) & 1u) << (2 * bit);
    off |= ((y >> bit) & 1u) << (2 * bit + 1);
  }
  return off;
}

static void fp_fill_texture(void) {
  for (uint32_t y = 0; y < FP_SIDE; ++y) {
    for (uint32_t x = 0; x < FP_SIDE; ++x) {
      const uint32_t right = x >= FP_SIDE / 2, bottom = y >= FP_SIDE / 2;
      const uint32_t c = bottom ? (right ? 0xFFFFFFFFu : 0xFF0000FFu) : (right ? 0xFF00FF00u : 0xFFFF0000u);
      fp_texture[fp_swizzle(x, y)] = c;
    }
  }
}

static void fp_quad(float x0, float y0, float x1, float y1) {
  const float v[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  fp_method(0x17FC, 8);  // quads
  fp_push[fp_at++] = 0x40000000u | 20u << 18 | 0x1818;  // inline array, one method for all words
  for (int i = 0; i < 4; ++i) {
    fp_push[fp_at++] = nv2a_float_bits(v[i][0]);
    fp_push[fp_at++] = nv2a_float_bits(v[i][1]);
    fp_push[fp_at++] = nv2a_float_bits(v[i][2]);
    fp_push[fp_at++] = nv2a_float_bits(v[i][3]);
    fp_push[fp_at++] = 0xFFFFFFFFu;  // white
  }
  fp_method(0x17FC, 0);
}

// Clears, draws the quad inside a query and reports into slot `slot` of the block.
// Each frame follows the previous one in the push buffer: the kick walks from where it stopped.
static void fp_frame(uint32_t slot, float x0, float y0, float x1, float y1) {
  fp_method(0x0200, 640u << 16);
  fp_method(0x0204, 480u << 16);
  fp_method(0x020C, 2560u << 16 | 2560u);
  fp_method(0x0210, 0x03C00000u);  // colour offset
  fp_method(0x030C, 0);             // no depth test
  fp_method(0x1D90, FP_CLEAR);
  fp_method(0x1D94, 0xF3);
  fp_method(0x1B00, (uint32_t)fp_texture);
  fp_method(0x1B04, 6u << 24 | 6u << 20 | 1u << 16 | 0x06u << 8);  // 64 x 64 A8R8G8B8, one level
  fp_method(0x1B08, 0x00030303u);                                  // clamp
  fp_method(0x1B0C, 0x40000000u);                                  // enabled
  fp_method(0x1B14, 0x01010000u);                                  // point sampling
  fp_method(0x17C8, 1);
  fp_method(0x17CC, 1);
  fp_quad(x0, y0, x1, y1);
  fp_method(0x17CC, 0);
  fp_report[slot / 4 + 3] = 0xFFFFFFFFu;
  fp_method(0x17D0, (uint32_t)fp_report | slot);
  FP_DEV32(0x00) = (uint32_t)&fp_push[fp_at];
  nv2a_kick_preserving(fp_device);
}

static void fp_begin(void) {
  game_device_pointer[0] = (uint32_t)fp_device;
  FP_DEV32(0x24) = (uint32_t)&fp_push[0];
  FP_DEV32(0x28) = (uint32_t)&fp_push[FP_PUSH_WORDS];
  FP_DEV32(0x30) = (uint32_t)&fp_counter;
  FP_DEV32(0x7D4 + 8) = (uint32_t)fp_report;
  fp_at = 0;
  fp_fill_texture();
}

uint32_t scene_first_pixels(void) {
  fp_begin();

  fp_frame(0x40, 288, 208, 352, 272);
  if (fp_report[0x40 / 4 + 3] != FP_REPORT_DONE) return SCENE_FAIL(1, fp_report[0x40 / 4 + 3]);
  sub_0034AF80();
  game_screenshot_word[0] = 2;
  sub_0034AF80();

  fp_frame(0x80, 64, 64, 192, 192);
  if (fp_report[0x80 / 4 + 3] != FP_REPORT_DONE) return SCENE_FAIL(2, fp_report[0x80 / 4 + 3]);
  sub_0034AF80();
  game_screenshot_word[0] = 3;
  sub_0034AF80();

  const uint32_t small = fp_report[0x40 / 4 + 2], large = fp_report[0x80 / 4 + 2];
  game_device_pointer[0] = 0;
  // Without a host device nothing is counted (the screen tests look at the pixels).
  if (small == 0 && large == 0) return 0;
  if (small == 0) return SCENE_FAIL(3, large);
  // Four times the pixels within 2 %, whatever the internal resolution.
  if ((uint64_t)large * 100 < (uint64_t)small * 392 || (uint64_t)large * 100 > (uint64_t)small * 408)
    return SCENE_FAIL(4, large * 100 / small);
  return 0;
}

// The two frames in turn, each presented. A frame that would not fit before the end of
// the push buffer starts again at its beginning behind a jump, as the game's wrap does.
uint32_t scene_first_pixels_bench(void) {
  fp_begin();
  for (uint32_t i = 0; i < FP_BENCH_PRESENTS; ++i) {
    if (fp_at + FP_FRAME_WORDS > FP_PUSH_WORDS) {
      fp_push[fp_at] = FP_JUMP | (uint32_t)&fp_push[0];
      fp_at = 0;
    }
    const uint32_t slot = i & 1 ? 0x80 : 0x40;
    if (i & 1) {
      fp_frame(slot, 64, 64, 192, 192);
    } else {
      fp_frame(slot, 288, 208, 352, 272);
    }
    if (fp_report[slot / 4 + 3] != FP_REPORT_DONE) return SCENE_FAIL(1, i);
    sub_0034AF80();
  }
  game_device_pointer[0] = 0;
  return 0;
}
