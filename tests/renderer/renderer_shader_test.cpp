// The device's shaders under Wine: fixed-function, NV2A vertex and combiner pixel
// shaders drawing quads per case, read back within about 1/255 of colours computed
// here by hand (or, for texture coordinates, unrounded from float targets).
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "renderer/device_internal.h"
#include "renderer/fixed_function.h"
#include "renderer/nv2a_ps_generator.h"
#include "renderer/renderer.h"
#include "renderer/shader_interpolants.h"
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

// Clears the guest target and draws quads of a vertex format; the vertex shader comes back.
void DrawQuads(HostDevice* device, uint32_t format, uint32_t count, const void* vertices, uint32_t stride) {
  const HostDeviceMethods* m = device->methods;
  m->Clear(device, 0, nullptr, 7, kClear, 1.0f, 0);
  uint32_t old = 0;
  m->GetVertexShader(device, &old);
  m->SetVertexShader(device, format);
  EXPECT_EQ(m->DrawPrimitiveUP(device, 8, count, vertices, stride), 0);
  m->SetVertexShader(device, old);
}

// The texel at (8, 8) of the guest target as r, g, b, a bytes.
uint32_t CentreTexel() {
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_colour));
  return rb.staging ? rb.Texel(8, 8) : 0;
}

// Draws the quad over pixels 0-15 and answers the texel at (8, 8).
uint32_t DrawAndRead(HostDevice* device, float rhw = 1.0f) {
  const Vertex144 quad[4] = {{0, 0, 0.5f, rhw, kDiffuse, 0, 0}, {16, 0, 0.5f, rhw, kDiffuse, 1, 0},
                             {16, 16, 0.5f, rhw, kDiffuse, 1, 1}, {0, 16, 0.5f, rhw, kDiffuse, 0, 1}};
  DrawQuads(device, 0x144, 1, quad, sizeof(Vertex144));
  return CentreTexel();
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
  DrawQuads(device, 0x84C4, 1, quad, sizeof(Vertex84C4));
  const Rgba d = FromColour(kDiffuse), sp = FromColour(specular);
  ExpectNear(CentreTexel(), {Sat(d.r + sp.r), Sat(d.g + sp.g), Sat(d.b + sp.b), d.a}, "added specular");
  m->SetRenderState(device, 29, 0);
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

TEST(RendererFixedFunctionShaders, PretransformedCornersOfAWideTarget) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const HostDeviceMethods* m = device->methods;
  fake::widescreen = 1;  // the next present re-creates the target at 1,708 x 960
  fake::internal_resolution = 2;
  m->Present(device, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(HostGetGuestTargetWidth(), 1708u);
  ASSERT_EQ(HostGetGuestTargetHeight(), 960u);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);
  const Rgba d = FromColour(kDiffuse);
  for (float rhw : {1.0f, 0.0f, -1.0f, INFINITY}) {
    // Two 4 x 4 quads, in the top-left and bottom-right corners of the target.
    const float boxes[2][2] = {{0, 0}, {1704, 956}};
    Vertex144 quads[8];
    for (int q = 0; q < 2; ++q) {
      const float x0 = boxes[q][0], y0 = boxes[q][1], x1 = x0 + 4, y1 = y0 + 4;
      const Vertex144 corners[4] = {{x0, y0, 0.5f, rhw, kDiffuse, 0, 0}, {x1, y0, 0.5f, rhw, kDiffuse, 1, 0},
                                    {x1, y1, 0.5f, rhw, kDiffuse, 1, 1}, {x0, y1, 0.5f, rhw, kDiffuse, 0, 1}};
      memcpy(&quads[4 * q], corners, sizeof corners);
    }
    DrawQuads(device, 0x144, 2, quads, sizeof(Vertex144));
    Readback rb;
    ASSERT_TRUE(rb.Take(g_host_state.guest_colour));
    for (const auto& p : {std::pair<int, int>{0, 0}, {3, 3}, {1704, 956}, {1707, 959}}) {
      ExpectNear(rb.Texel(p.first, p.second), d, "inside a corner quad");
    }
    EXPECT_EQ(rb.Texel(4, 4), 0xFFFF0000u) << "rhw " << rhw;
    EXPECT_EQ(rb.Texel(1703, 955), 0xFFFF0000u) << "rhw " << rhw;
  }
  fake::widescreen = 0;
  fake::internal_resolution = 1;
  m->Present(device, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(HostGetGuestTargetWidth(), 640u);
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

// Untransformed (0x12: position and normal) quads over pixels 0-15: the projection undoes
// world and view, so positions are clip positions whatever matrices a case chooses.
struct VertexNormal {
  float x, y, z;
  float n[3];
};
constexpr float kHalfX = 16.0f / 640.0f, kHalfY = 16.0f / 480.0f;
constexpr float kCentreX = -1.0f + kHalfX, kCentreY = 1.0f - kHalfY, kDepth = 0.5f;

void Translation(float x, float y, float z, float m[16]) {
  const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  memcpy(m, t, sizeof t);
}

uint32_t DrawUntransformed(HostDevice* device, const float world[16], const float view[16], const float normal[3]) {
  const HostDeviceMethods* m = device->methods;
  float world_view[16], projection[16];
  HostMatrixMultiply(world, view, world_view);
  HostMatrixInverseOrTranspose(world_view, projection);
  m->SetTransform(device, 256, world);
  m->SetTransform(device, 2, view);
  m->SetTransform(device, 3, projection);
  VertexNormal quad[4];
  const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) {
    quad[i] = {kCentreX + xy[i][0] * kHalfX, kCentreY + xy[i][1] * kHalfY, kDepth, {normal[0], normal[1], normal[2]}};
  }
  DrawQuads(device, 0x12, 1, quad, sizeof(VertexNormal));
  return CentreTexel();
}

TEST(RendererFixedFunctionShaders, UntransformedLighting) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);  // the pixel keeps the vertex colour
  const HostDeviceMethods* m = device->methods;
  m->SetRenderState(device, 137, 1);
  m->SetRenderState(device, 139, 0x00402010);
  const Rgba global = FromColour(0x00402010);
  HostMaterial material = {{1, 1, 1, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.1f, 0.2f, 0.3f, 0}, 0};
  const Rgba base = {0.1f + 0.5f * global.r, 0.2f + 0.5f * global.g, 0.3f + 0.5f * global.b, 0.5f};
  // A light straight in front of the quad's centre at distance h: every corner is d away.
  const float h = 0.5f, d = std::sqrt(kHalfX * kHalfX + kHalfY * kHalfY + h * h), cosine = h / d;
  const float light_at[3] = {kCentreX, kCentreY, kDepth - h};
  float identity[16], rotated[16], eye_at_light[16];
  Translation(0, 0, 0, identity);
  const float rot[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // x to y
  memcpy(rotated, rot, sizeof rot);
  Translation(-light_at[0], -light_at[1], -light_at[2], eye_at_light);
  const float facing[3] = {0, 0, -1}, along_x[3] = {1, 0, 0};
  struct Case {
    const char* name;
    uint32_t type;
    float range, a0, a1, phi, power;
    float diffuse, specular;
    const float* world;
    const float* view;
    const float* normal;
    float add;  // expected on top of the base colour
  };
  const float point = 0.5f * cosine / (1 + d);
  const float spot = (cosine - 0.9f) / (1 - 0.9f);
  const Case cases[] = {
      {"ambient and emissive", 0, 0, 0, 0, 0, 0, 0, 0, identity, identity, facing, 0},
      // The rotated normal faces +y, into the light shining down -y.
      {"directional on a rotated normal", 3, 0, 0, 0, 0, 0, 0.5f, 0, rotated, identity, along_x, 0.5f},
      {"point with attenuation", 1, 0, 1, 1, 0, 0, 0.5f, 0, identity, identity, facing, point},
      {"point out of range", 1, 0.9f * d, 1, 1, 0, 0, 0.5f, 0, identity, identity, facing, 0},
      {"spot between its cones", 2, 0, 1, 1, 2 * std::acos(0.9f), 0, 0.5f, 0, identity, identity, facing,
       point * spot},
      // Eye at the light: the half vector is the light's direction.
      {"specular", 1, 0, 1, 0, 0, 1, 0, 1, identity, eye_at_light, facing, 0.5f * cosine},
  };
  for (const Case& c : cases) {
    material.power = c.power;
    m->SetMaterial(device, &material);
    m->SetRenderState(device, 29, c.specular > 0 ? 1 : 0);
    HostLight light = {};
    light.type = c.type;
    for (int i = 0; i < 3; ++i) {
      light.diffuse[i] = c.diffuse;
      light.specular[i] = c.specular;
      light.position[i] = light_at[i];
    }
    light.direction[0] = 0;
    light.direction[1] = c.type == 3 ? -1.0f : 0.0f;
    light.direction[2] = c.type == 3 ? 0.0f : 1.0f;
    light.range = c.range;
    light.attenuation0 = c.a0;
    light.attenuation1 = c.a1;
    light.falloff = 1;
    light.theta = 0;
    light.phi = c.phi;
    m->SetLight(device, 0, &light);
    m->LightEnable(device, 0, c.type != 0);
    const uint32_t got = DrawUntransformed(device, c.world, c.view, c.normal);
    ExpectNear(got, {base.r + c.add, base.g + c.add, base.b + c.add, base.a}, c.name);
  }
  m->LightEnable(device, 0, 0);
  m->SetRenderState(device, 29, 0);
  m->SetRenderState(device, 137, 0);
  SetStage0(device, 4, 2, 1, 2, 2, 1);
}

