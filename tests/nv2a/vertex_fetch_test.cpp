// Attribute fetch from guest RAM, the per-draw vertex cache and the inline layout
// the attribute formats imply.
#include <cmath>
#include <limits>
#include <vector>

#include "tests/nv2a/draw_test_support.h"
#include "tests/nv2a/vertex_test_support.h"

namespace {

using namespace vtx;

// Checks three services that feed the vertex pipeline by calling them directly, with no draw
// involved. A test writes raw bytes into guest RAM and a format and offset pair into g_pgraph,
// then asks for one vertex of one attribute and compares the floats and the packed colour. The
// cache test works on the global g_vertex_cache, where a Begin call has to come before Find and
// Store because it yields the lowest index that both of them take. The layout test needs only the
// format words.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class VertexFetch : public DrawTest {};

// The address is offset + vertex x stride. With a stride of 12, vertex 2 starts 24 bytes in, at
// the seventh float. Only three components are stored, so w comes out as 1.
TEST_F(VertexFetch, FloatPositionByStrideWithDefaultW) {
  const float f[9] = {1, 2, 3, 4, 5, 6, 7.5f, -8, 9.25f};
  PutFloats(0x1000, f, 9);
  SetArray(VERTEX_ATTRIBUTE_POSITION, VERTEX_TYPE_FLOAT, 3, 12, 0x1000);
  float out[4];
  ASSERT_TRUE(xbox_FetchVertexAttribute(0, 2, out, nullptr));  // from 0x1018
  EXPECT_EQ(out[0], 7.5f);
  EXPECT_EQ(out[1], -8.0f);
  EXPECT_EQ(out[2], 9.25f);
  EXPECT_EQ(out[3], 1.0f);
  // More than four components read four.
  const float g[5] = {1, 2, 3, 4, 99};
  PutFloats(0x2000, g, 5);
  // Size 7 would run past both the five floats written and the four floats of out. The fetch has
  // to stop at the fourth, so 99 must not turn up.
  SetArray(1, VERTEX_TYPE_FLOAT, 7, 0, 0x2000);
  ASSERT_TRUE(xbox_FetchVertexAttribute(1, 5, out, nullptr));  // stride 0: every vertex the same
  EXPECT_EQ(out[3], 4.0f);
}

// The four bytes read as the little-endian dword 0x40302010. In BGRA order that already is the
// packed ARGB colour and red is the third byte, 0x30. In RGBA order red and blue trade places,
// giving 0x40102030. With size 3 the float w is the default 1, while the packed value still
// carries the fourth byte, 0x40.
TEST_F(VertexFetch, ByteColoursInBothOrders) {
  const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x40};
  PutBytes(0x3000, bytes, 4);
  struct Case {
    uint32_t type, size;
    uint32_t packed;
    uint8_t c[4];  // expected components x 255; 0xFF for the default 1 of w
  } cases[] = {
      {VERTEX_TYPE_BGRA_BYTES, 4, 0x40302010u, {0x30, 0x20, 0x10, 0x40}},
      {VERTEX_TYPE_RGBA_BYTES, 4, 0x40102030u, {0x10, 0x20, 0x30, 0x40}},
      {VERTEX_TYPE_BGRA_BYTES, 3, 0x40302010u, {0x30, 0x20, 0x10, 0xFF}},
      {VERTEX_TYPE_BGRA_BYTES, 2, 0x40302010u, {0x10, 0x20, 0x00, 0xFF}},  // no swap below 3
  };
  for (const Case& k : cases) {
    SetArray(VERTEX_ATTRIBUTE_DIFFUSE, k.type, k.size, 4, 0x3000);
    float out[4];
    uint32_t packed = 0;
    ASSERT_TRUE(xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_DIFFUSE, 0, out, &packed));
    EXPECT_EQ(packed, k.packed) << k.type << "/" << k.size;
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out[c], k.c[c] / 255.0f) << k.type << "/" << k.size << " c" << c;
  }
}

