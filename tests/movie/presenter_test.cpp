// The movie presenter on the real host device under Wine: where the picture lands in
// guest targets of two shapes (read back through staging), the black frames at the
// end, a new selection, the stop hook, a game state left behind by the game, and the
// ring under a consumer at random intervals with the room's own threads and lock.
#include <windows.h>

#include <d3d11.h>
#include <direct.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "movie/movie.h"
#include "movie/movie_player.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"
#include "tests/renderer/device_fixture.h"
#include "tools/movie/movie_writers.h"
#include "translated/conventions.h"
#include "ui/ui.h"

// ---- The neighbours: no movie voice (the video clock), settings of the test --------
namespace fake {
uint32_t target_width = 640;
uint32_t target_height = 480;
int presents = 0;  // compositions, one per present
}  // namespace fake

uint64_t g_guest_base = 0;  // no guest: the colour is always BT.601
volatile long g_frame_heartbeat = 0;
bool MovieVoiceCreate(void) { return false; }
bool MovieVoiceSubmit(const int16_t*, uint32_t, bool) { return false; }
uint64_t MovieVoiceSamplesPlayed(void) { return 0; }
void MovieVoiceDestroy(void) {}
int SettingsGetWidescreen(void) { return 0; }
int SettingsGetInternalResolution(void) { return 1; }
void SettingsGuestTargetSize(int, uint32_t* width, uint32_t* height) {
  *width = fake::target_width;
  *height = fake::target_height;
}
void SettingsApplyWidescreenToGame(void) {}
int32_t g_perf_enabled = 0;
void PerfBeginPart(int32_t) {}
void PerfEndPart(int32_t) {}
void PerfFrameBoundary(void) {}
void OverlayRenderFrame(void) { ++fake::presents; }

namespace {

using namespace moviefix;

constexpr int kMacroblocks = (720 / 16) * (480 / 16);
constexpr int kBrightLuma = 200;
constexpr int kDarkLuma = 60;
constexpr int kClipPictures = 12;

// Flat luma on grey chroma converts to this grey in BT.601.
int GreyOf(int luma) { return std::min(255, std::max(0, ((luma - 16) * 76309) >> 16)); }

std::vector<uint8_t> FlatClip(const std::vector<int>& lumas) {
  std::vector<std::vector<int>> dc;
  for (int luma : lumas) dc.push_back(std::vector<int>(kMacroblocks, luma));
  return PackSfd(WriteFlatIntraStream(720, 480, dc, 8, -1, 5), {}, {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

bool Device() {
  static bool made = false;
  if (!made) {
    HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
    HostPresentParameters p = Parameters(MakeWindow(640, 480), 640, 480, 1);
    HostDevice* device = nullptr;
    made = d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device) == 0;
  }
  return made;
}

// The guest target follows the settings at a present.
void SetTarget(uint32_t width, uint32_t height) {
  fake::target_width = width;
  fake::target_height = height;
  HostPumpAndPresent();
}

// One row of the guest target, as 0xAARRGGBB texels.
std::vector<uint32_t> TargetRow(uint32_t y) {
  std::vector<uint32_t> row;
  ID3D11Resource* target = nullptr;
  HostGetGuestTargetView()->GetResource(&target);
  Readback rb;
  const bool taken = rb.Take(target);
  target->Release();
  if (!taken) return row;
  row.resize(HostGetGuestTargetWidth());
  memcpy(row.data(), rb.Row(y), row.size() * 4);
  return row;
}

uint32_t CentreTexel() { return TargetRow(HostGetGuestTargetHeight() / 2)[HostGetGuestTargetWidth() / 2]; }

bool IsGrey(uint32_t texel, int grey) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(texel >> shift & 0xFF) - grey) > 2) return false;
  return true;
}
constexpr uint32_t kBlack = 0xFF000000u;

class MoviePresenter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    folder_ = std::string(dir) + "movie_presenter_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    CreateDirectoryA((folder_ + "\\assets").c_str(), nullptr);
    CreateDirectoryA((folder_ + "\\assets\\qrvn").c_str(), nullptr);
    SetCurrentDirectoryA(folder_.c_str());
    WriteFile("assets\\qrvn\\bright.sfd", FlatClip(std::vector<int>(kClipPictures, kBrightLuma)));
    WriteFile("assets\\qrvn\\dark.sfd", FlatClip(std::vector<int>(kClipPictures, kDarkLuma)));
  }
  void SetUp() override {
    ASSERT_TRUE(Device());
    SetTarget(640, 480);
  }
  void TearDown() override {
    MovieStop();
    MovieJoinLoader();
  }
  // Selects a movie and presents until its first picture is on screen.
  static void StartMovie(const char* name) {
    MovieSelect(name);
    MoviePresentFrame();  // drops the last movie's playback
    for (int i = 0; i < 100 && g_movie_player.playback.shown == 0 && MovieOwnsScreen(); ++i) MoviePresentFrame();
    ASSERT_GT(g_movie_player.playback.shown, 0u);
  }
  static std::string folder_;
};
std::string MoviePresenter::folder_;

