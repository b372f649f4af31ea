// The CPU transform: colour packing, the per-draw context, projection and
// QRVNE_FLIPW, vertex blending, lighting, program-mode outputs and texture generation.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "nv2a/pgraph_methods.h"
#include "tests/nv2a/draw_test_support.h"
#include "tests/nv2a/vertex_test_support.h"

namespace {

using namespace vtx;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kTexgenModes = 0x03C0;
constexpr uint32_t kTextureMatrixEnable = 0x0420;
constexpr uint32_t kEyeLinear = 0x2400;
constexpr uint32_t kReflectionMap = 0x8512;
constexpr uint32_t kPositions = 0x10000;
constexpr uint32_t kNormals = 0x11000;
constexpr uint32_t kColours = 0x12000;
constexpr uint32_t kTexcoords = 0x13000;
constexpr uint32_t kWeights = 0x14000;

class VertexTransform : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    unsetenv("QRVNE_FLIPW");
    xbox_ForgetFlipW();
    Clip(0, 0, 640, 480);
  }
  void TearDown() override {
    unsetenv("QRVNE_FLIPW");
    xbox_ForgetFlipW();
  }
  void Method(uint32_t method, uint32_t value) { xbox_PgraphHandleMethod(0, method, value); }
  void MethodF(uint32_t method, float value) { Method(method, Bits(value)); }
  // A 4 x 4 matrix method, row-major.
  void Matrix(uint32_t method, const float m[16]) {
    for (uint32_t e = 0; e < 16; ++e) MethodF(method + 4 * e, m[e]);
  }
  void IdentityComposite() {
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix(NV_COMPOSITE, id);
  }
  void Position(uint32_t i, float x, float y, float z) {
    const float f[3] = {x, y, z};
    PutFloats(kPositions + 12 * i, f, 3);
    SetArray(VERTEX_ATTRIBUTE_POSITION, VERTEX_TYPE_FLOAT, 3, 12, kPositions);
  }
  void Normal(uint32_t i, float x, float y, float z) {
    const float f[3] = {x, y, z};
    PutFloats(kNormals + 12 * i, f, 3);
    SetArray(VERTEX_ATTRIBUTE_NORMAL, VERTEX_TYPE_FLOAT, 3, 12, kNormals);
  }
  ScreenVertex Transform(uint32_t i) {
    VertexPipelineContext ctx;
    xbox_BuildVertexPipelineContext(&ctx);
    ScreenVertex v;
    xbox_TransformVertex(i, &v, &ctx);
    return v;
  }
};

