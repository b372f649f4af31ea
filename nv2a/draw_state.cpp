// Draw-state translation: the shadowed NV2A state as Direct3D 8 render states,
// texture-stage states, the stage-0 texture and the scissor of the host device.
#include <algorithm>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kKeptSourceStart = 5;       // source alpha
constexpr uint32_t kKeptDestinationStart = 6;  // inverse source alpha
constexpr uint32_t kBlendFactorAbove = 13;     // host factors 14 and 15 read the blend colour
constexpr uint32_t kFullScreenWidth = 512;
constexpr uint32_t kSmallRectangle = 16;
constexpr float kTexelCoordinates = 1.5f;
constexpr uint32_t kDefaultFrameWidth = 720;
constexpr uint32_t kDefaultFrameHeight = 480;
constexpr uint32_t kNvPoints = 1;

// The blend factors last sent to the host outlive a draw. They change only when the game's factor
// maps to a host factor, so an unknown one leaves the earlier choice in force.
uint32_t g_kept_source = kKeptSourceStart;
uint32_t g_kept_destination = kKeptDestinationStart;

// Takes the byte address of a method. The shadow array holds one dword per method, hence the
// division by 4.
uint32_t M(uint32_t method) { return g_pgraph.method_values[method / 4]; }

struct SideOp {
  uint32_t op, arg1, arg2;
  bool marker;
};
// Bits 12-16 hold the operation, 6-11 the first argument, 0-5 the second and bit 17 the marker.
// 0x22080 gives operation 2, argument 2 (texture), argument 0 (diffuse) and a set marker.
SideOp Decode(uint32_t w) { return {(w >> 12) & 0x1F, (w >> 6) & 0x3F, w & 0x3F, ((w >> 17) & 1) != 0}; }

// Matches the two arguments in either order, which suits only operations such as a multiply where
// order makes no difference. The two bits above each 4-bit argument selector are ignored.
bool ArgsAre(const SideOp& o, uint32_t a, uint32_t b) {
  const uint32_t x = o.arg1 & 0xF, y = o.arg2 & 0xF;
  return (x == a && y == b) || (x == b && y == a);
}

void Rs(HostDevice* d, uint32_t state, uint32_t value) { d->methods->SetRenderState(d, state, value); }
void Tss(HostDevice* d, uint32_t stage, uint32_t state, uint32_t value) {
  d->methods->SetTextureStageState(d, stage, state, value);
}

struct StageOps {
  uint32_t colour_op, colour_arg1, colour_arg2, alpha_op, alpha_arg1, alpha_arg2;
};
// Writes all six states each time, so no operation or argument of an earlier draw survives in
// stage 0.
void SetStage0(HostDevice* d, const StageOps& o) {
  Tss(d, 0, D3DTSS_COLOROP, o.colour_op);
  Tss(d, 0, D3DTSS_COLORARG1, o.colour_arg1);
  Tss(d, 0, D3DTSS_COLORARG2, o.colour_arg2);
  Tss(d, 0, D3DTSS_ALPHAOP, o.alpha_op);
  Tss(d, 0, D3DTSS_ALPHAARG1, o.alpha_arg1);
  Tss(d, 0, D3DTSS_ALPHAARG2, o.alpha_arg2);
}

// Host formats whose alpha ApplyStage0 may multiply into the diffuse alpha. For a format not
// listed here the texture's alpha is left out of that multiply.
bool AlphaCapable(uint32_t f) {
  switch (f) {
    case 0x01: case 0x03: case 0x04: case 0x06: case 0x0C: case 0x0E: case 0x0F: case 0x10: case 0x12:
    case 0x13: case 0x1D:
      return true;
    default:
      return false;
  }
}

