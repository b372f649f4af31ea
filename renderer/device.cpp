// The host Direct3D object, device creation, the guest target and the plain accessors.
#include <windows.h>

#include "renderer/device_internal.h"

// Creates the Direct3D 11 device and swap chain behind a Direct3D 8 style interface and owns the
// one state record the renderer's calls share. A caller takes the static Direct3D object, calls
// its create method, and receives the static device object once the views, default state and
// shaders are in place. Drawing starts on an off-screen guest target sized by the presentation
// parameters, while the back buffer follows the window's client area, so the two sizes may differ.
// The accessors read the record directly, and only the device getter waits for creation to finish.
HostDeviceState g_host_state;

namespace {

// Equals D3D11_SDK_VERSION, the value the Direct3D 11 creation call expects.
constexpr UINT kSdkVersion = 7;
constexpr UINT kRefreshRate = 60;
const float kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

long D3dQueryInterface(HostDirect3D*, const void*, void** out) {
  // Clearing the output keeps a caller that ignores the error from using a stale pointer.
  if (out) *out = nullptr;
  return HOST_E_NOINTERFACE;
}
long D3dAddRef(HostDirect3D* self) { return InterlockedIncrement(&self->ref_count); }
// The object is static: a count of zero frees nothing.
long D3dRelease(HostDirect3D* self) { return InterlockedDecrement(&self->ref_count); }

// The swap chain's size: the window's client area, each zero side from the parameters,
// and that from 640 x 480 when it is zero too.
void SwapChainSize(HWND window, const HostPresentParameters* p, uint32_t* width, uint32_t* height) {
  uint32_t w = 0, h = 0;
  RECT client;
  if (window && GetClientRect(window, &client)) {
    w = static_cast<uint32_t>(client.right - client.left);
    h = static_cast<uint32_t>(client.bottom - client.top);
  }
  // Each side falls back by itself, because a minimised window has an empty client area and the
  // swap chain needs a real size. With a client area of 0 x 0 and parameters of 800 x 0 the result
  // is 800 x 480.
  if (w == 0) w = p->back_buffer_width ? p->back_buffer_width : kHostDefaultWidth;
  if (h == 0) h = p->back_buffer_height ? p->back_buffer_height : kHostDefaultHeight;
  *width = w;
  *height = h;
}

long CreateBackBufferView() {
  ID3D11Texture2D* buffer = nullptr;
  HRESULT hr = g_host_state.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer));
  if (FAILED(hr)) return hr;
  hr = g_host_state.device->CreateRenderTargetView(buffer, nullptr, &g_host_state.back_buffer_rtv);
  // The view keeps its own reference to the buffer, so the one GetBuffer handed out is dropped
  // whether or not the view was made.
  buffer->Release();
  return hr;
}

long D3dCreateDevice(HostDirect3D*, uint32_t, uint32_t, void* focus_window, uint32_t,
                     HostPresentParameters* parameters, HostDevice** out_device) {
  if (!parameters || !out_device) return HOST_E_INVALIDARG;
  // Must come before the two resets, which write their starting values into this same record. It
  // also clears the created flag, so HostGetDevice answers null until creation succeeds.
  memset(&g_host_state, 0, sizeof g_host_state);
  HostResetStateObjects();
  HostResetRenderTargets();
  g_host_device_object.ref_count = 1;

  HWND window = static_cast<HWND>(parameters->device_window);
  // Without a device window the focus window is used, and it is written back so that the caller's
  // parameters name the window really in use.
  if (!window) {
    window = static_cast<HWND>(focus_window);
    parameters->device_window = focus_window;
  }
  uint32_t width, height;
  SwapChainSize(window, parameters, &width, &height);

  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Width = width;
  desc.BufferDesc.Height = height;
  desc.BufferDesc.RefreshRate = {kRefreshRate, 1};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // A count of zero means one back buffer.
  desc.BufferCount = parameters->back_buffer_count ? parameters->back_buffer_count : 1;
  desc.OutputWindow = window;
  desc.Windowed = parameters->windowed ? TRUE : FALSE;
  // Sequential, not discard: screenshots read buffer 0 after a present, which a
  // discard chain leaves undefined (all zero under Wine).
  desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
  // The null adapter and feature-level arguments select the system's defaults. The swap chain,
  // device and context go straight into the shared record, where the following steps find them.
  HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, kSdkVersion,
                                             &desc, &g_host_state.swap_chain, &g_host_state.device, nullptr,
                                             &g_host_state.context);
  if (FAILED(hr)) return hr;

  g_host_state.window = window;
  g_host_state.back_buffer_width = width;
  g_host_state.back_buffer_height = height;
  // The guest size comes from the parameters alone, never from the window. A 1280 x 720 client
  // area with 640 x 480 parameters gives a 1280 x 720 back buffer and a 640 x 480 guest target.
  g_host_state.guest_width = parameters->back_buffer_width ? parameters->back_buffer_width : kHostDefaultWidth;
  g_host_state.guest_height = parameters->back_buffer_height ? parameters->back_buffer_height : kHostDefaultHeight;

  hr = CreateBackBufferView();
  if (FAILED(hr)) return hr;
  // Needs the device, the context and the guest size set above.
  hr = HostCreateGuestTarget();
  if (FAILED(hr)) return hr;

  ID3D11DeviceContext* context = g_host_state.context;
  context->OMSetRenderTargets(1, &g_host_state.guest_rtv, g_host_state.guest_dsv);
  // Clearing and presenting once shows black in the window before the first game frame. The
  // interval of 0 presents without waiting for a vertical blank.
  context->ClearRenderTargetView(g_host_state.back_buffer_rtv, kOpaqueBlack);
  g_host_state.swap_chain->Present(0, 0);

  // The stored viewport and the one set on the context below are both built from the guest size,
  // so they agree before the game sets its own.
  D3d8SetDefaults(&g_host_state.d3d8, g_host_state.guest_width, g_host_state.guest_height);
  D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(g_host_state.guest_width),
                             static_cast<float>(g_host_state.guest_height), 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  // Reads the guest size and the context from the record, so it cannot move above their setup.
  HostResetScissor();

  hr = HostInitFixedFunctionShaders();
  if (FAILED(hr)) return hr;
  hr = HostInitNv2aFixedFunctionShaders();
  if (FAILED(hr)) return hr;
  HostInitCombinerShaders();

  // Set last: every earlier failure returns with the flag still false.
  g_host_state.created = true;
  *out_device = &g_host_device_object;
  return HOST_S_OK;
}

