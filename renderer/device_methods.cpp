// The device's operation table: the methods that store or bind Direct3D 8 state, Clear
// and SetTexture. The draws are in draw.cpp, the objects they create in textures.cpp.
#include <windows.h>

#include "movie/movie.h"
#include "renderer/device_internal.h"

namespace {

// Implements the device's method table over the shared state record. Plain setters only store a
// value, which the next draw reads; texture, buffer and viewport setters also pass it to the
// Direct3D 11 context when one exists. Range checks for indexed state sit in the D3d8 helpers,
// whose answers are dropped here, so a bad index changes nothing and still reports success. The
// table connects callers to methods purely by position. The functions at the end give other code
// read-only access to the same record.
HostDeviceState& S() { return g_host_state; }

long QueryInterface(HostDevice*, const void*, void** out) {
  // The requested interface is not examined: each request fails and leaves a null output.
  if (out) *out = nullptr;
  return HOST_E_NOINTERFACE;
}
long AddRef(HostDevice* self) { return InterlockedIncrement(&self->ref_count); }
// The device object is static, so reaching zero frees nothing.
long Release(HostDevice* self) { return InterlockedDecrement(&self->ref_count); }
// A caller that checks results sees a failure here, whereas Zero returns the same value as
// HOST_S_OK and reads as success.
long Unimplemented(HostDevice*) { return HOST_E_NOTIMPL; }
long Zero(HostDevice*) { return 0; }
void NoOp(HostDevice*) {}

long BeginScene(HostDevice*) {
  // Only recorded, as Direct3D 11 has no begin or end of a scene.
  S().d3d8.in_scene = 1;
  return HOST_S_OK;
}
long EndScene(HostDevice*) {
  S().d3d8.in_scene = 0;
  return HOST_S_OK;
}

// Direct3D 11 clears a whole view and ignores viewport and scissor, so the rectangle arguments
// have no effect on the cleared area.
long Clear(HostDevice*, uint32_t, const void*, uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
  HostDeviceState& s = S();
  if (!s.context) return HOST_S_OK;
  flags = D3d8ClearFlags(flags, MovieIsActive());
  ID3D11RenderTargetView* colour_view = s.guest_rtv;
  ID3D11DepthStencilView* depth_view = s.guest_dsv;
  ID3D11RenderTargetView* slot_colour = nullptr;
  ID3D11DepthStencilView* slot_depth = nullptr;
  // A bound slot replaces both views, even when its depth view is null. The depth clear is then
  // skipped and the guest target's depth buffer stays untouched.
  if (HostBoundSlotTargets(&slot_colour, &slot_depth)) {
    colour_view = slot_colour;
    depth_view = slot_depth;
  }
  if ((flags & D3D8_CLEAR_TARGET) && colour_view) {
    float rgba[4];
    D3d8ColourToFloats(colour, rgba);
    s.context->ClearRenderTargetView(colour_view, rgba);
  }
  // The bits differ between the two interfaces and must be translated: Direct3D 8 flags of 6
  // (depth 2 and stencil 4) become 3 (depth 1 and stencil 2).
  UINT depth_flags = 0;
  if (flags & D3D8_CLEAR_ZBUFFER) depth_flags |= D3D11_CLEAR_DEPTH;
  if (flags & D3D8_CLEAR_STENCIL) depth_flags |= D3D11_CLEAR_STENCIL;
  if (depth_flags && depth_view) {
    // The stencil buffer holds eight bits, so only the low byte counts: 0x1FF clears to 0xFF.
    s.context->ClearDepthStencilView(depth_view, depth_flags, z, static_cast<UINT8>(stencil & 0xFF));
  }
  return HOST_S_OK;
}

long SetTransform(HostDevice*, uint32_t state, const float* matrix) {
  D3d8SetTransform(&S().d3d8, state, matrix);
  return HOST_S_OK;
}
// An index outside the table leaves the caller's matrix unwritten although the result is
// HOST_S_OK.
long GetTransform(HostDevice*, uint32_t state, float* matrix) {
  D3d8GetTransform(&S().d3d8, state, matrix);
  return HOST_S_OK;
}
long SetRenderState(HostDevice*, uint32_t state, uint32_t value) {
  D3d8SetRenderState(&S().d3d8, state, value);
  return HOST_S_OK;
}
// As with the transform, an index of 256 or more leaves the value unwritten, so a caller that may
// pass one should initialise it first.
long GetRenderState(HostDevice*, uint32_t state, uint32_t* value) {
  D3d8GetRenderState(&S().d3d8, state, value);
  return HOST_S_OK;
}
// Both indexes must be in range for the value to be stored: stage 0 to 3 and state 0 to 31.
long SetTextureStageState(HostDevice*, uint32_t stage, uint32_t state, uint32_t value) {
  D3d8SetStageState(&S().d3d8, stage, state, value);
  return HOST_S_OK;
}
long GetTextureStageState(HostDevice*, uint32_t stage, uint32_t state, uint32_t* value) {
  D3d8GetStageState(&S().d3d8, stage, state, value);
  return HOST_S_OK;
}

long SetTexture(HostDevice*, uint32_t stage, HostTexture* texture) {
  HostDeviceState& s = S();
  // Checked before anything is written, because the stage indexes both the texture array and the
  // stored stage states.
  if (stage >= kD3d8Stages) return HOST_E_INVALIDARG;
  // No reference is taken, so the texture must outlive its binding or be unbound first.
  s.stage_textures[stage] = texture;
  if (texture) {
    ID3D11ShaderResourceView* view = HostTextureView(texture);
    if (view && s.context) s.context->PSSetShaderResources(stage, 1, &view);
  } else if (s.context) {
    // The call takes an array of views, so unbinding needs the address of a null pointer.
    ID3D11ShaderResourceView* none = nullptr;
    s.context->PSSetShaderResources(stage, 1, &none);
  }
  // Runs with or without a context, which keeps the stored colour operation in step with the
  // recorded texture.
  D3d8NoteStageTexture(&s.d3d8, stage, texture != nullptr);
  return HOST_S_OK;
}

long SetStreamSource(HostDevice*, uint32_t stream, HostVertexBuffer* buffer, uint32_t stride) {
  HostDeviceState& s = S();
  // Only stream 0 is kept; other streams are accepted and ignored.
  if (stream != 0) return HOST_S_OK;
  // Recorded as well as bound, because draws from caller memory take over vertex slot 0 and later
  // restore it from these two fields.
  s.stream0 = buffer;
  s.stream0_stride = stride;
  ID3D11Buffer* object = buffer ? HostVertexBufferObject(buffer) : nullptr;
  if (object && s.context) {
    const UINT offset = 0;
    s.context->IASetVertexBuffers(0, 1, &object, &stride, &offset);
  }
  return HOST_S_OK;
}

long SetIndices(HostDevice*, HostIndexBuffer* buffer, uint32_t base_vertex_index) {
  HostDeviceState& s = S();
  s.indices = buffer;
  // Direct3D 11 adds a signed base to each index, so 0xFFFFFFFF is kept as -1. The value takes
  // effect in HostDrawIndexedPrimitive, not in the binding below.
  s.base_vertex_index = static_cast<int32_t>(base_vertex_index);
  // The buffer supplies its real index format through this pointer.
  DXGI_FORMAT format = DXGI_FORMAT_R16_UINT;
  ID3D11Buffer* object = buffer ? HostIndexBufferObject(buffer, &format) : nullptr;
  if (object && s.context) s.context->IASetIndexBuffer(object, format, 0);
  return HOST_S_OK;
}

long CreateTexture(HostDevice*, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                   uint32_t pool, HostTexture** out) {
  return HostCreateTexture(width, height, levels, usage, format, pool, out);
}
// The argument before the output is not passed on, unlike in CreateTexture, which forwards its
// pool.
long CreateVertexBuffer(HostDevice*, uint32_t length, uint32_t usage, uint32_t fvf, uint32_t, HostVertexBuffer** out) {
  return HostCreateVertexBuffer(length, usage, fvf, out);
}
long CreateIndexBuffer(HostDevice*, uint32_t length, uint32_t usage, uint32_t format, uint32_t,
                       HostIndexBuffer** out) {
  return HostCreateIndexBuffer(length, usage, format, out);
}

long SetViewport(HostDevice*, const HostViewport* viewport) {
  HostDeviceState& s = S();
  // A null viewport keeps the current one and counts as success.
  if (!viewport) return HOST_S_OK;
  // Stored for GetViewport in its Direct3D 8 form; the context gets a copy with the integer fields
  // turned into floats.
  s.d3d8.viewport = *viewport;
  if (s.context) {
    D3D11_VIEWPORT v = {static_cast<float>(viewport->x),     static_cast<float>(viewport->y),
                        static_cast<float>(viewport->width), static_cast<float>(viewport->height),
                        viewport->min_z,                     viewport->max_z};
    s.context->RSSetViewports(1, &v);
  }
  return HOST_S_OK;
}
long GetViewport(HostDevice*, HostViewport* viewport) {
  if (viewport) *viewport = S().d3d8.viewport;
  return HOST_S_OK;
}
long SetMaterial(HostDevice*, const HostMaterial* material) {
  // The whole structure is copied, so the caller may reuse its own at once.
  if (material) S().d3d8.material = *material;
  return HOST_S_OK;
}
long GetMaterial(HostDevice*, HostMaterial* material) {
  if (material) *material = S().d3d8.material;
  return HOST_S_OK;
}
long SetLight(HostDevice*, uint32_t index, const HostLight* light) {
  D3d8SetLight(&S().d3d8, index, light);
  return HOST_S_OK;
}
long GetLight(HostDevice*, uint32_t index, HostLight* light) {
  D3d8GetLight(&S().d3d8, index, light);
  return HOST_S_OK;
}
long LightEnable(HostDevice*, uint32_t index, int32_t enable) {
  D3d8LightEnable(&S().d3d8, index, enable);
  return HOST_S_OK;
}
long SetVertexShader(HostDevice*, uint32_t handle) {
  // The draws hand this format to the pipeline setup, so a change shows from the next draw on.
  S().d3d8.vertex_shader = handle;
  return HOST_S_OK;
}
long GetVertexShader(HostDevice*, uint32_t* handle) {
  if (handle) *handle = S().d3d8.vertex_shader;
  return HOST_S_OK;
}
long SetVertexShaderConstant(HostDevice*, uint32_t start, const void* data, uint32_t count) {
  // The number of registers stored is not reported. A start of 190 with a count of 4 stores
  // registers 190 and 191 only.
  D3d8SetVertexConstants(&S().d3d8, start, data, count);
  return HOST_S_OK;
}
long SetPixelShader(HostDevice*, uint32_t handle) {
  S().d3d8.pixel_shader = handle;
  return HOST_S_OK;
}
long GetPixelShader(HostDevice*, uint32_t* handle) {
  if (handle) *handle = S().d3d8.pixel_shader;
  return HOST_S_OK;
}

// The four extra arguments are not passed on, so the frame step gets only the device.
long Present(HostDevice* self, const void*, const void*, void*, const void*) { return HostDevicePresentFrame(self); }
long PumpMessagesAndPresent(HostDevice* self) { return HostDevicePumpAndPresent(self); }

// The order is the interface: counting from zero, Present is slot 8, Clear is slot 12 and
// PumpMessagesAndPresent is slot 55. Inserting or removing an entry shifts all later ones, so an
// unused slot needs a filler.
const HostDeviceMethods kDeviceMethods = {
    QueryInterface,        AddRef,          Release,           Unimplemented,        Zero,
    Zero,                  Zero,            Zero,              Present,              Unimplemented,
    BeginScene,            EndScene,        Clear,             SetTransform,         GetTransform,
    SetRenderState,        GetRenderState,  SetTextureStageState, GetTextureStageState, SetTexture,
    Unimplemented,         SetStreamSource, Unimplemented,     SetIndices,           Unimplemented,
    HostDrawPrimitive,     HostDrawIndexedPrimitive, HostDrawPrimitiveUP, HostDrawIndexedPrimitiveUP, CreateTexture,
    CreateVertexBuffer,    CreateIndexBuffer, Unimplemented,   Unimplemented,        Zero,
    Unimplemented,         Unimplemented,   SetViewport,       GetViewport,          SetMaterial,
    GetMaterial,           SetLight,        GetLight,          LightEnable,          SetVertexShader,
    GetVertexShader,       SetVertexShaderConstant, SetPixelShader, GetPixelShader,  Zero,
    NoOp,                  NoOp,            Zero,              Unimplemented,        Unimplemented,
    PumpMessagesAndPresent,
};
// This checks the structure's size, not the entries above: it catches neither two swapped methods
// nor a missing last entry, which would be a null pointer.
static_assert(sizeof(HostDeviceMethods) == 56 * sizeof(void*), "the device table has 56 slots");

}  // namespace

// The count starts at zero and device creation sets it to one.
HostDevice g_host_device_object = {&kDeviceMethods, 0};

// Points into the live record, so later SetRenderState calls show through it without another call.
const int32_t* HostGetRenderStates(void) { return g_host_state.d3d8.render_states; }
const int32_t* HostGetStageStates(uint32_t stage) {
  return stage < kD3d8Stages ? g_host_state.d3d8.stage_states[stage] : nullptr;
}
// Gives 16 floats in row-major order, or null from index 512 on.
const float* HostGetTransformMatrix(uint32_t index) {
  return index < kD3d8Transforms ? g_host_state.d3d8.transforms[index] : nullptr;
}
const HostLight* HostGetLightRecord(uint32_t index) {
  return index < kD3d8Lights ? &g_host_state.d3d8.lights[index] : nullptr;
}
// A light index out of range reads as switched off.
int32_t HostIsLightEnabled(uint32_t index) { return index < kD3d8Lights ? g_host_state.d3d8.light_enable[index] : 0; }
uint32_t HostGetLightCount(void) { return kD3d8Lights; }
const HostMaterial* HostGetMaterialRecord(void) { return &g_host_state.d3d8.material; }