// The two-stage combiner setup of a vertex-coloured draw that multiplies by a constant.
bool ConstantColourCombiners() {
  // All eight registers must match exactly; a setup that differs in one of them gets no constant
  // colour.
  return M(0x0AC0) == 0x08040000 && M(0x1E40) == 0x00000C00 && M(0x0260) == 0x18140000 &&
         M(0x0AA0) == 0x00000C00 && M(0x0AC4) == 0x010C0000 && M(0x1E44) == 0x00000C00 &&
         M(0x0264) == 0x111C0000 && M(0x0AA4) == 0x00000C00;
}

// Render targets sampled as textures; true when bound and the stage set.
bool BindTargetTexture(HostDevice* d, bool colourless, uint32_t cc, VertexAdjustment* adjust, float max_u,
                       float max_v) {
  const PgraphState& s = g_pgraph;
  const PgraphTextureStage& st = s.texture_stages[0];
  const uint32_t t = st.offset;
  const bool framebuffer = xbox_PgraphIsFramebufferTexture(t);
  // A target that is not a framebuffer counts only with a nonzero address the host knows. It must
  // also have a linear colour format, a test the framebuffer skips.
  const bool slot = !framebuffer && t != 0 && HostIsRenderTargetTexture(t);
  if (!framebuffer && !slot) return false;
  if (!framebuffer && !xbox_IsLinearColourFormat((st.format >> 8) & 0x7F)) return false;
  // The adjustment is changed before the bind is known to work, so the old values are kept for the
  // failure path.
  const VertexAdjustment before = *adjust;
  // Coordinates above 1.5 are taken as texels and need a divisor to become 0-1. An image_rect of
  // 0x028001E0 gives 640 and 480; a side under 16 falls back to 720 or 480. With both maxima at
  // 1.5 or less the divisors stay as they were.
  if (max_u > kTexelCoordinates || max_v > kTexelCoordinates) {
    const uint32_t w = st.image_rect >> 16, h = st.image_rect & 0xFFFF;
    adjust->u_divisor = static_cast<float>(w < kSmallRectangle ? kDefaultFrameWidth : w);
    adjust->v_divisor = static_cast<float>(h < kSmallRectangle ? kDefaultFrameHeight : h);
  }
  if (!colourless && (cc & 0xFF) > 1 && !s.texture_stages[1].enabled) {
    adjust->constant_colour = s.combiner_factor0[0];
    adjust->use_constant_colour = 1;
  }
  d->methods->SetTexture(d, 0, nullptr);
  bool bound;
  if (framebuffer) {
    // The masked address decides which image is sampled: the current main buffer takes the frame
    // copy, another framebuffer address the previous frame. Address bits above the 128 MiB range
    // must not affect the comparison.
    bound = (t & NV2A_ADDRESS_MASK) == xbox_PgraphCurrentMainBuffer() ? HostBindFrameCopy(0) : HostBindPreviousFrame(0);
  } else {
    bound = HostBindRenderTargetTexture(t, 0);
  }
  // False sends ApplyStage0 on to the texture cache, as if no target had been found.
  if (!bound) {
    *adjust = before;  // the cache's texture is addressed as the game sent it
    return false;
  }
  // With every diffuse at 0 a multiply would turn the texture black and transparent, so the
  // texture is then taken alone.
  const uint32_t op = colourless ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
  SetStage0(d, {op, D3DTA_TEXTURE, D3DTA_DIFFUSE, op, D3DTA_TEXTURE, D3DTA_DIFFUSE});
  xbox_PgraphApplySampler(d, 0);
  return true;
}

