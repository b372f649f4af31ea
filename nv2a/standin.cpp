// Stand-in for the NV2A emulation until it is built: no register state, so every
// register access is declined.
#include "nv2a/nv2a.h"

void xbox_Nv2aInit(uint64_t) {}
void xbox_PgraphReset(void) {}
bool xbox_Nv2aHandleFault(void*, uint64_t, uint32_t, int) { return false; }
