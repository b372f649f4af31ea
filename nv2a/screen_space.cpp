// Screen-space vertices: preparation, scaling to the host target, near clipping,
// the scratch buffers, and the fixed sequence that submits a list to the host device.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nv2a/clip_polygon.h"
#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"

namespace {

// Takes vertices already in screen coordinates through the steps before a host draw. One step
// summarises the list, applies the draw state and adjusts texture coordinates and colours; others
// scale positions from the guest surface to the host target, clip triangles in homogeneous space
// and submit the result. All but the submission, which takes raw bytes and a stride, work on
// `ScreenVertex` arrays. Two growing scratch buffers supply room for such arrays, and the guest
// state is read from the shared `g_pgraph`.
constexpr uint32_t kDisplayMin = 64;
constexpr uint32_t kDisplayMax = 4096;

struct Scratch {
  ScreenVertex* data;
  uint32_t capacity;
};
Scratch g_scratch[2];

uint32_t Byte(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

}  // namespace

// Growing may move the buffer, so a pointer from an earlier call with the same index is invalid
// after a call with a larger count. Existing contents are kept and the buffer never shrinks. Only
// the lowest bit of `buffer` counts.
ScreenVertex* xbox_ScratchVertices(uint32_t buffer, uint32_t count) {
  Scratch& s = g_scratch[buffer & 1];
  if (count > s.capacity) {
    void* grown = std::realloc(s.data, static_cast<size_t>(count) * sizeof(ScreenVertex));
    // On failure the old block and its capacity stay in place, so smaller requests still succeed.
    if (!grown) return nullptr;
    s.data = static_cast<ScreenVertex*>(grown);
    s.capacity = count;
  }
  return s.data;
}

uint32_t xbox_ScratchCapacity(uint32_t buffer) { return g_scratch[buffer & 1].capacity; }

// Gathers a summary first because the draw state is chosen from it, then rewrites the vertices in
// place as the returned adjustment asks. `colourless` stays 1 only if every diffuse value is 0,
// which includes an empty list.
void xbox_PrepareScreenVertices(HostDevice* device, ScreenVertex* v, uint32_t count) {
  VertexSummary summary{1, 0.0f, 0.0f};
  for (uint32_t i = 0; i < count; ++i) {
    if (v[i].diffuse != 0) summary.colourless = 0;
    if (v[i].u > summary.max_u) summary.max_u = v[i].u;
    if (v[i].v > summary.max_v) summary.max_v = v[i].v;
  }
  VertexAdjustment adjust{};
  xbox_PgraphApplyDrawState(device, &summary, &adjust);
  // The u divisor alone decides for both axes, so whoever sets it has to set the v divisor too.
  if (adjust.u_divisor != 0.0f && count != 0) {  // a NaN divisor counts as set
    for (uint32_t i = 0; i < count; ++i) {
      v[i].u /= adjust.u_divisor;
      v[i].v /= adjust.v_divisor;
    }
  }
  if (adjust.use_constant_colour) {
    const uint32_t m = adjust.constant_colour;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t out = 0;
      // Multiplies each byte as a fraction of 255, rounded to nearest: 128 by 128 is 16384, plus
      // 127 over 255 gives 64. A factor of 255 leaves the byte unchanged.
      for (int shift = 0; shift < 32; shift += 8) out |= ((Byte(v[i].diffuse, shift) * Byte(m, shift) + 127) / 255) << shift;
      v[i].diffuse = out;
    }
  }
}

uint32_t xbox_PointSpriteOperation(uint32_t op) {
  static const uint8_t kMap[27] = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 13, 14, 13, 4, 4, 4, 4, 4, 24, 4, 4, 4, 4};
  // The five-bit field it is fed can reach 31, beyond the table, so 27 and above take the default.
  return op < 27 ? kMap[op] : 4;
}

