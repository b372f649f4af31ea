// The vertex paths: one 640 x 480 frame cleared to (32, 96, 160) with four draws, each
// over its quarter's centre and inside an occlusion query. Top left, an indexed mesh
// from attribute arrays through a perspective composite matrix, one triangle crossing
// the near plane; top right, a vertex program; bottom left, points of size 16 and a
// line loop; bottom right, an indexed per-pixel draw whose two combiner stages read
// constant colour 0. Screenshot 4 is the frame.
#include "nv2a_push.h"
#include "scene.h"

extern uint32_t game_device_pointer[], game_screenshot_word[];
uint32_t nv2a_kick_preserving(uint8_t* device);

#define VP_DEVICE_SIZE 0x2500u
#define VP_PUSH_WORDS 4096u
#define VP_CLEAR 0xFF2060A0u   // (32, 96, 160)
#define VP_ORANGE 0xFFFF8000u  // (255, 128, 0)
#define VP_BLUE 0xFF0000FFu
#define VP_DEPTH 16777215.0f   // 24-bit depth range
#define VP_FACTOR0 0x80406080u

static uint8_t vp_device[VP_DEVICE_SIZE] __attribute__((aligned(16)));
static uint32_t vp_words[VP_PUSH_WORDS] __attribute__((aligned(16)));
static struct nv2a_push vp_push = {vp_words, 0};
static uint32_t vp_report[1024] __attribute__((aligned(4096)));
static uint32_t vp_counter;

#define VP_DEV32(offset) (*(volatile uint32_t*)(vp_device + (offset)))

struct vp_vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

// Top left: a square as two triangles (the second sharing two indices) and a triangle
// whose far corner lies behind the eye; object (x, y, z) lands at (x / z + 160, y / z + 120).
static const struct vp_vertex vp_mesh[] = {
    {-60, -40, 1, VP_ORANGE, 0, 0}, {60, -40, 1, VP_ORANGE, 1, 0}, {60, 40, 1, VP_ORANGE, 1, 1},
    {-60, 40, 1, VP_ORANGE, 0, 1},  {-40, 50, 1, VP_ORANGE, 0, 0}, {40, 50, 1, VP_ORANGE, 1, 0},
    {0, 0, -1, VP_ORANGE, 0.5f, 1},
};
// Top right: already in surface pixels, left so by the program.
static const float vp_program_quad[4][3] = {{420, 60, 0.5f}, {540, 60, 0.5f}, {540, 180, 0.5f}, {420, 180, 0.5f}};
// Bottom right.
static const float vp_combiner_quad[4][3] = {{400, 300, 0.5f}, {560, 300, 0.5f}, {560, 420, 0.5f}, {400, 420, 0.5f}};

static void vp_method(uint32_t m, uint32_t value) { nv2a_push_method(&vp_push, m, value); }

static void vp_composite(const float m[16]) {
  for (uint32_t i = 0; i < 16; ++i) vp_method(0x0680 + 4 * i, nv2a_float_bits(m[i]));
}

static void vp_arrays_off(void) {
  for (uint32_t a = 0; a < 16; ++a) vp_method(0x1760 + 4 * a, 0);
}

// Format word of an attribute: type, component count, stride in bytes.
static void vp_array(uint32_t attribute, uint32_t type, uint32_t size, uint32_t stride, const void* at) {
  vp_method(0x1760 + 4 * attribute, stride << 8 | size << 4 | type);
  vp_method(0x1720 + 4 * attribute, (uint32_t)at);
}

static void vp_query_begin(void) {
  vp_method(0x17C8, 1);
  vp_method(0x17CC, 1);
}
static void vp_query_end(uint32_t slot) {
  vp_method(0x17CC, 0);
  vp_report[slot / 4 + 3] = 0xFFFFFFFFu;
  vp_method(0x17D0, (uint32_t)vp_report | slot);
}

