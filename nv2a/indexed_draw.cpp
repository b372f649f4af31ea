// The indexed draw: an index list over the attribute arrays in guest RAM, offered to the
// per-pixel path and the GPU fixed-function variant, else transformed on the CPU, quads
// split, triangles clipped at the near plane and submitted as screen-space vertices.
#include <cmath>
#include <cstdlib>

#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"
#include "renderer/renderer.h"

namespace {

// Each indexed primitive takes one route: points grow into squares on the CPU, and everything else
// is offered to the per-pixel path, then the GPU variant, and only then transformed here. What
// remains sits in scratch buffer 0 and is prepared, scaled to the host target, clipped into buffer
// 1 if needed, and submitted. Host type and primitive count must follow the vertices whenever
// their form changes.
constexpr uint32_t kNvPoints = 1, kNvQuads = 8;
constexpr uint32_t kSpriteVertices = 6;
constexpr uint32_t kClipOutputPerTriangle = 9;

void ClearShaderSideFlags() {
  g_pgraph.side_a3_set = 0;
  g_pgraph.side_a4_set = 0;
}

bool HasNaN(const ScreenVertex* v, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (std::isnan(v[i].x) || std::isnan(v[i].y) || std::isnan(v[i].rhw)) return true;
  }
  return false;
}

// One vertex with a non-positive rhw or negative depth is enough to send the whole primitive to
// the clipper.
bool BehindNearPlane(const ScreenVertex* v, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (v[i].rhw <= 0.0f || v[i].z < 0.0f) return true;
  }
  return false;
}

// The CPU transform of the index list into out, each distinct index transformed once.
void TransformIndices(const VertexPipelineContext* ctx, bool quads, ScreenVertex* out) {
  const PgraphState& s = g_pgraph;
  const uint32_t n = s.index_count;
  uint32_t smallest = 0;
  const bool cached = xbox_VertexCacheBegin(s.indices, n, &smallest);
  auto vertex = [&](uint32_t index, uint32_t at) {
    uint32_t slot;
    // The cache holds positions in out, not guest indices, so a hit copies a vertex this same call
    // has already written. If the cache could not be started, every index is simply transformed.
    if (cached && xbox_VertexCacheFind(index, smallest, &slot)) {
      out[at] = out[slot];
      return;
    }
    xbox_TransformVertex(index, &out[at], ctx);
    if (cached) xbox_VertexCacheStore(index, smallest, at);
  };
  if (quads) {
    for (uint32_t g = 0, i = 0; g + 4 <= n; g += 4, i += 6) {
      vertex(s.indices[g], i);
      vertex(s.indices[g + 1], i + 1);
      vertex(s.indices[g + 2], i + 2);
      // The shared corners are copied directly, which works with or without the cache. Indices 4,
      // 5, 6, 7 come out as 4, 5, 6, 4, 6, 7.
      out[i + 3] = out[i];
      out[i + 4] = out[i + 2];
      vertex(s.indices[g + 3], i + 5);
    }
  } else {
    for (uint32_t j = 0; j < n; ++j) vertex(s.indices[j], j);
  }
}

void DrawIndexed() {
  PgraphState& s = g_pgraph;
  xbox_PgraphSelectRenderTarget();
  const uint32_t n = s.index_count;
  const bool quads = s.primitive_type == kNvQuads;
  const bool points = s.primitive_type == kNvPoints;
  uint32_t host_type = quads ? static_cast<uint32_t>(D3DPT_TRIANGLELIST) : s.host_primitive_type;
  const uint32_t m = quads ? 6 * (n / 4) : n;
  uint32_t primitives = quads ? m / 3 : xbox_PrimitiveCount(host_type == D3DPT_POINTLIST ? D3DPT_TRIANGLELIST : host_type, n);
  if (primitives == 0) return;
  HostDevice* dev = HostGetDevice();
  if (!dev) return;
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);

  ScreenVertex* v;
  uint32_t count;
  if (points) {
    v = xbox_ScratchVertices(0, kSpriteVertices * n);
    if (!v) {
      ClearShaderSideFlags();
      return;
    }
    count = 0;
    for (uint32_t j = 0; j < n; ++j) {
      ScreenVertex sv;
      xbox_TransformVertex(s.indices[j], &sv, &ctx);
      float raw[4];
      uint32_t packed;
      const bool readable = xbox_FetchVertexAttribute(0, s.indices[j], raw, &packed);
      // The count advances only for accepted points, so rejected ones leave no gap. An unreadable
      // position passes null, which selects the fixed point size.
      if (xbox_ExpandPointSprite(&sv, readable ? raw : nullptr, v + count)) count += kSpriteVertices;
    }
    if (count == 0) {
      ClearShaderSideFlags();
      return;
    }
    if (xbox_DrawPerPixel(dev, v, count, 0)) {
      xbox_ClearSideChannelFlags();
      return;
    }
    host_type = D3DPT_TRIANGLELIST;
    primitives = count / 3;
  } else {
    // Either call returns true once it has dealt with the primitive; going on after that would
    // draw it twice.
    if (xbox_DrawIndexedPerPixel(dev, &ctx, host_type, quads)) return;
    if (xbox_DrawGpuFixedFunction(dev, &ctx, host_type, quads)) return;
    v = xbox_ScratchVertices(0, m);
    if (!v) {
      ClearShaderSideFlags();
      return;
    }
    TransformIndices(&ctx, quads, v);
    count = m;
  }
  // A single NaN in x, y or rhw drops the whole primitive.
  if (HasNaN(v, count)) return;
  s.screen_space_fallback = 0;
  if (points) {
    xbox_PreparePointSpriteVertices(dev, v, count);
  } else {
    xbox_PrepareScreenVertices(dev, v, count);
  }
  xbox_ClearSideChannelFlags();
  xbox_ScaleScreenVertices(v, count, 0);
  const bool triangles =
      host_type == D3DPT_TRIANGLELIST || host_type == D3DPT_TRIANGLESTRIP || host_type == D3DPT_TRIANGLEFAN;
  // Points need no clipping, because xbox_ExpandPointSprite has already refused those outside the
  // depth range.
  if (!points && triangles && BehindNearPlane(v, count)) {
    // Nine vertices allow three output triangles for each input triangle, so a list of six
    // vertices reserves 18.
    ScreenVertex* clipped = xbox_ScratchVertices(1, kClipOutputPerTriangle * xbox_TriangleCount(host_type, count));
    if (!clipped) return;
    const uint32_t e = xbox_ClipScreenTriangles(v, count, host_type, clipped);
    // Looked up on every such draw so a debugging session can switch it.
    if (!std::getenv("QRVNE_NOCLIP")) {
      // Nothing is left in front of the near plane. Otherwise the result is a plain triangle list,
      // whatever the input was.
      if (e < 3) return;
      v = clipped;
      host_type = D3DPT_TRIANGLELIST;
      primitives = e / 3;
    }
  }
  xbox_SubmitScreenVertices(dev, host_type, primitives, v, sizeof(ScreenVertex), SCREEN_VERTEX_FORMAT);
}

}  // namespace

// Emptying the list here, not inside DrawIndexed, covers all of its early returns.
void xbox_PgraphDrawIndexed(void) {
  DrawIndexed();
  g_pgraph.index_count = 0;  // a dropped primitive never comes back
}
