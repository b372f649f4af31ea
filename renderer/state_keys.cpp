/*
 * Turns raw Direct3D 8 state arrays, indexed by state number, into the numbers Direct3D 11
 * descriptions take. For blend, rasterizer and sampler state, one function packs the inputs into
 * an integer key and a partner works out the values; depth-stencil state is compared as a copied
 * list instead. Numbers outside a map's range fall back to a fixed default, so odd input still
 * gives a usable value. Nothing is kept between calls.
 */
#include "renderer/state_keys.h"

#include <cfloat>
#include <cstring>

namespace {

constexpr int32_t kD3d8FilterLinear = 2;
constexpr int32_t kD3d8FilterAnisotropic = 3;
constexpr int32_t kD3d8FillPoint = 1;
constexpr int32_t kD3d8FillWireframe = 2;
constexpr int32_t kD3d8CullNone = 1;
constexpr int32_t kD3d8CullClockwise = 2;
constexpr float kLodBiasLimit = 16.0f;

// Unsigned, so that the shifts and masks in the keys are well defined for negative states too.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0.
float FloatBits(int32_t v) {
  float f;
  memcpy(&f, &v, sizeof f);
  return f;
}

}  // namespace

// These factors have the same numbers in both versions. The gap at 12 and 13 is Direct3D 8's
// combined source-alpha modes, which have no Direct3D 11 number and become ONE, as does anything
// else out of range.
uint32_t HostMapBlendFactor(int32_t value) {
  if ((value >= 1 && value <= 11) || value == 14 || value == 15) return U(value);
  return D3D11_NUMBER_BLEND_ONE;
}

// Direct3D 11 does not accept colour factors in the alpha slots, so each is swapped for its alpha
// counterpart. Takes a number already mapped, not a raw Direct3D 8 one.
uint32_t HostMapAlphaBlendFactor(uint32_t mapped) {
  switch (mapped) {
    case 3: return 5;    // source colour -> source alpha
    case 4: return 6;    // inverse source colour -> inverse source alpha
    case 9: return 7;    // destination colour -> destination alpha
    case 10: return 8;   // inverse destination colour -> inverse destination alpha
    case 16: return 18;  // second source colour -> its alpha
    case 17: return 19;
    default: return mapped;
  }
}

uint32_t HostMapBlendOp(int32_t value) { return value >= 1 && value <= 5 ? U(value) : D3D11_NUMBER_BLEND_OP_ADD; }

uint32_t HostMapComparison(int32_t value) {
  return value >= 1 && value <= 8 ? U(value) : D3D11_NUMBER_COMPARISON_LESS_EQUAL;
}

// The range starts at 2 because 1 is KEEP already, which the fallback returns.
uint32_t HostMapStencilOp(int32_t value) { return value >= 2 && value <= 8 ? U(value) : D3D11_NUMBER_STENCIL_OP_KEEP; }

uint32_t HostMapTextureAddress(int32_t value) {
  return value >= 1 && value <= 5 ? U(value) : D3D11_NUMBER_ADDRESS_WRAP;
}

// Four bits per state, with the write mask on top. Mask 15, op 1, dest 6, src 5 and blending on
// give 0xF1651. The fields stay apart as long as the lower four states are at most 15. The array
// must reach index 171.
uint32_t HostBlendKey(const int32_t* rs) {
  uint32_t k = U(rs[D3D8_RS_COLORWRITEENABLE]);
  k = (k << 4) ^ U(rs[D3D8_RS_BLENDOP]);
  k = (k << 4) ^ U(rs[D3D8_RS_DESTBLEND]);
  k = (k << 4) ^ U(rs[D3D8_RS_SRCBLEND]);
  k = (k << 4) ^ U(rs[D3D8_RS_ALPHABLENDENABLE]);
  return k;
}

