// The overlay's decisions, kept apart from Dear ImGui and the window so they are tested natively.
#include "ui/overlay_rules.h"

#include <cstdio>
#include <cstring>

namespace {

// XInput button masks in the order a rebind looks for them.
constexpr uint16_t REBIND_BUTTON_ORDER[] = {
    0x1000, 0x2000, 0x4000, 0x8000,  // A, B, X, Y
    0x0100, 0x0200,                  // LB, RB
    0x0010, 0x0020,                  // Start, Back
    0x0040, 0x0080,                  // left and right stick presses
    0x0001, 0x0002, 0x0004, 0x0008,  // D-pad up, down, left, right
};
// Out of 255; a trigger must go beyond this, so a light touch is not taken as the new binding.
constexpr uint8_t REBIND_TRIGGER_THRESHOLD = 80;
// About half of a stick's range of 32767, which keeps drift near the centre from ending a rebind.
constexpr int32_t REBIND_AXIS_THRESHOLD = 16000;
constexpr int32_t PAD_TRIGGER_LEFT = 0, PAD_TRIGGER_RIGHT = 1;

// Sizes are shares of the viewport height with a lower limit; margins are shares of the resulting
// text size, so they grow with it.
constexpr float FPS_MIN_SIZE = 24.0f, FPS_SIZE_SHARE = 0.045f, FPS_MARGIN_SHARE = 0.4f;
constexpr float PING_MIN_SIZE = 16.0f, PING_SIZE_SHARE = 0.026f, PING_MARGIN_SHARE = 0.6f;
constexpr float PING_BELOW_FPS = 1.8f;
constexpr float PERF_WINDOW_GAP = 8.0f;
constexpr float FRAMES_PER_SECOND = 60.0f;

float Max(float a, float b) { return a > b ? a : b; }

}  // namespace

void OverlayInputReset(OverlayInputState* state) {
  *state = OverlayInputState{};
  // Index 0 is a real control, so zeroing alone would leave a rebind pending on it.
  state->rebind.index = -1;
}

void OverlaySetStatus(OverlayInputState* state, const char* text) {
  std::snprintf(state->status, sizeof(state->status), "%s", text ? text : "");
}

OverlayHotKey OverlayRuleHotKey(OverlayInputState* state, uint32_t virtual_key, intptr_t lparam) {
  if (lparam & OVERLAY_KEY_REPEAT_BIT) return OVERLAY_HOTKEY_NONE;
  // Read before the Escape branch clears the index; the branch still needs to know whether there
  // was a rebind to cancel.
  const bool rebind_pending = state->rebind.index >= 0;
  if (virtual_key == OVERLAY_VK_ESCAPE) {
    state->rebind.index = -1;
    state->rebind.capture = 0;
    // With a rebind pending in the open menu, the first Escape ends only the rebind, and a second
    // one closes the menu.
    if (state->menu_open && rebind_pending) {
      OverlaySetStatus(state, "Rebind cancelled");
      return OVERLAY_HOTKEY_REBIND_CANCELLED;
    }
    state->rebind.captured_key = 0;
    state->menu_open = !state->menu_open;
    return OVERLAY_HOTKEY_MENU_TOGGLED;
  }
  // While the open menu waits for a binding, F9 is not a hot key. It is reported as NONE, so the
  // caller can hand it to OverlayRuleCaptureKey and the player can bind it.
  if (virtual_key == OVERLAY_VK_F9 && (!state->menu_open || !rebind_pending)) return OVERLAY_HOTKEY_SHOW_STATS;
  return OVERLAY_HOTKEY_NONE;
}

bool OverlayRuleCaptureKey(OverlayInputState* state, uint32_t virtual_key) {
  // Until OverlayRebindStep has armed the capture, keys are ignored. Escape is refused here too,
  // so it can never become a binding.
  if (!state->menu_open || virtual_key == OVERLAY_VK_ESCAPE || state->rebind.index < 0 || !state->rebind.capture) {
    return false;
  }
  state->rebind.captured_key = virtual_key;
  return true;
}

