// Inline-array points and lines transformed by the composite matrix, the expansion of a
// point into a screen-aligned square, and the triangle walk every draw path shares.
#include <cmath>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/stage_words.h"
#include "nv2a/vertex.h"

namespace {

// Inline vertices are read as raw words, projected into screen space in a scratch buffer, then
// prepared, scaled and submitted. The two draw functions return false before anything is submitted
// when the layout or transform state does not suit them, and true once the primitive is used up,
// even if nothing was visible. Points become squares of two triangles and may be taken by the
// per-pixel path, while lines are kept or dropped segment by segment. The indexed path shares the
// point expansion and the triangle helpers.
constexpr uint32_t kNvPoints = 1, kNvLines = 2, kNvLineLoop = 3, kNvLineStrip = 4;
constexpr uint32_t kTypeFloat = 2;
constexpr uint32_t kAttributeColour = 3;
constexpr uint32_t kProgramMode = 2;
constexpr float kMinRhw = 1e-6f;
// The largest size nine bits can express: 511 eighths.
constexpr float kMaxPointSize = 63.875f;
constexpr float kPointSizeUnit = 0.125f;  // 6.3 fixed point
constexpr uint32_t kPointSizeMask = 0x1FF;
constexpr float kNoAttenuation = 1000000000.0f;

float ParamFloat(uint32_t i) {
  float f;
  std::memcpy(&f, &g_pgraph.point_params[i], 4);
  return f;
}

// The low byte holds the type in its lower four bits and the component count above them, so three
// floats read as 0x32. Higher bits are ignored.
bool PositionIsFloat3() { return (g_pgraph.vertex_formats[0] & 0xFF) == ((3u << 4) | kTypeFloat); }

bool ProgramMode() { return (g_pgraph.transform_mode & 3) == kProgramMode; }

// Where a segment end may be drawn unclipped.
bool Drawable(const ScreenVertex& v) {
  // A NaN in rhw or z fails the comparisons by itself; x and y are not compared with anything, so
  // they need their own tests.
  return v.rhw > kMinRhw && v.z >= 0.0f && v.z <= 1.0f && !std::isnan(v.x) && !std::isnan(v.y);
}

// The position is handed back as well, since point expansion needs it untransformed for the eye
// distance. A negative colour offset means the vertices carry no colour, and white is used.
ScreenVertex Project(const uint32_t* f, uint64_t base, int32_t colour, float position[4]) {
  position[0] = xbox_InlineFloat(f, base);
  position[1] = xbox_InlineFloat(f, base + 1);
  position[2] = xbox_InlineFloat(f, base + 2);
  position[3] = 1.0f;
  ScreenVertex v{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0};
  if (colour >= 0) v.diffuse = xbox_InlineWord(f, base + static_cast<uint32_t>(colour));
  xbox_ProjectPosition(position, &v, g_pgraph.composite_set);
  return v;
}

}  // namespace

void xbox_ClearSideChannelFlags(void) {
  PgraphState& s = g_pgraph;
  s.side_a3_set = 0;
  s.side_a4_set = 0;
  s.side_ab_set = 0;
  s.side_a6_set = 0;
}

uint32_t xbox_TriangleCount(uint32_t host_type, uint32_t n) {
  if (host_type == D3DPT_TRIANGLELIST) return n / 3;
  if (host_type == D3DPT_TRIANGLESTRIP || host_type == D3DPT_TRIANGLEFAN) return n >= 3 ? n - 2 : 0;
  return 0;
}

// The triangle number must be below xbox_TriangleCount. Triangle 1 is (0,2,3) in a fan, (2,1,3) in
// a strip and (3,4,5) in a list.
void xbox_TriangleCorners(uint32_t host_type, uint32_t t, uint32_t k[3]) {
  if (host_type == D3DPT_TRIANGLEFAN) {
    k[0] = 0, k[1] = t + 1, k[2] = t + 2;
  } else if (host_type == D3DPT_TRIANGLESTRIP) {
    if (t % 2 == 0) {
      k[0] = t, k[1] = t + 1, k[2] = t + 2;
    } else {
      k[0] = t + 1, k[1] = t, k[2] = t + 2;  // odd strip triangles keep their winding
    }
  } else {
    k[0] = 3 * t, k[1] = 3 * t + 1, k[2] = 3 * t + 2;
  }
}

// Returns false, writing nothing, for a point that is behind the viewer, outside the depth range
// or NaN. Callers then reuse the same six output places.
bool xbox_ExpandPointSprite(const ScreenVertex* p, const float raw[4], ScreenVertex out[6]) {
  if (!(p->rhw > kMinRhw) || std::isnan(p->x) || std::isnan(p->y) || !(p->z >= 0.0f && p->z <= 1.0f)) return false;
  const PgraphState& s = g_pgraph;
  float size;
  if (s.point_params_enable && raw) {
    const float* m = s.model_view0;
    float e[3];
    for (int r = 0; r < 3; ++r) e[r] = m[4 * r] * raw[0] + m[4 * r + 1] * raw[1] + m[4 * r + 2] * raw[2] + m[4 * r + 3] * raw[3];
    const float d2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const float d = std::sqrt(d2);
    // Size shrinks with eye distance d by 1 / sqrt(A), where A is a quadratic in d. With
    // parameters 0, 3 and 7 at 1, 8 and 1 and the others 0, A and G are 1 and the size is 8 + 1 =
    // 9.
    const float A = ParamFloat(0) + ParamFloat(1) * d + ParamFloat(2) * d2;
    const float G = A > 0.0f ? 1.0f / std::sqrt(A) + ParamFloat(6) : kNoAttenuation;
    const float p7 = ParamFloat(7);
    // The lower bound is parameter 7, itself capped, so it cannot rise above the maximum.
    size = std::fmin(kMaxPointSize, std::fmax(ParamFloat(3) * G + p7, std::fmin(p7, kMaxPointSize)));
  } else {
    // The register counts eighths of a pixel: 32 gives 4 pixels, and anything under 8 is raised to
    // 1.
    size = std::fmax(1.0f, static_cast<float>(s.point_size & kPointSizeMask) * kPointSizeUnit);
  }
  const float h = size / 2;
  static const float kCorners[6][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1},
                                       {-1, 1, 0, 1},  {1, -1, 1, 0}, {1, 1, 1, 1}};
  for (int i = 0; i < 6; ++i) {
    // Copying the whole point first gives all six corners its depth, rhw and colour.
    out[i] = *p;
    out[i].x = p->x + kCorners[i][0] * h;
    out[i].y = p->y + kCorners[i][1] * h;
    out[i].u = kCorners[i][2];
    out[i].v = kCorners[i][3];
  }
  return true;
}