TEST_F(MoviePresenter, PillarboxesToFourThirdsInAWideTargetAndFillsANarrowOne) {
  struct Case {
    uint32_t width, height, first, last;
  };
  for (const Case c : {Case{1280, 720, 160, 1119}, Case{640, 480, 0, 639}}) {
    SetTarget(c.width, c.height);
    ASSERT_EQ(HostGetGuestTargetWidth(), c.width);
    StartMovie("d:\\qrvn\\bright.sfd");
    const std::vector<uint32_t> row = TargetRow(c.height / 2);
    ASSERT_EQ(row.size(), c.width);
    for (uint32_t x = 0; x < c.width; ++x) {
      const bool inside = x >= c.first && x <= c.last;
      if (inside) {
        ASSERT_TRUE(IsGrey(row[x], GreyOf(kBrightLuma))) << c.width << " x " << x << " " << std::hex << row[x];
      } else {
        ASSERT_EQ(row[x], kBlack) << c.width << " x " << x;
      }
    }
    MovieStop();
  }
}

TEST_F(MoviePresenter, TheEndPresentsExactlyThreeBlackFramesAndHandsTheScreenBack) {
  StartMovie("d:\\qrvn\\bright.sfd");
  int last_call_presents = -1;
  for (int i = 0; i < 1000 && MovieOwnsScreen(); ++i) {
    const int before = fake::presents;
    testing::internal::CaptureStderr();
    MoviePresentFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    last_call_presents = fake::presents - before;
    if (MovieOwnsScreen()) {
      EXPECT_LE(last_call_presents, 1) << i;
    } else {
      EXPECT_NE(log.find("[HOSTFMV] presenter ended at frame 12\n"), std::string::npos) << log;
      EXPECT_NE(log.find("[MVPRES] movie finished -- screen released to the game\n"), std::string::npos) << log;
    }
    Sleep(5);
  }
  EXPECT_FALSE(MovieOwnsScreen());
  EXPECT_EQ(last_call_presents, 3);
  EXPECT_EQ(CentreTexel(), kBlack);
  EXPECT_EQ(g_movie_force_game_end, 1);
  // Nothing more is presented for the movie.
  const int before = fake::presents;
  MoviePresentFrame();
  EXPECT_EQ(fake::presents, before);
}

TEST_F(MoviePresenter, ANewSelectionShowsNothingOfTheOldMovieAfterTheNextFrame) {
  StartMovie("d:\\qrvn\\bright.sfd");
  ASSERT_TRUE(IsGrey(CentreTexel(), GreyOf(kBrightLuma))) << std::hex << CentreTexel();
  MovieSelect("d:\\qrvn\\dark.sfd");
  EXPECT_TRUE(MovieOwnsScreen());
  MoviePresentFrame();
  EXPECT_TRUE(IsGrey(CentreTexel(), GreyOf(kDarkLuma))) << std::hex << CentreTexel();
  // The bright movie's decoder is gone: every later picture is dark.
  for (int i = 0; i < 20 && MovieOwnsScreen(); ++i) {
    MoviePresentFrame();
    if (MovieOwnsScreen()) EXPECT_TRUE(IsGrey(CentreTexel(), GreyOf(kDarkLuma))) << i;
    Sleep(10);
  }
}

TEST_F(MoviePresenter, TheStopHookHandsTheScreenBackOnThatCall) {
  StartMovie("d:\\qrvn\\bright.sfd");
  const int before = fake::presents;
  testing::internal::CaptureStderr();
  MovieStop();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake::presents - before, 3);
  EXPECT_FALSE(MovieOwnsScreen());
  EXPECT_EQ(log, "[MVPRES] movie finished -- screen released to the game\n");
  EXPECT_EQ(CentreTexel(), kBlack);
  EXPECT_EQ(g_movie_player.playback.decoder, nullptr);
  EXPECT_EQ(g_movie_player.playback.decode_thread, nullptr);
}