void xbox_PreparePointSpriteVertices(HostDevice* device, ScreenVertex* v, uint32_t count) {
  PgraphState& s = g_pgraph;
  if (!s.point_smooth_enable || s.texture_stages[3].offset == 0) {
    xbox_PrepareScreenVertices(device, v, count);
    return;
  }
  // Stage 3 stands in for stage 0 while the draw state is applied. The copy is put back right
  // afterwards so that later draws find the guest's own stage 0.
  const PgraphTextureStage saved = s.texture_stages[0];
  s.texture_stages[0] = s.texture_stages[3];
  s.texture_stages[0].enabled = 1;
  xbox_PrepareScreenVertices(device, v, count);
  s.texture_stages[0] = saved;
  uint32_t ops[6] = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE};
  if (s.side_a4_set) {
    const uint32_t words[2] = {s.side_a4, s.side_a5};
    for (int k = 0; k < 2; ++k) {
      uint32_t op = xbox_PointSpriteOperation((words[k] >> 12) & 0x1F);
      uint32_t arg1 = (words[k] >> 6) & 0x3F;
      // In Direct3D a disabled stage 0 ends the whole texture cascade, so the operation becomes
      // one that passes the diffuse colour through.
      if (op == D3DTOP_DISABLE) {
        op = D3DTOP_SELECTARG1;
        arg1 = D3DTA_DIFFUSE;
      }
      ops[k * 3] = op;
      ops[k * 3 + 1] = arg1;
      ops[k * 3 + 2] = words[k] & 0x3F;
    }
  }
  // Relies on the colour operation, its two arguments and the same three for alpha having
  // consecutive state numbers, the order in which `ops` is laid out.
  for (uint32_t i = 0; i < 6; ++i) device->methods->SetTextureStageState(device, 0, D3DTSS_COLOROP + i, ops[i]);
}

// Yields host size over guest size: 640 by 480 drawn to 1280 by 960 gives 2 and 2. False means
// there is nothing to scale, because a size is zero or both are equal, and the factors are then
// left unset.
bool xbox_ScreenScaleFactors(uint32_t use_display_size, float* fx, float* fy) {
  uint32_t sw, sh;
  xbox_PgraphTargetSize(&sw, &sh);
  uint32_t bw, bh;
  // The back buffer size replaces the surface size only for the main target; slots keep their own.
  // The range tests come last, as `bw` and `bh` have values only after the call succeeds.
  if (use_display_size == 1 && !HostIsRenderingToSlot() && xbox_GetGameBackBufferSize(&bw, &bh) &&
      bw >= kDisplayMin && bw <= kDisplayMax && bh >= kDisplayMin && bh <= kDisplayMax) {
    sw = bw;
    sh = bh;
  }
  const uint32_t W = HostGetGuestTargetWidth(), H = HostGetGuestTargetHeight();
  if (sw == 0 || sh == 0 || W == 0 || H == 0 || (sw == W && sh == H)) return false;
  *fx = static_cast<float>(W) / static_cast<float>(sw);
  *fy = static_cast<float>(H) / static_cast<float>(sh);
  return true;
}

void xbox_ScaleScreenVertices(ScreenVertex* v, uint32_t count, uint32_t use_display_size) {
  float fx, fy;
  if (!xbox_ScreenScaleFactors(use_display_size, &fx, &fy)) return;
  for (uint32_t i = 0; i < count; ++i) {
    v[i].x *= fx;
    v[i].y *= fy;
  }
}

ClipVertex xbox_ScreenToClipVertex(const ScreenVertex& v) {
  const float w = v.rhw != 0.0f ? 1.0f / v.rhw : 1.0f;
  return ClipVertex{v.x * w,
                    v.y * w,
                    v.z * w,
                    w,
                    static_cast<float>(Byte(v.diffuse, 16)),
                    static_cast<float>(Byte(v.diffuse, 8)),
                    static_cast<float>(Byte(v.diffuse, 0)),
                    static_cast<float>(Byte(v.diffuse, 24)),
                    v.u,
                    v.v};
}

