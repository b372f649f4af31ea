// The GPU vertex-shader draws against the CPU transform on the real host device under
// Wine: a textured indexed grid lit by two lights, and again with a colour array, drawn
// once by the GPU variant and once by the CPU path (the tests' seam makes the GPU
// variants decline), read back from the guest target: away from triangle edges every
// pixel agrees within 2/255. The same for the texture-shader variant against the
// per-pixel CPU path, with a combiner stage that reads constant colour 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/per_pixel_internal.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"
#include "renderer/device_internal.h"
#include "renderer/renderer.h"
#include "tests/renderer/device_fixture.h"
#include "translated/conventions.h"

bool PathsMapGuestRam(void);

namespace {

constexpr uint32_t kSide = 9;                     // vertices a side: 8 x 8 cells
constexpr float kOrigin = 96, kTop = 48, kCell = 48;  // surface pixels
constexpr uint32_t kPositions = 0x100000, kNormals = 0x110000, kColours = 0x120000, kTexcoords = 0x130000;
constexpr uint32_t kTexture = 0x140000;
constexpr uint32_t kClearColour = 0xFF2060A0u;
constexpr int kTolerance = 2;
constexpr float kEdgeMargin = 3;  // pixels kept clear of every triangle edge
constexpr float kDepth24 = 16777215.0f;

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

void* Guest(uint32_t a) { return reinterpret_cast<void*>(g_guest_base + a); }

void Array(uint32_t a, uint32_t type, uint32_t size, uint32_t stride, uint32_t at) {
  g_pgraph.vertex_formats[a] = stride << 8 | size << 4 | type;
  g_pgraph.vertex_offsets[a] = at;
}

// The grid in object space [-1, 1] x [-1, 1], its normals bulging towards the eye, a
// texture coordinate over 0-1, and a colour per vertex for the colour-array case.
void WriteGrid() {
  auto* p = static_cast<float*>(Guest(kPositions));
  auto* n = static_cast<float*>(Guest(kNormals));
  auto* t = static_cast<float*>(Guest(kTexcoords));
  auto* c = static_cast<uint32_t*>(Guest(kColours));
  for (uint32_t j = 0; j < kSide; ++j) {
    for (uint32_t i = 0; i < kSide; ++i) {
      const uint32_t k = j * kSide + i;
      const float x = -1.0f + 2.0f * i / (kSide - 1), y = -1.0f + 2.0f * j / (kSide - 1);
      p[3 * k] = x, p[3 * k + 1] = y, p[3 * k + 2] = 0;
      const float len = std::sqrt(0.25f * x * x + 0.25f * y * y + 1);
      n[3 * k] = 0.5f * x / len, n[3 * k + 1] = 0.5f * y / len, n[3 * k + 2] = 1 / len;
      t[2 * k] = (x + 1) / 2, t[2 * k + 1] = (y + 1) / 2;
      c[k] = 0xFF000000u | (i * 28) << 16 | (j * 28) << 8 | 0x80;
    }
  }
  // 2 x 2 A8R8G8B8, bilinear: a smooth gradient over the grid.
  const uint32_t texels[4] = {0xFFFFFFFFu, 0xFFC0E0FFu, 0xFFE0C0A0u, 0xFFA0A0E0u};
  std::memcpy(Guest(kTexture), texels, sizeof texels);
}

void SetUpState(bool colour_array) {
  PgraphState& s = g_pgraph;
  xbox_PgraphReset();
  s.surface_clip_horizontal = 640u << 16;
  s.surface_clip_vertical = 480u << 16;
  // Object x, y to surface pixels, depth 0.5, no perspective.
  const float m[16] = {kCell * 4, 0, 0, kOrigin + kCell * 4, 0, kCell * 4, 0, kTop + kCell * 4,
                       0,         0, 0, 0.5f * kDepth24,     0, 0,         0, 1};
  std::memcpy(s.composite, m, sizeof m);
  s.composite_set = 1;
  for (int i = 0; i < 16; ++i) s.model_view0[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  Array(0, 2, 3, 12, kPositions);
  Array(2, 2, 3, 12, kNormals);
  Array(9, 2, 2, 8, kTexcoords);
  if (colour_array) Array(3, 0, 4, 4, kColours);
  s.lighting_enable = 1;
  s.light_enable_mask = 1 | 1 << 2;  // lights 0 and 1 infinite
  const float d0[3] = {0, 0, 1}, d1[3] = {0.6f, -0.3f, 0.75f};
  const float diffuse0[3] = {0.6f, 0.35f, 0.2f}, diffuse1[3] = {0.15f, 0.3f, 0.45f};
  for (int k = 0; k < 3; ++k) {
    s.lights[0].infinite_direction[k] = d0[k];
    s.lights[1].infinite_direction[k] = d1[k];
    s.lights[0].diffuse[k] = diffuse0[k];
    s.lights[1].diffuse[k] = diffuse1[k];
    s.lights[0].ambient[k] = 0.05f;
    s.scene_ambient[k] = 0.1f;
  }
  s.material_alpha = 1;
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = kTexture;
  t.format = 1u << 24 | 1u << 20 | 1u << 16 | 0x06u << 8;
  t.address = 0x00030303u;  // clamp
  t.control0 = 0x40000000u;
  t.enabled = 1;
  t.filter = 0x02020000u;  // linear
  s.primitive_type = 5;
  s.host_primitive_type = D3DPT_TRIANGLELIST;
  s.index_count = 0;
  for (uint32_t j = 0; j + 1 < kSide; ++j) {
    for (uint32_t i = 0; i + 1 < kSide; ++i) {
      const uint32_t a = j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
      for (uint32_t k : {a, b, c, a, c, d}) s.indices[s.index_count++] = k;
    }
  }
}

// One combiner stage: r0 = t0 x v0 + c0, which the fixed-function pixel shaders cannot do.
void SetUpCombiners() {
  PgraphState& s = g_pgraph;
  s.method_values[0x1E70 / 4] = 1;  // stage 0 two-dimensional
  s.method_values[0x0AC0 / 4] = 0x08040120u;
  s.method_values[0x1E40 / 4] = 0x00000C00u;
  s.method_values[0x0A60 / 4] = 0xFF181818u;
  s.method_values[0x1E60 / 4] = 1;
  s.combiner_control = 1;
}

std::vector<uint32_t> Picture() {
  Readback rb;
  EXPECT_TRUE(rb.Take(g_host_state.guest_colour));
  std::vector<uint32_t> out(640 * 480);
  if (!rb.staging) return out;
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) out[y * 640 + x] = rb.Texel(x, y) & 0xFFFFFF;
  }
  return out;
}

