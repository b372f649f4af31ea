// Stand-ins for what the combiner shaders build: no combiner shader replaces ps_ffp.
#include <windows.h>

#include "renderer/device_internal.h"

long HostInitCombinerShaders(void) { return HOST_S_OK; }
void HostBindCombinerShader(void) {}

