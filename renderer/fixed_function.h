// The fixed-function pipeline's constant buffers (their exact byte layout), filled from
// the stored Direct3D 8 state, and the input layout of a vertex format. Pure: builds
// natively; the shaders and the Direct3D 11 calls are in fixed_function_shaders.cpp.
#pragma once

#include <cstdint>

#include "renderer/d3d8_state.h"

enum : uint32_t {
  HOST_FVF_XYZ = 0x002,
  HOST_FVF_XYZRHW = 0x004,
  HOST_FVF_NORMAL = 0x010,
  HOST_FVF_DIFFUSE = 0x040,
  HOST_FVF_SPECULAR = 0x080,
  HOST_FVF_EXTRAS = 0x8000,  // the two float4 extras q and r
};

enum : uint32_t {
  HOST_FF_PRETRANSFORMED = 0x1,
  HOST_FF_DIFFUSE = 0x2,
  HOST_FF_SPECULAR = 0x4,
  HOST_FF_NORMAL = 0x8,
  HOST_FF_LIGHTING = 0x10,
  HOST_FF_EXTRAS = 0x8000,
};

enum : uint32_t {
  HOST_PS_ALPHA_TEST = 0x1,
  HOST_PS_FOG = 0x2,
  HOST_PS_SPECULAR = 0x4,
};

struct HostTransformCB {
  float world_view_proj[16];  // each 16-byte row holds one column of the matrix
  float world[16];
  float world_inv_transpose[16];
  float screen_size[2];
  uint32_t flags;
  float pad;
  float eye_pos[4];
  float fog_params[4];  // start, end, density, mode
};
static_assert(sizeof(HostTransformCB) == 240, "TransformCB is 240 bytes");

struct HostLightCB {
  float pos_type[4], dir_range[4], diffuse[4], ambient[4], specular[4], atten[4], spot[4];
};
struct HostLightingCB {
  float global_ambient[4], mat_diffuse[4], mat_ambient[4], mat_specular[4], mat_emissive[4];
  float mat_power;
  uint32_t num_lights;
  float pad[2];
  HostLightCB lights[kD3d8Lights];
};
static_assert(sizeof(HostLightingCB) == 992, "LightingCB is 992 bytes");

struct HostPixelCB {
  float tex_factor[4];
  float fog_color[4];
  float alpha_ref;
  uint32_t alpha_func;
  uint32_t ps_flags;
  uint32_t pad;
  uint32_t stage_color[4][4];  // colour op, colour arg 1, colour arg 2, alpha op
  uint32_t stage_alpha[4][4];  // alpha arg 1, alpha arg 2, 0, 0
};
static_assert(sizeof(HostPixelCB) == 176, "PixelCB is 176 bytes");

void HostFillTransformCB(const D3d8State& state, uint32_t vertex_format, uint32_t guest_width,
                         uint32_t guest_height, HostTransformCB* out);
void HostFillLightingCB(const D3d8State& state, HostLightingCB* out);
void HostFillPixelCB(const D3d8State& state, HostPixelCB* out);

// Row-major 4 x 4 helpers (row vectors times the matrix).
void HostMatrixMultiply(const float a[16], const float b[16], float out[16]);
// The inverse, or the transpose of m when |det| < 1e-12.
void HostMatrixInverseOrTranspose(const float m[16], float out[16]);

// The ten elements of the fixed-function input layout, all in slot 0, for a format.
constexpr uint32_t kHostFfElements = 10;
struct HostInputElement {
  const char* semantic;
  uint32_t index;
  uint32_t dxgi;
  uint32_t offset;  // 0 for an element the format lacks
};
void HostFixedFunctionLayout(uint32_t vertex_format, HostInputElement out[kHostFfElements]);
// The vertex size the format gives (28 for 0x144, 88 for 0x84C4).
uint32_t HostFixedFunctionStride(uint32_t vertex_format);