TEST_F(VertexFetch, ShortTypesAndFloatColourPacks) {
  // SNORM16 divides by 32767 and SHORT16 converts the integer as it is. The last value, -2, tells
  // the sizes apart: size 3 ignores it and gives w = 1, size 4 returns it.
  const int16_t shorts[4] = {32767, -32767, 16384, -2};
  PutBytes(0x4000, shorts, 8);
  float out[4];
  SetArray(2, VERTEX_TYPE_SNORM16, 3, 8, 0x4000);
  ASSERT_TRUE(xbox_FetchVertexAttribute(2, 0, out, nullptr));
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 16384.0f / 32767.0f);
  EXPECT_EQ(out[3], 1.0f);
  SetArray(2, VERTEX_TYPE_SHORT16, 4, 8, 0x4000);
  ASSERT_TRUE(xbox_FetchVertexAttribute(2, 0, out, nullptr));
  EXPECT_EQ(out[0], 32767.0f);
  EXPECT_EQ(out[3], -2.0f);

  // A float colour array's packed value is its components packed, not left unset.
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  PutFloats(0x5000, colour, 4);
  SetArray(VERTEX_ATTRIBUTE_DIFFUSE, VERTEX_TYPE_FLOAT, 4, 16, 0x5000);
  // Starts from a value no case expects, so a fetch that leaves packed alone fails the comparison.
  uint32_t packed = 0x12345678u;
  ASSERT_TRUE(xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_DIFFUSE, 0, out, &packed));
  // The order is alpha, red, green, blue, and 0.5 x 255 = 127.5 rounds up to 0x80.
  EXPECT_EQ(packed, 0xFFFF8000u);
  SetArray(VERTEX_ATTRIBUTE_DIFFUSE, VERTEX_TYPE_FLOAT, 3, 16, 0x5000);  // w defaults to 1: opaque
  ASSERT_TRUE(xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_DIFFUSE, 0, out, &packed));
  EXPECT_EQ(packed, 0xFFFF8000u);
  SetArray(VERTEX_ATTRIBUTE_DIFFUSE, VERTEX_TYPE_SHORT16, 2, 8, 0x4000);  // 32767 and -32767 clamp
  ASSERT_TRUE(xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_DIFFUSE, 0, out, &packed));
  // The missing z and w default to 0 and 1, so (32767, -32767, 0, 1) clamps to (1, 0, 0, 1) before
  // packing.
  EXPECT_EQ(packed, 0xFFFF0000u);
}

TEST_F(VertexFetch, AbsentAttributes) {
  // A format word holds the stride from bit 8 up, the size in bits 4 to 7 and the type in bits 0
  // to 3, so 0x0C32 is stride 12, size 3, type 2. The range check covers 16 bytes whatever the
  // size: at 0x7FFFFF1 three floats would still fit, yet the fetch is refused.
  struct Case {
    uint32_t format, offset, vertex;
    bool readable, defaulted;  // defaulted: out set to (0, 0, 0, 1)
  } cases[] = {
      {0x0C32, 0x1000, 0, true, true},
      {0x0C02, 0x1000, 0, false, false},        // size 0: disabled whatever the offset
      {0x0C32, 0, 0, false, false},              // no array
      {0x0C32, 0x8000000, 0, false, false},      // beyond the 128 MiB
      {0x0C32, 0x7FFFFF0, 0, true, true},        // the last 16 bytes
      {0x0C32, 0x7FFFFF1, 0, false, false},      // reach crosses the end
      {0x0C32, 0x7FFFFF0, 1, false, false},
      {0xFFFFFF32, 0x1000, 0x01000000, false, false},  // the 32-bit sum: 0xFF001000, beyond the end
      {0x0100032, 0x7FFF000, 0xFFFFFFFFu, true, true},    // wraps back to 0x7FFE000
      {0x0C33, 0x1000, 0, false, true},          // type 3 cannot be read
      {0x0C36, 0x1000, 0, false, true},
      {0x0C3F, 0x1000, 0, false, true},
  };
  for (const Case& k : cases) {
    g_pgraph.vertex_formats[5] = k.format;
    g_pgraph.vertex_offsets[5] = k.offset;
    // NaN marks components the fetch did not write. That separates the two kinds of failure: an
    // absent or out-of-range array leaves out alone, while an unreadable type fills in the
    // defaults and still returns false.
    float out[4] = {kNaN, kNaN, kNaN, kNaN};
    EXPECT_EQ(xbox_FetchVertexAttribute(5, k.vertex, out, nullptr), k.readable) << std::hex << k.format << " " << k.offset;
    if (k.defaulted && !k.readable) {
      EXPECT_EQ(out[0], 0.0f);
      EXPECT_EQ(out[3], 1.0f);
    }
    if (!k.defaulted) {
      EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[3]));
    }
  }
  float out[4];
  // One past the last attribute index has to be refused.
  EXPECT_FALSE(xbox_FetchVertexAttribute(VERTEX_ATTRIBUTES, 0, out, nullptr));
}

