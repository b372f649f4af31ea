// One pass of near clipping over a polygon of clip vertices: any record of floats that
// starts with X, Y, Z, W, every value interpolated along a cut edge.
#pragma once

#include <cstdint>

enum : uint32_t { NV2A_CLIP_PLANE_W = 0, NV2A_CLIP_PLANE_Z = 1 };

template <typename Clip>
uint32_t xbox_ClipPolygonAgainstPlane(const Clip* in, uint32_t count, uint32_t plane, float bound, Clip* out) {
  constexpr uint32_t kValues = sizeof(Clip) / sizeof(float);
  uint32_t n = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const Clip& a = in[j];
    const Clip& b = in[(j + 1) % count];
    const float da = (plane == NV2A_CLIP_PLANE_W ? a.w : a.z) - bound;
    const float db = (plane == NV2A_CLIP_PLANE_W ? b.w : b.z) - bound;
    if (da >= 0.0f) out[n++] = a;
    if ((da >= 0.0f) != (db >= 0.0f)) {
      const float t = da / (da - db);
      const float* pa = &a.x;
      const float* pb = &b.x;
      float* pr = &out[n].x;
      for (uint32_t i = 0; i < kValues; ++i) pr[i] = pa[i] + (pb[i] - pa[i]) * t;
      ++n;
    }
  }
  return n;
}

constexpr float NV2A_CLIP_NEAR_W = 0.01f;
constexpr uint32_t NV2A_CLIP_POLYGON_CAPACITY = 9;  // a triangle cut by two planes

// A triangle clipped at W >= 0.01, then Z >= 0, written to out as a fan of triangles
// (at most 9 vertices); returns the number written.
template <typename Clip, typename Vertex, typename ToClip, typename FromClip>
uint32_t xbox_ClipTriangle(const Vertex* const corners[3], ToClip to_clip, FromClip from_clip, Vertex* out) {
  Clip a[NV2A_CLIP_POLYGON_CAPACITY], b[NV2A_CLIP_POLYGON_CAPACITY];
  for (int j = 0; j < 3; ++j) a[j] = to_clip(*corners[j]);
  uint32_t n = xbox_ClipPolygonAgainstPlane(a, 3, NV2A_CLIP_PLANE_W, NV2A_CLIP_NEAR_W, b);
  if (n >= 3) n = xbox_ClipPolygonAgainstPlane(b, n, NV2A_CLIP_PLANE_Z, 0.0f, a);
  if (n < 3) return 0;
  uint32_t written = 0;
  for (uint32_t j = 2; j < n; ++j) {
    out[written++] = from_clip(a[0]);
    out[written++] = from_clip(a[j - 1]);
    out[written++] = from_clip(a[j]);
  }
  return written;
}