uint32_t FloatWord(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

TEST(RendererFixedFunctionShaders, UntransformedFog) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  BindTexel(device);
  SetStage0(device, 3, 2, 1, 3, 2, 1);
  const HostDeviceMethods* m = device->methods;
  const uint32_t fog_colour = 0x00204080;
  m->SetRenderState(device, 28, 1);
  m->SetRenderState(device, 34, fog_colour);
  m->SetRenderState(device, 36, FloatWord(0.0f));
  m->SetRenderState(device, 37, FloatWord(2.0f));
  m->SetRenderState(device, 38, FloatWord(1.0f));
  // The eye straight in front of the quad's centre: every corner is d from it.
  const float h = 0.5f, d = std::sqrt(kHalfX * kHalfX + kHalfY * kHalfY + h * h);
  float identity[16], view[16];
  Translation(0, 0, 0, identity);
  Translation(-kCentreX, -kCentreY, -(kDepth - h), view);
  const float normal[3] = {0, 0, -1};
  struct Case {
    uint32_t mode;
    float factor;
  };
  const Case cases[] = {{1, (2.0f - d) / 2.0f}, {2, std::exp(-d)}, {3, std::exp(-d * d)}, {4, 1.0f}, {0, 1.0f}};
  const Rgba f = FromColour(fog_colour);
  for (const Case& c : cases) {
    m->SetRenderState(device, 35, c.mode);
    const uint32_t got = DrawUntransformed(device, identity, view, normal);
    // Without a diffuse colour the vertex is white; fog mixes its colour in.
    const float x = c.factor;
    const std::string name = "fog mode " + std::to_string(c.mode);
    ExpectNear(got, {f.r + (1 - f.r) * x, f.g + (1 - f.g) * x, f.b + (1 - f.b) * x, 1}, name.c_str());
  }
  m->SetRenderState(device, 28, 0);
  m->SetRenderState(device, 35, 0);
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
  return CentreTexel();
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

// vs_nv2aff's texture-shader outputs as every pixel shader reads them, written
// unrounded to four float targets: (t0, t1), (t2, t3), q, r.
const char kProbePs[] = HOST_HLSL_INTERPOLANTS R"(
struct PS_OUT { float4 a : SV_Target0; float4 b : SV_Target1; float4 q : SV_Target2; float4 r : SV_Target3; };
PS_OUT main(Interpolants i) { PS_OUT o; o.a = float4(i.t0, i.t1); o.b = float4(i.t2, i.t3); o.q = i.q; o.r = i.r;
  return o; }
)";