bool OverlayBindingFromPad(const PadXInputState* state, PadBinding* out) {
  // The table's order decides when several buttons are held: 0x1001, A with D-pad up, gives A.
  // Buttons come before triggers, and triggers before sticks.
  for (uint16_t mask : REBIND_BUTTON_ORDER) {
    if (state->buttons & mask) {
      *out = {PAD_BINDING_PAD_BUTTON, mask};
      return true;
    }
  }
  if (state->left_trigger > REBIND_TRIGGER_THRESHOLD) {
    *out = {PAD_BINDING_PAD_TRIGGER, PAD_TRIGGER_LEFT};
    return true;
  }
  if (state->right_trigger > REBIND_TRIGGER_THRESHOLD) {
    *out = {PAD_BINDING_PAD_TRIGGER, PAD_TRIGGER_RIGHT};
    return true;
  }
  const int16_t axes[4] = {state->lx, state->ly, state->rx, state->ry};
  for (int32_t axis = 0; axis < 4; ++axis) {
    if (axes[axis] > REBIND_AXIS_THRESHOLD || axes[axis] < -REBIND_AXIS_THRESHOLD) {
      *out = {PAD_BINDING_PAD_AXIS, axis * 2 + (axes[axis] > 0 ? 1 : 0)};
      return true;
    }
  }
  return false;
}

bool OverlayRebindStep(OverlayRebind* rebind, OverlayDeviceReader read, PadBinding* out) {
  if (rebind->index < 0) return false;
  // The click that started the rebind is not its input.
  if (!rebind->capture) {
    rebind->capture = 1;
    return false;
  }
  bool found = false;
  // A captured key wins over a pad input of the same frame, because the device loop does not run
  // once something is found.
  if (rebind->captured_key) {
    *out = {PAD_BINDING_KEY, static_cast<int32_t>(rebind->captured_key)};
    rebind->captured_key = 0;
    found = true;
  }
  // The lowest device number with an input wins. Without a reader only the keyboard can end the
  // rebind.
  for (uint32_t device = 0; !found && read && device < PAD_DEVICE_COUNT; ++device) {
    PadXInputState state{};
    if (read(device, &state)) found = OverlayBindingFromPad(&state, out);
  }
  // Both fields go back to idle, so the next rebind has to spend its first frame arming again.
  if (found) {
    rebind->index = -1;
    rebind->capture = 0;
  }
  return found;
}

// A height of 1080 gives 48.6; below about 533 the minimum of 24 applies.
float OverlayFpsTextSize(float viewport_height) { return Max(FPS_MIN_SIZE, viewport_height * FPS_SIZE_SHARE); }

void OverlayFpsPosition(int32_t corner, OverlayRect viewport, float text_width, float text_height, float* x, float* y) {
  const float margin = OverlayFpsTextSize(viewport.bottom - viewport.top) * FPS_MARGIN_SHARE;
  // A corner value outside the enum matches neither test and lands at the top left.
  const bool right = corner == OVERLAY_TOP_RIGHT || corner == OVERLAY_BOTTOM_RIGHT;
  const bool bottom = corner == OVERLAY_BOTTOM_LEFT || corner == OVERLAY_BOTTOM_RIGHT;
  *x = right ? viewport.right - margin - text_width : viewport.left + margin;
  *y = bottom ? viewport.bottom - margin - text_height : viewport.top + margin;
}

float OverlayPingTextSize(float viewport_height) { return Max(PING_MIN_SIZE, viewport_height * PING_SIZE_SHARE); }

// For a viewport 1920 wide and 1080 high the text size is 28.08 and the margin 16.85, so the lines
// end at about 1903.
float OverlayPingRightEdge(OverlayRect viewport) {
  return viewport.right - OverlayPingTextSize(viewport.bottom - viewport.top) * PING_MARGIN_SHARE;
}

float OverlayPingFirstLineTop(OverlayRect viewport, bool fps_counter_on, int32_t fps_corner) {
  const float height = viewport.bottom - viewport.top;
  float top = viewport.top + OverlayPingTextSize(height) * PING_MARGIN_SHARE;
  // Only a counter in the same corner pushes the lines down. At a height of 1080 that adds 1.8 *
  // 48.6, about 87 pixels, to the margin of about 17.
  if (fps_counter_on && fps_corner == OVERLAY_TOP_RIGHT) top += PING_BELOW_FPS * OverlayFpsTextSize(height);
  return top;
}

