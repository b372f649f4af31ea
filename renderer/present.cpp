// The device's present: the frame-rate count, the message pump, composition of the
// guest target onto the back buffer (letterboxed, then the overlay) and the swap
// chain's present; the guest target follows the settings; screenshots of buffer 0.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "movie/movie.h"
#include "renderer/device_internal.h"
#include "renderer/present_layout.h"
#include "runtime/runtime.h"
#include "ui/ui.h"

namespace {

constexpr double kFpsWindowSeconds = 0.5;
// The most viewports or scissor rectangles the pipeline can hold, so the saved arrays cannot be
// too small.
constexpr UINT kSavedSlots = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
const float kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Times are in performance counter ticks. The fps field holds the rate of the last finished window
// and stays 0 until one has ended.
struct FrameRate {
  LONGLONG frequency;  // 0 until the first present
  LONGLONG window_start;
  LONGLONG last_present;
  int32_t presents;
  float fps;
};
FrameRate g_rate;

struct PresentPass {
  ID3D11VertexShader* vs;
  ID3D11PixelShader* ps;
  ID3D11SamplerState* sampler;
  ID3D11RasterizerState* rasterizer;
  // Stays set after a failed creation, so the shaders are not compiled again on every present.
  bool failed;
};
PresentPass g_pass;

// The first call only starts the clock and counts nothing. Afterwards the rate is renewed once at
// least half a second has gone by: 30 presents in 0.5 s give 60. The real elapsed time is the
// divisor, so a late present does not inflate the figure.
void UpdateFrameRate() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (g_rate.frequency == 0) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_rate.frequency = frequency.QuadPart;
    g_rate.window_start = now.QuadPart;
    g_rate.last_present = now.QuadPart;
    return;
  }
  ++g_rate.presents;
  g_rate.last_present = now.QuadPart;
  const double elapsed = static_cast<double>(now.QuadPart - g_rate.window_start) / g_rate.frequency;
  if (elapsed >= kFpsWindowSeconds) {
    g_rate.fps = static_cast<float>(g_rate.presents / elapsed);
    g_rate.presents = 0;
    g_rate.window_start = now.QuadPart;
  }
}

// WM_QUIT ends the process at once, without a message: the device's pumps run while
// the game is inside a wait of its own and cannot unwind.
void PumpMessages() {
  MSG msg;
  // A null window takes messages for every window of this thread, and thread messages such as
  // WM_QUIT too.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // TerminateProcess skips the C runtime's own clean-up, so buffered log text would be lost
      // without this flush.
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 0);
      // Termination may not take effect before the call returns, and the game must not run on
      // after it.
      for (;;) Sleep(INFINITE);
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Returns a blob the caller releases, or null. Both entry points live in one source text, so only
// entry and target differ.
ID3DBlob* CompilePresent(const char* name, const char* entry, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = D3DCompile(kHostFullScreenShaders, strlen(kHostFullScreenShaders), name, nullptr, nullptr, entry,
                                target, 0, 0, &code, &errors);
  if (errors) errors->Release();
  if (FAILED(hr)) {
    if (code) code->Release();
    return nullptr;
  }
  return code;
}

// On false some members of g_pass may be set already; HostCreatePresentShaders releases them.
bool CreatePresentPass(ID3D11Device* device) {
  ID3DBlob* vs = CompilePresent("present_vs", "vsmain", "vs_4_0");
  ID3DBlob* ps = vs ? CompilePresent("present_ps", "psmain", "ps_4_0") : nullptr;
  // The chain stops at the first failure, so no blob is read while null. The blobs can go right
  // after, since the shader objects do not need them.
  bool ok = vs && ps &&
            SUCCEEDED(device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &g_pass.vs)) &&
            SUCCEEDED(device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &g_pass.ps));
  if (vs) vs->Release();
  if (ps) ps->Release();
  if (!ok) return false;
  D3D11_SAMPLER_DESC sampler = {};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  if (FAILED(device->CreateSamplerState(&sampler, &g_pass.sampler))) return false;
  D3D11_RASTERIZER_DESC raster = {};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  // Without this the scissor rectangle set in Compose would have no effect.
  raster.ScissorEnable = TRUE;
  return SUCCEEDED(device->CreateRasterizerState(&raster, &g_pass.rasterizer));
}