struct TexCoordOutputs {
  float tc[4][2];
  float q[4];
  float r[4];
};

// Binds the variant through the renderer, draws a full 4 x 4 quad of identical vertices
// with the probe, and reads pixel (2, 2); the device's own targets come back after.
// The plain variant takes coords[0]'s s and t.
bool ProbeNv2aVs(const float constants[63][4], const float coords[4][4], TexCoordOutputs* out,
                 bool texture_shader = true) {
  constexpr UINT kSize = 4, kTargets = 4;
  ID3DBlob* code = nullptr;
  if (FAILED(D3DCompile(kProbePs, sizeof kProbePs - 1, "probe_ps", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code,
                        nullptr))) {
    return false;
  }
  ID3D11PixelShader* ps = nullptr;
  const bool made = SUCCEEDED(D()->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &ps));
  code->Release();
  if (!made) return false;
  ID3D11Texture2D* textures[kTargets] = {};
  ID3D11RenderTargetView* views[kTargets] = {};
  D3D11_TEXTURE2D_DESC desc = HostTargetDesc(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  for (UINT i = 0; i < kTargets; ++i) {
    D()->CreateTexture2D(&desc, nullptr, &textures[i]);
    if (textures[i]) D()->CreateRenderTargetView(textures[i], nullptr, &views[i]);
  }
  NvTsVertex v[4] = {};
  NvFFVertex plain[4] = {};
  const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    v[i] = {{corners[i][0], corners[i][1], 0.5f, 1.0f}, {0, 0, 1}, 0xFFFFFFFF, 0, {}};
    memcpy(v[i].texcoord, coords, sizeof v[i].texcoord);
    plain[i] = {{corners[i][0], corners[i][1], 0.5f, 1.0f}, {0, 0, 1}, 0xFFFFFFFF, {coords[0][0], coords[0][1]}};
  }
  D3D11_BUFFER_DESC bd = {};
  bd.ByteWidth = texture_shader ? sizeof v : sizeof plain;
  bd.Usage = D3D11_USAGE_DEFAULT;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA data = {texture_shader ? static_cast<const void*>(v) : plain, 0, 0};
  ID3D11Buffer* vb = nullptr;
  D()->CreateBuffer(&bd, &data, &vb);
  D3D11_RASTERIZER_DESC rd = {};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = TRUE;
  ID3D11RasterizerState* rs = nullptr;
  D()->CreateRasterizerState(&rd, &rs);
  D3D11_DEPTH_STENCIL_DESC dd = {};
  ID3D11DepthStencilState* ds = nullptr;
  D()->CreateDepthStencilState(&dd, &ds);

  ID3D11RenderTargetView* old_rtv = nullptr;
  ID3D11DepthStencilView* old_dsv = nullptr;
  C()->OMGetRenderTargets(1, &old_rtv, &old_dsv);
  UINT viewport_count = 1;
  D3D11_VIEWPORT old_viewport;
  C()->RSGetViewports(&viewport_count, &old_viewport);
  bool ok = ps && vb && rs && ds && views[kTargets - 1] &&
            (texture_shader ? HostBindNv2aTextureShaderVs(constants) : HostBindNv2aFixedFunctionVs(constants));
  if (ok) {
    const float zero[4] = {};
    for (ID3D11RenderTargetView* view : views) C()->ClearRenderTargetView(view, zero);
    C()->OMSetRenderTargets(kTargets, views, nullptr);
    const D3D11_VIEWPORT viewport = {0, 0, kSize, kSize, 0, 1};
    C()->RSSetViewports(1, &viewport);
    C()->RSSetState(rs);
    C()->OMSetDepthStencilState(ds, 0);
    C()->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    C()->PSSetShader(ps, nullptr, 0);
    const UINT stride = texture_shader ? sizeof(NvTsVertex) : sizeof(NvFFVertex), offset = 0;
    C()->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    C()->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    C()->Draw(4, 0);
    float texels[kTargets][4];
    for (UINT i = 0; i < kTargets && ok; ++i) {
      Readback rb;
      ok = rb.Take(textures[i]);
      if (ok) memcpy(texels[i], rb.Row(2) + 2 * 16, 16);
    }
    if (ok) {
      for (int t = 0; t < 4; ++t) {
        out->tc[t][0] = texels[t / 2][2 * (t % 2)];
        out->tc[t][1] = texels[t / 2][2 * (t % 2) + 1];
        out->q[t] = texels[2][t];
        out->r[t] = texels[3][t];
      }
    }
  }
  C()->OMSetRenderTargets(1, &old_rtv, old_dsv);
  C()->RSSetViewports(1, &old_viewport);
  HostRebindRecordedBuffers();
  if (old_rtv) old_rtv->Release();
  if (old_dsv) old_dsv->Release();
  for (UINT i = 0; i < kTargets; ++i) {
    if (views[i]) views[i]->Release();
    if (textures[i]) textures[i]->Release();
  }
  for (IUnknown* object : {static_cast<IUnknown*>(ps), static_cast<IUnknown*>(vb), static_cast<IUnknown*>(rs),
                           static_cast<IUnknown*>(ds)}) {
    if (object) object->Release();
  }
  return ok;
}

