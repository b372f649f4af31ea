// Validation of guest memory that a bridge reads or writes through a guest pointer.
#pragma once

#include <cstdint>

#include "translated/conventions.h"

// Status a bridge answers when a span it was handed is refused.
constexpr uint32_t KERNEL_STATUS_INVALID_PARAMETER = 0xC000000Du;

// True when every byte of [address, address + length) lies in guest views that are
// actually mapped (the base view, or mirror views present in the host address
// space). A zero length is always valid. A refused span must leave guest memory
// untouched: host file reads into unmapped memory fail silently instead of faulting.
bool GuestSpan(uint32_t address, uint64_t length);

// An optional guest pointer: 0 means "not given" and is always valid.
static inline bool GuestOptionalSpan(uint32_t address, uint64_t length) {
  return address == 0 || GuestSpan(address, length);
}

// The host pointer of a span that GuestSpan accepted.
static inline uint8_t* GuestSpanHost(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + address));
}
