// Screen-space vertices: summary, divisors, constant colour, scaling, near clipping
// and the submission sequence on the recording device.
#include <cmath>
#include <limits>
#include <vector>

#include "tests/nv2a/draw_test_support.h"

namespace {

// Builds one vertex, with defaults for what a test seldom sets. rhw comes before z in the
// parameters but after it in the struct, so positional arguments need care.
ScreenVertex V(float x, float y, uint32_t diffuse = 0xFFFFFFFFu, float u = 0, float v = 0, float rhw = 1, float z = 0.5f) {
  return ScreenVertex{x, y, z, rhw, diffuse, u, v};
}

// The device takes these vertices as raw memory with a stride of 28, so a moved or added field
// would shift what follows it.
TEST(ScreenVertexLayout, ByteExact) {
  static_assert(offsetof(ScreenVertex, rhw) == 12, "rhw");
  static_assert(offsetof(ScreenVertex, diffuse) == 16, "diffuse");
  static_assert(offsetof(ScreenVertex, u) == 20, "u");
  EXPECT_EQ(sizeof(ScreenVertex), 28u);
}

TEST_F(DrawTest, SummaryDecidesColourAndTexelCoordinates) {
  // Colourless lists take the texture factor's pattern only through the summary: a
  // framebuffer texture shows it as select (colourless) or modulate.
  s.surface_colour_offset = 0x00400000;
  PgraphTextureStage& t = s.texture_stages[0];
  // Having the colour surface's address is what makes this a framebuffer texture.
  t.offset = 0x00400000;
  t.format = 0x12u << 8;
  // Width 256 in the high half, height 128 in the low half: the divisors in the last two checks.
  t.image_rect = (256u << 16) | 128;
  t.enabled = 1;
  std::vector<ScreenVertex> v = {V(0, 0, 0, -5, -5), V(1, 1, 0, -1, -2), V(2, 2, 0, -3, -1)};
  xbox_PrepareScreenVertices(dev(), v.data(), 3);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);  // colourless
  EXPECT_FLOAT_EQ(v[0].u, -5.0f);                         // largest u and v are 0: no division
  // One vertex with a single colour bit set is enough for the whole list to count as coloured.
  v = {V(0, 0, 0x00000001u, 128, 64), V(1, 1, 0, 0, 0), V(2, 2, 0, 0, 0)};
  xbox_PrepareScreenVertices(dev(), v.data(), 3);
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);  // 128 / 256
  EXPECT_FLOAT_EQ(v[0].v, 0.5f);  // 64 / 128
}

TEST_F(DrawTest, ConstantColourModulation) {
  s.surface_colour_offset = 0x00400000;
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = 0x00400000;
  t.format = 0x12u << 8;
  t.enabled = 1;
  s.combiner_control = 2;
  s.combiner_factor0[0] = 0x80FF0000u;
  std::vector<ScreenVertex> v = {V(0, 0, 0xFFFFFFFFu), V(1, 1, 0x80808080u), V(2, 2, 0)};
  xbox_PrepareScreenVertices(dev(), v.data(), 3);
  EXPECT_EQ(v[0].diffuse, 0x80FF0000u);
  // Channels are multiplied over 255: alpha 0x80 * 0x80 / 255 gives 0x40, red 0x80 * 0xFF / 255
  // gives 0x80, and the factor's zero channels stay 0.
  EXPECT_EQ(v[1].diffuse, 0x40800000u);
  EXPECT_EQ(v[2].diffuse, 0u);
}

TEST_F(DrawTest, SmallRectanglesDivideByTheFrameSize) {
  s.surface_colour_offset = 0x00400000;
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = 0x00400000;
  t.format = 0x12u << 8;
  t.enabled = 1;
  t.image_rect = 0;  // divisors 720 x 480
  std::vector<ScreenVertex> v = {V(0, 0, 1, 360, 240), V(1, 1, 1), V(2, 2, 1)};
  xbox_PrepareScreenVertices(dev(), v.data(), 3);
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);
  EXPECT_FLOAT_EQ(v[0].v, 0.5f);
}

