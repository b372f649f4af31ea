// The host device's state and the renderer's internal calls between its files.
// Windows side only.
#pragma once

#include <d3d11.h>
#include <d3dcommon.h>
#include <dxgi.h>

#include "renderer/d3d8_state.h"
#include "renderer/render_target_slots.h"
#include "renderer/renderer.h"
#include "renderer/state_keys.h"

constexpr uint32_t kHostSamplerCacheSize = 32;
constexpr uint32_t kHostDefaultWidth = 640;
constexpr uint32_t kHostDefaultHeight = 480;

struct HostSamplerEntry {
  uint64_t key;
  ID3D11SamplerState* sampler;
};

struct HostRenderTargetSlot {
  uint32_t address;
  ID3D11Texture2D* colour;
  ID3D11RenderTargetView* rtv;
  ID3D11Texture2D* depth;
  ID3D11DepthStencilView* dsv;
  ID3D11ShaderResourceView* srv;  // made on first use as a texture
  uint32_t width, height;
  uint32_t stamp;
};

struct HostDeviceState {
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  IDXGISwapChain* swap_chain;

  // The guest target: all game drawing goes here.
  ID3D11Texture2D* guest_colour;
  ID3D11ShaderResourceView* guest_srv;
  ID3D11RenderTargetView* guest_rtv;
  ID3D11Texture2D* guest_depth;
  ID3D11DepthStencilView* guest_dsv;
  uint32_t guest_width, guest_height;

  ID3D11RenderTargetView* back_buffer_rtv;
  uint32_t back_buffer_width, back_buffer_height;
  HWND window;
  bool created;

  D3d8State d3d8;
  HostTexture* stage_textures[kD3d8Stages];  // not reference-counted
  HostVertexBuffer* stream0;
  uint32_t stream0_stride;
  HostIndexBuffer* indices;
  int32_t base_vertex_index;

  // Dynamic upload rings.
  ID3D11Buffer* vertex_ring;
  uint32_t vertex_ring_offset;
  ID3D11Buffer* index_ring;
  uint32_t index_ring_offset;

  // State objects and samplers.
  ID3D11BlendState* blend;
  uint32_t blend_key;
  ID3D11DepthStencilState* depth_stencil;
  HostDepthStencilInputs depth_stencil_inputs;
  ID3D11RasterizerState* rasterizer;
  uint32_t rasterizer_key;
  float blend_factor[4];
  HostSamplerEntry samplers[kHostSamplerCacheSize];
  uint32_t sampler_count;
  uint64_t stage_sampler_key[kD3d8Stages];
  ID3D11SamplerState* stage_sampler[kD3d8Stages];

  // Render-to-texture slots, the two copies of the guest target, the occlusion query.
  HostRenderTargetSlot slots[kHostRenderTargetSlots];
  uint32_t slot_counter;
  int32_t current_slot;
  bool rendering_to_slot;
  bool slots_use_main_depth;
  HostCopyTexture frame_copy;
  HostCopyTexture previous_frame;
  volatile LONG previous_countdown;
  bool captured_this_frame;
  bool previous_frame_valid;
  ID3D11Query* occlusion;
  bool occlusion_active;
};

extern HostDeviceState g_host_state;

// Releases a Direct3D object the state holds and clears the field.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The description of a one-level, one-sample, default-usage 2D target.
D3D11_TEXTURE2D_DESC HostTargetDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, UINT bind);

// Resets the state objects' part of the state to "nothing built yet".
void HostResetStateObjects(void);
// The index buffer's Direct3D 11 object and format; the vertex buffer's object.
ID3D11Buffer* HostIndexBufferObject(HostIndexBuffer* buffer, DXGI_FORMAT* format);
ID3D11Buffer* HostVertexBufferObject(HostVertexBuffer* buffer);
// The shader view of a texture, null when it has none.
ID3D11ShaderResourceView* HostTextureView(HostTexture* texture);
// Binds the recorded stream-0 and index buffers again after a draw of the rings.
void HostRebindRecordedBuffers(void);

// The run-time compiler's compile call through the compiled-shader cache.
long HostCompileShaderCached(const char* source, uint64_t length, const char* source_name,
                             const D3D_SHADER_MACRO* macros, const char* entry, const char* target, uint32_t flags,
                             ID3DBlob** code, ID3DBlob** errors);

// Resets the render-target part of the state (no slot current).
void HostResetRenderTargets(void);
// Once per present, before composition: keeps the previous-frame copy up to date while
// it was asked for in the last 120 presents.
void HostPreviousFramePresentStep(void);

// The shaders of the fixed-function, NV2A vertex and combiner paths, and the present.
long HostInitFixedFunctionShaders(void);
long HostInitNv2aFixedFunctionShaders(void);
long HostInitCombinerShaders(void);
void HostApplyFixedFunction(uint32_t vertex_format);
ID3D11InputLayout* HostGetInputLayout(uint32_t vertex_format);
bool HostBindCombinerShader(void);
long HostCompileNv2aFixedFunctionVariant(const char* ts, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                         UINT block_bytes, ID3D11VertexShader** shader, ID3D11InputLayout** layout,
                                         ID3D11Buffer** constants);
bool HostBindNv2aFixedFunctionVs(const float constants[26][4]);
bool HostBindNv2aTextureShaderVs(const float constants[63][4]);
// The bound render-target slot's views; false when no slot is bound. A null depth view
// with true means the slot has none of its own and does not use the main depth buffer.
bool HostBoundSlotTargets(ID3D11RenderTargetView** colour, ID3D11DepthStencilView** depth);
long HostDevicePresentFrame(HostDevice* device);
long HostDevicePumpAndPresent(HostDevice* device);

// The device table's draws (draw.cpp).
long HostDrawPrimitive(HostDevice* self, uint32_t type, uint32_t start_vertex, uint32_t primitive_count);
long HostDrawIndexedPrimitive(HostDevice* self, uint32_t type, uint32_t min_index, uint32_t vertex_count,
                              uint32_t start_index, uint32_t primitive_count);
long HostDrawPrimitiveUP(HostDevice* self, uint32_t type, uint32_t primitive_count, const void* vertices,
                         uint32_t stride);
long HostDrawIndexedPrimitiveUP(HostDevice* self, uint32_t type, uint32_t min_index, uint32_t vertex_count,
                                uint32_t primitive_count, const void* indices, uint32_t index_format,
                                const void* vertices, uint32_t stride);

// The one device object and its table (device_methods.cpp).
extern HostDevice g_host_device_object;

constexpr long HOST_S_OK = 0;
constexpr long HOST_E_NOTIMPL = static_cast<long>(0x80004001);
constexpr long HOST_E_NOINTERFACE = static_cast<long>(0x80004002);
constexpr long HOST_E_FAIL = static_cast<long>(0x80004005);
constexpr long HOST_E_OUTOFMEMORY = static_cast<long>(0x8007000E);
constexpr long HOST_E_INVALIDARG = static_cast<long>(0x80070057);
