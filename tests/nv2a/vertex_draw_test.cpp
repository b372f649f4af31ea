// The indexed draw's CPU path (counts, quads, the vertex cache, near clipping with and
// without QRVNE_NOCLIP, NaN vertices), inline lines and points, point sprites, and the
// submission of triangle lists longer than the host's vertex ring.
#include <cmath>
#include <limits>
#include <string>

#include "tests/nv2a/vertex_draw_test.h"

namespace {

using vtxdraw::VertexDraw;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Eight vertices forming two separate squares, all with w = 1 and inside the depth range, so that
// clipping changes nothing unless a test replaces the positions.
class IndexedDraw : public VertexDraw {
 protected:
  void SetUp() override {
    VertexDraw::SetUp();
    // Sends indexed draws through the CPU transform, whose results the mock device records as
    // DrawPrimitiveUP calls with their vertices.
    g_nv2a_gpu_draws_off = true;  // the CPU path
    Positions({{10, 10, 0.5f, 1}, {100, 10, 0.5f, 1}, {100, 100, 0.5f, 1}, {10, 100, 0.5f, 1},
               {200, 200, 0.5f, 1}, {250, 200, 0.5f, 1}, {250, 250, 0.5f, 1}, {200, 250, 0.5f, 1}});
  }
};

TEST_F(IndexedDraw, PrimitiveCountsByType) {
  // The expected text gives the host primitive type, the primitive count and the vertex size, 28
  // bytes for a ScreenVertex. Seven list indices make 7 / 3 = 2 triangles, a strip of five makes 5
  // - 2 = 3, and six quad indices make one quad, drawn as two triangles.
  struct Case {
    uint32_t nv, host;
    std::initializer_list<uint32_t> indices;
    const char* draw;  // the DrawPrimitiveUP line, or null for none
  } cases[] = {
      {5, D3DPT_TRIANGLELIST, {0, 1, 2, 0, 2, 3, 4}, "DrawPrimitiveUP 4 2 28"},  // the seventh is dropped
      {8, D3DPT_TRIANGLELIST, {0, 1, 2, 3, 4, 5}, "DrawPrimitiveUP 4 2 28"},     // one quad
      {6, D3DPT_TRIANGLESTRIP, {0, 1, 2, 3, 4}, "DrawPrimitiveUP 5 3 28"},
      {7, D3DPT_TRIANGLEFAN, {0, 1, 2, 3}, "DrawPrimitiveUP 6 2 28"},
      {2, D3DPT_LINELIST, {0, 1, 2, 3, 4}, "DrawPrimitiveUP 2 2 28"},
      {4, D3DPT_LINESTRIP, {0, 1, 2}, "DrawPrimitiveUP 3 2 28"},
      {8, D3DPT_TRIANGLELIST, {0, 1, 2}, nullptr},  // no complete quad
  };
  for (const Case& c : cases) {
    mock::Reset();
    Primitive(c.nv, c.host, c.indices);
    xbox_PgraphDrawIndexed();
    // The indices must be used up even when nothing could be drawn, or they would be joined to
    // those of the next primitive.
    EXPECT_EQ(s.index_count, 0u) << c.nv;
    if (c.draw) {
      EXPECT_TRUE(mock::Called(c.draw)) << c.nv << ": " << (mock::d.calls.empty() ? "" : mock::d.calls.back());
    } else {
      EXPECT_EQ(mock::d.draws, 0) << c.nv;
    }
  }
}

TEST_F(IndexedDraw, QuadCornersAndRepeatedIndices) {
  Primitive(8, D3DPT_TRIANGLELIST, {0, 1, 2, 3, 0, 2, 3, 4});
  xbox_PgraphDrawIndexed();
  // Five distinct indices, five vertices transformed and remembered at their first place.
  const uint32_t first_place[5] = {0, 1, 2, 5, 11};
  for (uint32_t k = 0; k < 5; ++k) {
    // A value that is none of the expected places, so a slot left unwritten shows up.
    uint32_t slot = 99;
    EXPECT_TRUE(xbox_VertexCacheFind(k, 0, &slot)) << k;
    EXPECT_EQ(slot, first_place[k]) << k;
  }
  ASSERT_EQ(mock::d.drawn.size(), 12u);
  const float x[12] = {10, 100, 100, 10, 100, 10, 10, 100, 10, 10, 10, 200};
  const float y[12] = {10, 10, 100, 10, 100, 100, 10, 100, 100, 10, 100, 200};
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(mock::d.drawn[i].x, x[i]) << i;
    EXPECT_FLOAT_EQ(mock::d.drawn[i].y, y[i]) << i;
    EXPECT_FLOAT_EQ(mock::d.drawn[i].z, 0.5f) << i;
  }
}