static void vp_inline(const float* position, uint32_t colour) {
  vp_method(0x1818, nv2a_float_bits(position[0]));
  vp_method(0x1818, nv2a_float_bits(position[1]));
  vp_method(0x1818, nv2a_float_bits(position[2]));
  vp_method(0x1818, colour);
}

static void vp_mesh_draw(void) {
  // Perspective: w = z, depth 0 at z = 0.5 so the near part is cut there.
  const float m[16] = {1, 0, 160, 0, 0, 1, 120, 0, 0, 0, VP_DEPTH, -0.5f * VP_DEPTH, 0, 0, 1, 0};
  vp_composite(m);
  vp_arrays_off();
  vp_array(0, 2, 3, sizeof(struct vp_vertex), &vp_mesh[0].x);
  vp_array(3, 0, 4, sizeof(struct vp_vertex), &vp_mesh[0].colour);
  vp_array(9, 2, 2, sizeof(struct vp_vertex), &vp_mesh[0].u);
  vp_query_begin();
  vp_method(0x17FC, 5);                 // triangles
  vp_method(0x1810, 2u << 24 | 0);      // vertices 0, 1, 2
  vp_method(0x1800, 2u << 16 | 0);      // 0, 2
  vp_method(0x1800, 4u << 16 | 3);      // 3, 4
  vp_method(0x1800, 6u << 16 | 5);      // 5, 6
  vp_method(0x17FC, 0);
  vp_query_end(0x40);
}

static void vp_program_draw(void) {
  // Each slot also names an ILU MOV that writes nothing (its masks are 0): without it
  // the second word would look like a code address to the translator's search for entries.
  static const uint32_t program[2][4] = {
      // MOV o[0], v[0]
      {0, 1u << 25 | 1u << 21 | 0x1B, 2u << 26, 0xFu << 12 | 1u << 11 | 0u << 3},
      // MOV o[3], c[0], last
      {0, 1u << 25 | 1u << 21 | 0x1B, 3u << 26, 0xFu << 12 | 1u << 11 | 3u << 3 | 1u},
  };
  vp_method(0x1E9C, 0);
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t k = 0; k < 4; ++k) vp_method(0x0B00 + 4 * k, program[i][k]);
  }
  vp_method(0x1EA0, 0);
  vp_method(0x1EA4, 0);
  const float green[4] = {0, 1, 0, 1};
  for (uint32_t k = 0; k < 4; ++k) vp_method(0x0B80 + 4 * k, nv2a_float_bits(green[k]));
  vp_method(0x1E94, 2);  // program mode
  vp_arrays_off();
  vp_array(0, 2, 3, 12, &vp_program_quad[0][0]);
  vp_query_begin();
  vp_method(0x17FC, 8);  // quads
  vp_method(0x1810, 3u << 24 | 0);
  vp_method(0x17FC, 0);
  vp_query_end(0x80);
  vp_method(0x1E94, 0);
}

static void vp_points_and_lines(void) {
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, VP_DEPTH, 0, 0, 0, 0, 1};
  vp_composite(m);
  vp_arrays_off();
  vp_method(0x1760, 3u << 4 | 2);  // inline: float3 position, then a colour dword
  vp_method(0x1760 + 4 * 3, 4u << 4 | 0);
  vp_method(0x043C, 16u * 8);  // 16 pixels in 6.3 fixed point
  vp_query_begin();
  static const float points[5][3] = {{160, 360, 0.5f}, {100, 300, 0.5f}, {220, 300, 0.5f},
                                     {100, 420, 0.5f}, {220, 420, 0.5f}};
  vp_method(0x17FC, 1);
  for (uint32_t i = 0; i < 5; ++i) vp_inline(points[i], VP_BLUE);
  vp_method(0x17FC, 0);
  static const float loop[4][3] = {{60, 280, 0.5f}, {260, 280, 0.5f}, {260, 440, 0.5f}, {60, 440, 0.5f}};
  vp_method(0x17FC, 3);  // line loop
  for (uint32_t i = 0; i < 4; ++i) vp_inline(loop[i], VP_BLUE);
  vp_method(0x17FC, 0);
  vp_query_end(0xC0);
}