TEST_F(DrawTest, ScalingToTheHostTarget) {
  s.surface_colour_offset = 0x00100000;
  Clip(0, 0, 640, 480);
  mock::d.target_width = 1280;
  mock::d.target_height = 960;
  ScreenVertex v = V(320, 100);
  xbox_ScaleScreenVertices(&v, 1, 1);  // the game's back-buffer words are 0: the surface size
  // Target over surface is 1280 / 640 = 2 across and 960 / 480 = 2 down.
  EXPECT_FLOAT_EQ(v.x, 640.0f);
  EXPECT_FLOAT_EQ(v.y, 200.0f);
  mock::d.target_width = 640;
  mock::d.target_height = 480;
  // Scaling works in place, so the vertex is built again.
  v = V(320, 100);
  xbox_ScaleScreenVertices(&v, 1, 1);
  EXPECT_FLOAT_EQ(v.x, 320.0f);
}

TEST_F(DrawTest, NearClipping) {
  // Triangles in homogeneous form: rhw = 1 / W.
  std::vector<ScreenVertex> in = {V(0, 0, 0xFF102030u, 0, 0, 1.0f / 0.005f), V(10, 0, 0xFF102030u),
                                  V(0, 10, 0xFF102030u)};
  // Nine vertices of room per input triangle: 9 for one, 27 for the three of the strip or fan
  // below.
  std::vector<ScreenVertex> out(9);
  // W is 0.005 at the first corner and 1 at the others. Cutting one corner off leaves four, sent
  // as two triangles; with two corners behind the plane one triangle is left, with three none.
  EXPECT_EQ(xbox_ClipScreenTriangles(in.data(), 3, D3DPT_TRIANGLELIST, out.data()), 6u);  // the cut quadrilateral
  EXPECT_EQ(out[0].diffuse, 0xFF102030u);
  in[1].rhw = 1.0f / 0.005f;
  EXPECT_EQ(xbox_ClipScreenTriangles(in.data(), 3, D3DPT_TRIANGLELIST, out.data()), 3u);
  in[2].rhw = 1.0f / 0.005f;
  EXPECT_EQ(xbox_ClipScreenTriangles(in.data(), 3, D3DPT_TRIANGLELIST, out.data()), 0u);
  in = {V(0, 0, 1, 0, 0, 1, -1), V(10, 0, 1, 0, 0, 1, -1), V(0, 10, 1, 0, 0, 1, -2)};
  // Here W is 1 and only the depths are below 0, so z clips as well as W.
  EXPECT_EQ(xbox_ClipScreenTriangles(in.data(), 3, D3DPT_TRIANGLELIST, out.data()), 0u);
  // A strip of five: (0, 1, 2), (2, 1, 3), (2, 3, 4); a fan goes round vertex 0.
  in.clear();
  // x carries the index, so the output shows which input vertex went where.
  for (int i = 0; i < 5; ++i) in.push_back(V(static_cast<float>(i), 0));
  out.resize(27);
  ASSERT_EQ(xbox_ClipScreenTriangles(in.data(), 5, D3DPT_TRIANGLESTRIP, out.data()), 9u);
  // The second triangle swaps its first two corners, (2, 1, 3) for (1, 2, 3), which keeps its
  // winding the same as the others'.
  const float strip[9] = {0, 1, 2, 2, 1, 3, 2, 3, 4};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i].x, strip[i]) << i;
  ASSERT_EQ(xbox_ClipScreenTriangles(in.data(), 5, D3DPT_TRIANGLEFAN, out.data()), 9u);
  const float fan[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i].x, fan[i]) << i;
  EXPECT_EQ(xbox_ClipScreenTriangles(in.data(), 5, D3DPT_LINELIST, out.data()), 0u);
}

