// Per-pixel combiner draws: when the path is needed, texel scales, the indexed draw's
// two phases (declining before the texture-shader attempt, owning the primitive after
// it), clipping of PerPixelVertex triangles, the inline draw's coordinates and dsts,
// point sprites from stage 3, and the binding of the stage textures.
#include <cmath>
#include <limits>

#include "tests/nv2a/vertex_draw_test.h"

namespace {

using vtxdraw::VertexDraw;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Method addresses are in bytes while method_values holds one 32-bit word per method, hence the
// division by 4. The word after kColourInputs therefore belongs to method 0x0AC4, the colour
// inputs of stage 1.
constexpr uint32_t kColourInputs = 0x0AC0 / 4, kAlphaInputs = 0x0260 / 4, kProgram = 0x1E70 / 4;

// The four vertices are the corners of a 90-pixel square with w = 1, so the drawn x and y can be
// compared directly with the positions written here. Tests that need another shape overwrite them
// with Positions() before drawing.
class PerPixel : public VertexDraw {
 protected:
  void SetUp() override {
    VertexDraw::SetUp();
    Positions({{10, 10, 0.5f, 1}, {100, 10, 0.5f, 1}, {100, 100, 0.5f, 1}, {10, 100, 0.5f, 1}});
  }
  // One combiner stage whose colour input A reads constant colour 0.
  void ReadConstantColour() {
    s.combiner_control = 1;
    // A combiner input word packs four inputs, A in the top byte down to D in the lowest. 0x01 in
    // the top byte is therefore constant colour 0 as A, and 0x00000002 in the table below is
    // constant colour 1 as D.
    s.method_values[kColourInputs] = 0x01000000u;
  }
  bool DrawIndexed(uint32_t host_type, std::initializer_list<uint32_t> indices) {
    // Any host type but the triangle list is sent as guest primitive 6, so this helper suits lists
    // and strips. The line-list case below has to set its own primitive.
    Primitive(host_type == D3DPT_TRIANGLELIST ? 5 : 6, host_type, indices);
    VertexPipelineContext ctx;
    xbox_BuildVertexPipelineContext(&ctx);
    // False means the draw was declined and the primitive is still undrawn; true means this path
    // has dealt with it, even if nothing was visible.
    return xbox_DrawIndexedPerPixel(dev(), &ctx, host_type, 0);
  }
};

TEST_F(PerPixel, WhenThePathIsNeeded) {
  // The program word gives each texture stage five bits, stage 0 lowest: 33 is 1 | 1 << 5, program
  // 1 in stages 0 and 1, and 6 << 5 is program 6 in stage 1. In the input words 0x08 names texture
  // 0 and 0x09 texture 1, which is the whole difference between the two projective-pair cases.
  struct Case {
    const char* what;
    uint32_t program, combiners, stage1_colour_a, stage0_colour_a;
    bool eye_linear_stage0;
    bool needed;
  } cases[] = {
      {"bump-environment stage 1, one combiner stage", 6u << 5, 1, 0, 0, false, true},
      {"projective pair, stage 1 reads texture 1", 33, 2, 0x09000000u, 0, false, true},
      {"projective pair, stage 1 reads texture 0", 33, 2, 0x08000000u, 0, false, false},
      {"one stage reading constant colour 0", 0, 1, 0, 0x01000000u, false, true},
      {"constant colour 1 as input D", 0, 1, 0, 0x00000002u, false, true},
      {"eye-linear projective stage 0", 1, 0, 0, 0, true, true},
      {"plain", 1, 1, 0, 0x04000000u, false, false},
  };
  for (const Case& c : cases) {
    // The plain case runs straight after the eye-linear one with the same program, so it depends
    // on this reset to undo the stage 0 settings that made the path necessary.
    xbox_PgraphReset();
    s.method_values[kProgram] = c.program;
    s.combiner_control = c.combiners;
    s.method_values[kColourInputs] = c.stage0_colour_a;
    s.method_values[kColourInputs + 1] = c.stage1_colour_a;
    if (c.eye_linear_stage0) {
      s.texture_stages[0].enabled = 1;
      s.method_values[0x3C0 / 4] = 0x2400;
      s.method_values[0x420 / 4] = 1;
    }
    EXPECT_EQ(xbox_NeedsPerPixelPath(), c.needed) << c.what;
  }
  xbox_PgraphReset();
  s.combiner_control = 1;
  // The last table case did not need the path, so a true result here can come only from the alpha
  // word: alpha inputs are examined as well as colour inputs.
  s.method_values[kAlphaInputs] = 0x00000100u;  // alpha input C from constant colour 0
  EXPECT_TRUE(xbox_NeedsPerPixelPath());
}

TEST_F(PerPixel, TexelScalesOfEyeLinearLinearStages) {
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = 0x00500000;
  t.format = 0x12u << 8;  // linear
  // Width sits in the high half and height in the low half. A linear texture is addressed in
  // texels, so the expected scales are the reciprocals, 1/640 and 1/480.
  t.image_rect = (640u << 16) | 480;
  s.method_values[0x3C0 / 4] = 0x2400;
  s.method_values[0x420 / 4] = 1;
  float u[4], v[4];
  mock::d.render_target_sizes[0x00500000] = {640, 480};  // wider than 511: the image rectangle counts
  xbox_PerPixelTexelScales(u, v);
  EXPECT_FLOAT_EQ(u[0], 1.0f / 640);
  EXPECT_FLOAT_EQ(v[0], 1.0f / 480);
  EXPECT_FLOAT_EQ(u[1], 1.0f);
  // The image rectangle still says 640 x 480, so 1/256 and 1/128 can come only from the render
  // target's own size.
  mock::d.render_target_sizes[0x00500000] = {256, 128};
  xbox_PerPixelTexelScales(u, v);
  EXPECT_FLOAT_EQ(u[0], 1.0f / 256);
  EXPECT_FLOAT_EQ(v[0], 1.0f / 128);
  t.format = 0x06u << 8;  // swizzled: normalised already
  xbox_PerPixelTexelScales(u, v);
  EXPECT_FLOAT_EQ(u[0], 1.0f);
}

// A decline must leave nothing drawn, because the caller is then free to draw the same primitive
// another way. The steps go through an unneeded path, a pixel shader that fails and an unsupported
// primitive before a draw that succeeds.
TEST_F(PerPixel, IndexedDrawDeclinesCleanlyBeforeTheGpuAttempt) {
  EXPECT_FALSE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2})) << "the path is not needed";
  ReadConstantColour();
  mock::d.pixel_shader_fails = true;
  EXPECT_FALSE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2}));
  EXPECT_EQ(mock::d.draws + mock::d.ts_draws, 0);
  mock::d.pixel_shader_fails = false;
  // The constant-colour input is still set and the shader works again, so the line list itself is
  // the reason for this decline.
  Primitive(2, D3DPT_LINELIST, {0, 1});
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  EXPECT_FALSE(xbox_DrawIndexedPerPixel(dev(), &ctx, D3DPT_LINELIST, 0));
  ASSERT_TRUE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2}));
  // The counter runs from the start of the test, so exactly 1 also shows that the declined calls
  // submitted nothing through the GPU variant.
  EXPECT_EQ(mock::d.ts_draws, 1) << "the GPU texture-shader variant first";
  EXPECT_FALSE(mock::d.pixel_shader_selected);
}