TEST_F(VertexFetch, CacheSpansAndGenerations) {
  uint32_t lo = 0;
  // Begin refuses an empty list and a span of more than 65536 indices. Here 70000 - 5 is too wide.
  // A difference of 65535 is the largest accepted, and 65536 is one too many.
  const uint32_t wide[2] = {5, 70000};
  EXPECT_FALSE(xbox_VertexCacheBegin(wide, 2, &lo));
  EXPECT_FALSE(xbox_VertexCacheBegin(wide, 0, &lo));
  const uint32_t edge[2] = {10, 10 + 65535};
  EXPECT_TRUE(xbox_VertexCacheBegin(edge, 2, &lo));
  const uint32_t over[2] = {10, 10 + 65536};
  EXPECT_FALSE(xbox_VertexCacheBegin(over, 2, &lo));

  // The lowest index is not first and one index repeats. The entry for an index is index - lo, so
  // 100003 lands in stamps[3].
  const uint32_t idx[3] = {100003, 100000, 100003};
  ASSERT_TRUE(xbox_VertexCacheBegin(idx, 3, &lo));
  EXPECT_EQ(lo, 100000u);
  uint32_t slot = 0;
  EXPECT_FALSE(xbox_VertexCacheFind(100003, lo, &slot));
  xbox_VertexCacheStore(100003, lo, 7);
  xbox_VertexCacheStore(100000, lo, 9);
  EXPECT_EQ(g_vertex_cache.stamps[3], g_vertex_cache.generation);
  EXPECT_EQ(g_vertex_cache.stamps[0], g_vertex_cache.generation);
  ASSERT_TRUE(xbox_VertexCacheFind(100003, lo, &slot));
  EXPECT_EQ(slot, 7u);
  // 99999 - lo is -1, or 0xFFFFFFFF unsigned, and must not be used as an entry number.
  EXPECT_FALSE(xbox_VertexCacheFind(99999, lo, &slot));  // below the span

  // The next draw finds nothing of this one.
  ASSERT_TRUE(xbox_VertexCacheBegin(idx, 3, &lo));
  // Begin moves the generation on by one, so the stamps stored above no longer match and need no
  // clearing.
  EXPECT_FALSE(xbox_VertexCacheFind(100003, lo, &slot));

  // Through the sign change without overflow, and the wrap clears every stamp.
  g_vertex_cache.generation = std::numeric_limits<int32_t>::max();
  ASSERT_TRUE(xbox_VertexCacheBegin(idx, 3, &lo));
  EXPECT_EQ(g_vertex_cache.generation, std::numeric_limits<int32_t>::min());
  // The next step from -1 would be 0, the value of a cleared stamp, so Begin clears the stamps and
  // restarts at 1. Without the clearing, the 1 planted in stamps[65535] would pass for an entry of
  // the new draw.
  g_vertex_cache.generation = -1;
  g_vertex_cache.stamps[5] = -1;
  g_vertex_cache.stamps[65535] = 1;
  ASSERT_TRUE(xbox_VertexCacheBegin(idx, 3, &lo));
  EXPECT_EQ(g_vertex_cache.generation, 1);
  EXPECT_EQ(g_vertex_cache.stamps[5], 0);
  EXPECT_EQ(g_vertex_cache.stamps[65535], 0);
}

// Enabled attributes are laid out in index order, each rounded up to whole dwords, and offsets
// count dwords. The sizes 3, 2, 1, 1, 2, 1 and 2 add up to 12, and a disabled attribute gets -1.
// The array offsets are 0 here, which a fetch from guest RAM would treat as no array, but the
// layout goes by size and type alone.
TEST_F(VertexFetch, InlineLayoutFromFormats) {
  SetArray(0, VERTEX_TYPE_FLOAT, 3, 0, 0);
  SetArray(2, VERTEX_TYPE_SNORM16, 3, 0, 0);  // 6 bytes: 2 dwords
  SetArray(3, VERTEX_TYPE_BGRA_BYTES, 4, 0, 0);
  SetArray(4, VERTEX_TYPE_RGBA_BYTES, 3, 0, 0);
  SetArray(9, VERTEX_TYPE_FLOAT, 2, 0, 0);
  SetArray(10, VERTEX_TYPE_SHORT16, 1, 0, 0);
  SetArray(11, 7, 2, 0, 0);  // an unknown type counts 4 bytes a component
  int32_t offsets[VERTEX_ATTRIBUTES];
  EXPECT_EQ(xbox_InlineLayoutFromArrays(offsets), 3u + 2 + 1 + 1 + 2 + 1 + 2);
  const int32_t want[VERTEX_ATTRIBUTES] = {0, -1, 3, 5, 6, -1, -1, -1, -1, 7, 9, 10, -1, -1, -1, -1};
  for (uint32_t a = 0; a < VERTEX_ATTRIBUTES; ++a) EXPECT_EQ(offsets[a], want[a]) << a;
}

}  // namespace
