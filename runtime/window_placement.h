// Where the framed main window goes: centred in the monitor's work area.
#pragma once

#include <cstdint>

struct WindowRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

constexpr int32_t WINDOW_CLIENT_HEIGHT = 480;
constexpr int32_t WINDOW_CLIENT_WIDTH_4_3 = 640;
constexpr int32_t WINDOW_CLIENT_WIDTH_16_9 = 854;

// Client width of the framed window for the Widescreen setting.
int32_t WindowFramedClientWidth(int32_t widescreen);

// Top-left corner of an outer size centred in the work area; the halves truncate
// toward zero, so a window larger than the work area sits up and left of it.
void WindowCentreInWorkArea(const WindowRect& work, int32_t outer_width, int32_t outer_height, int32_t* x,
                            int32_t* y);
