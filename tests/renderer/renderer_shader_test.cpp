// The fixed-function shaders under Wine: a pretransformed (0x144) quad per case with
// chosen diffuse, texel and factor values, read back within about 1/255 of colours
// computed here by hand.
#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/device_internal.h"
#include "renderer/nv2a_ps_generator.h"
#include "renderer/renderer.h"
#include "tests/renderer/device_fixture.h"
#include "tests/renderer/fake_runtime.h"

namespace {

HostDevice* g_device = nullptr;

HostDevice* Device() {
  if (!g_device) {
    HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
    HostPresentParameters p = Parameters(MakeWindow(640, 480), 640, 480, 1);
    HostDevice* device = nullptr;
    if (d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device) == 0) g_device = device;
  }
  return g_device;
}

struct Vertex144 {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(Vertex144) == 28, "format 0x144");

struct Rgba {
  float r, g, b, a;
};
Rgba FromColour(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

constexpr uint32_t kDiffuse = 0x80402010;
constexpr uint32_t kTexel = 0xC0806040;
constexpr uint32_t kFactor = 0x40FF8000;
constexpr uint32_t kClear = 0xFF0000FF;

HostTexture* g_texture = nullptr;

void BindTexel(HostDevice* device) {
  if (!g_texture) {
    ASSERT_EQ(HostCreateTexture(1, 1, 1, 0, 6, 0, &g_texture), 0);
    HostLockedRect locked;
    ASSERT_EQ(g_texture->methods->LockRect(g_texture, 0, &locked, nullptr, 0), 0);
    memcpy(locked.bits, &kTexel, 4);  // A8R8G8B8 in memory is B, G, R, A
    g_texture->methods->UnlockRect(g_texture, 0);
  }
  device->methods->SetTexture(device, 0, g_texture);
}

// Draws the quad over pixels 0-15 and answers the texel at (8, 8) as r, g, b, a bytes.
uint32_t DrawAndRead(HostDevice* device, float rhw = 1.0f) {
  device->methods->Clear(device, 0, nullptr, 7, kClear, 1.0f, 0);
  const Vertex144 quad[4] = {{0, 0, 0.5f, rhw, kDiffuse, 0, 0}, {16, 0, 0.5f, rhw, kDiffuse, 1, 0},
                             {16, 16, 0.5f, rhw, kDiffuse, 1, 1}, {0, 16, 0.5f, rhw, kDiffuse, 0, 1}};
  uint32_t old = 0;
  device->methods->GetVertexShader(device, &old);
  device->methods->SetVertexShader(device, 0x144);
  EXPECT_EQ(device->methods->DrawPrimitiveUP(device, 8, 1, quad, sizeof(Vertex144)), 0);
  device->methods->SetVertexShader(device, old);
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_colour));
  return rb.staging ? rb.Texel(8, 8) : 0;
}

void ExpectNear(uint32_t got, Rgba want, const char* what) {
  const float channels[4] = {want.r, want.g, want.b, want.a};
  for (int i = 0; i < 4; ++i) {
    const int g = static_cast<int>((got >> (8 * i)) & 0xFF);
    const int w = static_cast<int>(std::lround(std::clamp(channels[i], 0.0f, 1.0f) * 255.0f));
    EXPECT_LE(std::abs(g - w), 2) << what << " channel " << i << ": " << g << " for " << w;
  }
}

float Sat(float v) { return std::clamp(v, 0.0f, 1.0f); }

void SetStage0(HostDevice* device, uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t alpha_op, uint32_t alpha1,
               uint32_t alpha2) {
  const HostDeviceMethods* m = device->methods;
  m->SetTextureStageState(device, 0, 1, op);
  m->SetTextureStageState(device, 0, 2, arg1);
  m->SetTextureStageState(device, 0, 3, arg2);
  m->SetTextureStageState(device, 0, 4, alpha_op);
  m->SetTextureStageState(device, 0, 5, alpha1);
  m->SetTextureStageState(device, 0, 6, alpha2);
}

