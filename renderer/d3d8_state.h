// The Direct3D 8 state the host device stores: render states, texture-stage states,
// transforms, viewport, material, lights, shader handles and vertex-shader constants,
// their defaults, and the rules of the methods that only store. Pure: builds natively.
#pragma once

#include <cstdint>

#include "renderer/renderer.h"

constexpr uint32_t kD3d8RenderStates = 256;
constexpr uint32_t kD3d8Stages = 4;
constexpr uint32_t kD3d8StageStates = 32;
constexpr uint32_t kD3d8Transforms = 512;
constexpr uint32_t kD3d8Lights = 8;
constexpr uint32_t kD3d8VertexConstants = 192;

enum : uint32_t {
  D3D8_TSS_COLOROP = 1,
  D3D8_TSS_COLORARG1 = 2,
  D3D8_TSS_COLORARG2 = 3,
  D3D8_TSS_ALPHAOP = 4,
  D3D8_TSS_ALPHAARG1 = 5,
  D3D8_TSS_ALPHAARG2 = 6,
};
enum : int32_t {
  D3D8_TOP_DISABLE = 1,
  D3D8_TOP_MODULATE = 4,
};

// Clear flags.
enum : uint32_t {
  D3D8_CLEAR_TARGET = 1,
  D3D8_CLEAR_ZBUFFER = 2,
  D3D8_CLEAR_STENCIL = 4,
};

struct D3d8State {
  int32_t render_states[kD3d8RenderStates];
  int32_t stage_states[kD3d8Stages][kD3d8StageStates];
  float transforms[kD3d8Transforms][16];  // row-major
  HostViewport viewport;
  HostMaterial material;
  HostLight lights[kD3d8Lights];
  int32_t light_enable[kD3d8Lights];
  uint32_t vertex_shader;  // a vertex format (FVF)
  uint32_t pixel_shader;
  int32_t in_scene;
  float vertex_constants[kD3d8VertexConstants][4];
};

// Clears the state and sets the device's defaults, with the viewport over the guest target.
void D3d8SetDefaults(D3d8State* state, uint32_t guest_width, uint32_t guest_height);

// Each answers whether the index was in range (nothing is stored or read otherwise).
bool D3d8SetRenderState(D3d8State* state, uint32_t index, uint32_t value);
bool D3d8GetRenderState(const D3d8State* state, uint32_t index, uint32_t* value);
bool D3d8SetStageState(D3d8State* state, uint32_t stage, uint32_t index, uint32_t value);
bool D3d8GetStageState(const D3d8State* state, uint32_t stage, uint32_t index, uint32_t* value);
bool D3d8SetTransform(D3d8State* state, uint32_t index, const float* matrix);
bool D3d8GetTransform(const D3d8State* state, uint32_t index, float* matrix);
bool D3d8SetLight(D3d8State* state, uint32_t index, const HostLight* light);
bool D3d8GetLight(const D3d8State* state, uint32_t index, HostLight* light);
bool D3d8LightEnable(D3d8State* state, uint32_t index, int32_t enable);
// Stores the registers that fall in 0-191, clipping the count at the end; none from 192 on.
uint32_t D3d8SetVertexConstants(D3d8State* state, uint32_t start, const void* data, uint32_t count);

// SetTexture's rule for a stage's COLOROP: disabled without a texture; a disabled stage
// that gets a texture modulates; any other operation the caller chose stays.
void D3d8NoteStageTexture(D3d8State* state, uint32_t stage, bool has_texture);

// The flags a Clear acts on: a movie on screen keeps its picture (no colour clear).
uint32_t D3d8ClearFlags(uint32_t flags, bool movie_active);
// A D3DCOLOR (0xAARRGGBB) as floats r, g, b, a.
void D3d8ColourToFloats(uint32_t colour, float out[4]);
