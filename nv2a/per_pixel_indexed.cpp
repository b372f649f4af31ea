// The indexed per-pixel draw: offered to the GPU texture-shader variant first, else
// transformed on the CPU into PerPixelVertex records, clipped at the near plane and
// drawn with the generated pixel shader. Once past the GPU attempt it owns the primitive.
#include <cmath>
#include <cstdlib>

#include "nv2a/draw.h"
#include "nv2a/growing_array.h"
#include "nv2a/per_pixel_internal.h"
#include "nv2a/stage_words.h"
#include "nv2a/vertex.h"
#include "renderer/renderer.h"

namespace {

// Draws an indexed primitive with the generated pixel shader, on the GPU if that variant accepts
// it and otherwise on the CPU. The CPU path transforms each index, or copies an earlier result for
// a repeated one, lays quads out as triangles, scales to the host's screen, clips and submits.
// Returning false hands the primitive back to the caller; once the shader is selected the answer
// is true, even if the draw is then dropped.
constexpr uint32_t kRenderTargetLimit = 511;
constexpr uint32_t kClipOutputPerTriangle = 9;

GrowingArray<PerPixelVertex> g_vertices;
// Holds one finished record per distinct index, at the slot number stored in the vertex cache.
GrowingArray<PerPixelVertex> g_cache_copy;
GrowingArray<PerPixelVertex> g_clipped;

PerPixelVertex FromTransform(const ScreenVertex& sv, const float u_scale[4], const float v_scale[4]) {
  // The extra outputs arrive through a global, so this must run right after the transform of the
  // same vertex, before another one overwrites them.
  const PerPixelOutputs& o = g_per_pixel_outputs;
  PerPixelVertex p;
  p.x = sv.x, p.y = sv.y, p.z = sv.z, p.rhw = sv.rhw;
  p.diffuse = sv.diffuse;
  p.specular = o.specular;
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    p.st[k][0] = o.s[k];
    p.st[k][1] = o.t[k];
    if (u_scale[k] != 1.0f || v_scale[k] != 1.0f) {
      p.st[k][0] *= u_scale[k];
      p.st[k][1] *= v_scale[k];
    }
    p.q[k] = o.q[k];
    p.r[k] = o.r[k];
  }
  return p;
}

// Where index position j goes in the output: up to two places (quads repeat corners 0 and 2).
uint32_t Places(uint32_t j, bool quads, uint32_t at[2]) {
  if (!quads) {
    at[0] = j;
    return 1;
  }
  const uint32_t base = 6 * (j / 4);
  switch (j % 4) {
    case 0: at[0] = base, at[1] = base + 3; return 2;
    case 1: at[0] = base + 1; return 1;
    case 2: at[0] = base + 2, at[1] = base + 4; return 2;
    default: at[0] = base + 5; return 1;
  }
}