TEST_F(IndexedDraw, NearClippingAndItsSwitch) {
  struct Case {
    float w2;         // w of the third vertex
    bool all_behind;  // every vertex at w = -1
    bool no_clip;
    const char* draw;
  } cases[] = {
      {1, false, false, "DrawPrimitiveUP 4 1 28"},   // nothing to clip
      {-1, false, false, "DrawPrimitiveUP 4 2 28"},  // the cut leaves a quadrilateral
      {-1, false, true, "DrawPrimitiveUP 4 1 28"},   // drawn as it is
      {-1, true, false, nullptr},                     // wholly behind the eye
      {-1, true, true, "DrawPrimitiveUP 4 1 28"},
  };
  for (const Case& c : cases) {
    mock::Reset();
    const float w01 = c.all_behind ? -1.0f : 1.0f;
    // With w = -1 at the third vertex only, the two edges leading to it are cut. That leaves four
    // corners, hence two triangles in place of one.
    Positions({{10, 10, 0.5f, w01}, {100, 10, 0.5f, w01}, {100, 100, 0.5f, c.w2}});
    // Set or removed in every round, because the environment outlives a round and would carry over
    // into the next case.
    if (c.no_clip) setenv("QRVNE_NOCLIP", "", 1);  // any value, even empty
    else unsetenv("QRVNE_NOCLIP");
    Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
    xbox_PgraphDrawIndexed();
    if (c.draw) {
      EXPECT_TRUE(mock::Called(c.draw)) << c.w2 << c.all_behind << c.no_clip;
      // Only clipped output promises a positive rhw; with the switch on, vertices behind the eye
      // are passed through.
      if (!c.no_clip) {
        for (const ScreenVertex& v : mock::d.drawn) EXPECT_GT(v.rhw, 0.0f);
      }
    } else {
      EXPECT_EQ(mock::d.draws, 0);
    }
    EXPECT_EQ(s.index_count, 0u);
  }
}

TEST_F(IndexedDraw, ANaNVertexDrawsNothing) {
  // NaN fails every ordered comparison, so a check that only asks whether a coordinate lies
  // outside a limit would let this vertex through.
  Positions({{10, 10, 0.5f, 1}, {kNaN, 10, 0.5f, 1}, {100, 100, 0.5f, 1}});
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  xbox_PgraphDrawIndexed();
  EXPECT_EQ(mock::d.draws, 0);
  EXPECT_EQ(s.index_count, 0u);
}

