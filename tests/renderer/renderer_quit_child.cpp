// Creates the device, queues WM_QUIT and presents: the present must end the process
// with code 0 before the last line is printed.
#include <windows.h>

#include <cstdio>

#include "renderer/renderer.h"
#include "tests/renderer/device_fixture.h"

int main() {
  HostDirect3D* d3d = xbox_Direct3DCreate8(nullptr);
  HostPresentParameters p = Parameters(MakeWindow(64, 48), 640, 480, 1);
  HostDevice* device = nullptr;
  if (d3d->methods->CreateDevice(d3d, 0, 1, nullptr, 0, &p, &device) != 0) return 2;
  printf("device created\n");
  fflush(stdout);
  PostQuitMessage(0);
  device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
  printf("present returned\n");
  return 3;
}
