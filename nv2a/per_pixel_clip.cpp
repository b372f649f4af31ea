// Near-plane clipping of PerPixelVertex triangles: the ScreenVertex clipping of the
// screen-space paths carried over all 28 values (colours, four coordinate sets, q, r).
#include "nv2a/clip_polygon.h"
#include "nv2a/draw.h"

namespace {

// Cuts triangles at the near plane before they reach the host. Corners go from screen space to
// clip space by multiplying the position with w = 1 / rhw, are clipped there, and are divided back
// afterwards. Colours are spread into four floats from 0 to 255 so that they can be interpolated
// like the other values. Triangles wholly in front skip the conversion and are copied unchanged.
void Unpack(uint32_t argb, float out[4]) {  // blue, green, red, alpha
  for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((argb >> (8 * k)) & 0xFF);
}
uint32_t Pack(const float in[4]) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const float r = in[k] + 0.5f;
    // Rounds to nearest and clamps: 127.6 gives 128, 300 gives 255. The negated test also sends
    // NaN to 0, which must not reach the integer cast.
    const uint32_t c = !(r > 0.0f) ? 0u : (r >= 255.0f ? 255u : static_cast<uint32_t>(r));
    out |= c << (8 * k);
  }
  return out;
}

}  // namespace

PerPixelClipVertex xbox_PerPixelToClipVertex(const PerPixelVertex& v) {
  PerPixelClipVertex c;
  // A zero rhw has no reciprocal, so w falls back to 1.
  c.w = v.rhw != 0.0f ? 1.0f / v.rhw : 1.0f;
  c.x = v.x * c.w;
  c.y = v.y * c.w;
  c.z = v.z * c.w;
  Unpack(v.diffuse, c.diffuse);
  Unpack(v.specular, c.specular);
  for (int k = 0; k < 4; ++k) {
    c.st[k][0] = v.st[k][0];
    c.st[k][1] = v.st[k][1];
    c.q[k] = v.q[k];
    c.r[k] = v.r[k];
  }
  return c;
}

PerPixelVertex xbox_ClipToPerPixelVertex(const PerPixelClipVertex& c) {
  PerPixelVertex v;
  v.rhw = c.w != 0.0f ? 1.0f / c.w : 1.0f;
  v.x = c.x * v.rhw;
  v.y = c.y * v.rhw;
  v.z = c.z * v.rhw;
  v.diffuse = Pack(c.diffuse);
  v.specular = Pack(c.specular);
  for (int k = 0; k < 4; ++k) {
    v.st[k][0] = c.st[k][0];
    v.st[k][1] = c.st[k][1];
    v.q[k] = c.q[k];
    v.r[k] = c.r[k];
  }
  return v;
}

uint32_t xbox_ClipPerPixelPolygonPlane(const PerPixelClipVertex* in, uint32_t count, uint32_t plane, float bound,
                                       PerPixelClipVertex* out) {
  return xbox_ClipPolygonAgainstPlane(in, count, plane, bound, out);
}

// Writes a triangle list whatever the input topology and returns its vertex count. The caller must
// provide room for the clipped growth.
uint32_t xbox_ClipPerPixelTriangles(const PerPixelVertex* in, uint32_t count, uint32_t host_type,
                                    PerPixelVertex* out) {
  const uint32_t triangles = xbox_TriangleCount(host_type, count);
  uint32_t written = 0;
  for (uint32_t t = 0; t < triangles; ++t) {
    uint32_t k[3];
    xbox_TriangleCorners(host_type, t, k);
    const PerPixelVertex* const v[3] = {&in[k[0]], &in[k[1]], &in[k[2]]};
    bool in_front = true;
    for (const PerPixelVertex* p : v) {
      // Written as negations so that a NaN fails too and sends the triangle to the clipper.
      if (!(p->rhw > 0.0f) || !(p->z >= 0.0f)) in_front = false;
    }
    if (in_front) {
      for (const PerPixelVertex* p : v) out[written++] = *p;
      continue;
    }
    written += xbox_ClipTriangle<PerPixelClipVertex>(v, xbox_PerPixelToClipVertex, xbox_ClipToPerPixelVertex,
                                                     out + written);
  }
  return written;
}
