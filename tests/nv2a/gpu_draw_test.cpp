// The GPU fixed-function and texture-shader draws: index rewriting, the distinct
// vertices, the decline rules, dropped primitives, and the constant blocks' layout and
// values (the clip rows, the eye matrix under blending, lights, texgen bits).
#include <cmath>
#include <cstddef>
#include <limits>

#include "tests/nv2a/vertex_draw_test.h"

namespace {

using vtxdraw::VertexDraw;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The constant block is passed as raw bytes, so a moved field would silently feed the wrong
// values. The clip rows take 4 x 16 = 64 bytes, the three model-view rows 48, which puts the
// lights at 112, and each light array holds four 16-byte entries.
static_assert(offsetof(NvFFConstants, mv) == 64, "MV");
static_assert(offsetof(NvFFConstants, light_direction) == 112, "LDir");
static_assert(offsetof(NvFFConstants, light_ambient) == 176, "LAmb");
static_assert(offsetof(NvFFConstants, light_diffuse) == 240, "LDif");
static_assert(offsetof(NvFFConstants, light_attenuation) == 304, "LAtt");
static_assert(offsetof(NvFFConstants, ambient_emission) == 368, "AmbEmis");
static_assert(offsetof(NvFFConstants, fold) == 384, "Fold");
static_assert(offsetof(NvFFConstants, flags) == 400, "Flags");
// Four stages of four planes of four floats make 256 bytes, so the matrices start at 416 + 256 =
// 672 and the scales at 672 + 256 = 928.
static_assert(offsetof(NvTsConstants, texgen) == 416, "TG");
static_assert(offsetof(NvTsConstants, texture_matrix) == 672, "TM");
static_assert(offsetof(NvTsConstants, texel_scale) == 928, "TS");
static_assert(offsetof(NvTsConstants, texgen_bits) == 992, "SF");

class GpuDraw : public VertexDraw {
 protected:
  // Vertex i sits at x = 10 * i, so a drawn position tells which guest index it was read from.
  void SetUp() override {
    VertexDraw::SetUp();
    std::vector<std::array<float, 4>> p;
    for (int i = 0; i < 12; ++i) p.push_back({static_cast<float>(10 * i), 5, 0.5f, 1});
    Positions(p);
  }
  // Builds the context anew from the current state on each call, so a test must finish its state
  // changes before calling it. The result is true when the draw was handled, which includes a
  // dropped primitive, and false when it was declined.
  bool DrawFF() {
    VertexPipelineContext ctx;
    xbox_BuildVertexPipelineContext(&ctx);
    const uint32_t quads = s.primitive_type == 8;
    return xbox_DrawGpuFixedFunction(dev(), &ctx, s.host_primitive_type, quads);
  }
  // Reads the bytes the mock captured from a draw, so it means something only after a draw that
  // reached the host. They are copied out because the capture is a plain byte buffer.
  NvFFConstants Constants() {
    NvFFConstants c;
    std::memcpy(&c, mock::d.gpu_constants.data(), sizeof c);
    return c;
  }
};

TEST(IndexRewriting, QuadsFansAndStrips) {
  const uint16_t r[7] = {0, 1, 2, 3, 4, 5, 6};
  // The fan starts at 7 so that the test can tell index values from positions in the list.
  const uint16_t fan[4] = {7, 8, 9, 10};
  uint16_t out[32];
  // Seven indices hold one whole quad, which becomes two triangles: 0, 1, 2 and 0, 2, 3.
  ASSERT_EQ(xbox_RewriteIndices(r, 7, D3DPT_TRIANGLELIST, 1, out), 6u);  // the trailing three are ignored
  const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], quad[i]);
  // A fan of n indices gives n - 2 triangles that share the first index, here 2 triangles or 6
  // indices.
  ASSERT_EQ(xbox_RewriteIndices(fan, 4, D3DPT_TRIANGLEFAN, 0, out), 6u);
  const uint16_t list[6] = {7, 8, 9, 7, 9, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], list[i]);
  ASSERT_EQ(xbox_RewriteIndices(r, 5, D3DPT_TRIANGLESTRIP, 0, out), 5u);
  EXPECT_EQ(out[4], 4);
  EXPECT_EQ(xbox_RewriteIndices(r, 3, D3DPT_TRIANGLELIST, 1, out), 0u);  // no complete quad
  EXPECT_EQ(xbox_RewriteIndices(r, 2, D3DPT_TRIANGLEFAN, 0, out), 0u);
}