// Stage 0 takes the first source that applies: the constant colour, a render target, the cached
// texture, then the plain diffuse. Each path sets the stage operations itself, so a new early
// return must do so too.
void ApplyStage0(HostDevice* d, const VertexSummary* summary, VertexAdjustment* adjust) {
  const PgraphState& s = g_pgraph;
  const PgraphTextureStage& st = s.texture_stages[0];
  const bool colourless = summary->colourless != 0;
  const uint32_t cc = s.combiner_control;
  const uint32_t k = s.combiner_factor0[0];
  // Without a texture and with a black constant the draw is a solid fill. Only the colour bits are
  // tested; the constant's alpha still goes to the host in the top byte.
  if (!st.enabled && (k & 0xFFFFFF) == 0) {
    d->methods->SetTexture(d, 0, nullptr);
    Rs(d, D3DRS_TEXTUREFACTOR, k);
    SetStage0(d, {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE});
    return;
  }
  if (BindTargetTexture(d, colourless, cc, adjust, summary->max_u, summary->max_v)) return;

  if (g_perf_enabled) PerfBeginPart(PERF_PART_TEXTURE_CONVERSION);
  HostTexture* tex = xbox_TextureCacheLookup(d);
  if (g_perf_enabled) PerfEndPart(PERF_PART_TEXTURE_CONVERSION);
  if (!st.enabled || !tex) {
    d->methods->SetTexture(d, 0, nullptr);
    SetStage0(d, {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE});
    return;
  }
  const uint32_t f = s.texture_cache.last_host_format;
  // Format 0x13 gives no colour: the diffuse passes through, and the texture can enter only
  // through the alpha operation. The colour overrides below all skip this format for that reason.
  const bool alpha_only = f == 0x13;
  d->methods->SetTexture(d, 0, tex);
  StageOps o{};
  o.colour_op = (alpha_only || colourless) ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
  o.colour_arg1 = alpha_only ? D3DTA_DIFFUSE : D3DTA_TEXTURE;
  o.colour_arg2 = D3DTA_DIFFUSE;
  o.alpha_arg2 = D3DTA_DIFFUSE;

  // The inline flush raises this flag around its vertex preparation. While it is up the side words
  // are ignored, and the operations come from the texture format and the combiner registers.
  const bool fallback = s.screen_space_fallback != 0;
  const SideOp a3 = Decode(s.side_a3);
  bool alpha_done = false;
  // A select of the texture counts only with the marker bit set; without it the default operation
  // stays.
  if (!fallback && s.side_a3_set && !alpha_only && a3.marker && a3.op == D3DTOP_SELECTARG1 &&
      (a3.arg1 & 0xF) == D3DTA_TEXTURE) {
    o.colour_op = D3DTOP_SELECTARG1;
    o.colour_arg1 = D3DTA_TEXTURE;
  }
  // One combiner stage with exactly these values takes the texture colour and drops the diffuse.
  // This case does not look at the fallback flag, so it holds for screen-space draws as well.
  if (!alpha_only && (cc & 0xFF) == 1 && M(0x0AC0) == 0x08200000 && M(0x1E40) == 0x00000C00) {
    o.colour_op = D3DTOP_SELECTARG1;
    o.colour_arg1 = D3DTA_TEXTURE;
  }
  // The host computes arg1 colour + arg1 alpha * arg2 colour, so the order of the arguments
  // matters and ArgsAre would be too loose. A texture of 0.2 with alpha 0.5 over a diffuse of 0.6
  // gives 0.2 + 0.3 = 0.5.
  if (!fallback && s.side_a3_set && !alpha_only && a3.op == D3DTOP_MODULATEALPHA_ADDCOLOR &&
      (a3.arg1 & 0xF) == D3DTA_TEXTURE && (a3.arg2 & 0xF) == D3DTA_DIFFUSE) {
    o.colour_op = D3DTOP_MODULATEALPHA_ADDCOLOR;
    o.colour_arg1 = D3DTA_TEXTURE;
    o.colour_arg2 = D3DTA_DIFFUSE;
    // This word sets the alpha operation only alongside the add above. An operation other than the
    // three handled leaves the diffuse alpha in place, and alpha_done keeps the general rule below
    // from overwriting the choice.
    if (s.side_ab_set) {
      const SideOp ab = Decode(s.side_ab);
      alpha_done = true;
      o.alpha_op = D3DTOP_SELECTARG1;
      o.alpha_arg1 = D3DTA_DIFFUSE;
      if (ab.op == D3DTOP_SELECTARG1) {
        o.alpha_arg1 = (ab.arg1 & 0xF) == D3DTA_TEXTURE ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
      } else if (ab.op == D3DTOP_SELECTARG2) {
        o.alpha_arg1 = (ab.arg2 & 0xF) == D3DTA_TEXTURE ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
      } else if (ab.op == D3DTOP_MODULATE) {
        o.alpha_op = D3DTOP_MODULATE;
        o.alpha_arg1 = D3DTA_TEXTURE;
      }
    }
  }
  if (!alpha_done) {
    // Texture alpha is multiplied in only when blending or the alpha test will use it and the
    // format carries it. Otherwise the diffuse alpha passes, except in a colourless draw, where it
    // is 0 and the texture's alpha takes its place.
    if (!colourless && AlphaCapable(f) && (s.blend_enable || s.alpha_test_enable)) {
      o.alpha_op = D3DTOP_MODULATE;
      o.alpha_arg1 = D3DTA_TEXTURE;
    } else {
      o.alpha_op = D3DTOP_SELECTARG1;
      o.alpha_arg1 = colourless ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
    }
  }
  SetStage0(d, o);
  // Bit 12 of the combiner control picks the constant: 0x0002 reads slot 0, 0x1002 reads slot 1.
  // The caller applies it through the adjustment, since stage 0 has no argument left for it.
  if ((cc & 0xFF) == 2 && !colourless && ConstantColourCombiners()) {
    adjust->constant_colour = s.combiner_factor0[(cc >> 12) & 1];
    adjust->use_constant_colour = 1;
  }
  xbox_PgraphApplySampler(d, 0);
}

}  // namespace

