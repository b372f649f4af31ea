// The overlay's rules without a window or a device: its hot keys and rebind capture,
// the heads-up displays' placement and texts, the performance graph's scale, and the
// menu's status texts. Private to the setup and overlay room; the drawing sits beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input.h"
#include "runtime/runtime.h"

constexpr size_t OVERLAY_STATUS_CAPACITY = 128;
constexpr uint32_t OVERLAY_VK_ESCAPE = 0x1B;
constexpr uint32_t OVERLAY_VK_F9 = 0x78;
constexpr intptr_t OVERLAY_KEY_REPEAT_BIT = intptr_t{1} << 30;  // lParam: the key was down already

// Shared by the window procedure and the Controls tab.
struct OverlayRebind {
  int32_t index;          // the control being rebound, -1 when none
  int32_t capture;        // set from the frame after the rebind started
  uint32_t captured_key;  // virtual-key code, 0 when none
};

struct OverlayInputState {
  bool menu_open;
  OverlayRebind rebind;
  char status[OVERLAY_STATUS_CAPACITY];
};

enum OverlayHotKey : int32_t {
  OVERLAY_HOTKEY_NONE = 0,              // not the overlay's key
  OVERLAY_HOTKEY_MENU_TOGGLED = 1,      // the caller blocks or frees the keyboard and refreshes the cursor
  OVERLAY_HOTKEY_REBIND_CANCELLED = 2,  // the menu stays open
  OVERLAY_HOTKEY_SHOW_STATS = 3,        // the caller flips the ping display's setting
};

void OverlayInputReset(OverlayInputState* state);
// A WM_KEYDOWN before anything else sees it: Escape and F9, never on auto-repeat.
OverlayHotKey OverlayRuleHotKey(OverlayInputState* state, uint32_t virtual_key, intptr_t lparam);
// A WM_KEYDOWN while the menu is open: kept as the captured key when a rebind waits for one.
bool OverlayRuleCaptureKey(OverlayInputState* state, uint32_t virtual_key);
void OverlaySetStatus(OverlayInputState* state, const char* text);

// The first input pressed on a raw device state, in the Controls tab's order.
bool OverlayBindingFromPad(const PadXInputState* state, PadBinding* out);
using OverlayDeviceReader = bool (*)(uint32_t device, PadXInputState* out);
// One frame of a pending rebind: true with the new binding when one was captured
// (the rebind then ends); the first frame only arms the capture.
bool OverlayRebindStep(OverlayRebind* rebind, OverlayDeviceReader read, PadBinding* out);

// ---- Heads-up displays --------------------------------------------------------------------
struct OverlayRect {
  float left, top, right, bottom;
};
enum OverlayCorner : int32_t { OVERLAY_TOP_LEFT = 0, OVERLAY_TOP_RIGHT = 1, OVERLAY_BOTTOM_LEFT = 2, OVERLAY_BOTTOM_RIGHT = 3 };

float OverlayFpsTextSize(float viewport_height);
void OverlayFpsPosition(int32_t corner, OverlayRect viewport, float text_width, float text_height, float* x, float* y);
float OverlayPingTextSize(float viewport_height);
float OverlayPingRightEdge(OverlayRect viewport);
float OverlayPingFirstLineTop(OverlayRect viewport, bool fps_counter_on, int32_t fps_corner);
void OverlayPingLines(float ping_ms, int32_t delay_frames, char* line1, size_t size1, char* line2, size_t size2);

// ---- Performance window -------------------------------------------------------------------
constexpr float OVERLAY_PERF_GRAPH_HEIGHT = 150.0f;
constexpr float OVERLAY_PERF_WINDOW_HEIGHT = 250.0f;
constexpr float OVERLAY_PERF_MIN_TOP_MS = 33.333332f;
constexpr float OVERLAY_PERF_FRAME_MS = 16.666666f;

float OverlayPerfScaleTop(const PerfFrameTimes* frames, int32_t count);
// Frame j of `count`: its bar's left edge and width in a graph of width `width` ending at `right`.
void OverlayPerfBar(int32_t j, int32_t count, float right, float width, float* left, float* bar_width);
float OverlayPerfWindowTop(float menu_bottom, float viewport_bottom);

// ---- Menu texts ----------------------------------------------------------------------------
void OverlaySaveStatusText(bool ok, const char* path, char* out, size_t size);
enum OverlayExtrasAction : int32_t {
  OVERLAY_EXTRAS_CHARACTERS = 0,
  OVERLAY_EXTRAS_COSTUMES = 1,
  OVERLAY_EXTRAS_VOICES = 2,
  OVERLAY_EXTRAS_WIPE = 3,
};
// The status after an Extras action that changed `changed` bytes (-1: no profile).
void OverlayExtrasStatusText(OverlayExtrasAction action, int changed, char* out, size_t size);
