// The overlay's frame on a Direct3D 11 device and window of the test's own, read back
// from its render target, and the window procedure's keys.
#include <windows.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tests/ui/overlay_device.h"
#include "tests/ui/overlay_fakes.h"
#include "ui/overlay.h"
#include "ui/ui.h"

namespace {

constexpr UINT WIDTH = 640, HEIGHT = 480;
// Written as n/255 so that the 8-bit target stores exactly 32, 96 and 128. Read back as a 32-bit
// value, an untouched pixel is 0xFF806020.
constexpr float BACKGROUND[4] = {32 / 255.0f, 96 / 255.0f, 128 / 255.0f, 1.0f};

// Holds one window and device for the whole suite, as statics. The overlay library's initialised
// state outlives a single test too, so tests compare with the state they found and don't assume a
// fresh start.
class OverlayDevice : public ::testing::Test {
 protected:
  // When Create fails, even after making some of its objects, the static pointers stay null and
  // SetUp skips each test.
  static void SetUpTestSuite() {
    if (!d_.Create(WIDTH, HEIGHT)) return;
    window_ = d_.window;
    device_ = d_.device;
    context_ = d_.context;
    target_ = d_.target;
    staging_ = d_.staging;
    view_ = d_.view;
  }

  // The fake settings and the overlay's input state are shared by all tests, so the counter, the
  // ping display and an open menu left by an earlier test are cleared here. fps_corner is not
  // reset; a test that needs it sets it.
  void SetUp() override {
    if (!view_ || !staging_) GTEST_SKIP() << "no Direct3D 11 device";
    fake::settings.fps_counter = 0;
    fake::settings.show_stats = 0;
    OverlayInputReset(OverlayInput());
  }

  // Clears the target before drawing, so the pixels read afterwards come from this frame alone.
  // The result is false when the overlay had nothing to draw.
  bool Frame(OverlayOnlineView online = {}) {
    context_->ClearRenderTargetView(view_, BACKGROUND);
    OverlayTarget t{window_, device_, context_, view_, WIDTH, HEIGHT, 59.6f, nullptr};
    return OverlayRenderFrameOn(t, online);
  }

