/*
 * Keeps Direct3D 8 device state as plain data in a D3d8State that the caller owns, without calling
 * a graphics API. D3d8SetDefaults comes first for a new structure, as it clears everything and
 * then fills in the starting values. The setters and getters check index and pointer before they
 * copy, and a refused call returns false or 0 and changes nothing. D3d8NoteStageTexture writes the
 * same colour operation as D3d8SetStageState, so the order of those two calls decides the result.
 */
#include "renderer/d3d8_state.h"

#include <cstring>

namespace {

struct RenderStateDefault {
  uint32_t index;
  int32_t value;
};

// The render states that do not start at 0.
constexpr RenderStateDefault kRenderStateDefaults[] = {
    {7, 1},    // ZENABLE
    {8, 3},    // FILLMODE solid
    {9, 2},    // SHADEMODE Gouraud
    {14, 1},   // ZWRITEENABLE
    {19, 2},   // SRCBLEND one
    {20, 1},   // DESTBLEND zero
    {22, 3},   // CULLMODE counter-clockwise
    {23, 4},   // ZFUNC less-equal
    {25, 8},   // ALPHAFUNC always
    {168, 15}, // COLORWRITEENABLE
};

constexpr int32_t kTextureArg = 2;
constexpr int32_t kCurrentArg = 1;
constexpr int32_t kSelectArg1 = 2;

}  // namespace

void D3d8SetDefaults(D3d8State* s, uint32_t guest_width, uint32_t guest_height) {
  // Clearing first lets the code below name only the values that do not start at zero.
  memset(s, 0, sizeof *s);
  for (const RenderStateDefault& d : kRenderStateDefaults) s->render_states[d.index] = d.value;
  for (uint32_t stage = 0; stage < kD3d8Stages; ++stage) {
    int32_t* ts = s->stage_states[stage];
    // Stage 0 multiplies the texture with the current colour; the later stages start disabled.
    ts[D3D8_TSS_COLOROP] = stage == 0 ? D3D8_TOP_MODULATE : D3D8_TOP_DISABLE;
    ts[D3D8_TSS_COLORARG1] = kTextureArg;
    ts[D3D8_TSS_COLORARG2] = kCurrentArg;
    ts[D3D8_TSS_ALPHAOP] = stage == 0 ? kSelectArg1 : D3D8_TOP_DISABLE;
    ts[D3D8_TSS_ALPHAARG1] = kTextureArg;
    ts[D3D8_TSS_ALPHAARG2] = kCurrentArg;
  }
  for (uint32_t m = 0; m < kD3d8Transforms; ++m) {
    // Steps of five walk the diagonal of a 4 x 4 matrix (elements 0, 5, 10 and 15), which makes it
    // the identity.
    for (uint32_t i = 0; i < 4; ++i) s->transforms[m][i * 5] = 1.0f;
  }
  s->viewport = {0, 0, guest_width, guest_height, 0.0f, 1.0f};
}

bool D3d8SetRenderState(D3d8State* s, uint32_t index, uint32_t value) {
  if (index >= kD3d8RenderStates) return false;
  s->render_states[index] = static_cast<int32_t>(value);
  return true;
}

bool D3d8GetRenderState(const D3d8State* s, uint32_t index, uint32_t* value) {
  if (index >= kD3d8RenderStates || !value) return false;
  *value = static_cast<uint32_t>(s->render_states[index]);
  return true;
}

bool D3d8SetStageState(D3d8State* s, uint32_t stage, uint32_t index, uint32_t value) {
  if (stage >= kD3d8Stages || index >= kD3d8StageStates) return false;
  s->stage_states[stage][index] = static_cast<int32_t>(value);
  return true;
}

bool D3d8GetStageState(const D3d8State* s, uint32_t stage, uint32_t index, uint32_t* value) {
  if (stage >= kD3d8Stages || index >= kD3d8StageStates || !value) return false;
  *value = static_cast<uint32_t>(s->stage_states[stage][index]);
  return true;
}

bool D3d8SetTransform(D3d8State* s, uint32_t index, const float* matrix) {
  if (index >= kD3d8Transforms || !matrix) return false;
  memcpy(s->transforms[index], matrix, sizeof s->transforms[index]);
  return true;
}

bool D3d8GetTransform(const D3d8State* s, uint32_t index, float* matrix) {
  if (index >= kD3d8Transforms || !matrix) return false;
  memcpy(matrix, s->transforms[index], sizeof s->transforms[index]);
  return true;
}

bool D3d8SetLight(D3d8State* s, uint32_t index, const HostLight* light) {
  if (index >= kD3d8Lights || !light) return false;
  s->lights[index] = *light;
  return true;
}

bool D3d8GetLight(const D3d8State* s, uint32_t index, HostLight* light) {
  if (index >= kD3d8Lights || !light) return false;
  *light = s->lights[index];
  return true;
}

bool D3d8LightEnable(D3d8State* s, uint32_t index, int32_t enable) {
  if (index >= kD3d8Lights) return false;
  s->light_enable[index] = enable;
  return true;
}

// Stores as many constants as fit and returns that number: with room for 4, a count of 10 stores
// 4. Checking start first keeps the subtraction below from wrapping.
uint32_t D3d8SetVertexConstants(D3d8State* s, uint32_t start, const void* data, uint32_t count) {
  if (!data || start >= kD3d8VertexConstants) return 0;
  const uint64_t room = kD3d8VertexConstants - start;
  const uint32_t stored = static_cast<uint32_t>(count < room ? count : room);
  memcpy(s->vertex_constants[start], data, static_cast<size_t>(stored) * sizeof s->vertex_constants[0]);
  return stored;
}

// Ties the stage's colour operation to its texture. Removing the texture disables the stage;
// binding one wakes a disabled stage with modulate but keeps an operation the game has chosen.
void D3d8NoteStageTexture(D3d8State* s, uint32_t stage, bool has_texture) {
  if (stage >= kD3d8Stages) return;
  int32_t& op = s->stage_states[stage][D3D8_TSS_COLOROP];
  if (!has_texture) {
    op = D3D8_TOP_DISABLE;
  } else if (op == D3D8_TOP_DISABLE) {
    op = D3D8_TOP_MODULATE;
  }
}

// While a movie plays the colour target is left uncleared, and the other flags pass through. A
// request for the target alone becomes 0.
uint32_t D3d8ClearFlags(uint32_t flags, bool movie_active) {
  return movie_active ? flags & ~uint32_t{D3D8_CLEAR_TARGET} : flags;
}

// Reorders ARGB to red, green, blue, alpha: 0xFF804000 gives about 0.502, 0.251, 0 and 1.
void D3d8ColourToFloats(uint32_t colour, float out[4]) {
  out[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(colour & 0xFF) / 255.0f;
  out[3] = static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
}
