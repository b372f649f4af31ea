// Stand-in for the host device until the renderer is built: the Direct3D object
// exists, but no device can be created.
#include "renderer/renderer.h"

namespace {

long StandinCreateDevice(HostDirect3D*, uint32_t, uint32_t, void*, uint32_t, HostPresentParameters* parameters,
                         HostDevice** out_device) {
  if (!parameters || !out_device) return static_cast<long>(0x80070057);  // E_INVALIDARG
  *out_device = nullptr;
  return static_cast<long>(0x80004001);  // E_NOTIMPL
}

const HostDirect3DMethods kMethods = {StandinCreateDevice};
HostDirect3D g_direct3d = {&kMethods, 0};

}  // namespace

HostDirect3D* xbox_Direct3DCreate8(void*) {
  g_direct3d.ref_count = 1;
  return &g_direct3d;
}

long HostDevicePresent(HostDevice*) { return 0; }

void HostCountFrame(void) {}
void* HostGetWindow(void) { return nullptr; }
bool HostSaveScreenshot(const char*) { return false; }
