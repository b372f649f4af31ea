// The device's present under Wine: composition letterboxes the guest target into the
// back buffer and restores the context, the back buffer follows the window, the guest
// target follows the settings, screenshots, and WM_QUIT inside the present.
#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>

#include <string>

#include "renderer/device_internal.h"
#include "renderer/renderer.h"
#include "tests/renderer/device_fixture.h"
#include "tests/renderer/fake_runtime.h"
#include "tests/support/child_process.h"

namespace {

// The window is 5:4 and the wide target about 16:9, so the picture is limited by width and the
// bars fall above and below it.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 1024;

// Window and device are shared by the tests in this process, and so is whatever a test leaves
// changed. The order of the tests matters: the first needs the 1280 x 1024 window, and the 854 x
// 480 target must last until the widescreen test replaces it.
HWND g_window = nullptr;
HostDevice* g_device = nullptr;

// A 1280 x 1024 window with Widescreen on at InternalResolution 1: an 854 x 480 target.
HostDevice* Device() {
  // The fake settings are set before creation because the size of the guest target follows them.
  // If creation fails, g_device stays null, so callers assert on the result and the next call
  // tries again with a new window.
  if (!g_device) {
    fake::widescreen = 1;
    fake::internal_resolution = 1;
    g_window = MakeWindow(kWindowWidth, kWindowHeight);
    HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
    HostPresentParameters p = Parameters(g_window, 854, 480, 1);
    HostDevice* device = nullptr;
    if (d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device) == 0) g_device = device;
  }
  return g_device;
}

long Present(HostDevice* device) { return device->methods->Present(device, nullptr, nullptr, nullptr, nullptr); }

std::string ScreensFolder() {
  // The test runs in build/windows/bin; the pictures go to build/screens.
  CreateDirectoryA("..\\..\\screens", nullptr);
  return "..\\..\\screens\\";
}

TEST(RendererPresent, LetterboxedScreenshotOfAWideTargetInA1280x1024Window) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(HostGetGuestTargetWidth(), 854u);
  device->methods->Clear(device, 0, nullptr, 1, 0xFF0080FF, 1.0f, 0);  // (0, 128, 255)
  // The counter runs on across tests, so only the difference over one present is compared.
  const int overlays = fake::overlay_frames;
  ASSERT_EQ(Present(device), S_OK);
  EXPECT_EQ(fake::overlay_frames, overlays + 1);
  EXPECT_EQ(HostGetBackBufferWidth(), 1280u);
  EXPECT_EQ(HostGetBackBufferHeight(), 1024u);
  const std::string path = ScreensFolder() + "present_letterbox.bmp";
  ASSERT_TRUE(HostSaveScreenshot(path.c_str()));
  const std::string bmp = child::ReadFile(std::wstring(path.begin(), path.end()));
  const size_t row_bytes = 3 * kWindowWidth;
  // 54 bytes of headers, then 3 bytes a pixel. A row is 3 * 1280 = 3840 bytes, already a multiple
  // of 4, so it has no padding: 54 + 3840 * 1024 = 3932214.
  ASSERT_EQ(bmp.size(), 54 + row_bytes * kWindowHeight);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  int wrong = 0;
  for (int y = 0; y < kWindowHeight; ++y) {
    // 854 x 480 scaled to a width of 1280 is 720 rows high. The remaining 1024 - 720 = 304 rows
    // split into two bars of 152, so the picture covers rows 152 to 871.
    const bool picture = y >= 152 && y < 872;
    const size_t row = 54 + row_bytes * static_cast<size_t>(kWindowHeight - 1 - y);  // bottom-up
    // Both edges and the middle are sampled, which shows that the picture reaches the full width
    // with no bars at the sides.
    for (int x : {0, 1, 640, 1278, 1279}) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(bmp.data()) + row + 3 * x;
      // Bitmap pixels are stored blue, green, red, so the clear colour (0, 128, 255) reads back as
      // 255, 128, 0.
      const bool ok = picture ? (p[0] == 255 && p[1] == 128 && p[2] == 0) : (p[0] == 0 && p[1] == 0 && p[2] == 0);
      // Each bad sample is counted, but only the first four are printed, so a wholly wrong picture
      // does not flood the log with 5120 messages.
      if (!ok && ++wrong < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p[2]) << " " << int(p[1])
                                            << " " << int(p[0]);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(RendererPresent, CompositionRestoresTheContext) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  device->methods->SetRenderState(device, 27, 1);  // a blend state of the device's own
  const float v[3][4] = {};
  device->methods->DrawPrimitiveUP(device, 4, 1, v, sizeof v[0]);
  // Unusual values that a full-window pass would not choose, so finding them after the present
  // means they were put back. The depths are exact in binary, which allows comparison by equality.
  const D3D11_VIEWPORT viewport = {3, 4, 50, 60, 0.25f, 0.75f};
  C()->RSSetViewports(1, &viewport);
  const D3D11_RECT scissor = {5, 6, 70, 80};
  C()->RSSetScissorRects(1, &scissor);
  C()->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
  ID3D11BlendState* blend_before = nullptr;
  float factor[4];
  UINT mask = 0;
  // The getter adds a reference, held until the end of the test. It also keeps the address from
  // being reused, so equal pointers later mean the same object.
  C()->OMGetBlendState(&blend_before, factor, &mask);
  ASSERT_EQ(Present(device), S_OK);
  D3D11_VIEWPORT got = {};
  UINT n = 1;
  C()->RSGetViewports(&n, &got);
  EXPECT_EQ(got.TopLeftX, 3.0f);
  EXPECT_EQ(got.Width, 50.0f);
  EXPECT_EQ(got.MaxDepth, 0.75f);
  D3D11_RECT rect = {};
  // The count is both input and output, so it is set to the array's capacity again before the next
  // query.
  n = 1;
  C()->RSGetScissorRects(&n, &rect);
  EXPECT_EQ(rect.right, 70);
  D3D11_PRIMITIVE_TOPOLOGY topology;
  C()->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
  ID3D11BlendState* blend_after = nullptr;
  C()->OMGetBlendState(&blend_after, factor, &mask);
  EXPECT_EQ(blend_after, blend_before);
  ID3D11RenderTargetView* target = nullptr;
  C()->OMGetRenderTargets(1, &target, nullptr);
  EXPECT_EQ(target, HostGetGuestTargetView());
  if (target) target->Release();
  if (blend_before) blend_before->Release();
  if (blend_after) blend_after->Release();
  // The device is shared, so the render state and scissor are reset for the tests that follow.
  device->methods->SetRenderState(device, 27, 0);
  HostResetScissor();
}