TEST_F(PerPixel, IndexedDrawOnTheCpuOwnsThePrimitive) {
  ReadConstantColour();
  // This switch makes the GPU variants decline, which forces the draw through the CPU vertices
  // recorded by the mock.
  g_nv2a_gpu_draws_off = true;
  ASSERT_TRUE(DrawIndexed(D3DPT_TRIANGLESTRIP, {0, 1, 3, 2}));
  // The strip of four indices comes out as a triangle list (4) of two triangles with 88 bytes a
  // vertex. The second triangle covers indices 1, 3, 2 and is emitted starting 3, 1, which keeps
  // its winding: x is 10 from vertex 3, then y is 10 from vertex 1.
  ASSERT_TRUE(mock::Called("DrawPrimitiveUP 4 2 88"));
  ASSERT_EQ(mock::d.drawn_per_pixel.size(), 6u);
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[3].x, 10.0f);  // the odd strip triangle starts at its third vertex
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[4].y, 10.0f);
  EXPECT_EQ(mock::d.drawn_per_pixel[0].diffuse, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[0].q[2], 1.0f);
  EXPECT_TRUE(mock::Called("HostClearNv2aPixelShader"));
  EXPECT_EQ(s.per_pixel_transform, 0u);

  // One vertex behind the eye: clipped into two triangles.
  mock::Reset();
  Positions({{10, 10, 0.5f, 1}, {100, 10, 0.5f, 1}, {100, 100, 0.5f, -1}});
  ASSERT_TRUE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2}));
  // Cutting off one corner leaves a four-sided polygon, hence two triangles. The strip draw logged
  // the same text, so without the mock reset above this check could pass on the old record.
  EXPECT_TRUE(mock::Called("DrawPrimitiveUP 4 2 88"));
  for (const PerPixelVertex& p : mock::d.drawn_per_pixel) EXPECT_GT(p.rhw, 0.0f);

  // A NaN x drops it all with the pixel shader cleared.
  mock::Reset();
  Positions({{10, 10, 0.5f, 1}, {kNaN, 10, 0.5f, 1}, {100, 100, 0.5f, 1}});
  // The result is true although nothing is drawn: the primitive has been claimed, so it must not
  // be reported as declined.
  EXPECT_TRUE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2}));
  EXPECT_EQ(mock::d.draws, 0);
  EXPECT_FALSE(mock::d.pixel_shader_selected);
  EXPECT_EQ(s.per_pixel_transform, 0u);
}

