// The Direct3D 11 state objects built from the stored Direct3D 8 states: one blend,
// depth-stencil and rasterizer object each, rebuilt on change, and a cache of samplers.
#include <windows.h>

#include "renderer/device_internal.h"

namespace {

constexpr UINT kSampleMaskAll = 0xFFFFFFFF;

// The object is rebuilt only when the key made from the render states changes or no object exists,
// but it is bound on every call. The blend factor is an argument of the bind, so a new factor
// needs no rebuild.
void ApplyBlend(HostDeviceState& s, const int32_t* rs) {
  const uint32_t key = HostBlendKey(rs);
  if (key != s.blend_key || !s.blend) {
    s.blend_key = key;
    ReleaseAndClear(s.blend);
    const HostBlendValues v = HostBlendValuesFor(rs);
    D3D11_BLEND_DESC desc = {};
    // IndependentBlendEnable stays FALSE from the zeroed descriptor, so entry 0 governs every
    // render target.
    D3D11_RENDER_TARGET_BLEND_DESC& rt = desc.RenderTarget[0];
    rt.BlendEnable = v.enable;
    rt.SrcBlend = static_cast<D3D11_BLEND>(v.src);
    rt.DestBlend = static_cast<D3D11_BLEND>(v.dest);
    rt.BlendOp = static_cast<D3D11_BLEND_OP>(v.op);
    rt.SrcBlendAlpha = static_cast<D3D11_BLEND>(v.src_alpha);
    rt.DestBlendAlpha = static_cast<D3D11_BLEND>(v.dest_alpha);
    rt.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(v.op_alpha);
    rt.RenderTargetWriteMask = v.write_mask;
    // While s.blend is null, the test above tries again on the next call even if the key has not
    // changed, and the bind below is skipped.
    s.device->CreateBlendState(&desc, &s.blend);
  }
  if (s.blend) s.context->OMSetBlendState(s.blend, s.blend_factor, kSampleMaskAll);
}

// Works like ApplyBlend, but compares the stored inputs themselves instead of a packed key.
void ApplyDepthStencil(HostDeviceState& s, const int32_t* rs) {
  const HostDepthStencilInputs inputs = HostDepthStencilInputsOf(rs);
  if (!s.depth_stencil || !HostSameDepthStencilInputs(inputs, s.depth_stencil_inputs)) {
    ReleaseAndClear(s.depth_stencil);
    s.depth_stencil_inputs = inputs;
    const HostDepthStencilValues v = HostDepthStencilValuesFor(rs);
    D3D11_DEPTH_STENCIL_DESC desc = {};
    desc.DepthEnable = v.depth_enable;
    desc.DepthWriteMask = v.depth_write_all ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(v.depth_func);
    desc.StencilEnable = v.stencil_enable;
    desc.StencilReadMask = v.read_mask;
    desc.StencilWriteMask = v.write_mask;
    D3D11_DEPTH_STENCILOP_DESC face = {};
    face.StencilFailOp = static_cast<D3D11_STENCIL_OP>(v.fail_op);
    face.StencilDepthFailOp = static_cast<D3D11_STENCIL_OP>(v.depth_fail_op);
    face.StencilPassOp = static_cast<D3D11_STENCIL_OP>(v.pass_op);
    face.StencilFunc = static_cast<D3D11_COMPARISON_FUNC>(v.func);
    // There is one set of stencil operations, so both faces get it and the triangle's winding does
    // not change the stencil result.
    desc.FrontFace = face;
    desc.BackFace = face;
    s.device->CreateDepthStencilState(&desc, &s.depth_stencil);
  }
  if (s.depth_stencil) {
    // The reference value is not a field of the descriptor. Passing it at each bind lets it change
    // while the object is kept.
    s.context->OMSetDepthStencilState(s.depth_stencil, static_cast<UINT>(rs[D3D8_RS_STENCILREF]));
  }
}

void ApplyRasterizer(HostDeviceState& s, const int32_t* rs) {
  const uint32_t key = HostRasterizerKey(rs);
  if (key != s.rasterizer_key || !s.rasterizer) {
    s.rasterizer_key = key;
    ReleaseAndClear(s.rasterizer);
    const HostRasterizerValues v = HostRasterizerValuesFor(rs);
    D3D11_RASTERIZER_DESC desc = {};
    desc.FillMode = static_cast<D3D11_FILL_MODE>(v.fill);
    desc.CullMode = static_cast<D3D11_CULL_MODE>(v.cull);
    // Clockwise triangles count as front-facing, and the cull mode is read against that.
    desc.FrontCounterClockwise = FALSE;
    desc.DepthClipEnable = TRUE;
    // With the scissor test always on, a scissor rectangle must be set on the context: Direct3D 11
    // starts with empty ones, which reject every pixel.
    desc.ScissorEnable = TRUE;
    s.device->CreateRasterizerState(&desc, &s.rasterizer);
  }
  if (s.rasterizer) s.context->RSSetState(s.rasterizer);
}

// Binds and records in one step, so the test in HostApplySampler matches what was last bound here.
// The stage only borrows the pointer; the reference belongs to the entry in s.samplers.
void BindStageSampler(HostDeviceState& s, uint32_t stage, uint64_t key, ID3D11SamplerState* sampler) {
  s.context->PSSetSamplers(stage, 1, &sampler);
  s.stage_sampler_key[stage] = key;
  s.stage_sampler[stage] = sampler;
}

}  // namespace

