// The NV2A emulation's public interface: what other rooms may call.
#pragma once

#include <cstdint>

void xbox_Nv2aInit(uint64_t guest_base);
void xbox_PgraphReset(void);
// Serves a faulting access to the NV2A register window; false leaves it to the caller.
bool xbox_Nv2aHandleFault(void* context, uint64_t host_address, uint32_t guest_address, int kind);