HostBlendValues HostBlendValuesFor(const int32_t* rs) {
  HostBlendValues v = {};
  v.enable = rs[D3D8_RS_ALPHABLENDENABLE] != 0;
  v.src = HostMapBlendFactor(rs[D3D8_RS_SRCBLEND]);
  v.dest = HostMapBlendFactor(rs[D3D8_RS_DESTBLEND]);
  v.op = HostMapBlendOp(rs[D3D8_RS_BLENDOP]);
  // Direct3D 8 has one factor pair and one operation for colour and alpha together, so the alpha
  // side is derived from the colour side.
  v.src_alpha = HostMapAlphaBlendFactor(v.src);
  v.dest_alpha = HostMapAlphaBlendFactor(v.dest);
  v.op_alpha = v.op;
  v.write_mask = static_cast<uint8_t>(U(rs[D3D8_RS_COLORWRITEENABLE]) & 15);
  return v;
}

HostDepthStencilInputs HostDepthStencilInputsOf(const int32_t* rs) {
  // STENCILREF is left out because Direct3D 11 takes the reference value when the state is bound,
  // not in the description. A state newly read by HostDepthStencilValuesFor belongs here too, or a
  // change to it goes unnoticed.
  static constexpr uint32_t kStates[kHostDepthStencilInputs] = {
      D3D8_RS_ZENABLE,     D3D8_RS_ZWRITEENABLE, D3D8_RS_ZFUNC,       D3D8_RS_STENCILENABLE, D3D8_RS_STENCILFAIL,
      D3D8_RS_STENCILZFAIL, D3D8_RS_STENCILPASS, D3D8_RS_STENCILFUNC, D3D8_RS_STENCILMASK,   D3D8_RS_STENCILWRITEMASK};
  HostDepthStencilInputs in = {};
  for (uint32_t i = 0; i < kHostDepthStencilInputs; ++i) in.values[i] = rs[kStates[i]];
  return in;
}

bool HostSameDepthStencilInputs(const HostDepthStencilInputs& a, const HostDepthStencilInputs& b) {
  // A bytewise compare works because the array of int32_t has no padding.
  return memcmp(a.values, b.values, sizeof a.values) == 0;
}

HostDepthStencilValues HostDepthStencilValuesFor(const int32_t* rs) {
  HostDepthStencilValues v = {};
  v.depth_enable = rs[D3D8_RS_ZENABLE] != 0;
  v.depth_write_all = rs[D3D8_RS_ZWRITEENABLE] != 0;
  v.depth_func = HostMapComparison(rs[D3D8_RS_ZFUNC]);
  v.stencil_enable = rs[D3D8_RS_STENCILENABLE] != 0;
  // Direct3D 11 stencil masks are 8 bits wide, so 0xFFFFFFFF becomes 0xFF.
  v.read_mask = static_cast<uint8_t>(U(rs[D3D8_RS_STENCILMASK]) & 0xFF);
  v.write_mask = static_cast<uint8_t>(U(rs[D3D8_RS_STENCILWRITEMASK]) & 0xFF);
  v.fail_op = HostMapStencilOp(rs[D3D8_RS_STENCILFAIL]);
  v.depth_fail_op = HostMapStencilOp(rs[D3D8_RS_STENCILZFAIL]);
  v.pass_op = HostMapStencilOp(rs[D3D8_RS_STENCILPASS]);
  v.func = HostMapComparison(rs[D3D8_RS_STENCILFUNC]);
  return v;
}

// Fill 3 with cull 2 gives 0x32.
uint32_t HostRasterizerKey(const int32_t* rs) { return (U(rs[D3D8_RS_FILLMODE]) << 4) ^ U(rs[D3D8_RS_CULLMODE]); }