TEST(RendererFixedFunctionShaders, StageOperations) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  device->methods->SetRenderState(device, 60, kFactor);
  const Rgba d = FromColour(kDiffuse), t = FromColour(kTexel), f = FromColour(kFactor);
  struct Case {
    const char* name;
    uint32_t op, arg1, arg2;
    Rgba rgb;  // the alpha is selected from the texel (ALPHAOP 2, ALPHAARG1 texture)
  };
  auto lerp = [](float a, float b, float x) { return b + (a - b) * x; };
  const Case cases[] = {
      {"modulate", 4, 2, 1, {t.r * d.r, t.g * d.g, t.b * d.b, 0}},
      {"select arg 1", 2, 2, 1, t},
      {"select arg 2", 3, 2, 1, d},
      {"modulate 2x", 5, 2, 1, {Sat(2 * t.r * d.r), Sat(2 * t.g * d.g), Sat(2 * t.b * d.b), 0}},
      {"modulate 4x", 6, 2, 1, {Sat(4 * t.r * d.r), Sat(4 * t.g * d.g), Sat(4 * t.b * d.b), 0}},
      {"add", 7, 2, 1, {Sat(t.r + d.r), Sat(t.g + d.g), Sat(t.b + d.b), 0}},
      {"add signed 2x", 9, 2, 1,
       {Sat(2 * (t.r + d.r - 0.5f)), Sat(2 * (t.g + d.g - 0.5f)), Sat(2 * (t.b + d.b - 0.5f)), 0}},
      {"add signed", 8, 2, 1, {Sat(t.r + d.r - 0.5f), Sat(t.g + d.g - 0.5f), Sat(t.b + d.b - 0.5f), 0}},
      {"subtract", 10, 2, 1, {Sat(t.r - d.r), Sat(t.g - d.g), Sat(t.b - d.b), 0}},
      {"add smooth", 11, 2, 1, {t.r + d.r - t.r * d.r, t.g + d.g - t.g * d.g, t.b + d.b - t.b * d.b, 0}},
      {"blend diffuse alpha", 12, 2, 3, {lerp(t.r, f.r, d.a), lerp(t.g, f.g, d.a), lerp(t.b, f.b, d.a), 0}},
      {"blend texture alpha", 13, 2, 1, {lerp(t.r, d.r, t.a), lerp(t.g, d.g, t.a), lerp(t.b, d.b, t.a), 0}},
      {"blend factor alpha", 14, 2, 1, {lerp(t.r, d.r, f.a), lerp(t.g, d.g, f.a), lerp(t.b, d.b, f.a), 0}},
      {"blend current alpha", 15, 2, 3, {lerp(t.r, f.r, d.a), lerp(t.g, f.g, d.a), lerp(t.b, f.b, d.a), 0}},
      {"complement then replicate alpha", 2, 0x32, 1, {1 - t.a, 1 - t.a, 1 - t.a, 0}},
      {"texture factor", 2, 3, 1, f},
      {"premodulated alpha add", 18, 2, 1, {Sat(t.r + t.a * d.r), Sat(t.g + t.a * d.g), Sat(t.b + t.a * d.b), 0}},
      {"modulate colour add alpha", 19, 2, 1, {Sat(t.r * d.r + t.a), Sat(t.g * d.g + t.a), Sat(t.b * d.b + t.a), 0}},
      {"inverse alpha add", 20, 2, 1,
       {Sat(t.r + (1 - t.a) * d.r), Sat(t.g + (1 - t.a) * d.g), Sat(t.b + (1 - t.a) * d.b), 0}},
      {"inverse colour add alpha", 21, 2, 1,
       {Sat((1 - t.r) * d.r + t.a), Sat((1 - t.g) * d.g + t.a), Sat((1 - t.b) * d.b + t.a), 0}},
      {"dot product", 24, 2, 1,
       {Sat(4 * ((t.r - .5f) * (d.r - .5f) + (t.g - .5f) * (d.g - .5f) + (t.b - .5f) * (d.b - .5f))), 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SetStage0(device, c.op, c.arg1, c.arg2, 2, 2, 1);
    Rgba want = c.rgb;
    if (c.op == 24) want.g = want.b = want.r;
    want.a = t.a;
    ExpectNear(DrawAndRead(device), want, c.name);
  }
  // Alpha operations on the alpha of their arguments.
  SetStage0(device, 3, 2, 1, 4, 2, 1);
  ExpectNear(DrawAndRead(device), {d.r, d.g, d.b, t.a * d.a}, "alpha modulate");
  SetStage0(device, 3, 2, 1, 1, 2, 1);
  ExpectNear(DrawAndRead(device), {d.r, d.g, d.b, d.a}, "alpha disabled keeps the current alpha");
  // A disabled stage 0 ends the loop at once: the diffuse colour stands.
  SetStage0(device, 1, 2, 1, 2, 2, 1);
  ExpectNear(DrawAndRead(device), d, "disabled stage 0");
  SetStage0(device, 4, 2, 1, 2, 2, 1);
  device->methods->SetRenderState(device, 60, 0);
}

TEST(RendererFixedFunctionShaders, AlphaTest) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);  // diffuse colour and alpha (0x80)
  const HostDeviceMethods* m = device->methods;
  m->SetRenderState(device, 15, 1);
  m->SetRenderState(device, 24, 0x80);
  struct Case {
    uint32_t func;
    bool drawn;
  };
  const Case cases[] = {{1, false}, {0, true}, {8, true}, {2, false}, {3, true}, {4, true},
                        {5, false}, {6, false}, {7, true}};
  for (const Case& c : cases) {
    m->SetRenderState(device, 25, c.func);
    const uint32_t got = DrawAndRead(device);
    if (c.drawn) {
      EXPECT_NE(got, 0xFFFF0000u) << "func " << c.func;  // R8G8B8A8 of the clear colour
    } else {
      EXPECT_EQ(got, 0xFFFF0000u) << "func " << c.func;
    }
  }
  m->SetRenderState(device, 15, 0);
  m->SetRenderState(device, 25, 8);
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