void Clear() { g_device->methods->Clear(g_device, 0, nullptr, 7, kClearColour, 1.0f, 0); }

// Pixels inside the grid at least the margin away from the cells' sides and diagonals.
bool AwayFromEdges(uint32_t x, uint32_t y) {
  const float px = x + 0.5f - kOrigin, py = y + 0.5f - kTop;
  const float span = kCell * (kSide - 1);
  if (px < 0 || py < 0 || px >= span || py >= span) return false;
  const float u = std::fmod(px, kCell), v = std::fmod(py, kCell);
  const float d = std::fmin(std::fmin(u, v), std::fmin(kCell - u, kCell - v));
  return d >= kEdgeMargin && std::fabs(u - v) / std::sqrt(2.0f) >= kEdgeMargin;
}

void ExpectSame(const std::vector<uint32_t>& gpu, const std::vector<uint32_t>& cpu, const char* what) {
  int compared = 0, worst = 0, differing = 0;
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      if (!AwayFromEdges(x, y)) continue;
      ++compared;
      const uint32_t a = gpu[y * 640 + x], b = cpu[y * 640 + x];
      for (int shift = 0; shift < 24; shift += 8) {
        const int diff = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        if (diff > worst) worst = diff;
        if (diff > kTolerance && differing++ < 5) {
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " gpu " << std::hex << a << " cpu " << b;
        }
      }
    }
  }
  EXPECT_GT(compared, 80000) << what;
  EXPECT_EQ(differing, 0) << what << ": worst difference " << worst;
  const uint32_t centre = gpu[240 * 640 + 288];
  EXPECT_NE(centre, kClearColour & 0xFFFFFF) << what << ": the GPU variant drew nothing";
}

class Paths : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PathsMapGuestRam());
    if (!Device()) GTEST_SKIP() << "no host device";
    WriteGrid();
    g_nv2a_gpu_draws_off = false;
  }
  void TearDown() override { g_nv2a_gpu_draws_off = false; }
};

TEST_P(Paths, FixedFunctionVariantMatchesTheCpuTransform) {
  const bool colour_array = GetParam();
  SetUpState(colour_array);
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  ASSERT_TRUE(ctx.lighting);
  Clear();
  ASSERT_TRUE(xbox_DrawGpuFixedFunction(g_device, &ctx, D3DPT_TRIANGLELIST, 0));
  const std::vector<uint32_t> gpu = Picture();
  SetUpState(colour_array);
  g_nv2a_gpu_draws_off = true;
  Clear();
  xbox_PgraphDrawIndexed();
  ExpectSame(gpu, Picture(), colour_array ? "fixed function, colour array" : "fixed function, lit");
}

TEST_P(Paths, TextureShaderVariantMatchesThePerPixelCpuPath) {
  const bool colour_array = GetParam();
  SetUpState(colour_array);
  SetUpCombiners();
  ASSERT_TRUE(xbox_NeedsPerPixelPath());
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  Clear();
  // The variant itself, so that a decline cannot hand the picture to the CPU path.
  ASSERT_TRUE(xbox_SelectPerPixelShader());
  const float one[4] = {1, 1, 1, 1};
  ASSERT_TRUE(xbox_DrawGpuTextureShader(g_device, &ctx, D3DPT_TRIANGLELIST, 0, 1, one, one));
  const std::vector<uint32_t> gpu = Picture();
  SetUpState(colour_array);
  SetUpCombiners();
  g_nv2a_gpu_draws_off = true;
  Clear();
  ASSERT_TRUE(xbox_DrawIndexedPerPixel(g_device, &ctx, D3DPT_TRIANGLELIST, 0));
  ExpectSame(gpu, Picture(), colour_array ? "texture shader, colour array" : "texture shader, lit");
}

INSTANTIATE_TEST_SUITE_P(LitAndColourArray, Paths, testing::Bool());

}  // namespace
