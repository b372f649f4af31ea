/*
 * Checks the overlay's rules for hot keys, rebinding, on-screen text placement and status
 * messages, with no window, device or real pad. Inputs are plain structs and numbers, and pad
 * reads go through ReadFake, which answers from g_devices and g_readable. The key and rebind tests
 * are sequences: each call changes the input or rebind state that the next one starts from, so
 * their steps can't be reordered. The placement and text tests call functions with fixed sizes and
 * compare exact numbers or strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/overlay_rules.h"

namespace {

constexpr intptr_t FIRST_PRESS = 1;
// The same key message with the repeat bit added; hot keys must ignore it, or holding a key would
// flip its setting over and over.
constexpr intptr_t REPEAT = 1 | OVERLAY_KEY_REPEAT_BIT;

// A pending rebind takes priority over the hot keys: F9 goes to the capture, and Escape cancels
// the rebind before it can close the menu.
TEST(OverlayKeys, EscapeF9AndRebind) {
  OverlayInputState s;
  OverlayInputReset(&s);
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_ESCAPE, FIRST_PRESS), OVERLAY_HOTKEY_MENU_TOGGLED);
  EXPECT_TRUE(s.menu_open);
  // Holding Escape does not toggle again.
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_ESCAPE, REPEAT), OVERLAY_HOTKEY_NONE);
  EXPECT_TRUE(s.menu_open);
  // A rebind: Escape cancels it and keeps the menu; a second one closes the menu.
  s.rebind = {4, 1, 0};
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_F9, FIRST_PRESS), OVERLAY_HOTKEY_NONE);
  EXPECT_TRUE(OverlayRuleCaptureKey(&s, OVERLAY_VK_F9));
  EXPECT_EQ(s.rebind.captured_key, OVERLAY_VK_F9);
  // Escape can't be captured, which keeps it free as the way out of a rebind.
  EXPECT_FALSE(OverlayRuleCaptureKey(&s, OVERLAY_VK_ESCAPE));
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_ESCAPE, FIRST_PRESS), OVERLAY_HOTKEY_REBIND_CANCELLED);
  EXPECT_TRUE(s.menu_open);
  EXPECT_EQ(s.rebind.index, -1);
  EXPECT_EQ(s.rebind.capture, 0);
  EXPECT_STREQ(s.status, "Rebind cancelled");
  // After the cancel no rebind is pending, so an ordinary key isn't taken.
  EXPECT_FALSE(OverlayRuleCaptureKey(&s, 'A'));
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_F9, FIRST_PRESS), OVERLAY_HOTKEY_SHOW_STATS);
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_F9, REPEAT), OVERLAY_HOTKEY_NONE);
  // Here the rebind is chosen but not yet capturing, and it holds a leftover key. Escape must
  // still cancel it, and the leftover must be gone afterwards.
  s.rebind = {2, 0, 0x41};
  EXPECT_FALSE(OverlayRuleCaptureKey(&s, 'B'));  // not armed yet
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_ESCAPE, FIRST_PRESS), OVERLAY_HOTKEY_REBIND_CANCELLED);
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_ESCAPE, FIRST_PRESS), OVERLAY_HOTKEY_MENU_TOGGLED);
  EXPECT_FALSE(s.menu_open);
  EXPECT_EQ(s.rebind.captured_key, 0u);
  EXPECT_EQ(OverlayRuleHotKey(&s, 'A', FIRST_PRESS), OVERLAY_HOTKEY_NONE);
  EXPECT_EQ(OverlayRuleHotKey(&s, OVERLAY_VK_F9, FIRST_PRESS), OVERLAY_HOTKEY_SHOW_STATS);
}

PadXInputState g_devices[PAD_DEVICE_COUNT];
// One bit per device: 1u << 5 makes only device 5 readable.
uint32_t g_readable = 0;
// On false the output isn't written, as when a pad is missing, so the caller must not use it.
bool ReadFake(uint32_t device, PadXInputState* out) {
  if (!(g_readable & (1u << device))) return false;
  *out = g_devices[device];
  return true;
}

// Buttons come before triggers and triggers before sticks, and the first match wins. The first row
// holds A and D-pad up together (0x1001) and must give A, 0x1000.
TEST(OverlayRebind, PadInputsInOrder) {
  struct Case {
    const char* what;
    PadXInputState state;
    bool found;
    PadBinding binding;
  } cases[] = {
      {"A before D-pad", {0, 0x1001, 0, 0, 0, 0, 0, 0}, true, {PAD_BINDING_PAD_BUTTON, 0x1000}},
      {"LB before Start", {0, 0x0110, 0, 0, 0, 0, 0, 0}, true, {PAD_BINDING_PAD_BUTTON, 0x0100}},
      {"a button before a trigger", {0, 0x0008, 255, 0, 0, 0, 0, 0}, true, {PAD_BINDING_PAD_BUTTON, 0x0008}},
      {"left trigger at 90", {0, 0, 90, 0, 0, 0, 0, 0}, true, {PAD_BINDING_PAD_TRIGGER, 0}},
      {"left trigger at 80", {0, 0, 80, 0, 0, 0, 0, 0}, false, {}},
      {"right trigger", {0, 0, 10, 81, 0, 0, 0, 0}, true, {PAD_BINDING_PAD_TRIGGER, 1}},
      {"LX negative", {0, 0, 0, 0, -16001, 0, 0, 0}, true, {PAD_BINDING_PAD_AXIS, 0}},
      {"LX at the threshold", {0, 0, 0, 0, 16000, 0, 0, 0}, false, {}},
      {"LY positive", {0, 0, 0, 0, 100, 32767, 0, 0}, true, {PAD_BINDING_PAD_AXIS, 3}},
      {"RY negative", {0, 0, 0, 0, 0, 0, 0, -32768}, true, {PAD_BINDING_PAD_AXIS, 6}},
      {"RX positive before RY", {0, 0, 0, 0, 0, 0, 20000, 20000}, true, {PAD_BINDING_PAD_AXIS, 5}},
      {"nothing pressed", {}, false, {}},
  };
  for (const Case& c : cases) {
    // Starts at values no case expects, so a binding reported as found but never filled in fails
    // the checks.
    PadBinding b{-1, -1};
    EXPECT_EQ(OverlayBindingFromPad(&c.state, &b), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(b.kind, c.binding.kind) << c.what;
      EXPECT_EQ(b.code, c.binding.code) << c.what;
    }
  }
}

TEST(OverlayRebind, StepsAcrossFrames) {
  std::memset(g_devices, 0, sizeof(g_devices));
  OverlayRebind r{3, 0, 0};
  PadBinding b{};
  // The frame the rebind button was clicked takes nothing, not even a key.
  r.captured_key = 'K';
  g_readable = 1u << 5;
  g_devices[5].buttons = 0x2000;
  // The first step only arms the capture, though a key and a button are both there. Otherwise the
  // press that clicked the rebind button could become the binding.
  EXPECT_FALSE(OverlayRebindStep(&r, ReadFake, &b));
  EXPECT_EQ(r.capture, 1);
  // A captured key comes before the devices.
  EXPECT_TRUE(OverlayRebindStep(&r, ReadFake, &b));
  EXPECT_EQ(b.kind, PAD_BINDING_KEY);
  EXPECT_EQ(b.code, 'K');
  // Success ends the rebind and clears the key, so the same press can't be taken twice.
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(r.captured_key, 0u);
  // Devices in order, those that do not read skipped; nothing pressed keeps it pending.
  r = {7, 1, 0};
  // Device 2 has a button down but isn't readable, so it is passed over. Device 5 then wins over
  // device 9, whose trigger is pulled as well.
  g_devices[2].buttons = 0x4000;
  g_devices[9].left_trigger = 200;
  g_readable = (1u << 5) | (1u << 9);
  EXPECT_TRUE(OverlayRebindStep(&r, ReadFake, &b));
  EXPECT_EQ(b.kind, PAD_BINDING_PAD_BUTTON);
  EXPECT_EQ(b.code, 0x2000);
  r = {7, 1, 0};
  g_readable = 0;
  EXPECT_FALSE(OverlayRebindStep(&r, ReadFake, &b));
  EXPECT_EQ(r.index, 7);
  // An index of -1 means that no rebind is pending, so even a captured key yields nothing.
  r = {-1, 1, 'Q'};
  EXPECT_FALSE(OverlayRebindStep(&r, ReadFake, &b));
}

TEST(OverlayHud, FpsCornersAndPingLines) {
  const OverlayRect vp{0, 0, 640, 480};
  // 64.8 is 4.5% of 1440. The same share of 480 would be only 21.6, so the expected 24 acts as a
  // minimum size.
  EXPECT_FLOAT_EQ(OverlayFpsTextSize(480), 24.0f);
  EXPECT_FLOAT_EQ(OverlayFpsTextSize(1440), 64.8f);
  struct Case {
    int32_t corner;
    float x, y;
  } cases[] = {{0, 9.6f, 9.6f}, {1, 640 - 9.6f - 50, 9.6f}, {2, 9.6f, 480 - 9.6f - 20}, {3, 640 - 9.6f - 50, 480 - 9.6f - 20}};
  for (const Case& c : cases) {
    float x = 0, y = 0;
    OverlayFpsPosition(c.corner, vp, 50, 20, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x) << c.corner;
    EXPECT_FLOAT_EQ(y, c.y) << c.corner;
  }
  EXPECT_FLOAT_EQ(OverlayPingFirstLineTop(vp, false, 1), 9.6f);
  EXPECT_FLOAT_EQ(OverlayPingFirstLineTop(vp, true, 0), 9.6f);
  // The ping lines share the top right with corner 1, so they move down only when the counter is
  // shown there: 9.6 + 43.2 = 52.8.
  EXPECT_FLOAT_EQ(OverlayPingFirstLineTop(vp, true, 1), 9.6f + 1.8f * 24.0f);
  EXPECT_FLOAT_EQ(OverlayPingRightEdge(vp), 640 - 9.6f);
  char a[64], b[64];
  // A ping of 0 means no measurement and shows as dashes. Delay is converted at 60 frames a
  // second: 1 frame is 16.7 ms, rounded to 17, and 3 frames are 50.
  OverlayPingLines(0, 1, a, sizeof(a), b, sizeof(b));
  EXPECT_STREQ(a, "Ping --");
  EXPECT_STREQ(b, "Delay 1 frame (17 ms)");
  OverlayPingLines(42.4f, 3, a, sizeof(a), b, sizeof(b));
  EXPECT_STREQ(a, "Ping 42 ms");
  EXPECT_STREQ(b, "Delay 3 frames (50 ms)");
}

TEST(OverlayHud, PerfGraphScaleAndPlacement) {
  EXPECT_FLOAT_EQ(OverlayPerfScaleTop(nullptr, 0), OVERLAY_PERF_MIN_TOP_MS);
  PerfFrameTimes frames[3] = {};
  frames[1].ms[0] = 20;
  frames[1].ms[9] = 30;
  frames[2].ms[4] = 10;
  // The scale follows the largest total of one frame, not the largest single part: frame 1 adds up
  // to 20 + 30 = 50.
  EXPECT_FLOAT_EQ(OverlayPerfScaleTop(frames, 3), 50.0f);
  EXPECT_FLOAT_EQ(OverlayPerfScaleTop(frames, 1), OVERLAY_PERF_MIN_TOP_MS);
  float left = 0, width = 0;
  // The expected positions fit 300 slots across the graph, filled from the right. At 600 wide a
  // slot is 2 pixels, so the newest bar starts at 698; at 240 wide it is 0.8, so the oldest of 300
  // starts at 300 - 240 = 60.
  OverlayPerfBar(2, 3, 700, 600, &left, &width);  // the newest bar ends at the right edge
  EXPECT_FLOAT_EQ(left, 698);
  EXPECT_FLOAT_EQ(width, 1.5f);
  OverlayPerfBar(0, 300, 300, 240, &left, &width);
  EXPECT_FLOAT_EQ(left, 60);
  EXPECT_FLOAT_EQ(width, 0.8f);
  EXPECT_FLOAT_EQ(OverlayPerfWindowTop(400, 1080), 408);
  // With enough height the window sits 8 pixels under the given position; on a 600-pixel screen it
  // is moved up to 350 instead of 408.
  EXPECT_FLOAT_EQ(OverlayPerfWindowTop(400, 600), 350);
}

TEST(OverlayMenuTexts, SaveAndExtras) {
  char out[OVERLAY_STATUS_CAPACITY];
  // Only the name after the last backslash is shown; a path without a folder, as in the next call,
  // is used whole.
  OverlaySaveStatusText(true, "C:\\games\\qrvne\\qrvne_settings.ini", out, sizeof(out));
  EXPECT_STREQ(out, "Saved qrvne_settings.ini");
  OverlaySaveStatusText(false, "qrvne_input.ini", out, sizeof(out));
  EXPECT_STREQ(out, "Could not write qrvne_input.ini");
  struct Case {
    OverlayExtrasAction action;
    int changed;
    const char* text;
  } cases[] = {
      {OVERLAY_EXTRAS_CHARACTERS, 3, "Unlocked 3 hidden character(s)"},
      {OVERLAY_EXTRAS_CHARACTERS, 0, "All hidden characters were already unlocked"},
      {OVERLAY_EXTRAS_CHARACTERS, -1, "All hidden characters were already unlocked"},
      {OVERLAY_EXTRAS_COSTUMES, 12, "Unlocked every costume for 12 character(s)"},
      {OVERLAY_EXTRAS_COSTUMES, -1, "Every costume was already unlocked"},
      {OVERLAY_EXTRAS_VOICES, 20, "Unlocked Sayeth, Irvela, Dov, Brannoc and Oshkar as system voices"},
      {OVERLAY_EXTRAS_VOICES, 0, "Every system voice was already unlocked"},
      {OVERLAY_EXTRAS_WIPE, 36, "Wiped: 36 value(s) reset to fresh-profile defaults"},
      {OVERLAY_EXTRAS_WIPE, -1, "Nothing to wipe, profile already at defaults"},
  };
  for (const Case& c : cases) {
    OverlayExtrasStatusText(c.action, c.changed, out, sizeof(out));
    EXPECT_STREQ(out, c.text);
  }
}

}  // namespace
