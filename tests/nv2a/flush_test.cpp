// The primitive flush: index lists, movie suppression, the inline layout, minimum
// counts, quads, clamps and generated texture coordinates, through the decoder's state.
#include <vector>

#include "runtime/runtime.h"
#include "tests/nv2a/draw_test_support.h"

namespace {

class Flush : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    s.surface_pitch = 2560;
    s.surface_colour_offset = 0x00100000;
    Clip(0, 0, 640, 480);
  }
  void Begin(uint32_t nv_type, uint32_t host_type) {
    s.primitive_type = nv_type;
    s.host_primitive_type = host_type;
    s.inline_count = 0;
    s.index_count = 0;
  }
  // One vertex of the default layout: x, y, u, v, colour.
  void Vertex(float x, float y, float u = 0, float v = 0, uint32_t colour = 0xFFFFFFFFu) {
    for (uint32_t w : {FloatBits(x), FloatBits(y), FloatBits(u), FloatBits(v), colour}) s.inline_words[s.inline_count++] = w;
  }
  void Words(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) s.inline_words[s.inline_count++] = FloatBits(static_cast<float>(i));
  }
};

TEST_F(Flush, IndexListsGoToTheIndexedDrawOrAreDropped) {
  Begin(5, 4);
  s.index_count = 2;
  Vertex(0, 0), Vertex(1, 0), Vertex(0, 1);
  xbox_PgraphFlushPrimitive();
  EXPECT_EQ(s.index_count, 0u);
  EXPECT_EQ(mock::d.draws, 1);  // the inline triangle still draws
  s.index_count = 3;
  xbox_PgraphFlushPrimitive();
  EXPECT_EQ(s.index_count, 0u);  // taken by the indexed draw, not the inline path
  EXPECT_EQ(mock::d.draws, 2);
  EXPECT_EQ(mock::d.drawn.size(), 3u);
  EXPECT_FLOAT_EQ(mock::d.drawn[1].x, 0.0f);  // no position array: each vertex at the origin
}