// The eight functions 0x200-0x207 become the host's 1-8 in the same order: 0x203, less or equal,
// gives 4. Anything outside that range takes the caller's fallback.
uint32_t xbox_MapCompare(uint32_t nv_function, uint32_t fallback) {
  return nv_function >= 0x200 && nv_function <= 0x207 ? nv_function - 0x1FF : fallback;
}

// Returns 0 for an unknown factor, which the caller reads as "keep the last one". The run
// 0x300-0x308 becomes 3-11, so 0x302 gives 5. The constant-colour and constant-alpha factors share
// 14 and 15; the blend colour sent with them tells them apart.
uint32_t xbox_MapBlendFactor(uint32_t f) {
  switch (f) {
    case 0: return 1;
    case 1: return 2;
    case 0x8001: case 0x8003: return 14;
    case 0x8002: case 0x8004: return 15;
    default: return f >= 0x300 && f <= 0x308 ? f - 0x300 + 3 : 0;
  }
}

uint32_t xbox_MapStencilOp(uint32_t op) {
  switch (op) {
    case 0x0000: return 2;
    case 0x1E01: return 3;
    case 0x1E02: return 4;
    case 0x1E03: return 5;
    case 0x150A: return 6;
    case 0x8507: return 7;
    case 0x8508: return 8;
    default: return 1;  // keep
  }
}

void xbox_PgraphForgetBlend(void) {
  g_kept_source = kKeptSourceStart;
  g_kept_destination = kKeptDestinationStart;
}