TEST(RendererPresent, AMovieOnScreenSkipsComposition) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  fake::movie_active = true;
  const int overlays = fake::overlay_frames;
  // EXPECT rather than ASSERT, because an early return would leave movie_active set for later
  // tests.
  EXPECT_EQ(Present(device), S_OK);
  EXPECT_EQ(fake::overlay_frames, overlays);
  fake::movie_active = false;
  HostCountFrame();
  EXPECT_GE(HostGetFps(), 0.0f);
}

TEST(RendererPresent, WidescreenOffRecreatesTheTargetAfterTheNextPresent) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  fake::widescreen = 0;
  fake::internal_resolution = 2;
  const int applied = fake::widescreen_applied;
  // Changing the settings alone leaves the target as it was; the new size shows only after a
  // present.
  EXPECT_EQ(HostGetGuestTargetWidth(), 854u);
  ASSERT_EQ(Present(device), S_OK);
  // With widescreen off the shape is 4:3, and at resolution 2 the height is 2 * 480 = 960, which
  // gives a width of 1280.
  EXPECT_EQ(HostGetGuestTargetWidth(), 1280u);
  EXPECT_EQ(HostGetGuestTargetHeight(), 960u);
  EXPECT_EQ(fake::widescreen_applied, applied + 1);
  HostViewport stored = {};
  device->methods->GetViewport(device, &stored);
  EXPECT_EQ(stored.width, 1280u);
  EXPECT_EQ(stored.height, 960u);
  D3D11_TEXTURE2D_DESC desc;
  g_host_state.guest_colour->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 1280u);
  // The scissor must grow with the target, or drawing would stay clipped to the old 854 columns.
  D3D11_RECT rect = {};
  UINT n = 1;
  C()->RSGetScissorRects(&n, &rect);
  EXPECT_EQ(rect.right, 1280);
  ASSERT_EQ(Present(device), S_OK);  // no change: nothing re-created
  EXPECT_EQ(fake::widescreen_applied, applied + 1);
}

TEST(RendererPresent, A3x2BackBufferGivesA78ByteBitmap) {
  HostDevice* device = Device();
  ASSERT_NE(device, nullptr);
  SetWindowPos(g_window, nullptr, 0, 0, 3, 2, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_EQ(Present(device), S_OK);
  EXPECT_EQ(HostGetBackBufferWidth(), 3u);
  EXPECT_EQ(HostGetBackBufferHeight(), 2u);
  const std::string path = ScreensFolder() + "present_3x2.bmp";
  ASSERT_TRUE(HostSaveScreenshot(path.c_str()));
  const std::string bmp = child::ReadFile(std::wstring(path.begin(), path.end()));
  // A row of 3 pixels takes 9 bytes and is padded to 12, so the file is 54 + 2 * 12 = 78 bytes.
  ASSERT_EQ(bmp.size(), 78u);
  for (int row = 0; row < 2; ++row) {
    // The padding must be zero: bytes 63 to 65 for the first stored row and 75 to 77 for the
    // second, the end of the file.
    for (int pad = 9; pad < 12; ++pad) EXPECT_EQ(bmp[54 + 12 * row + pad], 0);
  }
  // A window minimised to nothing keeps the old back buffer.
  SetWindowPos(g_window, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_EQ(Present(device), S_OK);
  EXPECT_EQ(HostGetBackBufferWidth(), 3u);
  EXPECT_FALSE(HostSaveScreenshot(nullptr));
}

// The quit ends the process from inside the present, so it runs in a child; here it would take the
// test runner down with it.
TEST(RendererPresent, QuitInTheQueueEndsThePresentingProcessWithCodeZero) {
  const std::wstring folder = child::MakeTempFolder(L"present_quit");
  ASSERT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\renderer_quit_child.exe", folder,
                                     L"child.exe"));
  const child::Result r = child::Run(folder + L"\\child.exe", folder, 60000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u);
  // The whole output is compared, so a line printed by the child after "device created" would fail
  // the test.
  EXPECT_EQ(r.output, "NV2A combiners: Initialized (cache size=128)\ndevice created\n");
}

}  // namespace