HostRasterizerValues HostRasterizerValuesFor(const int32_t* rs) {
  HostRasterizerValues v = {};
  const int32_t fill = rs[D3D8_RS_FILLMODE];
  // Direct3D 11 has no point fill, so points are drawn as wireframe; unknown modes become solid.
  v.fill = fill == kD3d8FillPoint || fill == kD3d8FillWireframe ? D3D11_NUMBER_FILL_WIREFRAME : D3D11_NUMBER_FILL_SOLID;
  const int32_t cull = rs[D3D8_RS_CULLMODE];
  // Culling clockwise triangles equals culling front faces when clockwise counts as front, the
  // Direct3D 11 default. Unknown modes cull back faces.
  v.cull = cull == kD3d8CullNone       ? D3D11_NUMBER_CULL_NONE
           : cull == kD3d8CullClockwise ? D3D11_NUMBER_CULL_FRONT
                                        : D3D11_NUMBER_CULL_BACK;
  return v;
}

// Filters and address modes take three bits each from bit 0, then anisotropy at 15, mip level at
// 23 and the raw bias bits at 32. Linear filters (2) and address modes of 1, with the rest zero,
// give 0x1292. Bits 27 to 31 stay zero, so no key can equal kHostNoSamplerKey, which is all ones.
uint64_t HostSamplerKey(const int32_t* ts) {
  uint64_t k = 0;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MAGFILTER]) & 7);
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MINFILTER]) & 7) << 3;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MIPFILTER]) & 7) << 6;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_ADDRESSU]) & 7) << 9;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_ADDRESSV]) & 7) << 12;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MAXANISOTROPY]) & 0xFF) << 15;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MAXMIPLEVEL]) & 15) << 23;
  k |= static_cast<uint64_t>(U(ts[D3D8_TSS_MIPMAPLODBIAS])) << 32;
  return k;
}

HostSamplerValues HostSamplerValuesFor(const int32_t* ts) {
  HostSamplerValues v = {};
  const int32_t mag = ts[D3D8_TSS_MAGFILTER];
  const int32_t min = ts[D3D8_TSS_MINFILTER];
  // Anisotropic on either side decides the whole filter. Otherwise the mip filter counts only when
  // min and mag are both linear; mag 2 with min 1 gives 0x04, whatever the mip filter is.
  if (mag == kD3d8FilterAnisotropic || min == kD3d8FilterAnisotropic) {
    v.filter = D3D11_NUMBER_FILTER_ANISOTROPIC;
  } else if (min != kD3d8FilterLinear) {
    v.filter = mag == kD3d8FilterLinear ? D3D11_NUMBER_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT
                                        : D3D11_NUMBER_FILTER_MIN_MAG_MIP_POINT;
  } else if (mag != kD3d8FilterLinear) {
    v.filter = D3D11_NUMBER_FILTER_MIN_LINEAR_MAG_MIP_POINT;
  } else {
    v.filter = ts[D3D8_TSS_MIPFILTER] == kD3d8FilterLinear ? D3D11_NUMBER_FILTER_MIN_MAG_MIP_LINEAR
                                                           : D3D11_NUMBER_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  }
  v.address_u = HostMapTextureAddress(ts[D3D8_TSS_ADDRESSU]);
  v.address_v = HostMapTextureAddress(ts[D3D8_TSS_ADDRESSV]);
  v.address_w = D3D11_NUMBER_ADDRESS_WRAP;
  const float bias = FloatBits(ts[D3D8_TSS_MIPMAPLODBIAS]);
  // Out-of-range bias is dropped, not clamped: 20 becomes 0, and so does exactly 16.
  v.mip_lod_bias = bias > -kLodBiasLimit && bias < kLodBiasLimit ? bias : 0.0f;  // NaN fails both
  v.max_anisotropy = ts[D3D8_TSS_MAXANISOTROPY] == 0 ? 1 : U(ts[D3D8_TSS_MAXANISOTROPY]);
  // Direct3D 8's MAXMIPLEVEL names the most detailed level allowed, which makes it a lower LOD
  // bound: 2 keeps levels 0 and 1 from being sampled.
  v.min_lod = static_cast<float>(U(ts[D3D8_TSS_MAXMIPLEVEL]) & 15);
  v.max_lod = FLT_MAX;
  return v;
}