const HostDirect3DMethods kDirect3DMethods = {D3dQueryInterface, D3dAddRef, D3dRelease, D3dCreateDevice};
HostDirect3D g_direct3d = {&kDirect3DMethods, 0};

}  // namespace

HostDirect3D* xbox_Direct3DCreate8(void*) {
  // The count is set to one, not raised, on each call, since all callers get the same static
  // object.
  InterlockedExchange(&g_direct3d.ref_count, 1);
  return &g_direct3d;
}

D3D11_TEXTURE2D_DESC HostTargetDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, UINT bind) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  return desc;
}

// Builds the colour texture with its render and shader views, then the depth texture and its view.
// Objects made before a failing step stay in the record, where HostReleaseGuestTarget can release
// them.
long HostCreateGuestTarget(void) {
  HostDeviceState& s = g_host_state;
  if (!s.device || !s.context) return HOST_E_FAIL;
  D3D11_TEXTURE2D_DESC desc = HostTargetDesc(s.guest_width, s.guest_height, DXGI_FORMAT_R8G8B8A8_UNORM,
                                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  HRESULT hr = s.device->CreateTexture2D(&desc, nullptr, &s.guest_colour);
  if (FAILED(hr)) return hr;
  hr = s.device->CreateRenderTargetView(s.guest_colour, nullptr, &s.guest_rtv);
  if (FAILED(hr)) return hr;
  hr = s.device->CreateShaderResourceView(s.guest_colour, nullptr, &s.guest_srv);
  if (FAILED(hr)) return hr;
  // The description is reused so that depth matches colour in size and sample count, as Direct3D
  // 11 requires of targets bound together.
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  hr = s.device->CreateTexture2D(&desc, nullptr, &s.guest_depth);
  if (FAILED(hr)) return hr;
  hr = s.device->CreateDepthStencilView(s.guest_depth, nullptr, &s.guest_dsv);
  if (FAILED(hr)) return hr;
  // A texture created without initial data has undefined contents, so it starts as opaque black.
  s.context->ClearRenderTargetView(s.guest_rtv, kOpaqueBlack);
  return HOST_S_OK;
}

// Works on a partly built target and may be repeated, because null fields are skipped and released
// ones become null.
void HostReleaseGuestTarget(void) {
  HostDeviceState& s = g_host_state;
  ReleaseAndClear(s.guest_dsv);
  ReleaseAndClear(s.guest_depth);
  ReleaseAndClear(s.guest_srv);
  ReleaseAndClear(s.guest_rtv);
  ReleaseAndClear(s.guest_colour);
}

HostDevice* HostGetDevice(void) { return g_host_state.created ? &g_host_device_object : nullptr; }
ID3D11Device* HostGetD3D11Device(void) { return g_host_state.device; }
ID3D11DeviceContext* HostGetD3D11Context(void) { return g_host_state.context; }
void* HostGetWindow(void) { return g_host_state.window; }
uint32_t HostGetGuestTargetWidth(void) { return g_host_state.guest_width; }
uint32_t HostGetGuestTargetHeight(void) { return g_host_state.guest_height; }
ID3D11RenderTargetView* HostGetGuestTargetView(void) { return g_host_state.guest_rtv; }
uint32_t HostGetBackBufferWidth(void) { return g_host_state.back_buffer_width; }
uint32_t HostGetBackBufferHeight(void) { return g_host_state.back_buffer_height; }
ID3D11RenderTargetView* HostGetBackBufferView(void) { return g_host_state.back_buffer_rtv; }

void HostSetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!g_host_state.context) return;
  D3D11_RECT rect;
  // An empty size or a negative origin selects the whole guest target instead of an empty
  // rectangle.
  if (width < 1 || height < 1 || x < 0 || y < 0) {
    rect = {0, 0, static_cast<LONG>(g_host_state.guest_width), static_cast<LONG>(g_host_state.guest_height)};
  } else {
    // In 64 bits: x + width may pass the largest int.
    const int64_t right = static_cast<int64_t>(x) + width;
    // The right and bottom edges are exclusive: x 10 with width 20 covers columns 10 to 29. An
    // edge past the largest int is held there, so y 100 with height 2147483647 ends at 2147483647
    // and does not wrap to a negative value.
    const int64_t bottom = static_cast<int64_t>(y) + height;
    rect = {x, y, static_cast<LONG>(right > INT32_MAX ? INT32_MAX : right),
            static_cast<LONG>(bottom > INT32_MAX ? INT32_MAX : bottom)};
  }
  g_host_state.context->RSSetScissorRects(1, &rect);
}

// The zero size takes the whole-target branch.
void HostResetScissor(void) { HostSetScissor(0, 0, 0, 0); }