TEST_F(Flush, QuadsBecomeTwoTrianglesAndShortPrimitivesDrawNothing) {
  Begin(8, 4);
  for (int i = 0; i < 7; ++i) Vertex(static_cast<float>(i), static_cast<float>(10 * i));
  xbox_PgraphFlushPrimitive();
  ASSERT_EQ(mock::d.draws, 1);
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 4 2 28"));
  const float order[6] = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(mock::d.drawn.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(mock::d.drawn[i].x, order[i]);
  Begin(6, 5);
  Vertex(0, 0), Vertex(1, 1);
  xbox_PgraphFlushPrimitive();
  EXPECT_EQ(mock::d.draws, 1);
  Begin(1, 1);  // a single point no point path takes
  Vertex(5, 5);
  xbox_PgraphFlushPrimitive();
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 1 1 28"));
}

TEST_F(Flush, DepthAndRhwClamps) {
  Begin(5, 4);
  s.inline_stride = 6;
  s.position_components = 4;
  s.texcoord_offset = PGRAPH_NO_OFFSET;
  s.colour_offset = 5;
  const float zw[3][2] = {{-3.0f, 0.0f}, {2.0f, 2000000.0f}, {0.25f, 0.5f}};
  for (const auto& p : zw) {
    for (uint32_t w : {FloatBits(1), FloatBits(2), FloatBits(p[0]), FloatBits(p[1]), 0u, 0xFF0000FFu}) {
      s.inline_words[s.inline_count++] = w;
    }
  }
  xbox_PgraphFlushPrimitive();
  ASSERT_EQ(mock::d.drawn.size(), 3u);
  EXPECT_FLOAT_EQ(mock::d.drawn[0].z, 0.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[1].z, 0.9999f);
  EXPECT_FLOAT_EQ(mock::d.drawn[2].z, 0.25f);
  EXPECT_FLOAT_EQ(mock::d.drawn[0].rhw, 1.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[1].rhw, 1.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[2].rhw, 0.5f);
  EXPECT_EQ(mock::d.drawn[2].diffuse, 0xFF0000FFu);
  EXPECT_FLOAT_EQ(mock::d.drawn[2].u, 0.0f);
}

TEST_F(Flush, GeneratedTextureCoordinates) {
  Begin(8, 4);
  Vertex(10, 20), Vertex(110, 20), Vertex(110, 70), Vertex(10, 70);
  xbox_PgraphFlushPrimitive();
  ASSERT_EQ(mock::d.drawn.size(), 6u);
  EXPECT_FLOAT_EQ(mock::d.drawn[0].u, 0.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[0].v, 0.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[2].u, 1.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn[2].v, 1.0f);
  Begin(8, 4);
  Vertex(10, 20, 0.5f), Vertex(110, 20), Vertex(110, 70), Vertex(10, 70);
  xbox_PgraphFlushPrimitive();
  EXPECT_FLOAT_EQ(mock::d.drawn[2].u, 0.0f);  // one coordinate set: none generated
  EXPECT_FLOAT_EQ(mock::d.drawn[0].u, 0.5f);
}

TEST_F(Flush, InlineLayoutRules) {
  // 24 dwords announced as 4 vertices: stride 6, stored; the hint becomes the texture offset.
  s.inline_count = 24;
  s.side_vertex_count = 4;
  s.side_stride_hint = 4;
  s.texcoord_offset = PGRAPH_NO_OFFSET;
  InlineLayout l = xbox_PgraphInlineLayout();
  EXPECT_EQ(l.stride, 6u);
  EXPECT_EQ(s.inline_stride, 6u);
  EXPECT_EQ(s.texcoord_offset, 4);
  EXPECT_EQ(s.side_vertex_count, 0u);  // used once
  // 25 dwords at stride 5: the stored layout stands.
  s.inline_stride = 5;
  s.inline_count = 25;
  l = xbox_PgraphInlineLayout();
  EXPECT_EQ(l.stride, 5u);
  // 26 dwords: the vertex-array formats make 10 dwords, no divisor, so the hint serves.
  s.inline_count = 26;
  s.vertex_formats[0] = 0x32;   // float, 3 components: 3 dwords
  s.vertex_formats[3] = 0x40;   // packed colour: 1 dword
  s.vertex_formats[9] = 0x22;   // float, 2 components: 2 dwords
  s.vertex_formats[5] = 0x71;   // 7 shorts: 4 dwords -> 10 in all, not a divisor of 26
  s.side_stride_hint = 13;
  l = xbox_PgraphInlineLayout();
  EXPECT_EQ(l.stride, 13u);  // from the hint
  EXPECT_EQ(l.position_components, 2u);
  s.vertex_formats[5] = 0;
  s.vertex_formats[7] = 0x72;  // 7 floats: 13 dwords in all, a divisor of 26
  s.side_stride_hint = 0;
  l = xbox_PgraphInlineLayout();
  EXPECT_EQ(l.stride, 13u);
  EXPECT_EQ(l.position_components, 3u);
  EXPECT_EQ(l.colour_offset, 3);
  EXPECT_EQ(l.texcoord_offset, 11);
  EXPECT_EQ(s.inline_stride, 5u);  // nothing of it stored
}

TEST_F(Flush, MovieQuadsStayOffTheScreen) {
  fake::g.movie_active = true;
  PgraphTextureStage& t = s.texture_stages[0];
  t.control0 = 1u << 30;
  t.enabled = 1;
  for (uint32_t i = 1; i <= 5; ++i) {
    t.offset = 0x00200000 * i;
    Begin(8, 4);
    Vertex(0, 0), Vertex(1, 0), Vertex(1, 1), Vertex(0, 1);
    xbox_PgraphFlushPrimitive();
    EXPECT_EQ(s.inline_count, 0u);
  }
  EXPECT_EQ(mock::d.draws, 0);
  fake::g.movie_active = false;
  g_frame_heartbeat = 10;
  auto draw = [&](uint32_t offset) {
    t.offset = offset;
    Begin(8, 4);
    Vertex(0, 0), Vertex(1, 0), Vertex(1, 1), Vertex(0, 1);
    xbox_PgraphFlushPrimitive();
  };
  draw(0x00200000 * 5);  // the fifth was not remembered
  EXPECT_EQ(mock::d.draws, 1);
  draw(0x00200000 * 2);
  EXPECT_EQ(mock::d.draws, 1);
  g_frame_heartbeat = 11;
  draw(0x00200000 * 4);  // within one heartbeat of the last drop
  EXPECT_EQ(mock::d.draws, 1);
  g_frame_heartbeat = 13;
  draw(0x00200000 * 1);  // two without one: the list is forgotten
  EXPECT_EQ(mock::d.draws, 2);
  draw(0x00200000 * 3);
  EXPECT_EQ(mock::d.draws, 3);
}

TEST_F(Flush, ScreenSpaceDrawClearsTheSideStageWords) {
  Begin(5, 4);
  s.side_a3_set = s.side_a6_set = s.side_a4_set = s.side_ab_set = 1;
  Vertex(0, 0), Vertex(1, 0), Vertex(0, 1);
  xbox_PgraphFlushPrimitive();
  EXPECT_EQ(s.side_a3_set, 0u);
  EXPECT_EQ(s.side_a6_set, 0u);
  EXPECT_EQ(s.side_a4_set, 1u);
  EXPECT_EQ(s.side_ab_set, 1u);
  EXPECT_EQ(s.screen_space_fallback, 0u);
  mock::d.present = false;  // no device: dropped silently
  Begin(5, 4);
  Vertex(0, 0), Vertex(1, 0), Vertex(0, 1);
  xbox_PgraphFlushPrimitive();
  EXPECT_EQ(mock::d.draws, 1);
}

}  // namespace
