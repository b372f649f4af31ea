// Stand-ins for what the fixed-function shaders and the present
// build: the device is created and stores, clears and draws with whatever shaders are
// bound, but binds none of its own and composes nothing.
#include <windows.h>

#include "renderer/device_internal.h"

long HostInitFixedFunctionShaders(void) { return HOST_S_OK; }
long HostInitNv2aFixedFunctionShaders(void) { return HOST_S_OK; }
long HostInitCombinerShaders(void) { return HOST_S_OK; }
void HostApplyFixedFunction(uint32_t) {}
ID3D11InputLayout* HostGetInputLayout(uint32_t) { return nullptr; }
void HostBindCombinerShader(void) {}
// Without the variants' shaders the GPU fixed-function draws are refused.
bool HostBindNv2aFixedFunctionVs(const float[26][4]) { return false; }
bool HostBindNv2aTextureShaderVs(const float[63][4]) { return false; }

// Presents nothing yet; the previous-frame copy still follows the frames.
long HostDevicePresentFrame(HostDevice*) {
  HostPreviousFramePresentStep();
  return HOST_S_OK;
}
long HostDevicePumpAndPresent(HostDevice*) { return HOST_S_OK; }
long HostDevicePresent(HostDevice* device) {
  if (!device) return HOST_E_FAIL;
  return device->methods->Present(device, nullptr, nullptr, nullptr, nullptr);
}
void HostCountFrame(void) {}
bool HostSaveScreenshot(const char*) { return false; }