TEST_F(GpuDraw, RepeatedIndicesShareTheirVertexAndFansBecomeLists) {
  // Guest index 5 occurs twice but is stored once. The distinct vertices are 5, 6 and 7 in order
  // of first use, so the rewritten indices are 0, 1, 0, 2 and vertex 2 is guest vertex 7 at x =
  // 70.
  Primitive(5, D3DPT_TRIANGLELIST, {5, 6, 5, 7});
  ASSERT_TRUE(DrawFF());
  ASSERT_EQ(mock::d.ff_vertices.size(), 3u);
  EXPECT_EQ(mock::d.gpu_indices, (std::vector<uint16_t>{0, 1, 0, 2}));
  EXPECT_FLOAT_EQ(mock::d.ff_vertices[2].position[0], 70.0f);
  EXPECT_EQ(mock::d.ff_vertices[0].colour, 0xFFFFFFFFu);  // no colour array
  EXPECT_EQ(mock::d.gpu_topology, 4u);
  Primitive(7, D3DPT_TRIANGLEFAN, {7, 8, 9, 10});
  ASSERT_TRUE(DrawFF());
  EXPECT_EQ(mock::d.gpu_indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(mock::d.gpu_topology, 4u);
  // Unlike the fan, a strip keeps its topology, and its four indices are not expanded.
  Primitive(6, D3DPT_TRIANGLESTRIP, {1, 2, 3, 4});
  ASSERT_TRUE(DrawFF());
  EXPECT_EQ(mock::d.gpu_topology, 5u);
  EXPECT_EQ(mock::d.gpu_indices.size(), 4u);
  EXPECT_EQ(mock::d.ff_draws, 3);
}

TEST_F(GpuDraw, DeclinesWhatItCannotDraw) {
  struct Case {
    const char* what;
    void (*set)(PgraphState&);
  } cases[] = {
      {"a NaN in the composite", [](PgraphState& st) { st.composite[6] = kNaN; }},
      {"a vertex program", [](PgraphState& st) {
         st.program_loaded = 1;
         st.program_length = 1;
         st.transform_mode = 2;
       }},
      {"the frame being drawn as stage-0 texture", [](PgraphState& st) {
         st.surface_colour_offset = 0x00400000;
         st.texture_stages[0].offset = 0x00400000;
       }},
      {"QRVNE_FLIPW", [](PgraphState&) { setenv("QRVNE_FLIPW", "1", 1); }},
      {"no composite", [](PgraphState& st) { st.composite_set = 0; }},
      {"no position array", [](PgraphState& st) { st.vertex_offsets[0] = 0; }},
      {"an index span of 65,536", [](PgraphState& st) { st.indices[2] = 65536; }},
      {"the tests' seam", [](PgraphState&) { g_nv2a_gpu_draws_off = true; }},
      {"65,536 distinct vertices", [](PgraphState& st) {
         // Clears the bits above the low byte, the stride among them, so that large indices need
         // no real vertex data behind them.
         st.vertex_formats[0] &= 0xFF;  // stride 0: every index reads the same position
         st.index_count = 0;
         // The indices run from 0 to 65,535, a span one below that of the earlier case, so it is
         // the number of distinct vertices that causes the decline.
         for (uint32_t i = 0; i < 65536; ++i) st.indices[st.index_count++] = i;
       }},
  };
  for (const Case& c : cases) {
    // The fixture is set up and torn down by hand around a case. Changes to the state, the
    // environment or the seam must not last into the next case, which could then decline for the
    // wrong reason.
    SetUp();
    Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
    // Applied after Primitive, because some cases overwrite the indices it has just written.
    c.set(s);
    EXPECT_FALSE(DrawFF()) << c.what;
    EXPECT_TRUE(mock::d.calls.empty()) << c.what << ": the host is left untouched";
    TearDown();
  }
  Primitive(2, D3DPT_LINELIST, {0, 1});
  EXPECT_FALSE(DrawFF()) << "lines";
}

TEST_F(GpuDraw, MaterialAlphaThatRoundsToZeroDeclines) {
  // Lighting with normals and no colour array: vs_nv2aff colours with the material alpha.
  const float n[3] = {0, 0, 1};
  vtx::PutFloats(vtxdraw::kNormals, n, 3);
  vtx::SetArray(VERTEX_ATTRIBUTE_NORMAL, VERTEX_TYPE_FLOAT, 3, 0, vtxdraw::kNormals);
  s.lighting_enable = 1;
  // With two bits to a light, the value 1 in the lowest pair makes light 0 infinite and leaves the
  // others off.
  s.light_enable_mask = 1;  // light 0 infinite
  struct Case {
    float alpha;
    bool drawn;
  } cases[] = {{0.001f, false}, {0.002f, true}, {kNaN, false}};
  // The limit is where the alpha rounds to zero as a byte: 0.001 * 255 = 0.255 gives 0, while
  // 0.002 * 255 = 0.51 gives 1. NaN has no usable byte value and declines as well.
  for (const Case& c : cases) {
    s.material_alpha = c.alpha;
    Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
    EXPECT_EQ(DrawFF(), c.drawn) << c.alpha;
  }
  // The capture still holds the block of the 0.002 draw, since the NaN case after it never reached
  // the host.
  EXPECT_TRUE(Constants().flags & NVFF_FLAG_LIGHTING);
  EXPECT_FLOAT_EQ(Constants().light_direction[0][3], 1.0f);  // infinite
}

TEST_F(GpuDraw, NonFinitePositionDropsThePrimitive) {
  // The infinity is in the w of the second vertex alone; one bad vertex is enough to drop its
  // primitive.
  Positions({{0, 0, 0.5f, 1}, {10, 0, 0.5f, kInf}, {0, 10, 0.5f, 1}});
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  // True with no draw recorded: the primitive counts as handled, so the caller has nothing left to
  // draw. A decline would return false.
  EXPECT_TRUE(DrawFF());
  EXPECT_EQ(mock::d.ff_draws, 0);
  mock::Reset();
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  const float one[4] = {1, 1, 1, 1};
  EXPECT_TRUE(xbox_DrawGpuTextureShader(dev(), &ctx, D3DPT_TRIANGLELIST, 0, 0, one, one));
  EXPECT_EQ(mock::d.ts_draws, 0);
  // The pixel shader is cleared even though nothing was drawn, so a dropped primitive leaves no
  // shader bound for the next draw.
  EXPECT_TRUE(mock::Called("HostClearNv2aPixelShader"));
}

TEST_F(GpuDraw, ClipRowsMapSurfacePixelsToTheHostTarget) {
  // Twice the 640 x 480 surface in both directions, so that a mapping that ignored the host scale
  // would be off by a factor of two.
  mock::d.target_width = 1280;
  mock::d.target_height = 960;
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  ASSERT_TRUE(DrawFF());
  const NvFFConstants c = Constants();
  // Multiplies one clip row with a position, as a vertex transform would, so the checks read as
  // coordinates and not as matrix entries.
  auto row = [&](int r, float x, float y, float z, float w) {
    return c.clip[r][0] * x + c.clip[r][1] * y + c.clip[r][2] * z + c.clip[r][3] * w;
  };
  // sx = 2, a = 4 / 1280: guest x 640 reaches x_ndc = 1, guest 0 reaches -1.
  EXPECT_FLOAT_EQ(row(0, 640, 0, 0, 1) / row(3, 640, 0, 0, 1), 1.0f);
  EXPECT_FLOAT_EQ(row(0, 0, 0, 0, 1), -1.0f);
  EXPECT_FLOAT_EQ(row(1, 0, 480, 0, 1), -1.0f);  // y runs downwards
  EXPECT_FLOAT_EQ(row(1, 0, 0, 0, 1), 1.0f);
  EXPECT_FLOAT_EQ(row(2, 0, 0, 0.5f, 1), 0.5f);  // the composite's depth back to 0-1
  EXPECT_FLOAT_EQ(c.mv[0][0], s.model_view0[0]);
  EXPECT_EQ(c.flags, 0u);
  // A viewport offset inside the surface moves the mapping by it.
  s.viewport_offset[0] = 0.5f;
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  ASSERT_TRUE(DrawFF());
  const NvFFConstants d = Constants();
  // One guest pixel is 4 / 1280 of the clip range, so half a pixel moves the x translation by
  // 0.0015625. The tolerance absorbs the rounding of subtracting two floats of similar size.
  EXPECT_NEAR(d.clip[0][3] - c.clip[0][3], 0.5f * 4 / 1280, 1e-7);
}

TEST_F(GpuDraw, BlendingLightsAndColoursInTheBlock) {
  s.skin_mode = 1;
  // Filled with a value no identity contains, so the block passes the check below only if this
  // matrix was not copied into it.
  for (int i = 0; i < 16; ++i) s.model_view0[i] = 3.0f;
  s.lighting_enable = 1;
  // Two bits select the kind of a light: 1 in bits 0-1 and 2 in bits 2-3 give a mask of 9. The
  // same kinds reappear as the fourth component of the light's direction, with 0 for a light that
  // is off.
  s.light_enable_mask = 1 | 2 << 2;  // light 0 infinite, light 1 local
  // Length 2 on purpose, so that the 1.0 expected below shows the direction was normalised.
  s.lights[0].infinite_direction[2] = 2;
  s.lights[1].local_position[0] = 7;
  s.lights[1].local_range = 9;
  s.lights[1].local_attenuation[1] = 0.25f;
  s.scene_ambient[1] = 0.25f;
  s.material_emission[1] = 0.5f;
  s.material_alpha = 1;
  Colours({0xFF102030u, 0xFF102030u, 0xFF102030u});
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  ASSERT_TRUE(DrawFF());
  const NvFFConstants c = Constants();
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.mv[r][k], identity[r][k]) << "blended positions are in eye space";
  }
  EXPECT_FLOAT_EQ(c.light_direction[0][2], 1.0f);  // normalised
  EXPECT_FLOAT_EQ(c.light_direction[0][3], 1.0f);
  EXPECT_FLOAT_EQ(c.light_direction[1][0], 7.0f);
  EXPECT_FLOAT_EQ(c.light_direction[1][3], 2.0f);
  EXPECT_FLOAT_EQ(c.light_attenuation[1][1], 0.25f);
  // The fourth attenuation component carries the light's range.
  EXPECT_FLOAT_EQ(c.light_attenuation[1][3], 9.0f);
  EXPECT_FLOAT_EQ(c.light_direction[2][3], 0.0f);  // off
  // Scene ambient and material emission are added before upload: 0.25 + 0.5 = 0.75.
  EXPECT_FLOAT_EQ(c.ambient_emission[1], 0.75f);
  // Lighting is enabled in the state, but its flag stays clear without normals and the array
  // colours are used unlit.
  EXPECT_EQ(c.flags, NVFF_FLAG_VERTEX_COLOURS);  // no normal array: nothing to light
  EXPECT_EQ(mock::d.ff_vertices[1].colour, 0xFF102030u);
}

