// The mock runtime generated code runs against in the native harness: guest RAM at
// a 128 MB-aligned base below 4 GB with its mirrors (one memfd mapped many times),
// a counting preemption point, a kernel gateway that records its slot, and the hooks
// the snippets name.
#pragma once

#include <cstdint>
#include <string>

#include "translated/conventions.h"

namespace mock {

// Maps guest memory once per process; false when no base could be mapped.
bool MapGuestMemory();
void ClearGuestMemory();

extern int preemption_points;   // calls of xbox_PreemptionPoint
extern int gateway_calls;
extern int32_t last_gateway_index;
extern int hook_calls;          // calls of xbox_HookTriple

// Runs the guest function at entry with the given stack arguments and a return
// address; returns g_esp after the call minus g_esp before the return address push.
uint32_t CallGuest(uint32_t entry, const uint32_t* args, uint32_t nargs);

// stderr of everything run inside fn.
std::string CaptureStderr(void (*fn)(void*), void* context);

}  // namespace mock

void xbox_HookTriple(void);
void xbox_KernelCallGateway(void);
extern int32_t g_kernel_call_index;