void OverlayPingLines(float ping_ms, int32_t delay_frames, char* line1, size_t size1, char* line2, size_t size2) {
  // Zero or less is shown as no measurement yet.
  if (ping_ms > 0) {
    std::snprintf(line1, size1, "Ping %.0f ms", ping_ms);
  } else {
    std::snprintf(line1, size1, "Ping --");
  }
  // At 60 frames per second a delay of 1 reads "Delay 1 frame (17 ms)" and one of 3 reads "Delay 3
  // frames (50 ms)".
  std::snprintf(line2, size2, "Delay %d frame%s (%.0f ms)", delay_frames, delay_frames == 1 ? "" : "s",
                delay_frames * 1000.0f / FRAMES_PER_SECOND);
}

// The top is the slowest frame's total, but at least 33.33 ms, so callers can divide by it even
// with no frames. One frame of 50 ms raises the scale to 50 for the whole graph.
float OverlayPerfScaleTop(const PerfFrameTimes* frames, int32_t count) {
  float top = OVERLAY_PERF_MIN_TOP_MS;
  for (int32_t j = 0; frames && j < count; ++j) {
    float total = 0;
    for (int32_t part = 0; part < PERF_PART_COUNT; ++part) total += frames[j].ms[part];
    top = Max(top, total);
  }
  return top;
}

void OverlayPerfBar(int32_t j, int32_t count, float right, float width, float* left, float* bar_width) {
  // The slot depends on the capacity, not on count, so a history still filling up occupies the
  // right-hand side. With three frames the bars start 3, 2 and 1 slots left of the edge, the
  // newest last. Slots wider than a pixel give up half a pixel as a gap.
  const float slot = width / PERF_HISTORY_CAPACITY;
  *left = right - static_cast<float>(count - j) * slot;
  *bar_width = slot > 1.0f ? slot - 0.5f : slot;
}

float OverlayPerfWindowTop(float menu_bottom, float viewport_bottom) {
  const float top = menu_bottom + PERF_WINDOW_GAP;
  // When there is no room below, the window is pushed up over the menu: a menu ending at 700 in a
  // viewport ending at 900 gives 650 instead of 708.
  return top + OVERLAY_PERF_WINDOW_HEIGHT > viewport_bottom ? viewport_bottom - OVERLAY_PERF_WINDOW_HEIGHT : top;
}

void OverlaySaveStatusText(bool ok, const char* path, char* out, size_t size) {
  const char* name = path ? path : "";
  // Only backslashes separate folders here; a path without one is shown whole, and a null path
  // gives an empty name.
  const char* slash = std::strrchr(name, '\\');
  if (slash) name = slash + 1;
  std::snprintf(out, size, ok ? "Saved %s" : "Could not write %s", name);
}

void OverlayExtrasStatusText(OverlayExtrasAction action, int changed, char* out, size_t size) {
  const bool did = changed > 0;
  switch (action) {
    case OVERLAY_EXTRAS_CHARACTERS:
      if (did) {
        std::snprintf(out, size, "Unlocked %d hidden character(s)", changed);
      } else {
        std::snprintf(out, size, "All hidden characters were already unlocked");
      }
      return;
    case OVERLAY_EXTRAS_COSTUMES:
      if (did) {
        std::snprintf(out, size, "Unlocked every costume for %d character(s)", changed);
      } else {
        std::snprintf(out, size, "Every costume was already unlocked");
      }
      return;
    case OVERLAY_EXTRAS_VOICES:
      std::snprintf(out, size, did ? "Unlocked Sayeth, Irvela, Dov, Brannoc and Oshkar as system voices"
                                   : "Every system voice was already unlocked");
      return;
    case OVERLAY_EXTRAS_WIPE:
      if (did) {
        std::snprintf(out, size, "Wiped: %d value(s) reset to fresh-profile defaults", changed);
      } else {
        std::snprintf(out, size, "Nothing to wipe, profile already at defaults");
      }
      return;
  }
  // Reached only with a value outside the enum; it replaces whatever the buffer held with an empty
  // text.
  if (size) out[0] = 0;
}
