// Validation of guest memory that a bridge reads or writes through a guest pointer.
#pragma once

#include <cstdint>

#include "kernel/nt_status.h"
#include "translated/conventions.h"

// True when every byte of [address, address + length) lies in guest views that are
// actually mapped (the base view, or mirror views present in the host address
// space). A zero length is always valid. A refused span must leave guest memory
// untouched: host file reads into unmapped memory fail silently instead of faulting.
// Pages of the base view that MmSetAddressProtect made unreadable are refused too.
bool GuestSpan(uint32_t address, uint64_t length);
// A span the bridge writes: as GuestSpan, and no page of it made read-only.
bool GuestWriteSpan(uint32_t address, uint64_t length);

// Records what MmSetAddressProtect gave the base view's pages (its console protection),
// so spans refuse what the host would fault on instead of a bridge faulting half-way.
void GuestSpanSetProtection(uint32_t first_page_address, uint32_t length, uint32_t console_protection);

// An optional guest pointer: 0 means "not given" and is always valid.
static inline bool GuestOptionalSpan(uint32_t address, uint64_t length) {
  return address == 0 || GuestSpan(address, length);
}
static inline bool GuestOptionalWriteSpan(uint32_t address, uint64_t length) {
  return address == 0 || GuestWriteSpan(address, length);
}

// The host pointer of a span that GuestSpan accepted.
static inline uint8_t* GuestSpanHost(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + address));
}