bool xbox_DrawInlineLines(HostDevice* dev, const uint32_t* f, uint32_t, uint32_t) {
  const PgraphState& s = g_pgraph;
  const uint32_t type = s.primitive_type;
  if (type != kNvLines && type != kNvLineLoop && type != kNvLineStrip) return false;
  if (!PositionIsFloat3() || ProgramMode() || !xbox_CompositeMatrixUsable()) return false;
  int32_t offsets[PGRAPH_VERTEX_ARRAYS];
  const uint32_t b = xbox_InlineLayoutFromArrays(offsets);
  // The stride b is in words. The position must come first and the words must divide into whole
  // vertices, or the primitive is declined.
  if (b == 0 || offsets[0] != 0 || s.inline_count % b != 0) return false;
  const uint32_t n = s.inline_count / b;
  if (n < 2) return true;
  ScreenVertex* points = xbox_ScratchVertices(1, n);
  if (!points) return false;
  ScreenVertex* kept = xbox_ScratchVertices(0, 2 * n + 2);
  if (!kept) return false;
  for (uint32_t i = 0; i < n; ++i) {
    float position[4];
    points[i] = Project(f, static_cast<uint64_t>(b) * i, offsets[kAttributeColour], position);
  }
  // Four vertices make 2 separate lines, 4 loop segments or 3 strip segments.
  const uint32_t segments = type == kNvLines ? n / 2 : (type == kNvLineLoop ? n : n - 1);
  uint32_t count = 0;
  for (uint32_t i = 0; i < segments; ++i) {
    const uint32_t a = type == kNvLines ? 2 * i : i;
    // The wrap closes a loop by joining its last vertex to vertex 0; a strip stops one segment
    // earlier and never reaches it.
    const uint32_t z = type == kNvLines ? 2 * i + 1 : (i + 1) % n;
    // A segment with either end undrawable is dropped whole, not cut at the plane.
    if (!Drawable(points[a]) || !Drawable(points[z])) continue;
    kept[count++] = points[a];
    kept[count++] = points[z];
  }
  if (count != 0) {
    xbox_PrepareScreenVertices(dev, kept, count);
    xbox_ScaleScreenVertices(kept, count, 0);
    xbox_SubmitScreenVertices(dev, D3DPT_LINELIST, count / 2, kept, sizeof(ScreenVertex), SCREEN_VERTEX_FORMAT);
  }
  xbox_ClearSideChannelFlags();
  return true;
}

bool xbox_DrawInlinePoints(HostDevice* dev, const uint32_t* f, uint32_t V, uint32_t S, uint32_t P, int32_t C) {
  const PgraphState& s = g_pgraph;
  if (s.primitive_type != kNvPoints) return false;
  uint32_t stride = S, n = V;
  int32_t colour = C;
  int32_t offsets[PGRAPH_VERTEX_ARRAYS];
  const uint32_t b = PositionIsFloat3() ? xbox_InlineLayoutFromArrays(offsets) : 0;
  // A layout derived from the array formats takes precedence over the stride, count and colour
  // offset passed in. Those are used only when it does not fit and P is at least 3.
  if (b != 0 && offsets[0] == 0 && s.inline_count % b == 0) {
    stride = b;
    colour = offsets[kAttributeColour];
    n = s.inline_count / b;
  } else if (P < 3) {
    return false;
  }
  if (ProgramMode() || !s.composite_set) return false;
  bool any = false;
  for (float e : s.composite) any = any || e != 0.0f;
  // An all-zero composite matrix would project every point to nothing useful, so the primitive is
  // declined.
  if (!any) return false;
  ScreenVertex* out = xbox_ScratchVertices(0, 6 * n);
  if (!out) return false;
  uint32_t count = 0;
  for (uint32_t j = 0; j < n; ++j) {
    float position[4];
    const ScreenVertex point = Project(f, static_cast<uint64_t>(stride) * j, colour, position);
    if (xbox_ExpandPointSprite(&point, position, out + count)) count += 6;
  }
  // The empty case is tested first, so the per-pixel path is never offered zero vertices.
  if (count == 0 || xbox_DrawPerPixel(dev, out, count, 0)) {
    xbox_ClearSideChannelFlags();
    return true;
  }
  xbox_PreparePointSpriteVertices(dev, out, count);
  xbox_ClearSideChannelFlags();
  xbox_ScaleScreenVertices(out, count, 0);
  xbox_SubmitScreenVertices(dev, D3DPT_TRIANGLELIST, count / 3, out, sizeof(ScreenVertex), SCREEN_VERTEX_FORMAT);
  return true;
}
