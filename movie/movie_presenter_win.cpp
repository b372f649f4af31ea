// The movie presenter: draws the current picture into the host device's guest target,
// 4:3 on black, and presents it through the device's composition; at a movie's end it
// presents black frames and hands the target back to the game.
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>

#include "movie/movie.h"
#include "movie/movie_player.h"
#include "renderer/renderer.h"

namespace {

// Black frames presented after a movie, before the game draws again.
constexpr int kMovieEndBlackFrames = 3;
const float kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Made on the first movie frame and kept for the process.
struct MoviePresenter {
  ID3D11VertexShader* vs;
  ID3D11PixelShader* ps;
  // Non-null also serves as the sign that the presenter exists: MoviePresentFrame and MovieEnd
  // both test it.
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  ID3D11SamplerState* sampler;
  ID3D11RasterizerState* rasterizer;
  int width;
  int height;
};
MoviePresenter g_presenter;

void Log(const char* line) {
  fputs(line, stderr);
  fflush(stderr);
}

// Returns null on failure; otherwise the caller owns the blob and must release it.
ID3DBlob* Compile(const char* name, const char* entry, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // The present pass's shaders, sampling the picture.
  const HRESULT hr = D3DCompile(kHostFullScreenShaders, strlen(kHostFullScreenShaders), name, nullptr, nullptr, entry,
                                target, 0, 0, &code, &errors);
  if (FAILED(hr) || !code) {
    const char* message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "?";
    fprintf(stderr, "[MVPRES] shader compile failed: %s\n", message);
    fflush(stderr);
    if (code) code->Release();
    code = nullptr;
  }
  // Warnings can fill this blob even when the compile succeeds, so it is released on both paths.
  if (errors) errors->Release();
  return code;
}

bool CreateShaders(ID3D11Device* device) {
  ID3DBlob* vs = Compile("movie_vs", "vsmain", "vs_4_0");
  ID3DBlob* ps = vs ? Compile("movie_ps", "psmain", "ps_4_0") : nullptr;
  const bool ok =
      vs && ps &&
      SUCCEEDED(device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &g_presenter.vs)) &&
      SUCCEEDED(device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &g_presenter.ps));
  // The device's shader objects do not need the bytecode once created, so both blobs go whether or
  // not creation worked.
  if (vs) vs->Release();
  if (ps) ps->Release();
  return ok;
}

bool CreatePictureTexture(ID3D11Device* device, int width, int height) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // Matches the byte order of the ring's pictures, so MovieUploadFrame can copy rows unchanged.
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  // Dynamic usage with CPU write access is what permits the discarding map in MovieUploadFrame.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &g_presenter.texture))) return false;
  return SUCCEEDED(device->CreateShaderResourceView(g_presenter.texture, nullptr, &g_presenter.view));
}

bool CreateStates(ID3D11Device* device) {
  D3D11_SAMPLER_DESC sampler = {};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  // Clamping keeps the linear filter from blending in the opposite edge at the picture's border.
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MinLOD = 0.0f;
  sampler.MaxLOD = 0.0f;
  if (FAILED(device->CreateSamplerState(&sampler, &g_presenter.sampler))) return false;
  // The game's last rasterizer state (culling, scissor) must not reach the movie.
  D3D11_RASTERIZER_DESC raster = {};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  return SUCCEEDED(device->CreateRasterizerState(&raster, &g_presenter.rasterizer));
}

void ClearAndPresent(ID3D11DeviceContext* context, ID3D11RenderTargetView* target) {
  context->ClearRenderTargetView(target, kOpaqueBlack);
  HostPumpAndPresent();
}

}  // namespace

bool MoviePresenterInit(ID3D11Device* device, int width, int height) {
  // The steps run in order and stop at the first failure, keeping what was already made.
  // MoviePresentFrame then sets presenter_failed, so init is not tried again.
  if (!device || !CreateShaders(device) || !CreatePictureTexture(device, width, height) || !CreateStates(device))
    return false;
  g_presenter.width = width;
  g_presenter.height = height;
  fprintf(stderr, "[MVPRES] initialized (%dx%d -> window)\n", width, height);
  fflush(stderr);
  return true;
}