enum : int { kTG = 26, kTM = 42, kTS = 58, kSF = 62 };

TEST(RendererNv2aVertexShaders, TextureShaderCoordinates) {
  ASSERT_NE(Device(), nullptr);
  const float coords[4][4] = {{0.25f, 0.5f, 0.75f, 3.0f}, {1, 2, 3, 4}, {-1, 0.5f, 2, 8}, {0.125f, 4, -2, 0.5f}};
  struct Case {
    const char* name;
    int stage;
    uint32_t sf, flags;
    float s, t, r, q;  // expected at that stage
  };
  // The reflection of the eye direction (0.6, 0, 0.8) on the normal (0, 0, 1) is (0.6, 0, -0.8, 1).
  const Case cases[] = {
      {"SF 0: s, t times TS, r = z, q = 1", 0, 0x00, 0, 0.25f * 2, 0.5f * 4, 0.75f, 1.0f},
      {"SF 0 on stage 3", 3, 0x00, 0, 0.125f * -1, 4 * 0.5f, -2, 1.0f},
      {"texture matrix", 1, 0x01, 0, (1 + 4) * 2, 2 * 3 * 4, 3, 4},
      {"s and r from planes, then the matrix", 2, 0x01 | 0x02 | 0x08, 0, (2.5f + 8) * 2, 0.5f * 3 * 4, 7, 8},
      {"reflection", 0, 0x20, 0x10, 0.6f * 2, 0, 0.75f, 1.0f},
      {"reflection through the matrix", 1, 0x20 | 0x40, 0x10, (0.6f + 1) * 2, 0 * 3 * 4, 3, 1},
      {"reflection not allowed", 0, 0x20, 0, 0.25f * 2, 0.5f * 4, 0.75f, 1.0f},
  };
  for (const Case& c : cases) {
    Nv2aCase k;
    k.Flags(c.flags);
    // Every vertex at eye position (3, 0, 4) with eye normal (0, 0, 1).
    k.Set(kMv + 0, 0, 0, 0, 3);
    k.Set(kMv + 1, 0, 0, 0, 0);
    k.Set(kMv + 2, 0, 0, 1, 3.5f);
    const int t = c.stage;
    k.Set(kTS + t, t == 3 ? -1.0f : 2.0f, t == 3 ? 0.5f : 4.0f, 0, 0);
    // The matrix: (s + q, 3t, r, q).
    k.Set(kTM + 4 * t + 0, 1, 0, 0, 1);
    k.Set(kTM + 4 * t + 1, 0, 3, 0, 0);
    k.Set(kTM + 4 * t + 2, 0, 0, 1, 0);
    k.Set(kTM + 4 * t + 3, 0, 0, 0, 1);
    // Planes: s = 0.5 x eye x + 1 = 2.5; r = 2 x eye z - 1 = 7.
    k.Set(kTG + 4 * t + 0, 0.5f, 0, 0, 1);
    k.Set(kTG + 4 * t + 2, 0, 0, 2, -1);
    uint32_t sf[4] = {};
    sf[t] = c.sf;
    memcpy(&k.c[kSF][0], sf, sizeof sf);
    TexCoordOutputs o;
    ASSERT_TRUE(ProbeNv2aVs(k.c, coords, &o)) << c.name;
    const float want[4] = {c.s, c.t, c.r, c.q};
    const float got[4] = {o.tc[t][0], o.tc[t][1], o.r[t], o.q[t]};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << c.name << " component " << i;
  }
}

