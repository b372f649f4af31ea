/*
 * Keeps a flat table that pairs the 32-bit value the guest holds with the full 64-bit host handle
 * it came from. Registering truncates the handle and refuses values that would be ambiguous;
 * lookup and forget search the table linearly for the guest value. No call here closes a handle,
 * so ownership stays with the callers.
 */
#include "kernel/handle_registry.h"

#include "kernel/files.h"

namespace {

struct RegisteredHandle {
  uint32_t guest_value;
  uint64_t host_handle;
};

// Guest values the kernel layer gives other meanings: file handles, pad handles,
// and everything with the top bit set (thread, symbolic-link, coroutine and vblank
// pseudo handles, and the host's own pseudo handles -1 to -6).
constexpr uint32_t PAD_HANDLE_RANGE_FIRST = 0x0AD00000u;
constexpr uint32_t PAD_HANDLE_RANGE_LAST = 0x0AD000FFu;
constexpr uint32_t PSEUDO_HANDLE_BIT = 0x80000000u;

// The first g_registered_count entries are in use, without gaps and in no lasting order.
RegisteredHandle g_registered[HANDLE_REGISTRY_CAPACITY];
int32_t g_registered_count = 0;

bool Reserved(uint32_t v) {
  if (v == 0 || (v & PSEUDO_HANDLE_BIT) != 0) return true;
  if (v >= FILE_HANDLE_BASE && v <= FILE_HANDLE_RANGE_END) return true;
  return v >= PAD_HANDLE_RANGE_FIRST && v <= PAD_HANDLE_RANGE_LAST;
}

int32_t Find(uint32_t guest_value) {
  for (int32_t i = 0; i < g_registered_count; ++i) {
    if (g_registered[i].guest_value == guest_value) return i;
  }
  return -1;
}

}  // namespace

bool xbox_HandleRegister(uint64_t host_handle) {
  const uint32_t guest_value = static_cast<uint32_t>(host_handle);
  if (Reserved(guest_value) || g_registered_count >= HANDLE_REGISTRY_CAPACITY) return false;
  // Two host handles that differ only above bit 31 would look the same to the guest, so the second
  // is refused.
  if (Find(guest_value) >= 0) return false;
  g_registered[g_registered_count++] = {guest_value, host_handle};
  return true;
}

bool xbox_HandleLookup(uint32_t guest_value, uint64_t* host_handle) {
  const int32_t i = Find(guest_value);
  if (i < 0) return false;
  // A null host_handle is allowed and just asks whether the value is recorded.
  if (host_handle) *host_handle = g_registered[i].host_handle;
  return true;
}

bool xbox_HandleForget(uint32_t guest_value, uint64_t* host_handle) {
  const int32_t i = Find(guest_value);
  if (i < 0) return false;
  if (host_handle) *host_handle = g_registered[i].host_handle;
  // The last entry fills the gap: with five entries, forgetting index 1 moves entry 4 there and
  // leaves four. Indexes from Find are therefore stale after a removal.
  g_registered[i] = g_registered[--g_registered_count];
  return true;
}

int32_t xbox_HandleCount(void) { return g_registered_count; }

void xbox_HandleRegistryReset(void) { g_registered_count = 0; }
