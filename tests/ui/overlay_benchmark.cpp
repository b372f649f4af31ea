// Prints the overlay's frame time on a device of its own: the menu open, the counter
// only, and nothing shown. "--short" runs a few frames (ctest).
#include <windows.h>
#include <d3d11.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/ui/overlay_device.h"
#include "tests/ui/overlay_fakes.h"
#include "ui/overlay.h"

namespace {

constexpr UINT WIDTH = 1280, HEIGHT = 960;

double MicrosecondsPerFrame(const OverlayTarget& t, ID3D11DeviceContext* context, int frames) {
  const OverlayOnlineView online{};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    OverlayRenderFrameOn(t, online);
    context->Flush();
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 && std::strcmp(argv[1], "--short") == 0 ? 20 : 2000;
  OverlayTestDevice d;
  if (!d.Create(WIDTH, HEIGHT)) {
    std::printf("overlay benchmark: no Direct3D 11 device\n");
    return 0;
  }
  ID3D11DeviceContext* context = d.context;
  const OverlayTarget t{d.window, d.device, d.context, d.view, WIDTH, HEIGHT, 60.0f, nullptr};
  fake::settings.fps_counter = 0;
  const double nothing = MicrosecondsPerFrame(t, context, frames);
  fake::settings.fps_counter = 1;
  MicrosecondsPerFrame(t, context, 1);  // the library's set-up is not a frame's cost
  const double counter = MicrosecondsPerFrame(t, context, frames);
  OverlayInput()->menu_open = true;
  const double menu = MicrosecondsPerFrame(t, context, frames);
  std::printf("overlay frame, %ux%u, %d frames each: nothing shown %.2f us, counter only %.1f us, menu open %.1f us\n",
              WIDTH, HEIGHT, frames, nothing, counter, menu);
  return 0;
}
