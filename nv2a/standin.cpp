// Stand-ins of the graphics emulation until the first-pixels work lands: the flush
// and the render-target selection record their calls.
#include "nv2a/host.h"
#include "nv2a/nv2a.h"

uint32_t g_pgraph_flush_calls = 0;
uint32_t g_pgraph_select_calls = 0;

void xbox_PgraphFlushPrimitive(void) { ++g_pgraph_flush_calls; }
void xbox_PgraphSelectRenderTarget(void) { ++g_pgraph_select_calls; }