  // Yellow pixels per quadrant (0 top left, 1 top right, 2 bottom left, 3 bottom right).
  void CountYellow(int counts[4]) {
    // The render target has no CPU access, so it is copied to the staging texture first. Map
    // without flags then waits until the copy is finished.
    context_->CopyResource(staging_, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // gtest's ASSERT macros need a function returning void, which is why the counts come back
    // through the array.
    ASSERT_EQ(context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::memset(counts, 0, 4 * sizeof(int));
    for (UINT y = 0; y < HEIGHT; ++y) {
      // Rows are RowPitch bytes apart, which can be more than the 2560 bytes of 640 pixels.
      const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
      for (UINT x = 0; x < WIDTH; ++x) {
        const uint8_t* p = row + x * 4;
        // The limits let nearly pure yellow count but leave out fainter blended text edges. A
        // pixel at (600, 20) adds 0 + 1 and falls in quadrant 1; column 320 belongs to the right
        // half and row 240 to the bottom half.
        if (p[0] >= 250 && p[1] >= 250 && p[2] <= 5) ++counts[(y >= HEIGHT / 2 ? 2 : 0) + (x >= WIDTH / 2 ? 1 : 0)];
      }
    }
    context_->Unmap(staging_, 0);
  }

  // The bytes lie in memory as R, G, B, A, so on a little-endian machine red is the low byte and
  // alpha the high one. A failed Map gives 0, which can't equal an expected colour, since those
  // all have alpha FF.
  uint32_t PixelAt(UINT x, UINT y) {
    context_->CopyResource(staging_, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return 0;
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch + x * 4, 4);
    context_->Unmap(staging_, 0);
    return value;
  }

  static inline OverlayTestDevice d_;
  static inline HWND window_ = nullptr;
  static inline ID3D11Device* device_ = nullptr;
  static inline ID3D11DeviceContext* context_ = nullptr;
  static inline ID3D11Texture2D* target_ = nullptr;
  static inline ID3D11Texture2D* staging_ = nullptr;
  static inline ID3D11RenderTargetView* view_ = nullptr;
};

TEST_F(OverlayDevice, NothingShownDrawsNoLibraryFrame) {
  // An earlier test may have initialised the library already, so the check is that this frame
  // changes nothing.
  const bool was_initialised = OverlayIsInitialised();
  EXPECT_FALSE(Frame());
  EXPECT_EQ(OverlayIsInitialised(), was_initialised);
  EXPECT_EQ(PixelAt(0, 0), 0xFF806020u);
  // Ping display on, but no peer: still nothing.
  fake::settings.show_stats = 1;
  EXPECT_FALSE(Frame());
}

// Corner settings use the same numbering as CountYellow's quadrants, so corner and q compare
// directly.
TEST_F(OverlayDevice, CounterInEachCorner) {
  fake::settings.fps_counter = 1;
  for (int corner = 0; corner < 4; ++corner) {
    fake::settings.fps_corner = corner;
    ASSERT_TRUE(Frame());
    int counts[4];
    CountYellow(counts);
    for (int q = 0; q < 4; ++q) {
      if (q == corner) {
        EXPECT_GT(counts[q], 0) << "corner " << corner;
      } else {
        EXPECT_EQ(counts[q], 0) << "corner " << corner << " quadrant " << q;
      }
    }
    // The counter must leave the middle of the picture untouched, not merely keep yellow out of
    // it.
    EXPECT_EQ(PixelAt(WIDTH / 2, HEIGHT / 2), 0xFF806020u);
  }
}

TEST_F(OverlayDevice, PingLinesAndBannerWithoutCounter) {
  OverlayOnlineView online{};
  online.peer_connected = true;
  online.ping_ms = 40;
  online.delay_frames = 2;
  // A connected peer alone draws nothing; show_stats must be on as well.
  EXPECT_FALSE(Frame(online));
  fake::settings.show_stats = 1;
  EXPECT_TRUE(Frame(online));
  int counts[4];
  CountYellow(counts);
  // Yellow belongs to the FPS counter, which is off, so the ping lines must add none.
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0);
  // White text at the top right only.
  EXPECT_EQ(PixelAt(10, 10), 0xFF806020u);
  // With the ping display off again, the banner is the only reason left to draw a frame.
  fake::settings.show_stats = 0;
  OverlayOnlineView banner{};
  banner.has_banner = true;
  std::strcpy(banner.banner, "Waiting for the other player");
  EXPECT_TRUE(Frame(banner));
}

TEST_F(OverlayDevice, WindowProcedureKeys) {
  ASSERT_TRUE(Frame(OverlayOnlineView{true, "x", false, 0, 0, true}));  // initialises the library
  // Zeroed after the first frame, so the totals below count only what the key messages cause.
  fake::keyboard_block_calls = 0;
  fake::show_stats_writes = 0;
  // Bit 30 of a key message's LPARAM says that the key was already down, which marks auto-repeat;
  // the low bits hold a repeat count of 1.
  const LPARAM first = 1, repeat = 1 | (1 << 30);
  // The procedure answers 1 for a message it used up and 0 for one that goes on to the game.
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, VK_ESCAPE, first), 1);
  EXPECT_TRUE(OverlayInput()->menu_open);
  EXPECT_TRUE(fake::keyboard_blocked);
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, VK_ESCAPE, repeat), 0);
  EXPECT_TRUE(OverlayInput()->menu_open);
  // The menu's title bar, focused, across the top of the centred window.
  EXPECT_TRUE(Frame());
  EXPECT_TRUE(Frame());
  // With red in the low byte this is RGB (41, 74, 122), Dear ImGui's dark-style colour for a
  // focused title bar.
  EXPECT_EQ(PixelAt(WIDTH / 2, 18), 0xFF7A4A29u);
  EXPECT_EQ(PixelAt(5, 5), 0xFF806020u);
  // A rebind waiting for a key: it is captured; Escape cancels, a second closes.
  OverlayInput()->rebind = {5, 1, 0};
  OverlayWndProc(window_, WM_KEYDOWN, 'J', first);
  EXPECT_EQ(OverlayInput()->rebind.captured_key, static_cast<uint32_t>('J'));
  // While a rebind waits, F9 is a key like any other: it replaces the captured 'J' and must not
  // flip the ping display.
  OverlayWndProc(window_, WM_KEYDOWN, VK_F9, first);
  EXPECT_EQ(OverlayInput()->rebind.captured_key, static_cast<uint32_t>(VK_F9));
  EXPECT_EQ(fake::show_stats_writes, 0);
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, VK_ESCAPE, first), 1);
  EXPECT_TRUE(OverlayInput()->menu_open);
  EXPECT_STREQ(OverlayInput()->status, "Rebind cancelled");
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, VK_ESCAPE, first), 1);
  EXPECT_FALSE(OverlayInput()->menu_open);
  EXPECT_FALSE(fake::keyboard_blocked);
  // One call for opening and one for closing; cancelling the rebind must not touch the block.
  EXPECT_EQ(fake::keyboard_block_calls, 2);
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, VK_F9, first), 1);
  EXPECT_EQ(fake::settings.show_stats, 1);
  EXPECT_EQ(fake::show_stats_writes, 1);
  // Over the game the cursor hides; other messages go to the game while the menu is closed.
  EXPECT_EQ(OverlayWndProc(window_, WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
  EXPECT_EQ(OverlayWndProc(window_, WM_SETCURSOR, 0, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)), 0);
  EXPECT_EQ(OverlayWndProc(window_, WM_KEYDOWN, 'A', first), 0);
  EXPECT_EQ(OverlayWndProc(window_, WM_MOUSEMOVE, 0, 0), 0);
}

}  // namespace
