// What the Direct3D 11 state objects are built from: the keys that decide when an object
// is rebuilt, the maps from Direct3D 8 numbers to Direct3D 11 numbers, and the values of
// each description. Pure: builds natively; the Direct3D 11 calls sit in state_objects.cpp.
#pragma once

#include <cstdint>

// Direct3D 8 render-state numbers the state objects read.
enum : uint32_t {
  D3D8_RS_ZENABLE = 7,
  D3D8_RS_FILLMODE = 8,
  D3D8_RS_ZWRITEENABLE = 14,
  D3D8_RS_SRCBLEND = 19,
  D3D8_RS_DESTBLEND = 20,
  D3D8_RS_CULLMODE = 22,
  D3D8_RS_ZFUNC = 23,
  D3D8_RS_ALPHABLENDENABLE = 27,
  D3D8_RS_STENCILENABLE = 52,
  D3D8_RS_STENCILFAIL = 53,
  D3D8_RS_STENCILZFAIL = 54,
  D3D8_RS_STENCILPASS = 55,
  D3D8_RS_STENCILFUNC = 56,
  D3D8_RS_STENCILREF = 57,
  D3D8_RS_STENCILMASK = 58,
  D3D8_RS_STENCILWRITEMASK = 59,
  D3D8_RS_COLORWRITEENABLE = 168,
  D3D8_RS_BLENDOP = 171,
};

// Direct3D 8 texture-stage-state numbers the samplers read.
enum : uint32_t {
  D3D8_TSS_ADDRESSU = 13,
  D3D8_TSS_ADDRESSV = 14,
  D3D8_TSS_MAGFILTER = 16,
  D3D8_TSS_MINFILTER = 17,
  D3D8_TSS_MIPFILTER = 18,
  D3D8_TSS_MIPMAPLODBIAS = 19,  // float bits
  D3D8_TSS_MAXMIPLEVEL = 20,
  D3D8_TSS_MAXANISOTROPY = 21,
};

// Direct3D 11 numbers used below.
enum : uint32_t {
  D3D11_NUMBER_BLEND_ONE = 2,
  D3D11_NUMBER_BLEND_OP_ADD = 1,
  D3D11_NUMBER_COMPARISON_LESS_EQUAL = 4,
  D3D11_NUMBER_STENCIL_OP_KEEP = 1,
  D3D11_NUMBER_ADDRESS_WRAP = 1,
  D3D11_NUMBER_FILL_WIREFRAME = 2,
  D3D11_NUMBER_FILL_SOLID = 3,
  D3D11_NUMBER_CULL_NONE = 1,
  D3D11_NUMBER_CULL_FRONT = 2,
  D3D11_NUMBER_CULL_BACK = 3,
  D3D11_NUMBER_FILTER_MIN_MAG_MIP_POINT = 0x00,
  D3D11_NUMBER_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x04,
  D3D11_NUMBER_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
  D3D11_NUMBER_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_NUMBER_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_NUMBER_FILTER_ANISOTROPIC = 0x55,
};

uint32_t HostMapBlendFactor(int32_t value);
uint32_t HostMapAlphaBlendFactor(uint32_t mapped_colour_factor);
uint32_t HostMapBlendOp(int32_t value);
uint32_t HostMapComparison(int32_t value);
uint32_t HostMapStencilOp(int32_t value);
uint32_t HostMapTextureAddress(int32_t value);

struct HostBlendValues {
  bool enable;
  uint32_t src, dest, op;
  uint32_t src_alpha, dest_alpha, op_alpha;
  uint8_t write_mask;
};
uint32_t HostBlendKey(const int32_t* render_states);
HostBlendValues HostBlendValuesFor(const int32_t* render_states);

// The ten render states a depth-stencil object is built from, in a fixed order.
constexpr uint32_t kHostDepthStencilInputs = 10;
struct HostDepthStencilInputs {
  int32_t values[kHostDepthStencilInputs];
};
HostDepthStencilInputs HostDepthStencilInputsOf(const int32_t* render_states);
bool HostSameDepthStencilInputs(const HostDepthStencilInputs& a, const HostDepthStencilInputs& b);

struct HostDepthStencilValues {
  bool depth_enable;
  bool depth_write_all;
  uint32_t depth_func;
  bool stencil_enable;
  uint8_t read_mask, write_mask;
  uint32_t fail_op, depth_fail_op, pass_op, func;  // front and back alike
};
HostDepthStencilValues HostDepthStencilValuesFor(const int32_t* render_states);

struct HostRasterizerValues {
  uint32_t fill, cull;
};
uint32_t HostRasterizerKey(const int32_t* render_states);
HostRasterizerValues HostRasterizerValuesFor(const int32_t* render_states);

constexpr uint64_t kHostNoSamplerKey = ~uint64_t{0};
struct HostSamplerValues {
  uint32_t filter;
  uint32_t address_u, address_v, address_w;
  float mip_lod_bias;
  uint32_t max_anisotropy;
  float min_lod, max_lod;
};
uint64_t HostSamplerKey(const int32_t* stage_states);
HostSamplerValues HostSamplerValuesFor(const int32_t* stage_states);
