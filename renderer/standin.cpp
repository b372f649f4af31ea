// Stand-ins for what the fixed-function and combiner shaders build: the device stores,
// clears, draws and presents with whatever shaders are bound, but binds none of its own.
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