TEST(PerPixelClip, TrianglesCutAtTheNearPlane) {
  // Builds a screen vertex from clip position (x, 0, 0.5, w) by dividing by w. A negative w gives
  // a negative rhw, which marks the vertex as behind the eye.
  auto vertex = [](float x, float w) {
    PerPixelVertex v{};
    v.x = x / w, v.y = 0, v.z = 0.5f / w, v.rhw = 1 / w;
    v.diffuse = 0xFF804020u;
    v.specular = 0x10203040u;
    v.st[3][1] = x;
    return v;
  };
  struct Case {
    float w[3];
    uint32_t vertices;
  } cases[] = {// All in front (rhw above 0, z at least 0) are copied, even closer than W = 0.01.
               {{1, 1, 0.005f}, 3},
               {{1, 1, -1}, 6},
               {{1, -1, -1}, 3},
               {{-1, -1, -1}, 0}};
  for (const Case& c : cases) {
    const PerPixelVertex in[3] = {vertex(0, c.w[0]), vertex(10, c.w[1]), vertex(20, c.w[2])};
    PerPixelVertex out[9];
    // Two corners in front leave a quadrilateral, 6 vertices, and one in front leaves a single
    // triangle, 3. The assertion stops the test before the loop could read entries of out that the
    // clipper did not write.
    ASSERT_EQ(xbox_ClipPerPixelTriangles(in, 3, D3DPT_TRIANGLELIST, out), c.vertices) << c.w[2];
    for (uint32_t i = 0; i < c.vertices; ++i) {
      // The three corners share their colours, so a cut vertex must reproduce them exactly in each
      // channel, whatever its position along the edge.
      EXPECT_EQ(out[i].diffuse, 0xFF804020u);
      EXPECT_EQ(out[i].specular, 0x10203040u);
      EXPECT_GT(out[i].rhw, 0.0f);
    }
  }
  // The round trip keeps every value.
  const PerPixelVertex v = vertex(8, 2);
  // vertex(8, 2) has screen x = 8 / 2 = 4, which must return as 4, while the texture coordinate
  // must return as 8, not scaled by w.
  const PerPixelVertex back = xbox_ClipToPerPixelVertex(xbox_PerPixelToClipVertex(v));
  EXPECT_FLOAT_EQ(back.x, v.x);
  EXPECT_FLOAT_EQ(back.st[3][1], 8.0f);
  EXPECT_EQ(back.diffuse, v.diffuse);
}

class InlinePerPixel : public VertexDraw {
 protected:
  // Quads of (x, y, z, s, t): float3 positions and a float2 stage-0 coordinate.
  void Quad(const float st[4][2]) {
    s.primitive_type = 8;
    s.host_primitive_type = D3DPT_TRIANGLELIST;
    s.vertex_formats[0] = (3u << 4) | VERTEX_TYPE_FLOAT;
    s.vertex_formats[9] = (2u << 4) | VERTEX_TYPE_FLOAT;
    const float xy[4][2] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    s.inline_count = 0;
    for (int i = 0; i < 4; ++i) {
      // Each vertex takes five words, x y z s t, so the coordinate starts at word 3 and the quad
      // fills 20 words. The draws below pass these numbers as 4, 5 and 3.
      for (float f : {xy[i][0], xy[i][1], 0.5f, st[i][0], st[i][1]}) s.inline_words[s.inline_count++] = FloatBits(f);
    }
    PgraphTextureStage& t = s.texture_stages[0];
    t.offset = 0x00500000;
    t.format = 0x12u << 8;
    t.image_rect = (640u << 16) | 480;
    s.combiner_control = 1;
  }
};

TEST_F(InlinePerPixel, TexelCoordinatesOfLinearStagesAreNormalised) {
  const float texels[4][2] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
  Quad(texels);
  // The coordinates reach 640 and 480, so they are taken as texels and divided by the image size:
  // corner 2 becomes (640/640, 480/480) = (1, 1).
  ASSERT_TRUE(xbox_DrawInlinePerPixel(dev(), s.inline_words, 4, 5, 3));
  ASSERT_TRUE(mock::Called("DrawPrimitiveUP 4 2 88"));
  const PerPixelVertex* p = mock::d.drawn_per_pixel.data();
  EXPECT_FLOAT_EQ(p[2].st[0][0], 1.0f);  // corner 2 of (0, 1, 2)
  EXPECT_FLOAT_EQ(p[2].st[0][1], 1.0f);
  EXPECT_FLOAT_EQ(p[0].st[0][0], 0.0f);
  EXPECT_FLOAT_EQ(p[0].q[0], 1.0f);
  EXPECT_FLOAT_EQ(p[0].r[0], 0.0f);  // two components: no r
  EXPECT_FLOAT_EQ(mock::d.pixel_constants[21][1], 1.0f);  // dsts outside the dot-product program
  EXPECT_FLOAT_EQ(mock::d.pixel_constants[21][2], 1.0f);
  mock::Reset();
  const float normalised[4][2] = {{0, 0}, {1, 0}, {1, 1.5f}, {0, 1}};
  Quad(normalised);
  ASSERT_TRUE(xbox_DrawInlinePerPixel(dev(), s.inline_words, 4, 5, 3));
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[2].st[0][1], 1.5f);  // never above 1.5: left alone
  // A layout the formats do not give is not this path's.
  EXPECT_FALSE(xbox_DrawInlinePerPixel(dev(), s.inline_words, 4, 6, 3));
}