// The plain variant hands the pixel shaders the same interpolants: its one coordinate
// on every stage, divisors 1 and third coordinates 0.
TEST(RendererNv2aVertexShaders, PlainVariantFillsEveryInterpolant) {
  ASSERT_NE(Device(), nullptr);
  const float coords[4][4] = {{0.25f, 0.75f, 0, 0}};
  Nv2aCase k;
  k.Flags(0x2);
  TexCoordOutputs o;
  ASSERT_TRUE(ProbeNv2aVs(k.c, coords, &o, false));
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(o.tc[t][0], 0.25f) << t;
    EXPECT_EQ(o.tc[t][1], 0.75f) << t;
    EXPECT_EQ(o.q[t], 1.0f) << t;
    EXPECT_EQ(o.r[t], 0.0f) << t;
  }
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

  CombinerSnapshot final_product = Product(8, 4);  // the final combiner: D + B with B = E x F = t0 x v0
  final_product.final0 = (0x20u << 24) | (0x0Fu << 16);  // A = 1 - zero, B = efr, C = D = zero
  final_product.final1 = (0x08u << 24) | (0x04u << 16) | (0x18u << 8);  // E t0, F v0, G t0.a
  ASSERT_TRUE(HostSelectNv2aPixelShader(&final_product, kNoConstants));
  ExpectNear(DrawAndRead(device), {t.r * d.r, t.g * d.g, t.b * d.b, t.a}, "final combiner E x F");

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