// Everything composition changes on the context, saved before and put back after.
struct SavedContext {
  ID3D11InputLayout* layout = nullptr;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11ShaderResourceView* resource0 = nullptr;
  ID3D11SamplerState* sampler0 = nullptr;
  ID3D11RasterizerState* rasterizer = nullptr;
  D3D11_VIEWPORT viewports[kSavedSlots] = {};
  // Goes in as the capacity of the array and comes back as the number bound, which Restore then
  // uses. The scissor count works the same way.
  UINT viewport_count = kSavedSlots;
  D3D11_RECT scissors[kSavedSlots] = {};
  UINT scissor_count = kSavedSlots;
  ID3D11BlendState* blend = nullptr;
  float blend_factor[4] = {};
  UINT sample_mask = 0;
  ID3D11DepthStencilState* depth_stencil = nullptr;
  UINT stencil_ref = 0;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depth = nullptr;

  // Each Get call that returns an object adds a reference. There is no destructor, so every
  // SavedContext needs one call of Restore to give them back.
  explicit SavedContext(ID3D11DeviceContext* c) {
    c->IAGetInputLayout(&layout);
    c->IAGetPrimitiveTopology(&topology);
    c->VSGetShader(&vs, nullptr, nullptr);
    c->PSGetShader(&ps, nullptr, nullptr);
    c->PSGetShaderResources(0, 1, &resource0);
    c->PSGetSamplers(0, 1, &sampler0);
    c->RSGetState(&rasterizer);
    c->RSGetViewports(&viewport_count, viewports);
    c->RSGetScissorRects(&scissor_count, scissors);
    c->OMGetBlendState(&blend, blend_factor, &sample_mask);
    c->OMGetDepthStencilState(&depth_stencil, &stencil_ref);
    c->OMGetRenderTargets(1, &target, &depth);
  }
  // The context takes its own references as the objects are set, so the saved ones are released
  // only after all the set calls. New state changed during composition must be added both here and
  // in the constructor.
  void Restore(ID3D11DeviceContext* c) {
    c->IASetInputLayout(layout);
    c->IASetPrimitiveTopology(topology);
    c->VSSetShader(vs, nullptr, 0);
    c->PSSetShader(ps, nullptr, 0);
    c->PSSetShaderResources(0, 1, &resource0);
    c->PSSetSamplers(0, 1, &sampler0);
    c->RSSetState(rasterizer);
    c->RSSetViewports(viewport_count, viewports);
    c->RSSetScissorRects(scissor_count, scissors);
    c->OMSetBlendState(blend, blend_factor, sample_mask);
    c->OMSetDepthStencilState(depth_stencil, stencil_ref);
    c->OMSetRenderTargets(1, &target, depth);
    ReleaseAndClear(layout);
    ReleaseAndClear(vs);
    ReleaseAndClear(ps);
    ReleaseAndClear(resource0);
    ReleaseAndClear(sampler0);
    ReleaseAndClear(rasterizer);
    ReleaseAndClear(blend);
    ReleaseAndClear(depth_stencil);
    ReleaseAndClear(target);
    ReleaseAndClear(depth);
  }
};

void FollowWindowSize() {
  HostDeviceState& s = g_host_state;
  RECT client;
  if (!s.window || !GetClientRect(s.window, &client)) return;
  const uint32_t w = static_cast<uint32_t>(client.right - client.left);
  const uint32_t h = static_cast<uint32_t>(client.bottom - client.top);
  // A minimised window (0 x 0) keeps the old back buffer.
  if (w == 0 || h == 0) return;
  // A missing view also leads on to the rebuild, even when the size has not changed.
  if (w == s.back_buffer_width && h == s.back_buffer_height && s.back_buffer_rtv) return;
  // ResizeBuffers fails while a reference to a back buffer is still held, so the view has to go
  // first.
  ReleaseAndClear(s.back_buffer_rtv);
  // Zero buffers and the unknown format keep the present count and format.
  if (SUCCEEDED(s.swap_chain->ResizeBuffers(0, w, h, DXGI_FORMAT_UNKNOWN, 0))) {
    s.back_buffer_width = w;
    s.back_buffer_height = h;
  }
  // Runs after a failed resize too, so that the old buffer gets its view back. The stored size is
  // then still the old one, and the next present tries again.
  ID3D11Texture2D* buffer = nullptr;
  if (SUCCEEDED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer)))) {
    s.device->CreateRenderTargetView(buffer, nullptr, &s.back_buffer_rtv);
    // The view keeps its own reference to the texture.
    buffer->Release();
  }
}

