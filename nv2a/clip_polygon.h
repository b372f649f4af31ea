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
