// The host device behind the graphics emulation's table: clears and occlusion
// queries go to the renderer's device once it exists.
#include "nv2a/host.h"
#include "renderer/renderer.h"

namespace {

bool Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
  HostDevice* device = HostGetDevice();
  if (!device) return false;
  device->methods->Clear(device, 0, nullptr, flags, colour, z, stencil);
  return true;
}

}  // namespace

void xbox_Nv2aInstallDevice(void) {
  g_nv2a_host.clear = Clear;
  g_nv2a_host.begin_occlusion_query = HostBeginOcclusionQuery;
  g_nv2a_host.end_occlusion_query = HostEndOcclusionQuery;
}