// Stage 1 is used for one thing: multiplying the result of stage 0 by a constant. Any other
// request in the side words switches it off.
void xbox_PgraphApplyTextureFactorStage(HostDevice* d) {
  const PgraphState& s = g_pgraph;
  const SideOp c = Decode(s.side_a6), a = Decode(s.side_a7);
  const bool colour_multiplies = c.op == D3DTOP_MODULATE && ArgsAre(c, D3DTA_CURRENT, D3DTA_TFACTOR);
  const bool alpha_multiplies = a.op == D3DTOP_MODULATE && ArgsAre(a, D3DTA_CURRENT, D3DTA_TFACTOR);
  // A disabled operation and a select of the current value both leave the alpha of stage 0
  // untouched. An alpha operation that neither multiplies nor passes rejects the whole stage,
  // colour included.
  const bool alpha_passes = a.op == D3DTOP_DISABLE || (a.op == D3DTOP_SELECTARG1 && (a.arg1 & 0xF) == D3DTA_CURRENT) ||
                            (a.op == D3DTOP_SELECTARG2 && (a.arg2 & 0xF) == D3DTA_CURRENT);
  if (s.side_a6_set && !s.screen_space_fallback && colour_multiplies && (alpha_multiplies || alpha_passes)) {
    // The colour must have a clear top byte, because the alpha is ORed into it.
    Rs(d, D3DRS_TEXTUREFACTOR, (s.side_factor_alpha << 24) | s.side_factor_colour);
    d->methods->SetTexture(d, 1, nullptr);
    Tss(d, 1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Tss(d, 1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Tss(d, 1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    Tss(d, 1, D3DTSS_ALPHAOP, alpha_multiplies ? D3DTOP_MODULATE : D3DTOP_DISABLE);
    Tss(d, 1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Tss(d, 1, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    return;
  }
  // A disabled colour operation ends the host's stage chain, so later stages do not run either.
  Tss(d, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

void xbox_PgraphApplySampler(HostDevice* d, uint32_t stage) {
  const PgraphTextureStage& t = g_pgraph.texture_stages[stage & 3];
  const uint32_t min = (t.filter >> 16) & 0xFF;
  const uint32_t mag = (t.filter >> 24) & 0xF;
  // Odd codes 1, 3 and 5 sample the nearest texel within a level; the rest are linear.
  Tss(d, stage, D3DTSS_MINFILTER, (min == 1 || min == 3 || min == 5) ? 1 : 2);
  Tss(d, stage, D3DTSS_MAGFILTER, mag == 1 ? 1 : 2);
  uint32_t mip = 0;
  // Codes 3 and 4 pick the nearest level, 5 and 6 blend two levels. A texture with fewer than two
  // levels gets no mip filter, so code 6 on a single level is plain linear filtering.
  if (g_pgraph.texture_cache.last_levels >= 2) mip = (min == 3 || min == 4) ? 1 : (min == 5 || min == 6) ? 2 : 0;
  Tss(d, stage, D3DTSS_MIPFILTER, mip);
  // The bias is a signed 13-bit number with 8 fraction bits. Shifting left by 19 puts its sign in
  // bit 31 and the shift back spreads it: 0x1F80 becomes -128, a bias of -0.5.
  const int32_t bias13 = static_cast<int32_t>((t.filter & 0x1FFF) << 19) >> 19;
  const float bias = static_cast<float>(bias13) / 256.0f;
  uint32_t bias_bits;
  // The host state is a dword that carries the bits of a float; a numeric conversion would lose
  // the fraction.
  std::memcpy(&bias_bits, &bias, 4);
  Tss(d, stage, D3DTSS_MIPMAPLODBIAS, bias_bits);
  Tss(d, stage, D3DTSS_MAXMIPLEVEL, (t.control0 >> 26) & 0xF);
  // Codes 3 and 5 both clamp, and any code not listed wraps.
  auto address = [](uint32_t v) -> uint32_t {
    switch (v) {
      case 2: return 2;
      case 3: case 5: return 3;
      case 4: return 4;
      default: return 1;
    }
  };
  Tss(d, stage, D3DTSS_ADDRESSU, address(t.address & 0xF));
  Tss(d, stage, D3DTSS_ADDRESSV, address((t.address >> 8) & 0xF));
}

// Returns true only after HostSetScissor has been called; on false the caller gets no rectangle
// from here. The clip is worked out in guest surface pixels and scaled to the host target at the
// end.
bool xbox_PgraphApplyScissor(void) {
  const PgraphState& s = g_pgraph;
  int64_t x = s.surface_clip_horizontal & 0xFFFF, width = s.surface_clip_horizontal >> 16;
  int64_t y = s.surface_clip_vertical & 0xFFFF, height = s.surface_clip_vertical >> 16;
  const uint32_t c = s.surface_colour_offset;
  int64_t r = x + width, b = y + height;
  uint32_t sw, sh;
  // A clip that starts away from the origin does not tell the surface's size, so a recorded size
  // that reaches its far corner is looked up: x 100 and width 200 need at least 300. If none fits,
  // the corner itself serves as the size. A clip at the origin is taken as the size and recorded
  // for later lookups.
  if (x != 0 || y != 0) {
    if (!xbox_PgraphFindSurfaceSize(c, static_cast<uint32_t>(r), static_cast<uint32_t>(b), &sw, &sh)) {
      sw = static_cast<uint32_t>(r);
      sh = static_cast<uint32_t>(b);
    }
  } else {
    if (width == 0) return false;
    if (height != 0) xbox_PgraphRecordSurfaceSize(c, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    sw = static_cast<uint32_t>(width);
    sh = static_cast<uint32_t>(height);
  }
  uint32_t W = HostGetGuestTargetWidth(), H = HostGetGuestTargetHeight();
  if (sw == 0 || sh == 0 || W == 0 || H == 0 || width == 0 || height == 0) return false;
  r -= 1;  // inclusive edges from here on
  b -= 1;
  // Only the first window rectangle is used, and only for clip type 0. Its edges are inclusive,
  // which is why r and b were lowered by one first. An empty or reversed rectangle is ignored.
  if (s.window_clip_type == 0) {
    const int64_t left = s.window_clip_horizontal[0] & 0xFFF, right = (s.window_clip_horizontal[0] >> 16) & 0xFFF;
    const int64_t top = s.window_clip_vertical[0] & 0xFFF, bottom = (s.window_clip_vertical[0] >> 16) & 0xFFF;
    if (left < right && top < bottom) {
      x = std::max(x, left);
      y = std::max(y, top);
      r = std::min(r, right);
      b = std::min(b, bottom);
    }
  }
  if (x >= r || y >= b) return false;
  if (x == 0 && y == 0 && r + 1 >= sw && b + 1 >= sh) return false;  // the whole surface
  // A small slot target is addressed in its own pixels, so both scale factors become 1.
  if (HostIsRenderingToSlot() && sw < kFullScreenWidth) {
    W = sw;
    H = sh;
  }
  const float fx = static_cast<float>(W) / static_cast<float>(sw), fy = static_cast<float>(H) / static_cast<float>(sh);
  const int32_t x0 = static_cast<int32_t>(static_cast<float>(x) * fx);
  // Adding 1 turns the inclusive edge back into an exclusive one before scaling. At twice the
  // size, pixels 100-299 become 200 to 600, a width of 400. Both edges are truncated alike, so
  // neighbouring clips share their border.
  const int32_t x1 = static_cast<int32_t>(static_cast<float>(r + 1) * fx);
  const int32_t y0 = static_cast<int32_t>(static_cast<float>(y) * fy);
  const int32_t y1 = static_cast<int32_t>(static_cast<float>(b + 1) * fy);
  if (x1 <= x0 || y1 <= y0) return false;
  HostSetScissor(x0, y0, x1 - x0, y1 - y0);
  return true;
}

// The adjustment is written only where a divisor or a constant colour is needed, so the caller
// must pass it in already initialised.
void xbox_PgraphApplyDrawState(HostDevice* d, const VertexSummary* summary, VertexAdjustment* adjust) {
  const PgraphState& s = g_pgraph;
  // Comes before stage 0 is set, since that step may bind the previous frame as a texture.
  if (s.screen_space_fallback && !s.depth_test_enable && !HostIsRenderingToSlot()) HostCapturePreviousFrame();
  xbox_PgraphApplyTextureFactorStage(d);
  Rs(d, D3DRS_ZENABLE, s.depth_test_enable);
  Rs(d, D3DRS_ZWRITEENABLE, s.depth_write_enable);
  Rs(d, D3DRS_ZFUNC, xbox_MapCompare(s.depth_function, 4));
  Rs(d, D3DRS_LIGHTING, 0);
  uint32_t cull = 1;
  if (s.cull_enable && s.cull_face != 0x408 && s.primitive_type != kNvPoints) {
    // 2 culls clockwise triangles and 3 counter-clockwise ones. With clockwise fronts (0x900) and
    // back faces culled (0x405) the two tests differ, which gives 3.
    cull = 2 + ((s.front_face == 0x900) != (s.cull_face == 0x404) ? 1 : 0);
  }
  Rs(d, D3DRS_CULLMODE, cull);
  const uint32_t m = s.colour_write_mask;
  // The game keeps one enable bit per byte, in ARGB order; the host wants red, green, blue and
  // alpha in bits 0-3. 0x00010101 becomes 7, colour without alpha.
  Rs(d, D3DRS_COLORWRITEENABLE,
     ((m >> 16) & 1) | (((m >> 8) & 1) << 1) | ((m & 1) << 2) | (((m >> 24) & 1) << 3));
  Rs(d, D3DRS_STENCILENABLE, s.stencil_test_enable);
  Rs(d, D3DRS_STENCILFUNC, xbox_MapCompare(s.stencil_function, 8));
  Rs(d, D3DRS_STENCILREF, s.stencil_reference & 0xFF);
  Rs(d, D3DRS_STENCILMASK, s.stencil_function_mask & 0xFF);
  Rs(d, D3DRS_STENCILWRITEMASK, s.stencil_write_mask & 0xFF);
  Rs(d, D3DRS_STENCILFAIL, xbox_MapStencilOp(s.stencil_fail));
  Rs(d, D3DRS_STENCILZFAIL, xbox_MapStencilOp(s.stencil_depth_fail));
  Rs(d, D3DRS_STENCILPASS, xbox_MapStencilOp(s.stencil_pass));
  const uint32_t src = xbox_MapBlendFactor(s.blend_source), dst = xbox_MapBlendFactor(s.blend_destination);
  if (src) g_kept_source = src;
  if (dst) g_kept_destination = dst;
  Rs(d, D3DRS_ALPHABLENDENABLE, s.blend_enable);
  Rs(d, D3DRS_SRCBLEND, g_kept_source);
  Rs(d, D3DRS_DESTBLEND, g_kept_destination);
  if (g_kept_source > kBlendFactorAbove || g_kept_destination > kBlendFactorAbove) {
    const uint32_t c = s.blend_colour;
    const float alpha = static_cast<float>(c >> 24) / 255.0f;
    // The host has a single constant for both kinds of factor, so a constant-alpha factor is made
    // by putting the alpha in all four channels. A blend colour of 0x80FF0000 with 0x8003 sends
    // 128 / 255, about 0.502, four times.
    const bool grey = s.blend_source == 0x8003 || s.blend_source == 0x8004 || s.blend_destination == 0x8003 ||
                      s.blend_destination == 0x8004;
    if (grey) {
      HostSetBlendFactor(alpha, alpha, alpha, alpha);
    } else {
      HostSetBlendFactor(static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                         static_cast<float>(c & 0xFF) / 255.0f, alpha);
    }
  }
  Rs(d, D3DRS_ALPHATESTENABLE, s.alpha_test_enable);
  Rs(d, D3DRS_ALPHAFUNC, xbox_MapCompare(s.alpha_function, 8));
  Rs(d, D3DRS_ALPHAREF, s.alpha_reference & 0xFF);
  d->methods->SetVertexShader(d, SCREEN_VERTEX_FORMAT);
  ApplyStage0(d, summary, adjust);
}