// Forgets what each stage has bound, so the next HostApplySampler binds again. The cached samplers
// themselves stay.
void HostResetStateObjects(void) {
  HostDeviceState& s = g_host_state;
  for (float& f : s.blend_factor) f = 1.0f;
  for (uint32_t stage = 0; stage < kD3d8Stages; ++stage) {
    s.stage_sampler_key[stage] = kHostNoSamplerKey;
    s.stage_sampler[stage] = nullptr;
  }
}

// Only stores the values; they reach the context at the next HostApplyStateObjects.
void HostSetBlendFactor(float r, float g, float b, float a) {
  float* f = g_host_state.blend_factor;
  f[0] = r;
  f[1] = g;
  f[2] = b;
  f[3] = a;
}

void HostApplyStateObjects(void) {
  HostDeviceState& s = g_host_state;
  if (!s.device || !s.context) return;
  const int32_t* rs = s.d3d8.render_states;
  ApplyBlend(s, rs);
  ApplyDepthStencil(s, rs);
  ApplyRasterizer(s, rs);
  for (uint32_t stage = 0; stage < kD3d8Stages; ++stage) HostApplySampler(stage);
}

// Tries three sources in turn: the sampler already bound to the stage, a cached one with the same
// key, then a new one.
void HostApplySampler(uint32_t stage) {
  HostDeviceState& s = g_host_state;
  if (stage >= kD3d8Stages || !s.device || !s.context) return;
  const int32_t* ts = s.d3d8.stage_states[stage];
  const uint64_t key = HostSamplerKey(ts);
  if (key == s.stage_sampler_key[stage] && s.stage_sampler[stage]) return;
  for (uint32_t i = 0; i < s.sampler_count; ++i) {
    if (s.samplers[i].key == key && s.samplers[i].sampler) {
      BindStageSampler(s, stage, key, s.samplers[i].sampler);
      return;
    }
  }
  const HostSamplerValues v = HostSamplerValuesFor(ts);
  D3D11_SAMPLER_DESC desc = {};
  desc.Filter = static_cast<D3D11_FILTER>(v.filter);
  desc.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(v.address_u);
  desc.AddressV = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(v.address_v);
  desc.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(v.address_w);
  desc.MipLODBias = v.mip_lod_bias;
  desc.MaxAnisotropy = v.max_anisotropy;
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  desc.MinLOD = v.min_lod;
  desc.MaxLOD = v.max_lod;
  ID3D11SamplerState* sampler = nullptr;
  // On failure the stage keeps its earlier sampler and key, so the next call with these states
  // tries again.
  if (FAILED(s.device->CreateSamplerState(&desc, &sampler))) return;
  if (s.sampler_count < kHostSamplerCacheSize) {
    s.samplers[s.sampler_count++] = {key, sampler};
  } else {
    // Full: entry 0 makes room, and since a stage may still hold it, every stage rebinds.
    s.samplers[0].sampler->Release();
    s.samplers[0] = {key, sampler};
    for (uint64_t& k : s.stage_sampler_key) k = kHostNoSamplerKey;
  }
  // Must follow the loop that clears the keys, or this stage's new key would be wiped as well.
  BindStageSampler(s, stage, key, sampler);
}
