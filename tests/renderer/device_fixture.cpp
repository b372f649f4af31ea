/*
 * Prepares the two inputs of host device creation: a window, and present parameters that carry its
 * handle together with the size and buffer count a test asks for.
 */
#include "tests/renderer/device_fixture.h"

HWND MakeWindow(int width, int height) {
  static bool registered = false;
  // A class name can be registered only once per process, so later windows reuse the first
  // registration.
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "renderer_device_test";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "renderer_device_test", "renderer test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

HostPresentParameters Parameters(HWND window, uint32_t width, uint32_t height, uint32_t count) {
  HostPresentParameters p = {};
  p.back_buffer_width = width;
  p.back_buffer_height = height;
  p.back_buffer_format = 7;
  p.back_buffer_count = count;
  p.swap_effect = 1;
  p.device_window = window;
  p.windowed = 1;
  p.auto_depth_stencil = 1;
  p.depth_stencil_format = 42;
  return p;
}