TEST(RendererFixedFunctionShaders, PretransformedPositionsWithoutAUsableRhw) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);
  const Rgba d = FromColour(kDiffuse);
  for (float rhw : {1.0f, 0.0f, -1.0f, INFINITY, 2.0f}) {
    ExpectNear(DrawAndRead(device, rhw), d, "rhw");
  }
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

TEST(RendererFixedFunctionShaders, FogTowardsItsColourAndAddedSpecular) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);
  const HostDeviceMethods* m = device->methods;
  // Pretransformed vertices keep a fog factor of 1: the colour is unchanged.
  m->SetRenderState(device, 28, 1);
  m->SetRenderState(device, 34, 0x00FFFFFF);
  ExpectNear(DrawAndRead(device), FromColour(kDiffuse), "fog factor 1");
  m->SetRenderState(device, 28, 0);
  // 0x144 has no specular colour: adding it changes nothing.
  m->SetRenderState(device, 29, 1);
  ExpectNear(DrawAndRead(device), FromColour(kDiffuse), "no specular");
  // 0x84C4 carries one, read b, g, r, a like the diffuse colour and added saturated.
  struct Vertex84C4 {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float t[4][2];
    float q[4], r[4];
  };
  static_assert(sizeof(Vertex84C4) == 88, "format 0x84C4");
  const uint32_t specular = 0x00C04020;
  Vertex84C4 quad[4] = {};
  const float corners[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
  for (int i = 0; i < 4; ++i) {
    quad[i] = {corners[i][0], corners[i][1], 0.5f, 1.0f, kDiffuse, specular, {}, {1, 1, 1, 1}, {}};
  }
  device->methods->Clear(device, 0, nullptr, 7, kClear, 1.0f, 0);
  uint32_t old = 0;
  m->GetVertexShader(device, &old);
  m->SetVertexShader(device, 0x84C4);
  ASSERT_EQ(m->DrawPrimitiveUP(device, 8, 1, quad, sizeof(Vertex84C4)), 0);
  m->SetVertexShader(device, old);
  {
    Readback rb;
    ASSERT_TRUE(rb.Take(g_host_state.guest_colour));
    const Rgba d = FromColour(kDiffuse), sp = FromColour(specular);
    ExpectNear(rb.Texel(8, 8), {Sat(d.r + sp.r), Sat(d.g + sp.g), Sat(d.b + sp.b), d.a}, "added specular");
  }
  m->SetRenderState(device, 29, 0);
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

}  // namespace

namespace {

// The NV2A fixed-function constant block: clip rows 0-3, model-view 4-6, lights 7-22,
// ambient-plus-emissive 23, fold 24, flags 25 (then, for the texture-shader variant,
// texture generation 26-41, matrices 42-57, scales 58-61, stage flags 62).
enum : int { kClip = 0, kMv = 4, kLDir = 7, kLAmb = 11, kLDif = 15, kLAtt = 19, kAmbEmis = 23, kFold = 24, kFlags = 25 };

struct Nv2aCase {
  float c[63][4] = {};
  Nv2aCase() {
    for (int i = 0; i < 4; ++i) c[kClip + i][i] = 1.0f;  // positions are clip coordinates
    for (int i = 0; i < 3; ++i) c[kMv + i][i] = 1.0f;
  }
  void Flags(uint32_t flags) { memcpy(&c[kFlags][0], &flags, 4); }
  void Set(int row, float x, float y, float z, float w) {
    c[row][0] = x;
    c[row][1] = y;
    c[row][2] = z;
    c[row][3] = w;
  }
};

// A quad over pixels 0-15 of the 640 x 480 target, at clip w; answers the texel at (8, 8).
uint32_t DrawNv2a(HostDevice* device, const Nv2aCase& k, uint32_t colour = 0xFF808080, float w = 1.0f,
                  bool texture_shader = false) {
  device->methods->Clear(device, 0, nullptr, 7, kClear, 1.0f, 0);
  const float l = -1.0f, r = -1.0f + 32.0f / 640.0f, t = 1.0f, b = 1.0f - 32.0f / 480.0f;
  const float xy[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  long hr;
  if (texture_shader) {
    NvTsVertex v[4] = {};
    for (int i = 0; i < 4; ++i) {
      v[i] = {{xy[i][0] * w, xy[i][1] * w, 0.5f * w, w}, {0, 0, 1}, colour, 0, {}};
    }
    hr = HostDrawTextureShader(v, 4, indices, 6, 4, k.c);
  } else {
    NvFFVertex v[4] = {};
    for (int i = 0; i < 4; ++i) v[i] = {{xy[i][0] * w, xy[i][1] * w, 0.5f * w, w}, {0, 0, 1}, colour, {0, 0}};
    hr = HostDrawFixedFunction(v, 4, indices, 6, 4, k.c);
  }
  EXPECT_EQ(hr, 0);
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_colour));
  return rb.staging ? rb.Texel(8, 8) : 0;
}

