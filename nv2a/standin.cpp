// Stand-ins of the vertex paths until they land: the indexed draw clears its index
// list, and the inline point, line and per-pixel paths decline every primitive.
#include "nv2a/draw.h"
#include "nv2a/pgraph_state.h"

void xbox_PgraphDrawIndexed(void) { g_pgraph.index_count = 0; }

uint32_t xbox_DrawInlinePoints(HostDevice*, const uint32_t*, uint32_t, uint32_t, uint32_t, int32_t) { return 0; }
uint32_t xbox_DrawInlineLines(HostDevice*, const uint32_t*, uint32_t, uint32_t) { return 0; }
uint32_t xbox_DrawInlinePerPixel(HostDevice*, const uint32_t*, uint32_t, uint32_t, uint32_t) { return 0; }