namespace {

// The pixel shader a draw would use now, with a reference of the caller's (so a
// released one cannot come back at the same address); null when none is current.
ID3D11PixelShader* BoundCombinerShader() {
  if (!HostBindCombinerShader()) return nullptr;
  ID3D11PixelShader* ps = nullptr;
  C()->PSGetShader(&ps, nullptr, nullptr);
  return ps;
}

TEST(RendererCombinerShaders, TheThirtyThirdSnapshotReplacesTheEntryAtTheCounter) {
  ASSERT_NE(Device(), nullptr);
  constexpr int kEntries = 32;
  // 32 snapshots of one text (program 0x0001 does not read the other-stage input):
  // after them the cache holds these alone, the oldest at the replacement counter.
  CombinerSnapshot s[kEntries];
  ID3D11PixelShader* held[kEntries] = {};
  for (int i = 0; i < kEntries; ++i) {
    s[i] = Product(8, 4);
    s[i].other_stage_input = 0x5A000000u + static_cast<uint32_t>(i);
    ASSERT_TRUE(HostSelectNv2aPixelShader(&s[i], kNoConstants));
    held[i] = BoundCombinerShader();
    ASSERT_NE(held[i], nullptr);
  }
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(HostSelectNv2aPixelShader(&s[i], kNoConstants));
    ID3D11PixelShader* ps = BoundCombinerShader();
    EXPECT_EQ(ps, held[i]) << "a hit keeps its shader: " << i;
    if (ps) ps->Release();
  }
  // The 33rd (with no shader) takes the entry of s[0], whose shader is current.
  ASSERT_TRUE(HostSelectNv2aPixelShader(&s[0], kNoConstants));
  CombinerSnapshot none = Product(8, 4);
  none.program = 0x0006;
  none.other_stage_input = 0x5A0000FFu;
  EXPECT_FALSE(HostSelectNv2aPixelShader(&none, kNoConstants));
  EXPECT_EQ(BoundCombinerShader(), nullptr) << "the replaced shader stops being current";
  for (int i = 1; i < kEntries; ++i) {
    ASSERT_TRUE(HostSelectNv2aPixelShader(&s[i], kNoConstants));
    ID3D11PixelShader* ps = BoundCombinerShader();
    EXPECT_EQ(ps, held[i]) << "still cached: " << i;
    if (ps) ps->Release();
  }
  // s[0] is made anew, in the entry of s[1], the next at the counter.
  for (int i : {0, 1}) {
    ASSERT_TRUE(HostSelectNv2aPixelShader(&s[i], kNoConstants));
    ID3D11PixelShader* ps = BoundCombinerShader();
    EXPECT_NE(ps, nullptr);
    EXPECT_NE(ps, held[i]) << "made anew: " << i;
    if (ps) ps->Release();
  }
  for (ID3D11PixelShader* ps : held) ps->Release();
  HostClearNv2aPixelShader();
}

}  // namespace