static void vp_combiner_draw(void) {
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, VP_DEPTH, 0, 0, 0, 0, 1};
  vp_composite(m);
  vp_arrays_off();
  vp_array(0, 2, 3, 12, &vp_combiner_quad[0][0]);
  vp_method(0x0A60, VP_FACTOR0);
  vp_method(0x0AC0, 0x01040000u);      // stage 0: A = c0, B = v0
  vp_method(0x1E40, 0x000000C0u);      // AB to r0
  vp_method(0x0AC0 + 4, 0x01200000u);  // stage 1: A = c0, B = 1
  vp_method(0x1E40 + 4, 0x000100C0u);  // AB x 2 to r0
  vp_method(0x0288, 0);
  vp_method(0x028C, 0);
  vp_method(0x1E60, 2);                // two stages
  vp_query_begin();
  vp_method(0x17FC, 5);
  vp_method(0x1800, 1u << 16 | 0);
  vp_method(0x1800, 0u << 16 | 2);
  vp_method(0x1800, 3u << 16 | 2);
  vp_method(0x17FC, 0);
  vp_query_end(0x100);
  vp_method(0x1E60, 0);
}

static void vp_frame(void) {
  vp_method(0x0200, 640u << 16);
  vp_method(0x0204, 480u << 16);
  vp_method(0x020C, 2560u << 16 | 2560u);
  vp_method(0x0210, 0x03C00000u);
  vp_method(0x030C, 0);  // no depth test
  vp_method(0x0304, 0);  // no blending
  vp_method(0x0300, 0);  // no alpha test
  vp_method(0x0308, 0);  // no culling
  vp_method(0x0314, 0);  // no lighting
  vp_method(0x0328, 0);  // no skinning
  vp_method(0x1B0C, 0);  // stage 0 off
  vp_method(0x1E70, 0);  // no texture-shader programs
  vp_method(0x1E60, 0);
  vp_method(0x0A60, 0xFF010101u);  // with stage 0 off, a factor of 0 would colour every draw with it
  vp_method(0x1D90, VP_CLEAR);
  vp_method(0x1D94, 0xF3);
  vp_mesh_draw();
  vp_program_draw();
  vp_points_and_lines();
  vp_combiner_draw();
  VP_DEV32(0x00) = (uint32_t)&vp_words[vp_push.at];
  nv2a_kick_preserving(vp_device);
}

uint32_t scene_vertex_paths(void) {
  game_device_pointer[0] = (uint32_t)vp_device;
  VP_DEV32(0x24) = (uint32_t)&vp_words[0];
  VP_DEV32(0x28) = (uint32_t)&vp_words[VP_PUSH_WORDS];
  VP_DEV32(0x30) = (uint32_t)&vp_counter;
  VP_DEV32(0x7D4 + 8) = (uint32_t)vp_report;
  vp_push.at = 0;
  vp_frame();
  static const uint32_t slots[4] = {0x40, 0x80, 0xC0, 0x100};
  for (uint32_t i = 0; i < 4; ++i) {
    if (vp_report[slots[i] / 4 + 3] != 0) return SCENE_FAIL(1 + i, vp_report[slots[i] / 4 + 3]);
  }
  sub_0034AF80();
  game_screenshot_word[0] = 4;
  sub_0034AF80();
  game_device_pointer[0] = 0;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < 4; ++i) counted += vp_report[slots[i] / 4 + 2] != 0;
  // Without a host device nothing is counted (the screen tests look at the pixels).
  if (counted == 0) return 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (vp_report[slots[i] / 4 + 2] == 0) return SCENE_FAIL(5 + i, 0);
  }
  return 0;
}