TEST(PackColor, ClampsBeforeConverting) {
  struct Case {
    float c;
    uint32_t want;
  } cases[] = {
      {0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {0.998f, 254}, {-0.001f, 0}, {-1.0f, 0}, {2.0f, 255},
      {1e10f, 255}, {-1e10f, 0}, {kNaN, 0}, {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(xbox_PackColor(k.c, 0, 0, 0), k.want << 16) << k.c;
    EXPECT_EQ(xbox_PackColor(0, k.c, 0, 0), k.want << 8) << k.c;
    EXPECT_EQ(xbox_PackColor(0, 0, k.c, 0), k.want) << k.c;
    EXPECT_EQ(xbox_PackColor(0, 0, 0, k.c), k.want << 24) << k.c;
  }
  EXPECT_EQ(xbox_PackColor(1.0f, 0.5f, 0.0f, 1.0f), 0xFFFF8000u);
}

TEST_F(VertexTransform, ContextTests) {
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  EXPECT_EQ(ctx.composite_usable, 0u);
  EXPECT_FALSE(xbox_CompositeMatrixUsable());
  s.composite_set = 1;  // written, all zero
  EXPECT_FALSE(xbox_CompositeMatrixUsable());
  s.composite[7] = kNaN;  // a NaN is not 0
  EXPECT_TRUE(xbox_CompositeMatrixUsable());
  s.composite[7] = 0;
  IdentityComposite();
  EXPECT_TRUE(xbox_CompositeMatrixUsable());

  struct Case {
    uint32_t loaded, mode, usable, lighting_enable, mask, colour_material;
    uint32_t program, lighting, constant;
  } cases[] = {
      {1, 2, 1, 0, 0, 0, 1, 0, 0},  // program mode
      {1, 0, 0, 0, 0, 0, 1, 0, 0},  // no usable composite: the program
      {1, 0, 1, 0, 0, 0, 0, 0, 0},
      {0, 2, 1, 0, 0, 0, 0, 0, 0},  // nothing loaded
      {1, 6, 1, 0, 0, 0, 1, 0, 0},  // low two bits of the mode
      {0, 0, 1, 1, 0x1, 0, 0, 1, 0},
      {0, 0, 1, 1, 0x100, 0, 0, 0, 1},  // only the low byte of the mask counts
      {0, 0, 1, 1, 0, 1, 0, 0, 0},      // colour material: no constant colour
      {0, 0, 0, 1, 0x1, 0, 0, 0, 0},    // both need the composite
      {0, 0, 0, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    s.program_loaded = k.loaded;
    s.transform_mode = k.mode;
    s.composite_set = k.usable;
    s.lighting_enable = k.lighting_enable;
    s.light_enable_mask = k.mask;
    s.colour_material = k.colour_material;
    xbox_BuildVertexPipelineContext(&ctx);
    EXPECT_EQ(ctx.composite_usable, k.usable);
    EXPECT_EQ(ctx.program_mode, k.program) << k.loaded << k.mode << k.usable;
    EXPECT_EQ(ctx.lighting, k.lighting) << k.mask;
    EXPECT_EQ(ctx.constant_colour, k.constant) << k.mask << k.colour_material;
  }

  s.light_enable_mask = 1 | 2u << 2 | 3u << 4 | 1u << 6;
  const float dir[3] = {0, 3, 4};
  std::memcpy(s.lights[0].infinite_direction, dir, sizeof(dir));
  const float tiny[3] = {1e-13f, 0, 0};
  std::memcpy(s.lights[3].infinite_direction, tiny, sizeof(tiny));
  xbox_BuildVertexPipelineContext(&ctx);
  EXPECT_EQ(ctx.light_types[0], 1u);
  EXPECT_EQ(ctx.light_types[1], 2u);
  EXPECT_EQ(ctx.light_types[2], 3u);
  EXPECT_EQ(ctx.light_types[3], 1u);
  EXPECT_EQ(ctx.any_local_light, 1u);
  EXPECT_FLOAT_EQ(ctx.infinite_directions[0][1], 0.6f);
  EXPECT_FLOAT_EQ(ctx.infinite_directions[0][2], 0.8f);
  EXPECT_EQ(ctx.infinite_directions[3][0], 1e-13f);  // too short to normalise
  s.light_enable_mask = 1;
  xbox_BuildVertexPipelineContext(&ctx);
  EXPECT_EQ(ctx.any_local_light, 0u);
}

TEST_F(VertexTransform, ProjectionWithComposite) {
  IdentityComposite();
  struct Case {
    float p[4];
    uint32_t surface_format;
    float ox, oy;
    float x, y, z, rhw;
  } cases[] = {
      {{100, 50, 32767.5f, 1}, 0x10, 0, 0, 100, 50, 0.5f, 1},
      {{100, 50, 8388607.5f, 1}, 0x20, 0, 0, 100, 50, 0.5f, 1},  // 24-bit depth
      {{100, 50, 0, 1}, 0x10, 0.5f, 0.5f, 100.5f, 50.5f, 0, 1},
      {{100, 50, 0, 1}, 0x10, -0.5f, 0.5f, 100, 50, 0, 1},   // outside: dropped
      {{100, 50, 0, 1}, 0x10, 640.0f, 0.5f, 100, 50, 0, 1},  // at the width: dropped
      {{200, 100, 65535, 2}, 0x10, 0, 0, 100, 50, 0.5f, 0.5f},
      {{7, 8, 0, 0}, 0x10, 0, 0, 7, 8, 0, 1},  // w of 0 divides by 1
  };
  for (const Case& k : cases) {
    s.surface_format = k.surface_format;
    s.viewport_offset[0] = k.ox, s.viewport_offset[1] = k.oy;
    ScreenVertex v{};
    xbox_ProjectPosition(k.p, &v, 1);
    EXPECT_FLOAT_EQ(v.x, k.x) << k.p[0] << " " << k.ox;
    EXPECT_FLOAT_EQ(v.y, k.y) << k.p[1] << " " << k.oy;
    EXPECT_FLOAT_EQ(v.z, k.z) << k.p[2];
    EXPECT_FLOAT_EQ(v.rhw, k.rhw);
  }
  // The composite's rows give the output components; the fourth column multiplies w.
  float m[16] = {2, 0, 0, 10, 0, 3, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix(NV_COMPOSITE, m);
  s.viewport_offset[0] = s.viewport_offset[1] = 0;
  const float p[4] = {1, 1, 0, 1};
  ScreenVertex v{};
  xbox_ProjectPosition(p, &v, 1);
  EXPECT_FLOAT_EQ(v.x, 12.0f);
  EXPECT_FLOAT_EQ(v.y, 23.0f);
}

TEST_F(VertexTransform, ProjectionWithoutComposite) {
  const float centre[4] = {0, 0, 0.25f, 1}, corner[4] = {1, 1, 0.25f, 1};
  ScreenVertex v{};
  xbox_ProjectPosition(centre, &v, 0);
  EXPECT_FLOAT_EQ(v.x, 320.0f);
  EXPECT_FLOAT_EQ(v.y, 240.0f);
  EXPECT_FLOAT_EQ(v.z, 0.25f);
  xbox_ProjectPosition(corner, &v, 0);
  EXPECT_FLOAT_EQ(v.x, 640.0f);
  EXPECT_FLOAT_EQ(v.y, 0.0f);
  // With a viewport scale the position is in screen pixels already; z over the z scale.
  s.viewport_scale[0] = 320;
  s.viewport_scale[2] = 65535;
  const float screen[4] = {100, 60, 32767.5f, 1};
  xbox_ProjectPosition(screen, &v, 0);
  EXPECT_FLOAT_EQ(v.x, 100.0f);
  EXPECT_FLOAT_EQ(v.y, 60.0f);
  EXPECT_FLOAT_EQ(v.z, 0.5f);
  EXPECT_FLOAT_EQ(v.rhw, 1.0f);
}

TEST_F(VertexTransform, FlipWReadOnce) {
  IdentityComposite();
  const float p[4] = {1, 2, 3, 4};
  ScreenVertex v{};
  setenv("QRVNE_FLIPW", "1", 1);
  xbox_ForgetFlipW();
  xbox_ProjectPosition(p, &v, 1);
  EXPECT_FLOAT_EQ(v.rhw, -0.25f);
  EXPECT_FLOAT_EQ(v.x, 0.25f);
  EXPECT_FLOAT_EQ(v.y, 0.5f);
  EXPECT_TRUE(xbox_FlipWRequested());
  setenv("QRVNE_FLIPW", "0", 1);  // looked up once: still flipped
  xbox_ProjectPosition(p, &v, 1);
  EXPECT_FLOAT_EQ(v.rhw, -0.25f);
  xbox_ProjectPosition(p, &v, 0);  // only transformed positions flip
  EXPECT_FLOAT_EQ(v.rhw, 0.25f);
  xbox_ForgetFlipW();
  xbox_ProjectPosition(p, &v, 1);
  EXPECT_FLOAT_EQ(v.rhw, 0.25f);
  setenv("QRVNE_FLIPW", "10", 1);  // the first character decides
  xbox_ForgetFlipW();
  EXPECT_TRUE(xbox_FlipWRequested());
}

TEST_F(VertexTransform, SkinningBlendsModelViews) {
  const float translate[16] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const float rotate[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // x -> y
  const float shift_y[16] = {1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix(NV_MODEL_VIEW, translate);  // model-view matrices land in c[8 + 8j]
  Matrix(NV_MODEL_VIEW + 0x40, scale2);
  Matrix(NV_MODEL_VIEW + 0x80, rotate);
  Matrix(NV_MODEL_VIEW + 0xC0, shift_y);
  const float w[4] = {0.25f, 0.5f, 0.125f, 0.0f};
  PutFloats(kWeights, w, 4);
  SetArray(VERTEX_ATTRIBUTE_WEIGHTS, VERTEX_TYPE_FLOAT, 4, 16, kWeights);
  struct Case {
    uint32_t mode;
    float p[4];
    float n[3];
  } cases[] = {
      // 0.25 of matrix 0 and 0.75 of matrix 1 (the last weight is what is left).
      {1, {4.25f, 1.75f, 1.75f, 1}, {1.75f, 1.75f, 1.75f}},
      // Both weights from the array.
      {2, {0.25f * 11 + 0.5f * 2, 0.25f + 1, 0.25f + 1, 0.75f}, {0.25f + 1, 0.25f + 1, 0.25f + 1}},
      // Three matrices: 0.25, 0.5, 0.25.
      {3, {2.75f + 1 - 0.25f, 0.25f + 1 + 0.25f, 0.25f + 1 + 0.25f, 1}, {0.25f + 1 - 0.25f, 0.25f + 1 + 0.25f, 1.5f}},
      // Four: 0.25, 0.5, 0.125, 0.125.
      {5, {2.75f + 1 - 0.125f + 0.125f, 0.25f + 1 + 0.125f + 0.125f * 5, 0.25f + 1 + 0.125f + 0.125f, 1},
       {0.25f + 1 - 0.125f + 0.125f, 0.25f + 1 + 0.125f + 0.125f, 0.25f + 1 + 0.125f + 0.125f}},
      {6, {2.75f + 1 - 0.125f, 0.25f + 1 + 0.125f, 0.25f + 1 + 0.125f, 0.875f},
       {0.25f + 1 - 0.125f, 0.25f + 1 + 0.125f, 0.25f + 1 + 0.125f}},
      {0, {1, 1, 1, 1}, {1, 1, 1}},
      {7, {1, 1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& k : cases) {
    s.skin_mode = k.mode;
    float p[4] = {1, 1, 1, 1}, n[3] = {1, 1, 1};
    xbox_SkinVertex(0, p, n);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(p[c], k.p[c]) << "mode " << k.mode << " p" << c;
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(n[c], k.n[c]) << "mode " << k.mode << " n" << c;
    float q[4] = {1, 1, 1, 1};
    xbox_SkinVertex(0, q, nullptr);  // no normal asked
    EXPECT_FLOAT_EQ(q[0], k.p[0]);
  }
}

TEST_F(VertexTransform, SkinnedVertexUsesIdentityEye) {
  // A skinned vertex is in eye space: a local light at the blended position's side
  // lights it fully whatever model-view 0 holds.
  const float translate[16] = {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix(NV_MODEL_VIEW, translate);
  Matrix(NV_MODEL_VIEW + 0x40, translate);
  IdentityComposite();
  s.skin_mode = 1;
  s.lighting_enable = 1;
  s.light_enable_mask = 2;  // light 0 local
  s.lights[0].local_position[0] = 110;
  s.lights[0].local_attenuation[0] = 1;
  s.lights[0].diffuse[0] = 1;
  s.material_alpha = 1;
  Position(0, 0, 0, 0);
  Normal(0, 1, 0, 0);
  const ScreenVertex v = Transform(0);
  EXPECT_FLOAT_EQ(v.x, 100.0f);
  EXPECT_EQ(v.diffuse, 0xFFFF0000u);
}

TEST_F(VertexTransform, LightingCases) {
  IdentityComposite();
  const float eye[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const float p[4] = {0, 0, 0, 1};
  s.scene_ambient[0] = 0.125f;
  s.material_emission[0] = 0.125f;
  s.material_alpha = 0.5f;
  PgraphLight& l = s.lights[0];
  l.diffuse[1] = 1.0f;
  l.ambient[2] = 0.25f;
  l.local_attenuation[0] = 1;
  struct Case {
    uint32_t type;
    float n[3];
    float light_xyz[3];  // local position, or infinite direction
    float range;
    float att[3];
    uint32_t want;
    const char* name;
  } cases[] = {
      {1, {0, 0, 1}, {0, 0, 2}, 0, {1, 0, 0}, 0x8040FF40u, "infinite, facing"},
      {1, {0, 0, -1}, {0, 0, 2}, 0, {1, 0, 0}, 0x80400040u, "infinite, facing away: ambient only"},
      {2, {0, 0, 1}, {0, 0, 11}, 10, {1, 0, 0}, 0x80400000u, "local beyond its range"},
      {2, {0, 0, 1}, {0, 0, 9}, 10, {1, 0, 0}, 0x8040FF40u, "local inside its range, full intensity"},
      {2, {0, 0, 1}, {0, 0, 9}, 0, {0, 0.5f, 0}, 0x8040390Eu, "attenuation 1 / (0.5 d)"},
      {3, {0, 0, 1}, {0, 0, 9}, 0, {1, 0, 0}, 0x8040FF40u, "spot: no cone"},
      {2, {0, 0, 1}, {0, 0, 0}, 0, {1, 0, 0}, 0x80400000u, "at the light: nothing"},
      {2, {0, 0, 5}, {0, 0, 9}, 0, {0, 0, 0}, 0x8040FF40u, "normal normalised, zero attenuation: 1"},
  };
  for (const Case& k : cases) {
    s.light_enable_mask = k.type;
    std::memcpy(l.local_position, k.light_xyz, sizeof(k.light_xyz));
    std::memcpy(l.infinite_direction, k.light_xyz, sizeof(k.light_xyz));
    l.local_range = k.range;
    std::memcpy(l.local_attenuation, k.att, sizeof(k.att));
    VertexPipelineContext ctx;
    xbox_BuildVertexPipelineContext(&ctx);
    EXPECT_EQ(xbox_LightVertex(p, k.n, eye, &ctx), k.want) << k.name;
  }
}

TEST_F(VertexTransform, VertexColours) {
  IdentityComposite();
  Position(0, 10, 20, 0);
  s.lighting_enable = 1;
  s.scene_ambient[0] = 0.5f, s.scene_ambient[1] = 0.25f;
  s.material_emission[1] = 0.25f, s.material_emission[2] = 1.0f;
  s.material_alpha = 1.0f;
  // Lighting on with no lights and no colour material: the constant colour.
  EXPECT_EQ(Transform(0).diffuse, 0xFF8080FFu);
  // A lit vertex without a normal array is not lit.
  s.light_enable_mask = 1;
  EXPECT_EQ(Transform(0).diffuse, 0xFFFFFFFFu);
  // A diffuse array overrides the lit and the constant colour, float arrays packed.
  const float colour[4] = {0, 1, 0, 0.5f};
  PutFloats(kColours, colour, 4);
  SetArray(VERTEX_ATTRIBUTE_DIFFUSE, VERTEX_TYPE_FLOAT, 4, 16, kColours);
  Normal(0, 0, 0, 1);
  EXPECT_EQ(Transform(0).diffuse, 0x8000FF00u);
  s.light_enable_mask = 0;
  EXPECT_EQ(Transform(0).diffuse, 0x8000FF00u);
  // Texture coordinates from attribute 9.
  const float uv[2] = {0.25f, 0.75f};
  PutFloats(kTexcoords, uv, 2);
  SetArray(VERTEX_ATTRIBUTE_TEXCOORD0, VERTEX_TYPE_FLOAT, 2, 8, kTexcoords);
  const ScreenVertex v = Transform(0);
  EXPECT_EQ(v.u, 0.25f);
  EXPECT_EQ(v.v, 0.75f);
  EXPECT_FLOAT_EQ(v.x, 10.0f);
  // No position: (0, 0, 0) with rhw 1, the colour still read.
  g_pgraph.vertex_offsets[VERTEX_ATTRIBUTE_POSITION] = 0;
  const ScreenVertex none = Transform(0);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  EXPECT_EQ(none.z, 0.0f);
  EXPECT_EQ(none.rhw, 1.0f);
  EXPECT_EQ(none.diffuse, 0x8000FF00u);
}

TEST_F(VertexTransform, ProgramModeOutputs) {
  // MOV o[0], v[0]; MOV o[3], c[0]; MOV o[4], c[1]; MOV o[9], v[9]; MOV o[10], c[1].
  std::vector<Instr> p(5);
  p[0].mac = kMov, p[0].a = V(), p[0].input = 0, p[0].out = 0, p[0].out_mask = kMaskAll;
  p[1].mac = kMov, p[1].a = C(), p[1].constant = 0, p[1].out = 3, p[1].out_mask = kMaskAll;
  p[2].mac = kMov, p[2].a = C(), p[2].constant = 1, p[2].out = 4, p[2].out_mask = kMaskAll;
  p[3].mac = kMov, p[3].a = V(), p[3].input = 9, p[3].out = 9, p[3].out_mask = kMaskAll;
  p[4].mac = kMov, p[4].a = C(), p[4].constant = 1, p[4].out = 10, p[4].out_mask = kMaskAll, p[4].last = true;
  LoadProgram(p.data(), 5);
  s.transform_mode = 2;
  SetConstant(0, 0, 1, 0, 1);
  SetConstant(1, 1, 0, 0, 0.5f);
  s.viewport_scale[2] = 2;
  Position(0, 320, 240, 1);
  const float pos_w[4] = {320, 240, 1, 0.5f};
  PutFloats(kPositions, pos_w, 4);
  SetArray(VERTEX_ATTRIBUTE_POSITION, VERTEX_TYPE_FLOAT, 4, 16, kPositions);
  const float uv[2] = {0.5f, 0.25f};
  PutFloats(kTexcoords, uv, 2);
  SetArray(VERTEX_ATTRIBUTE_TEXCOORD0, VERTEX_TYPE_FLOAT, 2, 8, kTexcoords);
  ScreenVertex v = Transform(0);
  EXPECT_EQ(v.x, 320.0f);
  EXPECT_EQ(v.y, 240.0f);
  EXPECT_EQ(v.z, 0.5f);  // over the z scale
  EXPECT_EQ(v.rhw, 0.5f);
  EXPECT_EQ(v.diffuse, 0xFF00FF00u);
  EXPECT_EQ(v.u, 0.5f);
  EXPECT_EQ(v.v, 0.25f);
  s.per_pixel_transform = 1;
  v = Transform(0);
  const PerPixelOutputs& pp = g_per_pixel_outputs;
  EXPECT_EQ(pp.s[0], 0.5f);
  EXPECT_EQ(pp.t[0], 0.25f);
  EXPECT_EQ(pp.r[0], 0.0f);
  EXPECT_EQ(pp.q[0], 1.0f);
  EXPECT_EQ(pp.s[1], 1.0f);
  EXPECT_EQ(pp.q[1], 1.0f);  // o[10].w is 0.5: q is always 1
  EXPECT_EQ(pp.s[2], 0.0f);
  EXPECT_EQ(pp.specular, 0x80FF0000u);
  // Without a program the fixed-function route takes the vertex.
  s.program_loaded = 0;
  IdentityComposite();
  s.surface_format = 0x10;
  v = Transform(0);
  EXPECT_FLOAT_EQ(v.x, 640.0f);  // (320, 240, 1, 0.5) divided by w
  EXPECT_FLOAT_EQ(v.rhw, 2.0f);
}

TEST_F(VertexTransform, PerPixelStageCoordinates) {
  IdentityComposite();
  const float mv[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};  // eye = p + (1, 2, 3)
  Matrix(NV_MODEL_VIEW, mv);
  Position(0, 1, 1, 1);
  const float tc[4] = {0.5f, 0.75f, 0.25f, 2};
  PutFloats(kTexcoords, tc, 4);
  PutFloats(kTexcoords + 16, tc, 4);
  SetArray(VERTEX_ATTRIBUTE_TEXCOORD0, VERTEX_TYPE_FLOAT, 4, 0, kTexcoords);
  SetArray(VERTEX_ATTRIBUTE_TEXCOORD0 + 1, VERTEX_TYPE_FLOAT, 4, 0, kTexcoords);
  s.per_pixel_transform = 1;
  // Stage 0: eye-linear S and T through the texture matrix (which swaps s and t, q = 4).
  Method(kTexgenModes, kEyeLinear);
  Method(kTexgenModes + 4, kEyeLinear);
  const float planes_s[4] = {1, 0, 0, 0.5f}, planes_t[4] = {0, 0, 1, 0};
  for (uint32_t e = 0; e < 4; ++e) {
    MethodF(NV_TEXGEN_PLANES + 4 * e, planes_s[e]);
    MethodF(NV_TEXGEN_PLANES + 16 + 4 * e, planes_t[e]);
  }
  Method(kTextureMatrixEnable, 1);
  const float tm[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4};
  Matrix(NV_TEXTURE_MATRIX, tm);
  // Stage 1: eye linear but no texture matrix: the coordinates pass through with q = 1.
  Method(kTexgenModes + 16, kEyeLinear);
  // Stage 2: reflection map without a texture matrix; the normal is read although unlit.
  Method(kTexgenModes + 32, kReflectionMap);
  Normal(0, 0, 0, 1);
  // Specular from a float array, packed.
  const float spec[4] = {1, 0, 0, 1};
  PutFloats(kColours, spec, 4);
  SetArray(VERTEX_ATTRIBUTE_SPECULAR, VERTEX_TYPE_FLOAT, 4, 0, kColours);

  Transform(0);
  const PerPixelOutputs& pp = g_per_pixel_outputs;
  // e = (2, 3, 4): S = 2 + 0.5, T = 4, R = c.z, Q = c.w; swapped by the matrix, q = 4 Q.
  EXPECT_FLOAT_EQ(pp.s[0], 4.0f);
  EXPECT_FLOAT_EQ(pp.t[0], 2.5f);
  EXPECT_FLOAT_EQ(pp.r[0], 0.25f);
  EXPECT_FLOAT_EQ(pp.q[0], 8.0f);
  EXPECT_FLOAT_EQ(pp.s[1], 0.5f);
  EXPECT_FLOAT_EQ(pp.t[1], 0.75f);
  EXPECT_FLOAT_EQ(pp.q[1], 1.0f);
  // Stage 2: E = normalise(2, 3, 4), N = (0, 0, 1): R = E - 2 (N . E) N = (Ex, Ey, -Ez).
  const float len = std::sqrt(29.0f);
  EXPECT_FLOAT_EQ(pp.s[2], 2.0f / len);
  EXPECT_FLOAT_EQ(pp.t[2], 3.0f / len);
  EXPECT_FLOAT_EQ(pp.q[2], 1.0f);
  EXPECT_EQ(pp.s[3], 0.0f);  // no array: (0, 0, 0, 1)
  EXPECT_EQ(pp.q[3], 1.0f);
  EXPECT_EQ(pp.specular, 0xFFFF0000u);
  // Reflection through the texture matrix: (s, t) = rows 0 and 1 of it . (R, 1).
  Method(kTextureMatrixEnable + 8, 1);
  const float tm2[16] = {2, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix(NV_TEXTURE_MATRIX + 0x80, tm2);
  Transform(0);
  EXPECT_FLOAT_EQ(pp.s[2], 4.0f / len + 1.0f);
  EXPECT_FLOAT_EQ(pp.t[2], -4.0f / len);
  // No position: no eye matrix, so the coordinates pass through.
  g_pgraph.vertex_offsets[VERTEX_ATTRIBUTE_POSITION] = 0;
  Transform(0);
  EXPECT_FLOAT_EQ(pp.s[0], 0.5f);
  EXPECT_FLOAT_EQ(pp.q[0], 1.0f);
  // Unreadable specular: 0.
  g_pgraph.vertex_offsets[VERTEX_ATTRIBUTE_SPECULAR] = 0;
  Transform(0);
  EXPECT_EQ(pp.specular, 0u);
}

}  // namespace