uint32_t Bytes(int r, int g, int b, int a) {
  return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) |
         (static_cast<uint32_t>(a) << 24);
}

TEST(RendererNv2aVertexShaders, ColourFlagsQuantisationFoldAndClipping) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  SetStage0(device, 3, 2, 1, 3, 2, 1);  // the pixel keeps the vertex colour
  {
    Nv2aCase k;  // constant colour, quantised: 0.5 -> 128, above 1 -> 255, below 0 -> 0
    k.Flags(0x2);
    k.Set(kAmbEmis, 0.5f, 1.5f, -0.2f, 0.25f);
    EXPECT_EQ(DrawNv2a(device, k), Bytes(128, 255, 0, 64));
  }
  {
    Nv2aCase k;  // the vertex colour wins over lighting
    k.Flags(0x4 | 0x1);
    k.Set(kAmbEmis, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(DrawNv2a(device, k, 0xFF102030), Bytes(0x10, 0x20, 0x30, 0xFF));
  }
  {
    Nv2aCase k;  // a light of type 0 adds nothing
    k.Flags(0x1);
    k.Set(kAmbEmis, 0.2f, 0.4f, 0.6f, 1.0f);
    k.Set(kLDir, 0, 0, 1, 0);
    k.Set(kLAmb, 1, 1, 1, 0);
    EXPECT_EQ(DrawNv2a(device, k), Bytes(51, 102, 153, 255));
    // A directional light along the normal adds its ambient and diffuse.
    k.Set(kLDir, 0, 0, 1, 1);
    k.Set(kLAmb, 0.1f, 0.1f, 0.1f, 0);
    k.Set(kLDif, 0.2f, 0.2f, 0.2f, 0);
    EXPECT_EQ(DrawNv2a(device, k), Bytes(128, 179, 230, 255));
  }
  {
    Nv2aCase k;  // every vertex at eye position (1, 2, 3), the local light there too: skipped
    k.Flags(0x1);
    for (int i = 0; i < 3; ++i) k.Set(kMv + i, 0, 0, 0, static_cast<float>(i + 1));
    k.Set(kAmbEmis, 0.2f, 0.4f, 0.6f, 1.0f);
    k.Set(kLDir, 1, 2, 3, 2);
    k.Set(kLAmb, 1, 1, 1, 0);
    k.Set(kLAtt, 1, 0, 0, 0);
    EXPECT_EQ(DrawNv2a(device, k), Bytes(51, 102, 153, 255));
  }
  {
    Nv2aCase k;  // fold: c8 x fold, plus 127, over 255, floored
    k.Flags(0x2 | 0x8);
    k.Set(kAmbEmis, 1, 1, 1, 1);
    k.Set(kFold, 0.5f, 128.0f, 255.0f, 255.0f);
    EXPECT_EQ(DrawNv2a(device, k), Bytes(0, 128, 255, 255));
  }
  {
    Nv2aCase k;  // w below 0.01 is clipped away; at 1 the quad is drawn
    k.Flags(0x2);
    k.Set(kAmbEmis, 1, 1, 1, 1);
    EXPECT_EQ(DrawNv2a(device, k, 0, 0.005f), 0xFFFF0000u);
    EXPECT_EQ(DrawNv2a(device, k, 0, 1.0f), 0xFFFFFFFFu);
    // The texture-shader variant draws the same colour.
    EXPECT_EQ(DrawNv2a(device, k, 0, 1.0f, true), 0xFFFFFFFFu);
  }
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

}  // namespace

