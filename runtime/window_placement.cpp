// The pure part of placing the main window.
#include "runtime/window_placement.h"

// Does the arithmetic of framed placement: a widescreen value other than 1 gives 640, and a
// 656-wide window in a work area from 0 to 1920 starts at x 632.
int32_t WindowFramedClientWidth(int32_t widescreen) {
  return widescreen == 1 ? WINDOW_CLIENT_WIDTH_16_9 : WINDOW_CLIENT_WIDTH_4_3;
}

void WindowCentreInWorkArea(const WindowRect& work, int32_t outer_width, int32_t outer_height, int32_t* x,
                            int32_t* y) {
  *x = work.left + (work.right - work.left - outer_width) / 2;
  *y = work.top + (work.bottom - work.top - outer_height) / 2;
}