ScreenVertex xbox_ClipToScreenVertex(const ClipVertex& c) {
  const float rhw = c.w != 0.0f ? 1.0f / c.w : 1.0f;
  auto channel = [](float f) -> uint32_t {
    const float r = f + 0.5f;
    // Written as a negation so that NaN also ends up as 0. Both limits are checked before the
    // cast, since converting an out-of-range float to an integer is undefined.
    if (!(r > 0.0f)) return 0;
    if (r >= 255.0f) return 255;
    return static_cast<uint32_t>(r);
  };
  const uint32_t diffuse = (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
  return ScreenVertex{c.x * rhw, c.y * rhw, c.z * rhw, rhw, diffuse, c.u, c.v};
}

uint32_t xbox_ClipPolygonPlane(const ClipVertex* in, uint32_t count, uint32_t plane, float bound, ClipVertex* out) {
  return xbox_ClipPolygonAgainstPlane(in, count, plane, bound, out);
}

// Clips one triangle at a time and appends what is left, returning the number of vertices written.
// `out` must be separate from `in`, because strips and fans read a corner again for later
// triangles, and it needs room for the vertices that clipping adds.
uint32_t xbox_ClipScreenTriangles(const ScreenVertex* in, uint32_t count, uint32_t host_type, ScreenVertex* out) {
  const uint32_t triangles = xbox_TriangleCount(host_type, count);
  uint32_t written = 0;
  for (uint32_t i = 0; i < triangles; ++i) {
    uint32_t k[3];
    xbox_TriangleCorners(host_type, i, k);
    const ScreenVertex* const corners[3] = {&in[k[0]], &in[k[1]], &in[k[2]]};
    written += xbox_ClipTriangle<ClipVertex>(corners, xbox_ScreenToClipVertex, xbox_ClipToScreenVertex, out + written);
  }
  return written;
}

// Whole triangles that fit the host's vertex ring; a stride of 28 makes 84 bytes each. A zero
// stride gives 0, which the submission takes as no splitting.
uint32_t xbox_TrianglesPerSubmission(uint32_t stride) {
  const uint32_t triangle_bytes = 3 * stride;
  return triangle_bytes ? HOST_VERTEX_RING_BYTES / triangle_bytes : 0;
}

void xbox_SubmitScreenVertices(HostDevice* device, uint32_t host_type, uint32_t primitive_count,
                               const void* vertices, uint32_t stride, uint32_t vertex_format) {
  const bool scissor = xbox_PgraphApplyScissor();
  uint32_t saved = 0;
  // Remembers whether the query succeeded, since otherwise `saved` holds no shader worth
  // restoring.
  const bool got_shader = device->methods->GetVertexShader(device, &saved) == 0;
  device->methods->SetVertexShader(device, vertex_format);
  device->methods->BeginScene(device);
  // The host refuses a draw larger than its vertex ring, so a long triangle list goes
  // as consecutive draws of whole triangles instead of vanishing.
  const uint32_t per_draw = xbox_TrianglesPerSubmission(stride);
  // Only lists are split: their triangles share no vertices, while a strip or fan cut in two would
  // lose the corners it carries over.
  if (host_type == D3DPT_TRIANGLELIST && per_draw != 0 && primitive_count > per_draw) {
    const uint8_t* at = static_cast<const uint8_t*>(vertices);
    for (uint32_t left = primitive_count; left != 0;) {
      const uint32_t n = left < per_draw ? left : per_draw;
      device->methods->DrawPrimitiveUP(device, host_type, n, at, stride);
      // Three vertices per triangle: 2500 triangles at 1000 per draw go out as 1000, 1000 and 500,
      // each starting where the last one ended.
      at += static_cast<size_t>(n) * 3 * stride;
      left -= n;
    }
  } else {
    device->methods->DrawPrimitiveUP(device, host_type, primitive_count, vertices, stride);
  }
  // Undone only if this call applied a scissor.
  if (scissor) HostResetScissor();
  if (got_shader) device->methods->SetVertexShader(device, saved);
}