namespace {

// r0 = A x B in colour and alpha, identity mappings, written to r0; the final result is r0.
CombinerSnapshot Product(uint32_t a, uint32_t b) {
  CombinerSnapshot s = {};
  s.program = 0x0001;  // stage 0 samples its texture
  s.control = 1;
  s.colour_in[0] = ((0xC0 | a) << 24) | ((0xC0 | b) << 16);
  s.colour_out[0] = 0xC0;  // AB to r0
  s.alpha_in[0] = ((0xD0 | a) << 24) | ((0xD0 | b) << 16);
  s.alpha_out[0] = 0xC0;
  return s;
}

const float kNoConstants[22][4] = {};

TEST(RendererCombinerShaders, GeneratedTextsCompileAndCreate) {
  ASSERT_NE(Device(), nullptr);
  std::vector<CombinerSnapshot> cases;
  for (uint32_t input : {0x24u, 0xE8u, 0x18u}) {
    CombinerSnapshot s = Product(8, 4);
    s.colour_in[0] = input << 24 | 0x04 << 16;
    s.alpha_in[0] = input << 24 | 0x14 << 16;
    cases.push_back(s);
  }
  for (uint32_t program : {0x0021u, 0x00C0u, 0x2621u}) {
    CombinerSnapshot s = Product(8, 4);
    s.program = program;
    if (program == 0x2621) s.dot_mapping = 0x0021;
    cases.push_back(s);
  }
  for (uint32_t control : {0u, 9u}) {
    CombinerSnapshot s = Product(8, 4);
    s.control = control;
    s.colour_out[0] |= (1u << 14) | 0xD;
    cases.push_back(s);
  }
  for (uint32_t func : {0x204u, 0x207u}) {
    CombinerSnapshot s = Product(8, 4);
    s.alpha_test = 1;
    s.alpha_func = func;
    cases.push_back(s);
  }
  {
    CombinerSnapshot s = Product(8, 4);  // a final combiner with E x F
    s.final0 = 0x0000000F;
    s.final1 = 0x0C040000;
    cases.push_back(s);
  }
  for (const CombinerSnapshot& s : cases) {
    EXPECT_TRUE(HostSelectNv2aPixelShader(&s, kNoConstants)) << std::hex << s.program << " " << s.colour_in[0];
  }
  HostClearNv2aPixelShader();
  CombinerSnapshot unsupported = Product(8, 4);
  unsupported.program = 0x0006;
  EXPECT_FALSE(HostSelectNv2aPixelShader(&unsupported, kNoConstants));
  EXPECT_FALSE(HostSelectNv2aPixelShader(&unsupported, kNoConstants));  // cached as none
}

TEST(RendererCombinerShaders, DrawKnownPixels) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);
  const Rgba d = FromColour(kDiffuse), t = FromColour(kTexel);
  CombinerSnapshot product = Product(8, 4);  // r0 = t0 x v0
  ASSERT_TRUE(HostSelectNv2aPixelShader(&product, kNoConstants));
  ExpectNear(DrawAndRead(device), {t.r * d.r, t.g * d.g, t.b * d.b, t.a * d.a}, "t0 x v0");

  CombinerSnapshot mux = Product(8, 4);  // r0.a = t0.a (0.75): the mux on it takes C x D = v0 x 1
  mux.alpha_in[0] = (0xD8u << 24) | (0x30u << 16);  // t0.a x (1 - zero)
  mux.control = 0x102;
  mux.colour_in[1] = (0xCCu << 24) | (0xC0u << 16) | (0xC4u << 8) | 0x20u;  // A r0, B zero, C v0, D 1 - zero
  mux.colour_out[1] = (1u << 14) | 0xC00;  // the sum, as a mux on r0.a, to r0
  mux.alpha_in[1] = (0xDCu << 24) | (0x30u << 16);  // r0.a x 1
  mux.alpha_out[1] = 0xC0;
  ASSERT_TRUE(HostSelectNv2aPixelShader(&mux, kNoConstants));
  ExpectNear(DrawAndRead(device), {d.r, d.g, d.b, t.a}, "mux on r0.a");

  CombinerSnapshot discard = Product(8, 4);
  discard.alpha_test = 1;
  discard.alpha_func = 0x200;  // never
  ASSERT_TRUE(HostSelectNv2aPixelShader(&discard, kNoConstants));
  EXPECT_EQ(DrawAndRead(device), 0xFFFF0000u);

  HostClearNv2aPixelShader();
  ExpectNear(DrawAndRead(device), d, "ps_ffp again");
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

}  // namespace