TEST_F(PerPixel, DependentLookupScalesUnderTheDotProductProgram) {
  ReadConstantColour();
  // Stage 1 runs program 17 and stage 2 program 9, together 0x2620. Under it, constant 21 carries
  // the reciprocal size of stage 2's texture instead of 1.
  s.method_values[kProgram] = 17u << 5 | 9u << 10;  // the dot-product program
  s.texture_stages[2].format = 0x12u << 8;
  s.texture_stages[2].image_rect = (256u << 16) | 8;  // height below 16 stands for 480
  g_nv2a_gpu_draws_off = true;
  ASSERT_TRUE(DrawIndexed(D3DPT_TRIANGLELIST, {0, 1, 2}));
  EXPECT_FLOAT_EQ(mock::d.pixel_constants[21][1], 1.0f / 256);
  EXPECT_FLOAT_EQ(mock::d.pixel_constants[21][2], 1.0f / 480);
}

TEST_F(PerPixel, PointSpritesFromStageThree) {
  ScreenVertex v[6];
  for (ScreenVertex& p : v) p = ScreenVertex{50, 60, 0.5f, 1, 0xFF00FF00u, 1, 0};
  s.point_smooth_enable = 1;
  s.texture_stages[3].offset = 0x00600000;
  // Point smoothing and a stage 3 texture are not enough; the draw is declined until the program
  // word gives stage 3, at bits 15 and up, a program of its own.
  EXPECT_FALSE(xbox_DrawPerPixel(dev(), v, 6, 0)) << "stage 3's program is 0";
  s.method_values[kProgram] = 1u << 15;
  ASSERT_TRUE(xbox_DrawPerPixel(dev(), v, 6, 0));
  ASSERT_EQ(mock::d.drawn_per_pixel.size(), 6u);
  // The vertex's coordinate pair (1, 0) goes to stage 3, and stage 0 receives 0 instead of a copy.
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[0].st[3][0], 1.0f);
  EXPECT_FLOAT_EQ(mock::d.drawn_per_pixel[0].st[0][0], 0.0f);
  EXPECT_EQ(mock::d.drawn_per_pixel[0].specular, 0u);
}

TEST_F(PerPixel, StageTexturesByKind) {
  s.surface_colour_offset = 0x00400000;
  // Stages 0 to 2 get program 1 and stage 3 gets 0, which is why texture 3 is expected to be
  // unbound.
  s.method_values[kProgram] = 1 | 1u << 5 | 1u << 10;
  for (uint32_t k = 0; k < 3; ++k) s.texture_stages[k].enabled = 1;
  s.texture_stages[0].offset = 0x00400000;  // the frame being drawn
  s.texture_stages[1].offset = 0x00700000;  // a render target
  mock::d.render_target_textures.insert(0x00700000);
  s.texture_stages[2].offset = 0x00800000;  // an ordinary texture, looked up as stage 0
  s.texture_stages[2].format = 0x12u << 8 | 2u << 4;
  s.texture_stages[2].image_rect = (4u << 16) | 4;
  // Stage 2's texture is looked up through stage 0's registers, so they are saved here to check
  // that the binding restores them. Otherwise later draws would sample the wrong texture in stage
  // 0.
  const PgraphTextureStage stage0 = s.texture_stages[0];
  xbox_BindShaderStageTextures(s.method_values[kProgram], 0);
  EXPECT_TRUE(mock::Called("HostBindPreviousFrame 0"));  // not the current main buffer
  EXPECT_TRUE(mock::Called("HostBindRenderTargetTexture 0x700000 1"));
  EXPECT_TRUE(mock::Called("SetTexture 2 texture"));
  EXPECT_TRUE(mock::Called("SetTexture 3 null"));
  EXPECT_EQ(s.texture_stages[0].offset, stage0.offset) << "stage 0's registers come back";
  EXPECT_EQ(s.screen_space_fallback, 0u);
}

}  // namespace
