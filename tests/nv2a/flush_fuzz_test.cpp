// The flush's layout and vertex building over random counts, strides and offsets:
// every value comes from inside the inline array (or is 0 past its end), and the
// whole flush runs clean under the sanitizers.
#include <random>

#include "tests/nv2a/draw_test_support.h"

namespace {

// Gives a slot a value that names its index, so a wrong read shows where it came from. The values
// start at the bit pattern of 2.0f and stay ordinary finite floats, which lets them pass through
// float fields unchanged.
uint32_t Pattern(uint32_t i) { return 0x40000000u + i; }

// The index is 64 bits wide so that base plus offset cannot wrap back into the array.
uint32_t Expected(uint64_t index) { return index < PGRAPH_INLINE_CAPACITY ? Pattern(static_cast<uint32_t>(index)) : 0; }

TEST_F(DrawTest, InlineReadsStayInsideTheArray) {
  for (uint32_t i = 0; i < PGRAPH_INLINE_CAPACITY; ++i) s.inline_words[i] = Pattern(i);
  std::mt19937 rng(1234);
  std::vector<ScreenVertex> out;
  for (int round = 0; round < 400; ++round) {
    InlineLayout l;
    l.stride = 1 + rng() % 16;
    l.position_components = 2 + rng() % 3;
    // Ranges from -1 to 62; the checks below treat a negative offset as an absent attribute.
    l.texcoord_offset = static_cast<int32_t>(rng() % 64) - 1;
    l.colour_offset = static_cast<int32_t>(rng() % 64) - 1;
    // Leaves the last vertex at most a few strides from the end of the array, so that larger
    // offsets reach past it.
    const uint32_t v = static_cast<uint32_t>(PGRAPH_INLINE_CAPACITY / l.stride - rng() % 8);
    s.primitive_type = 5;
    s.host_primitive_type = D3DPT_TRIANGLELIST;
    out.resize(v);
    uint32_t primitives = 0;
    ASSERT_EQ(xbox_BuildInlineScreenVertices(l, v, out.data(), &primitives), v);
    // Only the last 64 vertices are compared, as those are the ones that can cross the end.
    for (uint32_t i = v > 64 ? v - 64 : 0; i < v; ++i) {
      const uint64_t base = static_cast<uint64_t>(i) * l.stride;
      uint32_t bits;
      std::memcpy(&bits, &out[i].x, 4);
      ASSERT_EQ(bits, Expected(base));
      if (l.colour_offset >= 0) {
        ASSERT_EQ(out[i].diffuse, Expected(base + l.colour_offset)) << round;
      }
      if (l.texcoord_offset >= 0) {
        std::memcpy(&bits, &out[i].v, 4);
        // The second coordinate is the word after the first, hence the + 1.
        ASSERT_EQ(bits, Expected(base + l.texcoord_offset + 1)) << round;
      }
    }
  }
}

TEST_F(DrawTest, RandomFlushesRunClean) {
  std::mt19937 rng(99);
  s.surface_pitch = 2560;
  s.surface_colour_offset = 0x00100000;
  s.surface_clip_horizontal = 640u << 16;
  s.surface_clip_vertical = 480u << 16;
  for (int round = 0; round < 300; ++round) {
    s.primitive_type = 1 + rng() % 10;
    s.host_primitive_type = 1 + rng() % 6;
    s.inline_count = rng() % (PGRAPH_INLINE_CAPACITY + 1);
    // Short counts would be rare in a draw over the whole capacity, so one round in three forces
    // them.
    if (round % 3 == 0) s.inline_count = rng() % 64;
    for (uint32_t i = 0; i < s.inline_count; i += 1 + rng() % 97) s.inline_words[i] = rng();
    s.inline_stride = rng() % 17;
    s.side_vertex_count = rng() % 4 == 0 ? rng() % 40 : 0;
    s.side_stride_hint = rng() % 20;
    s.position_components = 2 + rng() % 3;
    s.texcoord_offset = static_cast<int32_t>(rng() % 64) - 1;
    s.colour_offset = static_cast<int32_t>(rng() % 64) - 1;
    for (uint32_t& f : s.vertex_formats) f = rng() % 3 == 0 ? rng() & 0xFF : 0;
    s.index_count = rng() % 3;
    xbox_PgraphFlushPrimitive();
    // The flush may store a stride it derived itself; it has to stay within the 0 to 16 the rounds
    // start from.
    ASSERT_LE(s.inline_stride, 16u);
  }
}

}  // namespace