// Expects the back buffer view, guest view and present shaders to exist; HostComposeAndPresent
// checks them. The game's state is saved first, as the game does not know that its context is
// borrowed between its draws.
void Compose() {
  HostDeviceState& s = g_host_state;
  ID3D11DeviceContext* c = s.context;
  SavedContext saved(c);
  const HostComposeLayout l = HostComposeLayoutFor(s.back_buffer_width, s.back_buffer_height, SettingsGetWidescreen(),
                                                   s.guest_height,
                                                   static_cast<uint32_t>(SettingsGetInternalResolution()));
  c->OMSetRenderTargets(1, &s.back_buffer_rtv, nullptr);
  // A clear ignores viewport and scissor, so the bars around the picture become black as well.
  c->ClearRenderTargetView(s.back_buffer_rtv, kOpaqueBlack);
  const D3D11_VIEWPORT viewport = {l.viewport_x, l.viewport_y, l.viewport_width, l.viewport_height, 0.0f, 1.0f};
  c->RSSetViewports(1, &viewport);
  const D3D11_RECT scissor = {l.scissor_left, l.scissor_top, l.scissor_right, l.scissor_bottom};
  c->RSSetScissorRects(1, &scissor);
  c->RSSetState(g_pass.rasterizer);
  // Null stands for the default state: no blending here, and for depth the default test, which has
  // no effect with no depth view bound.
  c->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  c->OMSetDepthStencilState(nullptr, 0);
  // No vertex data is read; vsmain builds each corner from its vertex number.
  c->IASetInputLayout(nullptr);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  c->VSSetShader(g_pass.vs, nullptr, 0);
  c->PSSetShader(g_pass.ps, nullptr, 0);
  c->PSSetShaderResources(0, 1, &s.guest_srv);
  c->PSSetSamplers(0, 1, &g_pass.sampler);
  // Numbers 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), one triangle that covers the
  // whole viewport with uv from 0 to 1 inside it.
  c->Draw(3, 0);
  ID3D11ShaderResourceView* none = nullptr;
  // The guest texture is drawn to again later, and Direct3D 11 does not allow a resource as shader
  // input and render target at once.
  c->PSSetShaderResources(0, 1, &none);
  // Drawn over the picture while the back buffer is still the target, and before Restore, so that
  // changes it makes to the saved states are undone too.
  OverlayRenderFrame();
  saved.Restore(c);
}

// Runs on every present and returns at once while the size is unchanged. Otherwise the target is
// unbound and released before the new one is made.
void FollowGuestTargetSettings() {
  HostDeviceState& s = g_host_state;
  uint32_t width = 0, height = 0;
  SettingsGuestTargetSize(SettingsGetWidescreen(), &width, &height);
  if (width == s.guest_width && height == s.guest_height) return;
  s.context->OMSetRenderTargets(0, nullptr, nullptr);
  HostReleaseGuestTarget();
  // HostCreateGuestTarget takes no arguments, so the new size is stored before the call.
  s.guest_width = width;
  s.guest_height = height;
  if (FAILED(HostCreateGuestTarget())) return;
  HostRestoreMainTarget();
  // The old viewport was for the old size, so it is set to cover the new target.
  s.d3d8.viewport.x = 0;
  s.d3d8.viewport.y = 0;
  s.d3d8.viewport.width = width;
  s.d3d8.viewport.height = height;
  HostResetScissor();
  SettingsApplyWidescreenToGame();
}

}  // namespace

// The guest target is its source.
const char kHostFullScreenShaders[] =
    "Texture2D source : register(t0);\n"
    "SamplerState linear_clamp : register(s0);\n"
    "struct VsOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };\n"
    "VsOut vsmain(uint id : SV_VertexID) {\n"
    "  VsOut o;\n"
    "  o.uv = float2((id << 1) & 2, id & 2);\n"
    "  o.position = float4(o.uv * float2(2, -2) + float2(-1, 1), 0, 1);\n"
    "  return o;\n"
    "}\n"
    "float4 psmain(VsOut i) : SV_Target { return float4(source.Sample(linear_clamp, i.uv).rgb, 1); }\n";

// If the view, guest target or shaders are missing, composition is skipped but the swap chain
// still presents. The result is that of Present alone.
long HostComposeAndPresent(void) {
  HostDeviceState& s = g_host_state;
  if (!s.swap_chain || !s.context) return HOST_E_FAIL;
  if (g_perf_enabled) PerfBeginPart(PERF_PART_COMPOSE);
  HostPreviousFramePresentStep();
  FollowWindowSize();
  if (s.back_buffer_rtv && s.guest_srv && HostCreatePresentShaders()) Compose();
  if (g_perf_enabled) PerfBeginPart(PERF_PART_PRESENT_WAIT);
  // An interval of 0 does not wait for the vertical blank.
  const HRESULT hr = s.swap_chain->Present(0, 0);
  if (g_perf_enabled) PerfEndPart(PERF_PART_PRESENT_WAIT);
  // Comes after the present, so the frame just drawn is shown from the old target and a new size
  // starts with the next one.
  FollowGuestTargetSettings();
  if (g_perf_enabled) PerfEndPart(PERF_PART_COMPOSE);
  return hr;
}

