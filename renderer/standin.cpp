// Stand-ins for what the NV2A vertex shaders and the combiner shaders build: the GPU
// fixed-function draws are refused and no combiner shader replaces ps_ffp.
#include <windows.h>

#include "renderer/device_internal.h"

long HostInitNv2aFixedFunctionShaders(void) { return HOST_S_OK; }
long HostInitCombinerShaders(void) { return HOST_S_OK; }
void HostBindCombinerShader(void) {}
// Without the variants' shaders the GPU fixed-function draws are refused.
bool HostBindNv2aFixedFunctionVs(const float[26][4]) { return false; }
bool HostBindNv2aTextureShaderVs(const float[63][4]) { return false; }

