// Stand-ins of the graphics emulation until the first-pixels work lands: the flush
// and the render-target selection record their calls, and the host device offers no
// clear and no occlusion queries.
#include "nv2a/host.h"
#include "nv2a/nv2a.h"

uint32_t g_pgraph_flush_calls = 0;
uint32_t g_pgraph_select_calls = 0;

void xbox_PgraphFlushPrimitive(void) { ++g_pgraph_flush_calls; }
void xbox_PgraphSelectRenderTarget(void) { ++g_pgraph_select_calls; }

void xbox_Nv2aInstallDevice(void) {
  g_nv2a_host.clear = nullptr;
  g_nv2a_host.begin_occlusion_query = nullptr;
  g_nv2a_host.end_occlusion_query = nullptr;
}
