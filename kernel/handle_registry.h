// Host handles the kernel layer handed to the guest as 32-bit values (host events,
// files opened after the file table filled). Only a value recorded here is ever
// used as a host handle; any other guest value that is not a guest file handle is
// refused, so the guest cannot reach host handles it was never given. Pure: builds
// natively; main thread only, no lock.
#pragma once

#include <cstdint>

constexpr int32_t HANDLE_REGISTRY_CAPACITY = 4096;

// Records a host handle; the guest sees its low 32 bits. Fails (the caller closes
// the host handle and fails its export) when the table is full, when the low 32
// bits are 0 or fall into a range of the kernel's pseudo handles, or when that
// value is already recorded.
bool xbox_HandleRegister(uint64_t host_handle);
// The host handle recorded for a guest value.
bool xbox_HandleLookup(uint32_t guest_value, uint64_t* host_handle);
// Removes a recorded value and gives its host handle, for the caller to close.
bool xbox_HandleForget(uint32_t guest_value, uint64_t* host_handle);
// Number of values recorded now.
int32_t xbox_HandleCount(void);
// Empties the table without closing anything (tests).
void xbox_HandleRegistryReset(void);