TEST_F(MoviePresenter, TheGamesLastStatesChangeNothingAndItsStageZeroIsBoundAgain) {
  ID3D11Device* d = HostGetD3D11Device();
  ID3D11DeviceContext* c = HostGetD3D11Context();
  StartMovie("d:\\qrvn\\bright.sfd");
  // Either winding culled, a scissor of one texel, a colour-multiply blend that writes
  // only red, and the game's own point sampler and texture on stage 0.
  for (BOOL counter_clockwise : {FALSE, TRUE}) {
    D3D11_RASTERIZER_DESC raster = {};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_BACK;
    raster.FrontCounterClockwise = counter_clockwise;
    raster.ScissorEnable = TRUE;
    ID3D11RasterizerState* rs = nullptr;
    ASSERT_EQ(d->CreateRasterizerState(&raster, &rs), S_OK);
    D3D11_BLEND_DESC blend = {};
    blend.RenderTarget[0].BlendEnable = TRUE;
    blend.RenderTarget[0].SrcBlend = D3D11_BLEND_DEST_COLOR;
    blend.RenderTarget[0].DestBlend = D3D11_BLEND_ZERO;
    blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
    blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_RED;
    ID3D11BlendState* bs = nullptr;
    ASSERT_EQ(d->CreateBlendState(&blend, &bs), S_OK);
    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    ID3D11SamplerState* ss = nullptr;
    ASSERT_EQ(d->CreateSamplerState(&sampler, &ss), S_OK);
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    std::vector<uint32_t> texels(16, 0xFF00FF00u);
    const D3D11_SUBRESOURCE_DATA data = {texels.data(), 16, 0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(d->CreateTexture2D(&desc, &data, &texture), S_OK);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(d->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    const D3D11_RECT scissor = {0, 0, 1, 1};
    c->RSSetState(rs);
    c->RSSetScissorRects(1, &scissor);
    c->OMSetBlendState(bs, nullptr, 0xFFFFFFFF);
    c->PSSetSamplers(0, 1, &ss);
    c->PSSetShaderResources(0, 1, &view);

    MoviePresenterDraw();
    const std::vector<uint32_t> row = TargetRow(240);
    for (uint32_t x : {0u, 320u, 639u})
      EXPECT_TRUE(IsGrey(row[x], GreyOf(kBrightLuma))) << counter_clockwise << " x " << x << std::hex << " " << row[x];
    ID3D11SamplerState* bound_sampler = nullptr;
    ID3D11ShaderResourceView* bound_view = nullptr;
    c->PSGetSamplers(0, 1, &bound_sampler);
    c->PSGetShaderResources(0, 1, &bound_view);
    EXPECT_EQ(bound_sampler, ss);
    EXPECT_EQ(bound_view, view);
    if (bound_sampler) bound_sampler->Release();
    if (bound_view) bound_view->Release();
    MovieRestoreViewport();
    HostRestoreMainTarget();
    c->RSSetState(nullptr);
    c->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    view->Release();
    texture->Release();
    ss->Release();
    bs->Release();
    rs->Release();
  }
}

// The ring with the room's own thread, lock and condition: a consumer at random
// intervals. Picture k is stamped by its luma; the queued slots always hold the next
// pictures in order and the one on screen stays as it was taken.
TEST_F(MoviePresenter, TheDecodeThreadNeverWritesAQueuedOrShownSlot) {
  constexpr int kPictures = 60;
  std::vector<int> lumas;
  for (int k = 0; k < kPictures; ++k) lumas.push_back(20 + 3 * k);
  WriteFile("assets\\qrvn\\stamped.sfd", FlatClip(lumas));
  auto stamp = [&](const uint8_t* bgra) {
    for (int k = 0; k < kPictures; ++k)
      if (bgra[0] == GreyOf(lumas[k]) && bgra[kMoviePictureBytes - 4] == bgra[0]) return k;
    return -1;
  };
  MovieSelect("d:\\qrvn\\stamped.sfd");
  // The clock alone, without the presenter: the selection's first step by hand.
  g_movie_player.pending = 0;
  MovieDropPlayback();
  g_movie_player.finished = 0;
  std::mt19937 random(7);
  int last = -1;
  const uint8_t* shown = nullptr;
  int shown_stamp = -1;
  for (int i = 0; i < 5000 && !g_movie_player.finished; ++i) {
    // Taking pictures frees the old one's slot: it may be written from here on.
    const uint8_t* picture = MovieAdvance();
    if (picture) {
      const int k = stamp(picture);
      ASSERT_GE(k, last) << i;
      last = k;
      shown = picture;
      shown_stamp = k;
    }
    MovieHostRingLock(true);
    const MovieRing& ring = g_movie_player.playback.ring;
    for (uint32_t q = 0; q < ring.queued; ++q)
      ASSERT_EQ(stamp(ring.buffers[(ring.read + q) % kMovieRingSlots]), last + 1 + static_cast<int>(q)) << q;
    ASSERT_LE(ring.queued, kMovieRingMaxQueued);
    MovieHostRingUnlock(true);
    Sleep(random() % 40);
    if (shown) ASSERT_EQ(stamp(shown), shown_stamp) << "the picture on screen was written while shown";
  }
  EXPECT_TRUE(g_movie_player.finished);
  EXPECT_EQ(last, kPictures - 1);
  MovieStopDecoder();
}

}  // namespace
