// Host fibers: one host stack per guest fiber slot, switched on the main thread.
#pragma once

#include <cstdint>

struct FiberSlot;

// The calling thread as a fiber (its current fiber when it is one already); null on failure.
void* HostFiberConvertThread(void);
// Reserves (does not commit) stack_bytes; the fiber starts in xbox_FiberEntry(slot).
void* HostFiberCreate(uint64_t stack_bytes, FiberSlot* slot);
void HostFiberDelete(void* fiber);
void HostFiberSwitch(void* fiber);
void* HostFiberCurrent(void);