TEST_F(IndexedDraw, PointsBecomeSquares) {
  // The register counts eighths: 0x20 is 32 / 8 = 4 pixels. The square reaches 2 pixels to each
  // side of the centre, from 98 to 102.
  s.point_size = 0x20;  // 4.0
  Positions({{100, 100, 0.5f, 1}, {kNaN, 0, 0.5f, 1}});
  // The valid point is listed twice and the NaN point once, giving two squares of two triangles
  // each, the 4 in the expected call.
  Primitive(1, D3DPT_POINTLIST, {0, 1, 0});
  xbox_PgraphDrawIndexed();
  ASSERT_TRUE(mock::Called("DrawPrimitiveUP 4 4 28"));  // the NaN point adds nothing
  const float corner[6][4] = {{98, 98, 0, 0}, {102, 98, 1, 0}, {98, 102, 0, 1},
                              {98, 102, 0, 1}, {102, 98, 1, 0}, {102, 102, 1, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(mock::d.drawn[i].x, corner[i][0]) << i;
    EXPECT_FLOAT_EQ(mock::d.drawn[i].y, corner[i][1]) << i;
    EXPECT_FLOAT_EQ(mock::d.drawn[i].u, corner[i][2]) << i;
    EXPECT_FLOAT_EQ(mock::d.drawn[i].v, corner[i][3]) << i;
  }
}

TEST_F(VertexDraw, PointSpriteSizes) {
  const ScreenVertex p{100, 100, 0.5f, 1, 0xFF00FF00u, 0, 0};
  const float raw[4] = {0, 0, 10, 1};  // ten units from the eye
  struct Case {
    uint32_t size_register;
    bool parameters;
    float p3;
    float expected;
  } cases[] = {{0x20, false, 0, 4}, {0, false, 0, 1}, {0x1FF, false, 0, 63.875f},
               {0, true, 8, 8},     {0, true, 100, 63.875f}};
  for (const Case& c : cases) {
    s.point_size = c.size_register;
    s.point_params_enable = c.parameters;
    const float params[8] = {1, 0, 0, c.p3, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) s.point_params[i] = FloatBits(params[i]);
    // An identity matrix, with ones at elements 0, 5, 10 and 15, so the distance to the eye is
    // that of the raw position.
    for (int i = 0; i < 16; ++i) s.model_view0[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    ScreenVertex out[6];
    ASSERT_TRUE(xbox_ExpandPointSprite(&p, raw, out));
    // Vertex 0 is the top left corner and vertex 5 the bottom right, so their difference is the
    // side of the square.
    EXPECT_FLOAT_EQ(out[5].x - out[0].x, c.expected) << c.size_register << " " << c.p3;
    EXPECT_EQ(out[3].diffuse, 0xFF00FF00u);
  }
  ScreenVertex out[6];
  // Refused in turn for a depth above 1, an rhw of zero and a NaN coordinate. The size parameters
  // are still on from the last case while the raw position is null, so the refusal must not need
  // it.
  for (const ScreenVertex& bad : {ScreenVertex{0, 0, 1.5f, 1, 0, 0, 0}, ScreenVertex{0, 0, 0.5f, 0, 0, 0, 0},
                                  ScreenVertex{kNaN, 0, 0.5f, 1, 0, 0, 0}}) {
    EXPECT_FALSE(xbox_ExpandPointSprite(&bad, nullptr, out));
  }
}

class InlineDraw : public VertexDraw {
 protected:
  // Writes tightly packed positions of three words per vertex, restarting the inline buffer each
  // time. The tests then hand the same words, the vertex count and the 3 to the draw function
  // themselves.
  void Inline(uint32_t nv, uint32_t host, const std::vector<std::array<float, 3>>& p) {
    s.primitive_type = nv;
    s.host_primitive_type = host;
    s.inline_count = 0;
    for (const auto& v : p) {
      for (float f : v) s.inline_words[s.inline_count++] = FloatBits(f);
    }
    s.vertex_formats[0] = (3u << 4) | VERTEX_TYPE_FLOAT;  // float3 positions, nothing else
  }
};

TEST_F(InlineDraw, LineLoopsCloseAndStripsDoNot) {
  const std::vector<std::array<float, 3>> p = {{10, 10, 0.5f}, {50, 10, 0.5f}, {50, 50, 0.5f}};
  Inline(3, D3DPT_LINESTRIP, p);
  ASSERT_TRUE(xbox_DrawInlineLines(dev(), s.inline_words, 3, 3));
  // Lines go out as a list, so the loop's three segments take six vertices and the closing one is
  // the last pair.
  ASSERT_TRUE(mock::Called("DrawPrimitiveUP 2 3 28"));
  EXPECT_FLOAT_EQ(mock::d.drawn[4].x, 50.0f);  // vertex 2 ...
  EXPECT_FLOAT_EQ(mock::d.drawn[5].x, 10.0f);  // ... back to vertex 0
  mock::Reset();
  Inline(4, D3DPT_LINESTRIP, p);
  ASSERT_TRUE(xbox_DrawInlineLines(dev(), s.inline_words, 3, 3));
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 2 2 28"));
  mock::Reset();
  Inline(2, D3DPT_LINELIST, {{10, 10, 0.5f}, {50, 10, 1.2f}, {10, 20, 0.5f}, {50, 20, 0.5f}});
  ASSERT_TRUE(xbox_DrawInlineLines(dev(), s.inline_words, 4, 3));
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 2 1 28"));  // the segment reaching z = 1.2 is dropped whole
  // The surviving segment is the second, which starts at y = 20.
  EXPECT_FLOAT_EQ(mock::d.drawn[0].y, 20.0f);
  EXPECT_EQ(s.side_a3_set | s.side_a4_set | s.side_ab_set | s.side_a6_set, 0u);
  mock::Reset();
  // False means that the function did not take the draw, here for a primitive that is no line and
  // below for a transform mode it does not handle.
  Inline(5, D3DPT_TRIANGLELIST, p);  // not a line
  EXPECT_FALSE(xbox_DrawInlineLines(dev(), s.inline_words, 3, 3));
  Inline(2, D3DPT_LINELIST, p);
  s.transform_mode = 2;  // a vertex program
  EXPECT_FALSE(xbox_DrawInlineLines(dev(), s.inline_words, 3, 3));
}

TEST_F(InlineDraw, PointsNeedThreeComponents) {
  Inline(1, D3DPT_POINTLIST, {{100, 100, 0.5f}});
  s.point_size = 0x20;
  ASSERT_TRUE(xbox_DrawInlinePoints(dev(), s.inline_words, 1, 3, 3, -1));
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 4 2 28"));
  EXPECT_FLOAT_EQ(mock::d.drawn[0].x, 98.0f);
  mock::Reset();
  s.vertex_formats[0] = 0;  // no float3 format: the flush's layout, whose position has two
  EXPECT_FALSE(xbox_DrawInlinePoints(dev(), s.inline_words, 1, 3, 2, -1));
  EXPECT_EQ(mock::d.draws, 0);
  // The format is still zero here. With composite_set cleared as well, even a component count of 3
  // is refused.
  s.composite_set = 0;
  EXPECT_FALSE(xbox_DrawInlinePoints(dev(), s.inline_words, 1, 3, 3, -1));
}

TEST_F(VertexDraw, LongTriangleListsGoInRingSizedParts) {
  struct Case {
    uint32_t stride, type, primitives;
    std::vector<std::string> draws;
  } cases[] = {
      // 16 MiB / 84 bytes = 199,728 triangles a draw.
      {28, D3DPT_TRIANGLELIST, 200000, {"DrawPrimitiveUP 4 199728 28", "DrawPrimitiveUP 4 272 28"}},
      // A per-pixel strip of 65,536 indices: 65,534 triangles of 88-byte vertices.
      {88, D3DPT_TRIANGLELIST, 65534, {"DrawPrimitiveUP 4 63550 88", "DrawPrimitiveUP 4 1984 88"}},
      {28, D3DPT_TRIANGLELIST, 199728, {"DrawPrimitiveUP 4 199728 28"}},
      {28, D3DPT_TRIANGLESTRIP, 10, {"DrawPrimitiveUP 5 10 28"}},
  };
  for (const Case& c : cases) {
    mock::Reset();
    std::vector<uint8_t> bytes(static_cast<size_t>(c.primitives) * 3 * c.stride + 3 * c.stride);
    for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<uint8_t>(i / (3 * c.stride));
    xbox_SubmitScreenVertices(dev(), c.type, c.primitives, bytes.data(), c.stride, SCREEN_VERTEX_FORMAT);
    // Compares the whole list of calls, so an extra part or a changed order fails too.
    EXPECT_EQ(mock::CallsStartingWith("DrawPrimitiveUP"), c.draws) << c.stride;
    // All parts of one submission share a single scene.
    EXPECT_EQ(mock::CallsStartingWith("BeginScene").size(), 1u);
  }
  // The second part starts at the first triangle the first left out.
  std::vector<ScreenVertex> v(3 * 200000);
  // Every vertex carries its triangle's number in x. A float holds integers up to 2^24 exactly, so
  // 199728 can be compared without loss.
  for (size_t i = 0; i < v.size(); ++i) v[i].x = static_cast<float>(i / 3);
  mock::Reset();
  xbox_SubmitScreenVertices(dev(), D3DPT_TRIANGLELIST, 200000, v.data(), 28, SCREEN_VERTEX_FORMAT);
  // The mock holds the vertices of the latest draw, so this looks at the second part: 200,000 -
  // 199,728 = 272 triangles.
  ASSERT_EQ(mock::d.drawn.size(), 3u * 272);
  EXPECT_FLOAT_EQ(mock::d.drawn[0].x, 199728.0f);
}

}  // namespace