TEST_F(GpuDraw, ConstantColourOfTheDrawStateFoldsIntoTheBlock) {
  // A linear render-target texture on stage 0 with two combiner stages: the draw state
  // asks for the vertex colours multiplied by combiner factor 0.
  PgraphTextureStage& t = s.texture_stages[0];
  // The same address is entered in the mock's set of render targets below, which is what makes
  // this stage a render-target texture.
  t.offset = 0x00700000;
  t.format = 0x12u << 8;
  t.enabled = 1;
  mock::d.render_target_textures.insert(0x00700000);
  s.combiner_control = 2;
  // The bytes are alpha, red, green, blue: 80, FF, 40, 20. The block holds them as red, green,
  // blue, alpha on a 0-255 scale, hence 255, 64, 32, 128.
  s.combiner_factor0[0] = 0x80FF4020u;
  Colours({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  ASSERT_TRUE(DrawFF());
  const NvFFConstants c = Constants();
  EXPECT_EQ(c.flags, NVFF_FLAG_VERTEX_COLOURS | NVFF_FLAG_FOLD);
  EXPECT_FLOAT_EQ(c.fold[0], 255.0f);
  EXPECT_FLOAT_EQ(c.fold[1], 64.0f);
  EXPECT_FLOAT_EQ(c.fold[2], 32.0f);
  EXPECT_FLOAT_EQ(c.fold[3], 128.0f);
  EXPECT_TRUE(mock::Called("HostBindRenderTargetTexture 0x700000 0"));
}

TEST_F(GpuDraw, TextureShaderStagesCarryTexgenAndTheCallersScales) {
  // The method array is indexed by byte address divided by 4. For the texgen modes a stage takes
  // 16 bytes and a coordinate 4, so stage 1's S is at + 16 and its Q at + 16 + 12.
  PgraphState& st = s;
  // Stage 1: S and Q eye linear with its texture matrix; stage 2: reflection map, no matrix.
  st.method_values[(0x3C0 + 16) / 4] = 0x2400;
  st.method_values[(0x3C0 + 16 + 12) / 4] = 0x2400;
  st.method_values[(0x420 + 4) / 4] = 1;
  st.method_values[(0x3C0 + 32) / 4] = 0x8512;
  const float plane = 0.75f;
  // A stage's planes take 64 bytes and one plane 16, so + 64 + 16 is stage 1's second plane, which
  // lands in texgen[1][1].
  st.method_values[(0x840 + 64 + 16) / 4] = FloatBits(plane);  // stage 1's T plane, x
  // 64 bytes skip stage 0's matrix, and 20 more are one row of 16 plus one float, which lands in
  // texture_matrix[1][1][1].
  st.method_values[(0x6C0 + 64 + 20) / 4] = FloatBits(2.0f);   // stage 1's matrix row 1, y
  // Only stage 1 differs from 1, and its two scales differ from each other, so a mix-up of stages
  // or axes would show.
  const float u[4] = {1, 0.5f, 1, 1}, v[4] = {1, 0.25f, 1, 1};
  Primitive(5, D3DPT_TRIANGLELIST, {0, 1, 2});
  // Built after the method values are written, so that the context sees them.
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  ASSERT_TRUE(xbox_DrawGpuTextureShader(dev(), &ctx, D3DPT_TRIANGLELIST, 0, 0, u, v));
  ASSERT_EQ(mock::d.ts_draws, 1);
  NvTsConstants c;
  std::memcpy(&c, mock::d.gpu_constants.data(), sizeof c);
  EXPECT_EQ(c.texgen_bits[0], 0u);
  EXPECT_EQ(c.texgen_bits[1], NVTS_EYE_LINEAR | 2u | 16u | NVTS_TEXTURE_MATRIX);
  EXPECT_EQ(c.texgen_bits[2], NVTS_REFLECTION_S);
  EXPECT_FLOAT_EQ(c.texgen[1][1][0], plane);
  EXPECT_FLOAT_EQ(c.texture_matrix[1][1][1], 2.0f);
  EXPECT_FLOAT_EQ(c.texel_scale[1][0], 0.5f);
  EXPECT_FLOAT_EQ(c.texel_scale[1][1], 0.25f);
  EXPECT_FLOAT_EQ(c.texel_scale[0][0], 1.0f);
  // Texture coordinates default to (0, 0, 0, 1); no specular array gives 0.
  EXPECT_FLOAT_EQ(mock::d.ts_vertices[0].texcoord[2][3], 1.0f);
  EXPECT_EQ(mock::d.ts_vertices[0].specular, 0u);
  EXPECT_TRUE(mock::Called("HostClearNv2aPixelShader"));
  EXPECT_TRUE(mock::Called("SetTexture 3 null"));
}

}  // namespace