// After the GPU attempt: false drops the primitive (the caller still answers true).
bool DrawOnCpu(HostDevice* dev, const VertexPipelineContext* ctx, uint32_t host_type, bool quads,
               const float u_scale[4], const float v_scale[4]) {
  PgraphState& s = g_pgraph;
  const uint32_t count = s.index_count;
  // An incomplete last quad is dropped: 10 indices give 8 used positions and 12 output vertices.
  const uint32_t complete = quads ? 4 * (count / 4) : count;
  const uint32_t n = quads ? 6 * (count / 4) : count;
  if (!g_vertices.Reserve(n)) return false;
  uint32_t smallest = 0;
  const bool cached = xbox_VertexCacheBegin(s.indices, count, &smallest);
  if (cached && !g_cache_copy.Reserve(count)) return false;

  // Stays raised while vertices are transformed; both ways out of the loop must lower it again, or
  // later transforms would run with it set.
  s.per_pixel_transform = 1;
  uint32_t distinct = 0;
  for (uint32_t j = 0; j < complete; ++j) {
    const uint32_t index = s.indices[j];
    PerPixelVertex p;
    uint32_t slot;
    if (cached && xbox_VertexCacheFind(index, smallest, &slot)) {
      p = g_cache_copy.data[slot];
    } else {
      ScreenVertex sv;
      xbox_TransformVertex(index, &sv, ctx);
      p = FromTransform(sv, u_scale, v_scale);
      // One unusable position drops the whole primitive, not just its triangle.
      if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.rhw)) {
        s.per_pixel_transform = 0;
        return false;
      }
      if (cached) {
        // The record is stored after the texel scales are applied, so a cache hit must not scale
        // it again.
        g_cache_copy.data[distinct] = p;
        xbox_VertexCacheStore(index, smallest, distinct++);
      }
    }
    uint32_t at[2];
    const uint32_t places = Places(j, quads, at);
    for (uint32_t k = 0; k < places; ++k) g_vertices.data[at[k]] = p;
  }
  s.per_pixel_transform = 0;

  float fx, fy;
  // Scaling waits until the loop is over because a cached vertex may be copied to several places;
  // here each output is scaled exactly once.
  if (xbox_ScreenScaleFactors(0, &fx, &fy)) {
    for (uint32_t i = 0; i < n; ++i) {
      g_vertices.data[i].x *= fx;
      g_vertices.data[i].y *= fy;
    }
  }
  const uint32_t type = quads ? static_cast<uint32_t>(D3DPT_TRIANGLELIST) : host_type;
  // Allows three triangles for each one clipped. A strip of 10 vertices has 8 triangles and
  // reserves 73 records; the extra one keeps the request above zero.
  if (!g_clipped.Reserve(kClipOutputPerTriangle * xbox_TriangleCount(type, n) + 1)) return false;
  const uint32_t out = xbox_ClipPerPixelTriangles(g_vertices.data, n, type, g_clipped.data);
  if (out < 3) return false;
  xbox_SubmitPerPixelVertices(dev, xbox_StageProgramWord(), g_clipped.data, out, 0);
  return true;
}

}  // namespace

// Gives factors that turn texel positions into fractions, for stages with both eye-linear
// coordinates and a linear format. Other stages get 1, which FromTransform skips.
void xbox_PerPixelTexelScales(float u_scale[4], float v_scale[4]) {
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    u_scale[k] = v_scale[k] = 1.0f;
    if (!xbox_StageEyeLinear(k) || !xbox_StageFormatLinear(k)) continue;
    const PgraphTextureStage& t = g_pgraph.texture_stages[k];
    uint32_t w, h;
    // The host's size counts only up to 511 on both axes; otherwise the image rectangle decides. A
    // width of 256 gives a factor of 1/256.
    if (!HostGetRenderTargetSize(t.offset, &w, &h) || w > kRenderTargetLimit || h > kRenderTargetLimit) {
      w = t.image_rect >> 16;
      h = t.image_rect & 0xFFFF;
    }
    // A zero size would divide by zero, so the stage keeps its factors of 1.
    if (w == 0 || h == 0) continue;
    u_scale[k] = 1.0f / static_cast<float>(w);
    v_scale[k] = 1.0f / static_cast<float>(h);
  }
}

bool xbox_DrawIndexedPerPixel(HostDevice* dev, const VertexPipelineContext* ctx, uint32_t host_type,
                              uint32_t quads) {
  if (!xbox_NeedsPerPixelPath()) return false;
  if (host_type != D3DPT_TRIANGLELIST && host_type != D3DPT_TRIANGLESTRIP && host_type != D3DPT_TRIANGLEFAN) {
    return false;
  }
  // Every false return sits at or above this line, so the caller may still draw the primitive
  // another way.
  if (!xbox_SelectPerPixelShader()) return false;
  float u_scale[PGRAPH_TEXTURE_STAGES], v_scale[PGRAPH_TEXTURE_STAGES];
  xbox_PerPixelTexelScales(u_scale, v_scale);
  if (xbox_DrawGpuTextureShader(dev, ctx, host_type, quads, xbox_StageProgramWord(), u_scale, v_scale)) return true;
  // The primitive is ours from here: a failure drops it with no pixel shader left selected.
  if (!DrawOnCpu(dev, ctx, host_type, quads != 0, u_scale, v_scale)) HostClearNv2aPixelShader();
  return true;
}