void MovieUploadFrame(const uint8_t* picture, int pitch) {
  ID3D11DeviceContext* context = HostGetD3D11Context();
  if (!context || !g_presenter.texture || !picture) return;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // A failed map keeps the previous picture.
  if (FAILED(context->Map(g_presenter.texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  // The texture's RowPitch may be larger than the 720 * 4 = 2880 bytes of a row, so rows are
  // copied one at a time. The discarding map leaves the old contents undefined, which is why every
  // row is written.
  const size_t row_bytes = static_cast<size_t>(g_presenter.width) * 4;
  for (int y = 0; y < g_presenter.height; ++y)
    memcpy(static_cast<uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
           picture + static_cast<size_t>(y) * pitch, row_bytes);
  context->Unmap(g_presenter.texture, 0);
}

void MoviePresenterDraw(void) {
  ID3D11DeviceContext* c = HostGetD3D11Context();
  ID3D11RenderTargetView* target = HostGetGuestTargetView();
  const uint32_t w = HostGetGuestTargetWidth();
  const uint32_t h = HostGetGuestTargetHeight();
  // Leaves before any state is touched, so a missing target or a zero size changes nothing on the
  // device.
  if (!c || !target || w == 0 || h == 0 || !g_presenter.view) return;
  const float width = static_cast<float>(w);
  const float height = static_cast<float>(h);
  // The picture takes the full height and a width of 4/3 of it. A 1280 x 720 target gives v = 960
  // and a left edge of (1280 - 960) / 2 = 160. On a 600 x 480 target v would be 640 and is cut to
  // 600, so the picture fills the target without bars.
  float v = height * 4.0f / 3.0f;
  if (v > width) v = width;
  const D3D11_VIEWPORT viewport = {static_cast<float>(static_cast<int>((width - v) * 0.5f)), 0.0f, v, height, 0.0f,
                                   1.0f};
  // The device binds its own states before each of its draws; the game's stage 0 is
  // put back because the device rebinds a sampler only when its key changes.
  ID3D11ShaderResourceView* saved_view = nullptr;
  ID3D11SamplerState* saved_sampler = nullptr;
  // Both Get calls add a reference to what they return; the releases at the end balance them.
  c->PSGetShaderResources(0, 1, &saved_view);
  c->PSGetSamplers(0, 1, &saved_sampler);
  c->OMSetRenderTargets(1, &target, nullptr);
  // A clear ignores the viewport, so this also blackens the side bars that the draw does not
  // cover.
  c->ClearRenderTargetView(target, kOpaqueBlack);
  c->RSSetViewports(1, &viewport);
  c->RSSetState(g_presenter.rasterizer);
  // Null selects the default state, with blending off, so the picture's alpha byte cannot affect
  // the colour.
  c->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  c->OMSetDepthStencilState(nullptr, 0);
  // No vertex buffer is read: the vertex shader gets just three vertices, one triangle over the
  // viewport.
  c->IASetInputLayout(nullptr);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  c->VSSetShader(g_presenter.vs, nullptr, 0);
  c->PSSetShader(g_presenter.ps, nullptr, 0);
  c->PSSetShaderResources(0, 1, &g_presenter.view);
  c->PSSetSamplers(0, 1, &g_presenter.sampler);
  c->Draw(3, 0);
  // If the slot was empty before, the saved pointer is null and this unbinds the movie's view.
  c->PSSetShaderResources(0, 1, &saved_view);
  c->PSSetSamplers(0, 1, &saved_sampler);
  if (saved_view) saved_view->Release();
  if (saved_sampler) saved_sampler->Release();
}

void MovieRestoreViewport(void) {
  ID3D11DeviceContext* c = HostGetD3D11Context();
  if (!c) return;
  const D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(HostGetGuestTargetWidth()),
                                   static_cast<float>(HostGetGuestTargetHeight()), 0.0f, 1.0f};
  c->RSSetViewports(1, &viewport);
}

void MovieEnd(void) {
  MoviePlayer& p = g_movie_player;
  // The finished flag alone cannot end the call here, because MoviePresentFrame calls in after
  // finding it already set.
  if (p.finished && !g_presenter.texture) return;
  p.finished = 1;
  p.active = 0;
  // Comes before the device checks, so the decode thread is stopped even when nothing can be
  // drawn.
  MovieStopDecoder();
  ID3D11DeviceContext* context = HostGetD3D11Context();
  ID3D11RenderTargetView* target = HostGetGuestTargetView();
  if (!context || !target || !g_presenter.texture) return;
  for (int i = 0; i < kMovieEndBlackFrames; ++i) ClearAndPresent(context, target);
  MovieRestoreViewport();
  HostRestoreMainTarget();
  Log("[MVPRES] movie finished -- screen released to the game\n");
}

// The per-frame entry: it sets up a newly selected movie, asks MovieAdvance for a picture, then
// uploads, draws and presents it.
void MoviePresentFrame(void) {
  MoviePlayer& p = g_movie_player;
  ID3D11Device* device = HostGetD3D11Device();
  if (!p.active || !device || !HostGetD3D11Context() || p.presenter_failed) return;
  if (p.pending) {
    p.pending = 0;
    MovieDropPlayback();
    // Cleared after the old playback is dropped; a flag left from the previous movie would end the
    // new one in this same call.
    p.finished = 0;
  }
  if (!g_presenter.texture && !MoviePresenterInit(device, kMoviePictureWidth, kMoviePictureHeight)) {
    // Stays set, so later frames return at the top instead of repeating the failed init.
    p.presenter_failed = 1;
    Log("[MVPRES] init FAILED -- movie present disabled\n");
    return;
  }
  const uint8_t* picture = MovieAdvance();
  // Tested before the picture, since MovieAdvance returns null both at the end and when nothing is
  // due.
  if (p.finished) {
    MovieEnd();
    return;
  }
  // Nothing is presented on this call, so the last picture stays on screen.
  if (!picture) return;
  MovieUploadFrame(picture, kMoviePicturePitch);
  MoviePresenterDraw();
  HostPumpAndPresent();
  // The draw left its 4:3 viewport set, so the full one is put back before the game's target.
  MovieRestoreViewport();
  HostRestoreMainTarget();
}