// Cheap to call every frame, as it returns early once all four objects exist.
bool HostCreatePresentShaders(void) {
  if (g_pass.vs && g_pass.ps && g_pass.sampler && g_pass.rasterizer) return true;
  if (!g_host_state.device || g_pass.failed) return false;
  // Set before the attempt and cleared only on full success, so each way of failing leaves it set.
  g_pass.failed = true;
  if (!CreatePresentPass(g_host_state.device)) {
    ReleaseAndClear(g_pass.vs);
    ReleaseAndClear(g_pass.ps);
    ReleaseAndClear(g_pass.sampler);
    ReleaseAndClear(g_pass.rasterizer);
    return false;
  }
  g_pass.failed = false;
  return true;
}

// While a movie is active nothing is composed or presented here, but the frame is still counted
// and messages are still pumped.
long HostDevicePresentFrame(HostDevice*) {
  UpdateFrameRate();
  PumpMessages();
  const long hr = MovieIsActive() ? HOST_S_OK : HostComposeAndPresent();
  if (g_perf_enabled) PerfFrameBoundary();
  return hr;
}

// Unlike HostDevicePresentFrame it neither counts the frame nor asks about a movie.
long HostDevicePumpAndPresent(HostDevice*) {
  PumpMessages();
  return HostComposeAndPresent();
}

void HostPumpAndPresent(void) {
  PumpMessages();
  if (g_host_state.swap_chain) HostComposeAndPresent();
}

long HostPresent(void) { return HostComposeAndPresent(); }

long HostDevicePresent(HostDevice* device) {
  if (!device) return HOST_E_FAIL;
  // Goes through the device's method table, so it reaches whatever Present entry is installed
  // there.
  return device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
}

void HostCountFrame(void) { UpdateFrameRate(); }

// After half a second without a present the stored rate is stale, so the time since the last one
// is used: 2 seconds of silence read as 0.5. The figure therefore sinks towards zero during a
// stall.
float HostGetFps(void) {
  if (g_rate.frequency == 0) return 0.0f;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const double since = static_cast<double>(now.QuadPart - g_rate.last_present) / g_rate.frequency;
  if (since >= kFpsWindowSeconds) return static_cast<float>(1.0 / since);
  return g_rate.fps;
}

// Copies the back buffer to a texture the CPU can read and writes that as a bitmap. True means
// that every write and the closing of the file succeeded.
bool HostSaveScreenshot(const char* path) {
  HostDeviceState& s = g_host_state;
  if (!s.swap_chain || !s.context || !s.device || !path) return false;
  ID3D11Texture2D* buffer = nullptr;
  if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer)))) return false;
  D3D11_TEXTURE2D_DESC desc;
  buffer->GetDesc(&desc);
  // Size and format stay as in the back buffer, as CopyResource needs them equal. A staging
  // texture may have no bind flags, so those are cleared.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.BindFlags = 0;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(s.device->CreateTexture2D(&desc, nullptr, &staging))) {
    buffer->Release();
    return false;
  }
  s.context->CopyResource(staging, buffer);
  D3D11_MAPPED_SUBRESOURCE mapped;
  bool written = false;
  // Mapping for reading waits until the GPU has finished the copy.
  if (SUCCEEDED(s.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    FILE* f = fopen(path, "wb");
    const uint32_t row_bytes = HostBmpRowBytes(desc.Width);
    uint8_t* row = static_cast<uint8_t*>(malloc(row_bytes));
    if (f && row) {
      uint8_t header[kHostBmpHeaderBytes];
      HostWriteBmpHeader(header, desc.Width, desc.Height);
      bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
      // Bottom row first; the mapped rows lie RowPitch apart, which may exceed width x 4.
      for (uint32_t y = desc.Height; ok && y-- > 0;) {
        // The offset is widened to size_t before it is multiplied, so it is not computed in 32
        // bits.
        HostBmpRowFromRgba(static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                           desc.Width, row);
        ok = fwrite(row, 1, row_bytes, f) == row_bytes;
      }
      written = ok;
    }
    // Either the file or the row may have failed while the other succeeded, so each is cleaned up
    // by itself; free accepts null.
    free(row);
    // Buffered bytes may reach the disk only at the close, so a failure there also makes the
    // result false.
    if (f && fclose(f) != 0) written = false;
    s.context->Unmap(staging, 0);
  }
  staging->Release();
  buffer->Release();
  return written;
}