TEST_F(DrawTest, SubmissionSequence) {
  s.surface_colour_offset = 0x00100000;
  Clip(16, 16, 320, 240);
  xbox_PgraphRecordSurfaceSize(0x00100000, 640, 480);
  mock::d.vertex_shader = 0x1234;
  std::vector<ScreenVertex> v = {V(0, 0), V(1, 0), V(0, 1)};
  xbox_SubmitScreenVertices(dev(), D3DPT_TRIANGLELIST, 1, v.data(), 28, SCREEN_VERTEX_FORMAT);
  // The current shader is read before it is replaced and put back last, after the scissor is
  // reset. 0x144 is the Direct3D format for a transformed position, diffuse and one texture set; 4
  // 1 28 are the triangle-list type, the primitive count and the stride.
  const std::vector<std::string> expected = {"HostSetScissor 16 16 320 240", "GetVertexShader", "SetVertexShader 0x144",
                                             "BeginScene", "DrawPrimitiveUP 4 1 28", "HostResetScissor",
                                             "SetVertexShader 0x1234"};
  EXPECT_EQ(mock::d.calls, expected);
  mock::d.calls.clear();
  Clip(0, 0, 640, 480);  // no scissor, and a shader that could not be read stays replaced
  mock::d.get_vertex_shader_fails = true;
  xbox_SubmitScreenVertices(dev(), D3DPT_TRIANGLELIST, 1, v.data(), 28, SCREEN_VERTEX_FORMAT);
  // With the read failed there is no old value to put back, so the sequence ends with the draw.
  const std::vector<std::string> plain = {"GetVertexShader", "SetVertexShader 0x144", "BeginScene",
                                          "DrawPrimitiveUP 4 1 28"};
  EXPECT_EQ(mock::d.calls, plain);
}

TEST_F(DrawTest, ScratchBuffersGrowExactlyAndNeverShrink) {
  // Earlier use may already have grown this buffer, so the sizes are taken relative to its
  // capacity.
  const uint32_t before = xbox_ScratchCapacity(1);
  ScreenVertex* a = xbox_ScratchVertices(1, before + 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(xbox_ScratchCapacity(1), before + 10);
  EXPECT_EQ(xbox_ScratchVertices(1, 3), a);
  EXPECT_EQ(xbox_ScratchCapacity(1), before + 10);
}

TEST_F(DrawTest, PointSpriteStageOperations) {
  // 13 and 22 move up by two, while 40 becomes 4, which is D3DTOP_MODULATE.
  EXPECT_EQ(xbox_PointSpriteOperation(13), 15u);
  EXPECT_EQ(xbox_PointSpriteOperation(22), 24u);
  EXPECT_EQ(xbox_PointSpriteOperation(40), 4u);
  s.point_smooth_enable = 1;
  // The sprite's texture sits in stage 3 but is bound on host stage 0. Stage 0's own state must be
  // back afterwards, while the host texture stays bound for the draw.
  s.texture_stages[3].offset = 0x00200000;
  s.texture_stages[3].format = (0x06u << 8) | (2u << 20) | (2u << 24);
  s.side_a4_set = 1;
  // The operation starts at bit 12, the first argument at bit 6, the second at bit 0. Operation 1
  // becomes a select with diffuse in place of the first argument, 2, while the second, 3, passes
  // through.
  s.side_a4 = (1u << 12) | (2u << 6) | 3u;  // disable: select diffuse
  s.side_a5 = (4u << 12) | (2u << 6) | 0u;
  std::vector<ScreenVertex> v = {V(0, 0)};
  xbox_PreparePointSpriteVertices(dev(), v.data(), 1);
  EXPECT_EQ(s.texture_stages[0].offset, 0u);  // stage 0 put back
  EXPECT_EQ(Tss(0, D3DTSS_COLOROP), D3DTOP_SELECTARG1);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG1), D3DTA_DIFFUSE);
  EXPECT_EQ(Tss(0, D3DTSS_COLORARG2), 3u);
  EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), D3DTOP_MODULATE);
  EXPECT_NE(mock::d.stage_textures[0], nullptr);
}

}  // namespace
