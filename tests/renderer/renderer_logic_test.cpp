// The renderer's pure rules: the format table and level layout, the luminance expansion,
// primitive expansion and ring placement, the state objects' keys and value maps, and
// the stored Direct3D 8 state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/d3d8_state.h"
#include "renderer/fixed_function.h"
#include "renderer/nv2a_ps_generator.h"
#include "renderer/present_layout.h"
#include "renderer/primitives.h"
#include "renderer/render_target_slots.h"
#include "renderer/state_keys.h"
#include "renderer/texture_formats.h"

namespace {

// Codes 0 and 1 are stored as 61 and 49 but uploaded as 87, because their texels are widened
// during upload; code 11 shares 61 with code 0 and keeps it. Codes 2, 13 and 0xFFFFFFFF all give
// 28, 32, 28, so even a code far outside the table must return a usable row.
TEST(RendererFormats, TableRowsAndUploadFormats) {
  struct Row {
    uint32_t code, dxgi, bits, texture_dxgi;
  };
  const Row rows[] = {
      {0, 61, 8, 87},    {1, 49, 32, 87},   {3, 86, 16, 86},   {4, 115, 16, 115}, {5, 85, 16, 85},
      {6, 87, 32, 87},   {7, 88, 32, 88},   {11, 61, 8, 61},   {12, 71, 4, 71},   {14, 74, 8, 74},
      {15, 77, 8, 77},   {16, 86, 16, 86},  {17, 85, 16, 85},  {18, 87, 32, 87},  {19, 65, 8, 65},
      {29, 115, 16, 115}, {30, 88, 32, 88}, {40, 51, 16, 51},  {42, 45, 32, 45},  {44, 55, 16, 55},
      {101, 57, 16, 57}, {102, 42, 32, 42}, {2, 28, 32, 28},   {13, 28, 32, 28},  {0xFFFFFFFF, 28, 32, 28},
  };
  for (const Row& r : rows) {
    // Names the failing code, since all three checks share the same lines for every row.
    SCOPED_TRACE(r.code);
    EXPECT_EQ(HostFormatLookup(r.code).dxgi, r.dxgi);
    EXPECT_EQ(HostFormatLookup(r.code).bits_per_texel, r.bits);
    EXPECT_EQ(HostFormatTextureDxgi(r.code), r.texture_dxgi);
  }
}

// The requested count is cut to the full mip chain of the longer side and to 16, and never falls
// below 1. A 256 x 64 texture has 9 levels (256 down to 1), so a request for 20 gives 9 and a
// request for 3 gives 3.
TEST(RendererFormats, LevelCounts) {
  struct Case {
    uint32_t w, h, requested, levels;
  };
  // 65536 x 1 has a chain of 17 levels but stops at the cap of 16. A 3 x 7 texture halves as 7, 3,
  // 1, hence 3 levels. Request 0 and size 0 x 0 both still give one level.
  const Case cases[] = {{256, 64, 0, 1}, {256, 64, 20, 9}, {1, 1, 5, 1},        {256, 64, 3, 3},
                        {65536, 1, 40, 16}, {0, 0, 4, 1},  {3, 7, 16, 3}, {1024, 1024, 16, 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(HostTextureLevelCount(c.w, c.h, c.requested), c.levels) << c.w << "x" << c.h << " " << c.requested;
  }
}

// The five wanted numbers are width, height, pitch, rows and bytes, with bytes always pitch x
// rows. For block formats a row is a row of 4 x 4 blocks, so rows is smaller than height and pitch
// counts whole blocks.
TEST(RendererFormats, LevelGeometry) {
  struct Case {
    uint32_t code, w, h, level;
    HostLevelGeometry want;
  };
  // Each level halves both sides and rounds down, with a floor of 1. Code 6 at 256 x 64, level 2,
  // gives 64 x 16, pitch 64 x 4 = 256 and 256 x 16 = 4096 bytes; at level 8 the height 64 >> 8
  // would be 0 without the floor.
  const Case cases[] = {
      {12, 2, 8, 0, {2, 8, 8, 2, 16}},      // DXT1: one 4 x 4 block across, (8 + 3) / 4 rows
      {12, 2, 9, 0, {2, 9, 8, 3, 24}},
      {14, 8, 8, 0, {8, 8, 32, 2, 64}},     // DXT3: 16-byte blocks
      {15, 1, 1, 0, {1, 1, 16, 1, 16}},
      {6, 256, 64, 2, {64, 16, 256, 16, 4096}},
      {6, 256, 64, 8, {1, 1, 4, 1, 4}},     // both sides stop at 1
      {0, 5, 3, 0, {5, 3, 5, 3, 15}},
      {1, 5, 3, 0, {5, 3, 20, 3, 60}},      // A8L8 keeps the table's 32 bits a texel
      {5, 3, 1, 1, {1, 1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    const HostLevelGeometry g = HostTextureLevel(c.code, c.w, c.h, c.level);
    SCOPED_TRACE(testing::Message() << "code " << c.code << " " << c.w << "x" << c.h << " level " << c.level);
    EXPECT_EQ(g.width, c.want.width);
    EXPECT_EQ(g.height, c.want.height);
    EXPECT_EQ(g.pitch, c.want.pitch);
    EXPECT_EQ(g.rows, c.want.rows);
    EXPECT_EQ(g.bytes, c.want.bytes);
  }
}

// L8 becomes grey with alpha 0xFF, while A8L8 repeats its first byte three times and takes its
// second byte as alpha. Source and destination pitches are separate arguments, so both images
// carry row padding that must not reach the output.
TEST(RendererFormats, LuminanceExpandsToOpaqueGreyAndA8L8KeepsItsAlpha) {
  // Copies as the texture cache fills them: texels from the row start, the table's pitch.
  const uint8_t l8[2 * 3] = {0x10, 0x80, 0xFF, 0x00, 0x7F, 0x01};
  // Pitch is 8 bytes for two texels because the table counts 32 bits each, yet a texel itself
  // takes only 2 bytes. The texels are packed in the first 4 bytes of a row and the zeros after
  // them are skipped.
  const uint8_t a8l8[2 * 8] = {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0xFF, 0x00, 0x00, 0xFF, 0, 0, 0, 0};
  uint8_t out[2 * 8];
  // Source pitch 3 with width 2 leaves one spare byte a row: 0xFF and 0x01 in l8 are padding. Row
  // 1 therefore starts at index 3, with 0x00 and 0x7F.
  HostExpandLuminance(XBOX_FORMAT_L8, l8, 3, 2, 2, out, 8);
  const uint8_t want_l8[] = {0x10, 0x10, 0x10, 0xFF, 0x80, 0x80, 0x80, 0xFF,
                             0x00, 0x00, 0x00, 0xFF, 0x7F, 0x7F, 0x7F, 0xFF};
  EXPECT_EQ(memcmp(out, want_l8, sizeof out), 0);
  HostExpandLuminance(XBOX_FORMAT_A8L8, a8l8, 8, 2, 2, out, 8);
  const uint8_t want_a8l8[] = {0x10, 0x10, 0x10, 0x20, 0x30, 0x30, 0x30, 0x40,
                               0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
  EXPECT_EQ(memcmp(out, want_a8l8, sizeof out), 0);
  EXPECT_TRUE(HostFormatExpandsAtUpload(0));
  EXPECT_TRUE(HostFormatExpandsAtUpload(1));
  EXPECT_FALSE(HostFormatExpandsAtUpload(11));
}

// Fans (6) and quads (8) have no topology of their own here and report 4, the triangle list, with
// 3 and 6 vertices per primitive. Strips add their lead-in vertices: 4 line segments need 5, and 3
// strip triangles need 5. Types 0, 7 and 9 report topology 0 and no vertices.
TEST(RendererPrimitives, TableOfTypes) {
  struct Case {
    uint32_t type, count, topology, vertices;
  };
  const Case cases[] = {{1, 5, 1, 5}, {2, 3, 2, 6}, {2, 0, 2, 0}, {3, 0, 3, 1}, {3, 4, 3, 5}, {4, 2, 4, 6},
                        {5, 3, 5, 5}, {6, 3, 4, 9}, {8, 2, 4, 12}, {0, 3, 0, 0}, {7, 3, 0, 0}, {9, 3, 0, 0}};
  for (const Case& c : cases) {
    // The odd starting value shows that the count is written even when the type is refused or the
    // answer is 0.
    uint32_t vertices = 77;
    EXPECT_EQ(HostPrimitiveInfo(c.type, c.count, &vertices), c.topology) << c.type;
    EXPECT_EQ(vertices, c.vertices) << c.type;
  }
  // 6 x 0xFFFFFFFF vertices do not fit in 32 bits: counted in 64, reported as none.
  EXPECT_EQ(HostPrimitiveVertexCount64(8, 0xFFFFFFFFu), 6ull * 0xFFFFFFFFull);
  uint32_t vertices = 1;
  // A truncated product would look like a valid count to the caller, so an overflowing one becomes
  // 0.
  HostPrimitiveInfo(8, 0xFFFFFFFFu, &vertices);
  EXPECT_EQ(vertices, 0u);
}

// Runs an expansion and returns the source index of each output vertex in order, or an empty list
// when the expander returns null. The input count must cover what the primitives read: count + 2
// for a fan, 4 x count for quads.
std::vector<uint32_t> Expand(uint32_t type, uint32_t count, uint32_t inputs) {
  // Each vertex is its own index followed by a marker word, so the stride is 8 bytes.
  std::vector<uint32_t> in;
  for (uint32_t i = 0; i < inputs; ++i) {
    in.push_back(i);
    in.push_back(0xC0DE0000 | i);
  }
  uint32_t n = 0;
  uint32_t* out = static_cast<uint32_t*>(HostExpandPrimitives(type, in.data(), count, 8, &n));
  std::vector<uint32_t> order;
  if (!out) return order;
  for (uint32_t i = 0; i < n; ++i) {
    // The marker must still belong to its index, which shows that whole 8-byte vertices were
    // copied and not just their first word.
    EXPECT_EQ(out[2 * i + 1], 0xC0DE0000 | out[2 * i]);
    order.push_back(out[2 * i]);
  }
  // The expander hands over a block that the caller must release with free.
  free(out);
  return order;
}

// A fan triangle i is 0, i + 1, i + 2, so all share vertex 0. A quad 0 1 2 3 is split along its
// 0-2 diagonal into 0 1 2 and 0 2 3, which keeps the winding of both halves the same.
TEST(RendererPrimitives, FanAndQuadOrders) {
  EXPECT_EQ(Expand(6, 3, 5), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  EXPECT_EQ(Expand(8, 2, 8), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_TRUE(Expand(4, 2, 6).empty());  // only fans and quads are expanded
  uint32_t n = 5;
  // Null input gives a null result and also clears the count, so a caller that looks only at n
  // draws nothing.
  EXPECT_EQ(HostExpandPrimitives(8, nullptr, 1, 8, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // Larger than the vertex ring: refused before any allocation.
  const uint32_t vertex = 0;
  // 0x40000000 quads x 6 vertices x 64 bytes is 0x6000000000, whose low 32 bits are all zero. The
  // size test has to be made in 64 bits, and before any read, as only one word of input exists
  // here.
  EXPECT_EQ(HostExpandPrimitives(8, &vertex, 0x40000000u, 64, &n), nullptr);
}

// Placement is a pure calculation: the caller passes the current write offset and keeps
// next_write_offset for the next call. Data goes at the write offset if it ends within the ring;
// otherwise it goes to offset 0 with discard set. Data larger than the ring is not accepted at
// all.
TEST(RendererPrimitives, RingPlacement) {
  const uint32_t ring = kHostVertexRingBytes;
  HostRingPlacement p = HostPlaceInRing(ring, 0, 20);
  EXPECT_TRUE(p.accepted);
  EXPECT_FALSE(p.discard);
  EXPECT_EQ(p.offset, 0u);
  // The next offset is rounded up to a multiple of 16: 20 bytes give 32, and the single byte
  // further down gives 16.
  EXPECT_EQ(p.next_write_offset, 32u);
  p = HostPlaceInRing(ring, 32, 16);
  EXPECT_EQ(p.offset, 32u);
  EXPECT_EQ(p.next_write_offset, 48u);

  p = HostPlaceInRing(ring, 0, ring);  // exactly the ring: fits without a discard
  EXPECT_TRUE(p.accepted);
  EXPECT_FALSE(p.discard);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.next_write_offset, ring);
  p = HostPlaceInRing(ring, p.next_write_offset, 1);  // the next byte wraps
  EXPECT_TRUE(p.accepted);
  EXPECT_TRUE(p.discard);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.next_write_offset, 16u);

  // ring - 48 + 64 is ring + 16, so the block may not be split across the end and moves to 0 as a
  // whole.
  p = HostPlaceInRing(ring, ring - 48, 64);  // would end past the ring
  EXPECT_TRUE(p.discard);
  EXPECT_EQ(p.offset, 0u);
  p = HostPlaceInRing(ring, ring - 64, 64);  // ends exactly at the ring's end
  EXPECT_FALSE(p.discard);
  EXPECT_EQ(p.offset, ring - 64);

  // The size parameter must stay 64 bits wide; one byte over the ring is the smallest size
  // refused.
  EXPECT_FALSE(HostPlaceInRing(ring, 0, uint64_t{ring} + 1).accepted);
  EXPECT_FALSE(HostPlaceInRing(ring, 0, 6ull * 0xFFFFFFFFull).accepted);  // no wrapped small size
}

// Returns a copy of the default states, so a test can edit its vector without changing the static
// state behind it.
std::vector<int32_t> DefaultRenderStates() {
  static D3d8State state;
  D3d8SetDefaults(&state, 640, 480);
  return std::vector<int32_t>(state.render_states, state.render_states + kD3d8RenderStates);
}

// The defaults go through the same mapping as game-set states. The stored blend operation is 0,
// for example, since it is not among the ten nonzero defaults, and it is the mapping that turns it
// into 1, add.
TEST(RendererStateKeys, DefaultsGiveTheDeviceDefaults) {
  const std::vector<int32_t> rs = DefaultRenderStates();
  const HostBlendValues blend = HostBlendValuesFor(rs.data());
  EXPECT_FALSE(blend.enable);
  EXPECT_EQ(blend.src, 2u);   // one
  EXPECT_EQ(blend.dest, 1u);  // zero
  EXPECT_EQ(blend.op, 1u);    // add
  EXPECT_EQ(blend.write_mask, 15);
  // The key shifts by 4 bits before each XOR, with the write mask on top: 0xF0, 0xF01, 0xF012,
  // 0xF0120. A field value above 15 would spill into the field above it.
  EXPECT_EQ(HostBlendKey(rs.data()), (((((15u << 4) ^ 0) << 4 ^ 1) << 4 ^ 2) << 4) ^ 0);
  const HostDepthStencilValues ds = HostDepthStencilValuesFor(rs.data());
  EXPECT_TRUE(ds.depth_enable);
  EXPECT_TRUE(ds.depth_write_all);
  EXPECT_EQ(ds.depth_func, 4u);
  EXPECT_FALSE(ds.stencil_enable);
  const HostRasterizerValues r = HostRasterizerValuesFor(rs.data());
  EXPECT_EQ(r.fill, 3u);  // solid
  EXPECT_EQ(r.cull, 3u);  // back: counter-clockwise triangles, with clockwise front faces
  // One hex digit each for fill and cull, here 0x33.
  EXPECT_EQ(HostRasterizerKey(rs.data()), (3u << 4) ^ 3u);
}

// Each map passes on the values Direct3D 11 also knows and turns any other into a fixed fallback,
// so a bad state cannot make object creation fail: blend factor 2 (one), operation 1 (add),
// comparison 4 (less or equal), stencil operation 1 (keep) and address mode 1 (wrap).
TEST(RendererStateKeys, ValueMaps) {
  struct Case {
    uint32_t (*map)(int32_t);
    int32_t in;
    uint32_t out;
  };
  const Case cases[] = {
      {HostMapBlendFactor, 1, 1},  {HostMapBlendFactor, 11, 11}, {HostMapBlendFactor, 12, 2},
      {HostMapBlendFactor, 13, 2}, {HostMapBlendFactor, 14, 14}, {HostMapBlendFactor, 15, 15},
      {HostMapBlendFactor, 0, 2},  {HostMapBlendFactor, 16, 2},  {HostMapBlendFactor, -1, 2},
      {HostMapBlendOp, 5, 5},      {HostMapBlendOp, 0, 1},       {HostMapBlendOp, 6, 1},
      {HostMapComparison, 1, 1},   {HostMapComparison, 8, 8},    {HostMapComparison, 0, 4},
      {HostMapComparison, 9, 4},   {HostMapStencilOp, 1, 1},     {HostMapStencilOp, 2, 2},
      {HostMapStencilOp, 8, 8},    {HostMapStencilOp, 9, 1},     {HostMapStencilOp, 0, 1},
      {HostMapTextureAddress, 5, 5}, {HostMapTextureAddress, 0, 1}, {HostMapTextureAddress, 6, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map(c.in), c.out) << c.in;
  // Direct3D 11 does not accept colour factors in the alpha half of a blend, so each colour factor
  // is replaced by its alpha counterpart: 3 to 5, 4 to 6, 9 to 7, 10 to 8, 16 to 18 and 17 to 19.
  // Other factors, such as 14, pass unchanged.
  const uint32_t alpha[][2] = {{3, 5}, {4, 6}, {9, 7}, {10, 8}, {16, 18}, {17, 19}, {2, 2}, {5, 5}, {14, 14}};
  for (const auto& a : alpha) EXPECT_EQ(HostMapAlphaBlendFactor(a[0]), a[1]);
}

// A cached state object may be reused only while its key or inputs are equal, so every state built
// into the object must change them and a state bound separately must not.
TEST(RendererStateKeys, BlendAndDepthStencilEdges) {
  std::vector<int32_t> rs = DefaultRenderStates();
  rs[D3D8_RS_SRCBLEND] = 12;
  EXPECT_EQ(HostBlendValuesFor(rs.data()).src, 2u);
  rs[D3D8_RS_SRCBLEND] = 3;
  rs[D3D8_RS_DESTBLEND] = 10;
  const HostBlendValues b = HostBlendValuesFor(rs.data());
  EXPECT_EQ(b.src_alpha, 5u);   // source alpha
  EXPECT_EQ(b.dest_alpha, 8u);  // inverse destination alpha
  const uint32_t key = HostBlendKey(rs.data());
  rs[D3D8_RS_COLORWRITEENABLE] = 7;
  // If the write mask were left out of the key, a draw with mask 7 would get the object built for
  // mask 15 and write alpha.
  EXPECT_NE(HostBlendKey(rs.data()), key);
  EXPECT_EQ(HostBlendValuesFor(rs.data()).write_mask, 7);

  // Taken before the stencil edits below and used as the reference for both comparisons, so the
  // order of these lines matters.
  const HostDepthStencilInputs before = HostDepthStencilInputsOf(rs.data());
  rs[D3D8_RS_STENCILREF] = 9;  // bound with the object, not built into it
  EXPECT_TRUE(HostSameDepthStencilInputs(before, HostDepthStencilInputsOf(rs.data())));
  rs[D3D8_RS_STENCILFAIL] = 3;
  EXPECT_FALSE(HostSameDepthStencilInputs(before, HostDepthStencilInputsOf(rs.data())));
  rs[D3D8_RS_STENCILMASK] = 0x1F0;
  rs[D3D8_RS_STENCILWRITEMASK] = -1;
  const HostDepthStencilValues ds = HostDepthStencilValuesFor(rs.data());
  EXPECT_EQ(ds.fail_op, 3u);
  // The host masks are 8 bits wide and keep the low byte: 0x1F0 becomes 0xF0 and -1 becomes 0xFF.
  EXPECT_EQ(ds.read_mask, 0xF0);
  EXPECT_EQ(ds.write_mask, 0xFF);

  rs[D3D8_RS_FILLMODE] = 1;
  rs[D3D8_RS_CULLMODE] = 1;
  // Direct3D 11 has no point fill, so point mode (1) falls back to wireframe (2), the same result
  // as mode 2 gives below.
  EXPECT_EQ(HostRasterizerValuesFor(rs.data()).fill, 2u);
  EXPECT_EQ(HostRasterizerValuesFor(rs.data()).cull, 1u);
  rs[D3D8_RS_FILLMODE] = 2;
  rs[D3D8_RS_CULLMODE] = 2;
  EXPECT_EQ(HostRasterizerValuesFor(rs.data()).fill, 2u);
  EXPECT_EQ(HostRasterizerValuesFor(rs.data()).cull, 2u);
}

// Reinterprets a float as the integer that carries it in a state slot; a cast would convert the
// value instead, turning -15.5 into -15.
int32_t Bits(float f) {
  int32_t v;
  memcpy(&v, &f, sizeof v);
  return v;
}

// Checks the packed 64-bit key and the sampler values made from the same stage states. The key
// takes the raw states cut to their field widths; the values are mapped and range-checked.
TEST(RendererStateKeys, SamplerKeyAndValues) {
  int32_t ts[kD3d8StageStates] = {};
  ts[D3D8_TSS_MAGFILTER] = 0xF;    // only the low 3 bits count
  ts[D3D8_TSS_MINFILTER] = 2;
  ts[D3D8_TSS_MIPFILTER] = 1;
  ts[D3D8_TSS_ADDRESSU] = 3;
  ts[D3D8_TSS_ADDRESSV] = 4;
  ts[D3D8_TSS_MAXANISOTROPY] = 0x1FF;
  ts[D3D8_TSS_MAXMIPLEVEL] = 0x13;
  ts[D3D8_TSS_MIPMAPLODBIAS] = Bits(-15.5f);
  // From bit 0 up come three bits each for mag, min, mip, address U and address V, then 8 bits of
  // anisotropy at 15 and the mip level at 23. The upper 32 bits hold the bias as raw float bits,
  // so biases that differ in any bit give different keys.
  const uint64_t want = 7 | (2 << 3) | (1 << 6) | (3 << 9) | (4 << 12) | (0xFFull << 15) | (3ull << 23) |
                        (uint64_t(uint32_t(Bits(-15.5f))) << 32);
  EXPECT_EQ(HostSamplerKey(ts), want);
  HostSamplerValues v = HostSamplerValuesFor(ts);
  EXPECT_EQ(v.mip_lod_bias, -15.5f);
  EXPECT_EQ(v.address_u, 3u);
  EXPECT_EQ(v.address_v, 4u);
  // ADDRESSW was left at 0, which is not an address mode, so it falls back to 1, wrap.
  EXPECT_EQ(v.address_w, 1u);
  // MAXMIPLEVEL 0x13 comes down to its low bits, 3, and limits sampling to level 3 and smaller.
  EXPECT_EQ(v.min_lod, 3.0f);
  EXPECT_EQ(v.max_anisotropy, 0x1FFu);

  // A bias counts only strictly between -16 and 16. Anything else becomes 0 and is not clamped to
  // the nearest limit, and NaN and infinity are caught by the same rule.
  const float biases[][2] = {{16.0f, 0.0f}, {-16.0f, 0.0f}, {15.75f, 15.75f}, {NAN, 0.0f}, {INFINITY, 0.0f}};
  for (const auto& b : biases) {
    ts[D3D8_TSS_MIPMAPLODBIAS] = Bits(b[0]);
    EXPECT_EQ(HostSamplerValuesFor(ts).mip_lod_bias, b[1]) << b[0];
  }
  ts[D3D8_TSS_MAXANISOTROPY] = 0;
  // Direct3D 11 expects an anisotropy of 1 to 16, so an unset 0 is raised to 1.
  EXPECT_EQ(HostSamplerValuesFor(ts).max_anisotropy, 1u);

  struct Filter {
    int32_t min, mag, mip;
    uint32_t filter;
  };
  // The filter is built from bits: 0x10 for linear min, 0x04 for linear mag, 0x01 for linear mip.
  // The mip bit is added only when min and mag are both linear, so {2, 2, 2} gives 0x15 but {1, 2,
  // 2} gives 0x04. A 3 in either min or mag makes the whole filter 0x55, anisotropic.
  const Filter filters[] = {{2, 2, 0, 0x14}, {2, 2, 2, 0x15}, {2, 2, 1, 0x14}, {1, 3, 0, 0x55}, {3, 1, 0, 0x55},
                            {1, 2, 2, 0x04}, {1, 1, 2, 0x00}, {0, 0, 0, 0x00}, {2, 1, 2, 0x10}};
  for (const Filter& f : filters) {
    ts[D3D8_TSS_MINFILTER] = f.min;
    ts[D3D8_TSS_MAGFILTER] = f.mag;
    ts[D3D8_TSS_MIPFILTER] = f.mip;
    EXPECT_EQ(HostSamplerValuesFor(ts).filter, f.filter) << f.min << " " << f.mag << " " << f.mip;
  }
}

// Checks the state straight after the defaults are set, then the range limits. The setters report
// a refused index or pointer by returning false.
TEST(RendererD3d8State, DefaultsAndRanges) {
  static D3d8State s;
  D3d8SetDefaults(&s, 1708, 960);
  const uint32_t set_states[][2] = {{7, 1}, {8, 3}, {9, 2}, {14, 1}, {19, 2}, {20, 1}, {22, 3}, {23, 4}, {25, 8}, {168, 15}};
  int nonzero = 0;
  for (uint32_t i = 0; i < kD3d8RenderStates; ++i) nonzero += s.render_states[i] != 0;
  // Exactly ten nonzero states, together with the ten pairs checked next, prove that every other
  // state is 0. This must run before state 255 is set below.
  EXPECT_EQ(nonzero, 10);
  for (const auto& d : set_states) EXPECT_EQ(s.render_states[d[0]], static_cast<int32_t>(d[1])) << d[0];
  const int32_t stage0[] = {4, 2, 1, 2, 2, 1};
  const int32_t stage1[] = {1, 2, 1, 1, 2, 1};
  // The two lists hold states 1 to 6, hence the i + 1. Stage 0 starts with colour operation 4 and
  // alpha operation 2, while stages 1 to 3 start with both at 1, disabled.
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.stage_states[0][i + 1], stage0[i]);
    for (uint32_t stage = 1; stage < 4; ++stage) EXPECT_EQ(s.stage_states[stage][i + 1], stage1[i]);
  }
  // Index 511 is the last transform slot, so the identity default reaches the end of the array.
  EXPECT_EQ(s.transforms[511][15], 1.0f);
  EXPECT_EQ(s.transforms[256][1], 0.0f);
  EXPECT_EQ(s.viewport.width, 1708u);
  EXPECT_EQ(s.viewport.height, 960u);
  EXPECT_EQ(s.viewport.max_z, 1.0f);

  EXPECT_FALSE(D3d8SetRenderState(&s, 256, 5));
  EXPECT_TRUE(D3d8SetRenderState(&s, 255, 5));
  uint32_t value = 99;
  EXPECT_FALSE(D3d8GetRenderState(&s, 300, &value));
  // A refused read leaves the caller's variable untouched.
  EXPECT_EQ(value, 99u);
  EXPECT_FALSE(D3d8GetRenderState(&s, 7, nullptr));
  EXPECT_FALSE(D3d8SetStageState(&s, 4, 1, 1));
  EXPECT_FALSE(D3d8SetStageState(&s, 0, 32, 1));
  // The matrix pointer is valid, so only the index 512 can be the reason for the refusal.
  EXPECT_FALSE(D3d8SetTransform(&s, 512, s.transforms[0]));
  EXPECT_FALSE(D3d8LightEnable(&s, 8, 1));
  EXPECT_FALSE(D3d8SetLight(&s, 0, nullptr));
}

// The setter returns how many registers it wrote. Starting at 190 with 5 registers, only 190 and
// 191 fit, so it writes two and drops the rest.
TEST(RendererD3d8State, VertexConstantsStopAtRegister191) {
  static D3d8State s;
  D3d8SetDefaults(&s, 640, 480);
  float data[8][4];
  for (int i = 0; i < 8; ++i) for (int j = 0; j < 4; ++j) data[i][j] = static_cast<float>(i * 4 + j + 1);
  EXPECT_EQ(D3d8SetVertexConstants(&s, 190, data, 5), 2u);
  EXPECT_EQ(s.vertex_constants[190][0], 1.0f);
  // Register 191 takes the second source row, whose last element is 1 x 4 + 3 + 1 = 8.
  EXPECT_EQ(s.vertex_constants[191][3], 8.0f);
  EXPECT_EQ(D3d8SetVertexConstants(&s, 192, data, 1), 0u);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass a test on the end alone; the start has to be
  // checked against the register count by itself.
  EXPECT_EQ(D3d8SetVertexConstants(&s, 0xFFFFFFF0u, data, 0x20), 0u);  // start + count wraps 32 bits
  EXPECT_EQ(D3d8SetVertexConstants(&s, 0, data, 0), 0u);
  EXPECT_EQ(D3d8SetVertexConstants(&s, 3, nullptr, 2), 0u);
}

// Unbinding the texture of stage 0 sets its colour operation to 1, disable, and binding one sets
// it back to 4, modulate. On stage 1 an operation of 2 survives the binding of a texture.
TEST(RendererD3d8State, TextureColourOpAndClearRules) {
  static D3d8State s;
  D3d8SetDefaults(&s, 640, 480);
  D3d8NoteStageTexture(&s, 0, false);
  EXPECT_EQ(s.stage_states[0][D3D8_TSS_COLOROP], 1);
  D3d8NoteStageTexture(&s, 0, true);
  EXPECT_EQ(s.stage_states[0][D3D8_TSS_COLOROP], 4);
  s.stage_states[1][D3D8_TSS_COLOROP] = 2;
  D3d8NoteStageTexture(&s, 1, true);
  EXPECT_EQ(s.stage_states[1][D3D8_TSS_COLOROP], 2);

  // A true second argument removes bit 0, the colour target, and keeps the depth and stencil bits:
  // 7 becomes 6. A clear of the target alone then has nothing left to do.
  EXPECT_EQ(D3d8ClearFlags(7, true), 6u);
  EXPECT_EQ(D3d8ClearFlags(7, false), 7u);
  EXPECT_EQ(D3d8ClearFlags(1, true), 0u);
  float rgba[4];
  // The packed colour is alpha, red, green, blue from the top byte down, while the output order is
  // red, green, blue, alpha. So 0x80 lands in rgba[3] and 0x40 in rgba[1].
  D3d8ColourToFloats(0x80FF4000u, rgba);
  EXPECT_EQ(rgba[0], 1.0f);
  EXPECT_EQ(rgba[1], 64.0f / 255.0f);
  EXPECT_EQ(rgba[2], 0.0f);
  EXPECT_EQ(rgba[3], 128.0f / 255.0f);
}

// The box is the largest 16:9 or 4:3 rectangle centred in the window. The viewport is a little
// larger than the box and shares its centre, while the scissor stays at the box, so the outer
// lines of the guest picture are cut off.
TEST(RendererPresentLayout, BoxViewportAndScissorForThreeWindows) {
  struct Case {
    uint32_t w, h;
    int widescreen;
    uint32_t guest_height, resolution;
    float box_x, box_y, box_w, box_h, vx, vy, vw, vh;
    int32_t left, top, right, bottom;
  };
  // 4:3 in 1920 x 1080 gives 1080 x 4 / 3 = 1440 wide, with (1920 - 1440) / 2 = 240 on each side.
  // The viewport scale is guest height / (guest height - 2 x resolution): 960 / 956 x 1080 =
  // 1084.519, and half the extra 4.519 goes above the box, giving y = -2.259.
  const Case cases[] = {
      {1920, 1080, 1, 960, 2, 0, 0, 1920, 1080, -4.017f, -2.259f, 1928.033f, 1084.519f, 0, 0, 1920, 1080},
      {1920, 1080, 0, 960, 2, 240, 0, 1440, 1080, 236.987f, -2.259f, 1446.025f, 1084.519f, 240, 0, 1680, 1080},
      {1280, 1024, 1, 1440, 3, 0, 152, 1280, 720, -2.678f, 150.494f, 1285.356f, 723.013f, 0, 152, 1280, 872},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " widescreen " << c.widescreen);
    const HostComposeLayout l = HostComposeLayoutFor(c.w, c.h, c.widescreen, c.guest_height, c.resolution);
    EXPECT_EQ(l.box_x, c.box_x);
    EXPECT_EQ(l.box_y, c.box_y);
    EXPECT_NEAR(l.box_width, c.box_w, 1e-3);
    EXPECT_NEAR(l.box_height, c.box_h, 1e-3);
    EXPECT_NEAR(l.viewport_x, c.vx, 2e-3);
    EXPECT_NEAR(l.viewport_y, c.vy, 2e-3);
    EXPECT_NEAR(l.viewport_width, c.vw, 2e-3);
    EXPECT_NEAR(l.viewport_height, c.vh, 2e-3);
    EXPECT_EQ(l.scissor_left, c.left);
    EXPECT_EQ(l.scissor_top, c.top);
    EXPECT_EQ(l.scissor_right, c.right);
    EXPECT_EQ(l.scissor_bottom, c.bottom);
  }
  // Two lines a step or fewer: nothing to cut, no division by zero.
  const HostComposeLayout flat = HostComposeLayoutFor(640, 480, 0, 2, 1);
  EXPECT_EQ(flat.viewport_width, 640.0f);
}

// BMP rows hold 3 bytes a pixel and are padded to a multiple of 4: 3 pixels take 9 bytes, stored
// as 12, and 1 pixel takes 3, stored as 4.
TEST(RendererPresentLayout, BitmapHeaderAndRows) {
  EXPECT_EQ(HostBmpRowBytes(3), 12u);
  EXPECT_EQ(HostBmpRowBytes(4), 12u);
  EXPECT_EQ(HostBmpRowBytes(1), 4u);
  uint8_t header[kHostBmpHeaderBytes];
  HostWriteBmpHeader(header, 3, 2);
  // The file size is 54 + 2 rows x 12 = 78, and the pixels start at 54. Elements missing from the
  // list are zero, so the comparison also requires the remaining header fields to be zero.
  const uint8_t want[kHostBmpHeaderBytes] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                             3,   0,   0,  0, 2, 0, 0, 0, 1, 0, 24, 0};
  EXPECT_EQ(memcmp(header, want, sizeof want), 0);
  const uint8_t rgba[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t row[12];
  // Filled with a nonzero byte so that the three padding bytes at the end pass only if the
  // function writes zeros there.
  memset(row, 0xEE, sizeof row);
  HostBmpRowFromRgba(rgba, 3, row);
  const uint8_t want_row[12] = {3, 2, 1, 7, 6, 5, 11, 10, 9, 0, 0, 0};
  EXPECT_EQ(memcmp(row, want_row, sizeof row), 0);
}

// Fills the transform buffer for several vertex format codes and reads back flags, matrices, eye
// position and fog. The state carries over between the steps, so lighting stays enabled for every
// fill after it is set.
TEST(RendererFixedFunction, TransformBufferFlagsMatricesAndFog) {
  static D3d8State s;
  D3d8SetDefaults(&s, 1708, 960);
  HostTransformCB cb;
  HostFillTransformCB(s, 0x144, 1708, 960, &cb);
  EXPECT_EQ(cb.flags, 3u);
  EXPECT_EQ(cb.screen_size[0], 1708.0f);
  EXPECT_EQ(cb.world_view_proj[0], 1.0f);
  EXPECT_EQ(cb.eye_pos[3], 0.0f);  // pretransformed: no eye position
  // Compared with 0x144, the code has the extra bits 0x80 and 0x8000, and the flags gain 4 and
  // 0x8000.
  HostFillTransformCB(s, 0x84C4, 1708, 960, &cb);
  EXPECT_EQ(cb.flags, 0x8007u);
  s.render_states[137] = 1;  // LIGHTING
  HostFillTransformCB(s, 0x152, 1708, 960, &cb);
  EXPECT_EQ(cb.flags, HOST_FF_DIFFUSE | HOST_FF_NORMAL | HOST_FF_LIGHTING);

  // World = translation by (1, 2, 3), view = scale by 2: written transposed, so the
  // translation sits in the w column of each register.
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  float view[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  D3d8SetTransform(&s, 256, world);
  D3d8SetTransform(&s, 2, view);
  HostFillTransformCB(s, 0x002, 640, 480, &cb);
  EXPECT_EQ(cb.world[3], 1.0f);
  EXPECT_EQ(cb.world[7], 2.0f);
  EXPECT_EQ(cb.world[11], 3.0f);
  EXPECT_EQ(cb.world_view_proj[0], 2.0f);
  // With row vectors a point x becomes (x + 1) x 2 = 2x + 2: the scale 2 sits in element 0 and the
  // offset 2 in element 3.
  EXPECT_EQ(cb.world_view_proj[3], 2.0f);   // (1 x 2) in the w column of x
  // The inverse of the world matrix moves by -1 in x and holds that in element 12; its transpose
  // has it in element 3.
  EXPECT_EQ(cb.world_inv_transpose[3], -1.0f);
  // The view only scales, so the eye is at the origin. Its w of 1 marks the position as present,
  // unlike the 0 of a pretransformed vertex.
  EXPECT_EQ(cb.eye_pos[0], 0.0f);
  EXPECT_EQ(cb.eye_pos[3], 1.0f);
  // The second row is twice the first, so the determinant is 0 and there is no inverse to return.
  float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float out[16];
  HostMatrixInverseOrTranspose(singular, out);
  EXPECT_EQ(out[1], 2.0f);  // the transpose
  EXPECT_EQ(out[4], 2.0f);

  s.render_states[28] = 1;  // FOGENABLE
  const float start = 10.0f, end = 50.0f;
  // Fog start and end are floats stored in integer state slots, so the bits are copied and not
  // converted.
  memcpy(&s.render_states[36], &start, 4);
  memcpy(&s.render_states[37], &end, 4);
  s.render_states[35] = 3;
  HostFillTransformCB(s, 0x002, 640, 480, &cb);
  EXPECT_EQ(cb.fog_params[0], 10.0f);
  EXPECT_EQ(cb.fog_params[1], 50.0f);
  EXPECT_EQ(cb.fog_params[3], 3.0f);
}

// Light 5 is the only one enabled and must appear as entry 0: enabled lights are packed to the
// front of the buffer and num_lights counts them.
TEST(RendererFixedFunction, LightingAndPixelBuffers) {
  static D3d8State s;
  D3d8SetDefaults(&s, 640, 480);
  s.render_states[139] = static_cast<int32_t>(0xFF804020);  // AMBIENT
  HostLight light = {};
  light.type = 2;
  light.theta = 1.0f;
  light.phi = 2.0f;
  light.range = 7.0f;
  light.falloff = 0.5f;
  D3d8SetLight(&s, 5, &light);
  D3d8LightEnable(&s, 5, 1);
  HostLightingCB l;
  HostFillLightingCB(s, &l);
  EXPECT_EQ(l.num_lights, 1u);
  EXPECT_EQ(l.global_ambient[0], 128.0f / 255.0f);
  EXPECT_EQ(l.lights[0].pos_type[3], 2.0f);
  EXPECT_EQ(l.lights[0].dir_range[3], 7.0f);
  EXPECT_EQ(l.lights[0].atten[3], 0.5f);
  // Theta and phi are full cone angles, but the shader compares against cosines of half angles:
  // 1.0 gives cos(0.5) and 2.0 gives cos(1.0).
  EXPECT_FLOAT_EQ(l.lights[0].spot[0], std::cos(0.5f));
  EXPECT_FLOAT_EQ(l.lights[0].spot[1], std::cos(1.0f));

  HostPixelCB p;
  s.stage_states[0][1] = 0;
  s.stage_states[1][1] = 0;
  s.stage_states[0][4] = 0;
  s.render_states[15] = 1;
  s.render_states[24] = 0x80;
  s.render_states[25] = 5;
  s.render_states[29] = 1;
  HostFillPixelCB(s, &p);
  EXPECT_EQ(p.stage_color[0][0], 4u);  // COLOROP 0 on stage 0: modulate
  EXPECT_EQ(p.stage_color[1][0], 1u);  // elsewhere: disable
  EXPECT_EQ(p.stage_color[0][3], 2u);
  EXPECT_EQ(p.stage_alpha[0][0], 2u);
  // Fog is still off at this point, so only alpha test and specular are set; the fog flag appears
  // after state 28 is enabled below.
  EXPECT_EQ(p.ps_flags, HOST_PS_ALPHA_TEST | HOST_PS_SPECULAR);
  EXPECT_EQ(p.alpha_ref, 128.0f / 255.0f);
  EXPECT_EQ(p.alpha_func, 5u);
  s.render_states[28] = 1;
  s.render_states[34] = 0x00FF0000;
  HostFillPixelCB(s, &p);
  EXPECT_EQ(p.fog_color[0], 1.0f);
  // The fog colour's alpha byte is 0, yet w is 1, so w does not come from the packed colour.
  EXPECT_EQ(p.fog_color[3], 1.0f);
  EXPECT_TRUE(p.ps_flags & HOST_PS_FOG);
}

// Elements are laid out in a fixed order, and one that the format code lacks takes no space. With
// 0x144 the position takes 16 bytes and the diffuse colour 4, so the first texture coordinates
// start at 20 and the stride is 28.
TEST(RendererFixedFunction, InputLayoutOffsets) {
  HostInputElement e[kHostFfElements];
  HostFixedFunctionLayout(0x144, e);
  EXPECT_EQ(e[0].dxgi, 2u);  // R32G32B32A32 for pretransformed positions
  EXPECT_EQ(e[2].offset, 16u);
  EXPECT_EQ(e[4].offset, 20u);
  EXPECT_EQ(HostFixedFunctionStride(0x144), 28u);
  HostFixedFunctionLayout(0x84C4, e);
  // The normal is absent, so its entry stays at 0 and the diffuse colour follows the position at
  // 16. The last two elements take 16 bytes each: 56, 72 and an end at 88, the stride.
  const uint32_t want[kHostFfElements] = {0, 0, 16, 20, 24, 32, 40, 48, 56, 72};
  for (uint32_t i = 0; i < kHostFfElements; ++i) EXPECT_EQ(e[i].offset, want[i]) << e[i].semantic << e[i].index;
  EXPECT_EQ(HostFixedFunctionStride(0x84C4), 88u);
  HostFixedFunctionLayout(0x812, e);  // xyz, normal, 8 sets capped at 4
  EXPECT_EQ(e[0].dxgi, 6u);
  EXPECT_EQ(e[1].offset, 12u);
  EXPECT_EQ(e[7].offset, 48u);
  EXPECT_EQ(HostFixedFunctionStride(0x812), 56u);
}

std::string Expr(uint32_t input, bool alpha, bool final_combiner = false, int stage = 0) {
  char out[96];
  HostCombinerInputExpr(input, stage, alpha, final_combiner, out, sizeof out);
  return out;
}

// An input byte has the register in its low 4 bits, the alpha selector in bit 4 and the mapping in
// the top 3 bits. 0x24 is register 4 (v0) with mapping 1, one minus the clamped value. In an alpha
// expression a clear bit 4 reads blue, so 0x08 gives t0.b.
TEST(RendererCombinerText, InputExpressions) {
  EXPECT_EQ(Expr(0x24, false), "(1.0 - saturate(v0.rgb))");
  EXPECT_EQ(Expr(0xE8, false), "(-t0.rgb)");
  EXPECT_EQ(Expr(0x18, true), "max(t0.a, 0.0)");
  EXPECT_EQ(Expr(0x08, true), "max(t0.b, 0.0)");
  EXPECT_EQ(Expr(0x1C, false), "max(r0.aaa, 0.0)");
  EXPECT_EQ(Expr(0xC1, false, false, 3), "(c0[3].rgb)");
  EXPECT_EQ(Expr(0x42, false, false, 5), "(2.0 * max(c1[5].rgb, 0.0) - 1.0)");
  EXPECT_EQ(Expr(0x63, false), "(-2.0 * max(fogr.rgb, 0.0) + 1.0)");
  EXPECT_EQ(Expr(0x8E, false), "(max(zero.rgb, 0.0) - 0.5)");
  // Registers 14 and 15 name sumr and efr only in the final combiner; 0x8E above, outside it,
  // reads register 14 as zero.
  EXPECT_EQ(Expr(0xAE, false, true), "(-max(sumr.rgb, 0.0) + 0.5)");
  EXPECT_EQ(Expr(0xCF, false, true), "(efr.rgb)");
  EXPECT_EQ(Expr(0xC7, false), "(zero.rgb)");
  EXPECT_EQ(HostCombinerRegisterName(13), std::string("r1"));
  EXPECT_EQ(HostCombinerRegisterName(6), nullptr);
}

// Returns the generated shader as a string, or "-1" when generation fails. The buffer is static
// and shared, but the result is a copy, so an earlier result survives the next call.
std::string Generate(const CombinerSnapshot& s, int capacity = kNv2aShaderTextBytes) {
  static char text[kNv2aShaderTextBytes];
  const int n = HostGenerateNv2aPixelShaderHlsl(&s, text, capacity);
  return n < 0 ? std::string("-1") : std::string(text, static_cast<size_t>(n));
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// One snapshot is changed step by step, so each block inherits the fields set before it. The tests
// search for exact text, which makes spacing and line breaks in the generator part of what is
// checked.
TEST(RendererCombinerText, ProgramsStagesFinalCombinerAndAlphaTest) {
  CombinerSnapshot s = {};
  // Each texture stage takes 5 bits of program, stage 0 lowest: 0x0021 is mode 1 in stages 0 and
  // 1, a sample divided by q.
  s.program = 0x0021;
  std::string t = Generate(s);
  EXPECT_NE(t.find("  t0 = tex0.Sample(s0, i.t0 / i.q[0]);\n"), std::string::npos);
  EXPECT_NE(t.find("  t1 = tex1.Sample(s1, i.t1 / i.q[1]);\n"), std::string::npos);
  EXPECT_EQ(Count(t, "  {\n"), 1u);  // control 0: one combiner stage
  EXPECT_NE(t.find("  float4 res = r0;\n  res = saturate(res);\n  return res;\n}\n"), std::string::npos);
  EXPECT_EQ(t.find("Texture2D tex0 : register(t0); Texture2D tex1 : register(t1);\n"), 0u);

  // 0x00C0 is 6 << 5: stage 0 is off and stage 1 offsets its coordinates by stage 0's red and
  // green through the 2 x 2 matrix bm[1].
  s.program = 0x00C0;
  t = Generate(s);
  EXPECT_NE(t.find("  { float2 d = t0.rg; t1 =tex1.Sample(s1, i.t1 + float2(bm[1].x * d.x + bm[1].z * d.y, "
                   "bm[1].y * d.x + bm[1].w * d.y)); }\n"),
            std::string::npos);
  s.program = 0x0006;
  EXPECT_EQ(Generate(s), "-1");  // bump mapping needs a stage before it
  s.program = 0x0007;
  EXPECT_EQ(Generate(s), "-1");

  // 0x2621 splits into modes 1, 17 and 9. Stage 1 only computes a dot product, and stage 2
  // computes a second one and samples with the pair. dot_mapping has one 4-bit field per stage, so
  // 0x0021 selects dm1 for stage 1 and dm2 for stage 2.
  s.program = 0x2621;
  s.dot_mapping = 0x0021;
  t = Generate(s);
  EXPECT_NE(t.find("  float dot1 = dot(float3(i.t1, i.r[1]), dm1(t0));\n"), std::string::npos);
  EXPECT_NE(t.find("  float dot2 = dot(float3(i.t2, i.r[2]), dm2(t0));\n"
                   "  t2 = tex2.Sample(s2, float2(dot1, dot2) * dsts);\n"),
            std::string::npos);
  s.dot_mapping = 0x0041;  // the second field with bit 2 set
  EXPECT_EQ(Generate(s), "-1");
  s.dot_mapping = 0;
  s.program = 0x0001;

  // The low bits of control give the number of combiner stages, cut to 8; the 0 used earlier still
  // produced one stage.
  s.control = 9;
  EXPECT_EQ(Count(Generate(s), "  {\n"), 8u);
  s.control = 0x103;  // three stages, the mux on r0.a's top bit
  s.colour_out[1] = 1u << 14;
  s.alpha_out[2] = 1u << 14;
  t = Generate(s);
  EXPECT_EQ(Count(t, "  {\n"), 3u);
  EXPECT_NE(t.find("    float3 csum = (r0.a >= 0.5) ? ccd : cab;\n"), std::string::npos);
  EXPECT_NE(t.find("    float asum = (r0.a >= 0.5) ? acd : aab;\n"), std::string::npos);
  s.control = 1;
  // Bit 14 selects the mux, bit 13 the AB dot product, and the 3 at bit 15 the bias and scale. The
  // destinations are 0xC for AB (r0), 0xD for CD (r1) and 0xA for the sum (t2). Bits 19 and 18
  // copy blue to alpha for AB and CD.
  s.colour_out[0] = (1u << 14) | (1u << 13) | (3u << 15) | 0xC0 | (1u << 19) | 0xD | (1u << 18) | 0xA00;
  t = Generate(s);
  EXPECT_NE(t.find("    float3 cab = dot(ca, cb).xxx, ccd = cc * cd;\n"), std::string::npos);
  // Without bit 8 in control the mux tests the lowest bit of r0.a as an 8-bit value, not its top
  // bit.
  EXPECT_NE(t.find("    float3 csum = ((uint)(r0.a * 255.0) & 1u) ? ccd : cab;\n"), std::string::npos);
  EXPECT_NE(t.find("    cab = clamp(((cab - 0.5) * 2.0), -1.0, 1.0); ccd = clamp(((ccd - 0.5) * 2.0), -1.0, 1.0); "
                   "csum = clamp(((csum - 0.5) * 2.0), -1.0, 1.0);\n"),
            std::string::npos);
  // Results are held in temporaries and stored only at the end, since r0 is a destination here and
  // the mux has to read its old alpha.
  EXPECT_NE(t.find("    r0.rgb = cab;\n    r0.a = cab.b;\n    r1.rgb = ccd;\n    r1.a = ccd.b;\n"
                   "    t2.rgb = csum;\n"),
            std::string::npos);

  // final0 holds inputs A to D from the top byte down: r0, r1, v0 and v1, combined as D + A x B +
  // (1 - A) x C. final1 holds E (t0), F (r0) and G (r0.a); its low byte 0xE0 complements both
  // terms of sumr and saturates the sum.
  s.final0 = 0x0C0D0405;
  s.final1 = 0x080C1CE0;
  t = Generate(s);
  EXPECT_NE(t.find("  float4 sumr = float4((1.0 - r0.rgb) + (1.0 - v1.rgb), 0);\n  sumr = saturate(sumr);\n"),
            std::string::npos);
  EXPECT_NE(t.find("  float4 efr = float4(saturate(max(t0.rgb, 0.0) * max(r0.rgb, 0.0)), 0);\n"),
            std::string::npos);
  EXPECT_NE(t.find("  float4 res;\n  { float3 fa = saturate(max(r0.rgb, 0.0)); res.rgb = max(v1.rgb, 0.0) + fa * "
                   "max(r1.rgb, 0.0) + (1.0 - fa) * max(v0.rgb, 0.0); }\n  res.a = max(r0.a, 0.0);\n"),
            std::string::npos);

  s.alpha_test = 1;
  // Alpha is compared in whole steps of 0 to 255. Function 0x204 is greater-than and 0x207 always
  // passes, so the latter emits no discard at all.
  s.alpha_func = 0x204;
  EXPECT_NE(Generate(s).find("  { float a = round(res.a * 255.0); if (!(a > aref)) discard; }\n"), std::string::npos);
  s.alpha_func = 0x207;
  EXPECT_EQ(Generate(s).find("discard"), std::string::npos);
  EXPECT_EQ(Generate(s, 200), "-1");  // does not fit
}

// The choice prefers a slot in use with the same address, then the first free slot, and evicts
// only when neither exists. The slot views are passed in and edited by the test.
TEST(RendererTargetSlots, MatchThenFreeThenLeastRecentlyUsed) {
  HostSlotView slots[kHostRenderTargetSlots] = {};
  HostSlotChoice c = HostChooseRenderTargetSlot(slots, 0x1000);
  EXPECT_EQ(c.index, 0);
  EXPECT_FALSE(c.evict);
  slots[0] = {true, 0x1000, 5};
  slots[2] = {true, 0x3000, 6};
  c = HostChooseRenderTargetSlot(slots, 0x3000);
  EXPECT_EQ(c.index, 2);
  c = HostChooseRenderTargetSlot(slots, 0x4000);  // the first free slot
  EXPECT_EQ(c.index, 1);
  slots[1] = {false, 0x4000, 9};  // a free slot's old address does not match
  EXPECT_EQ(HostChooseRenderTargetSlot(slots, 0x4000).index, 1);
  // Fills every slot with addresses 0x100, 0x200 and so on and rising stamps, so no free slot is
  // left and 0x700 belongs to slot 6.
  for (uint32_t i = 0; i < kHostRenderTargetSlots; ++i) slots[i] = {true, 0x100u * (i + 1), 20 + i};
  slots[5].stamp = 3;
  slots[6].stamp = 3;
  c = HostChooseRenderTargetSlot(slots, 0x9999);
  EXPECT_EQ(c.index, 5);  // smallest stamp, lower index on a tie
  EXPECT_TRUE(c.evict);
  // Slot 6 has one of the two oldest stamps, but a match on its address reuses it without an
  // eviction.
  c = HostChooseRenderTargetSlot(slots, 0x700);
  EXPECT_EQ(c.index, 6);
  EXPECT_FALSE(c.evict);
}

}  // namespace
