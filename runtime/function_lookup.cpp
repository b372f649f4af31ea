// Lookup of translated functions by guest address, and the reports of targets
// nothing resolves.
#include <atomic>
#include <cstdio>

#include "runtime/host_platform.h"
#include "runtime/runtime.h"

namespace {

constexpr int kUnresolvedCapacity = 256;
constexpr int kReportFrames = 4;

// Indirect calls and jumps look up the same few targets over and over: a direct-mapped
// cache in front of the table's binary search. A slot is one word (the guest address
// above, the row number plus one below, kAbsentRow for an address the table lacks),
// so a reader on another thread never sees half an entry. The table never changes.
constexpr uint32_t kCacheSlotBits = 12;
constexpr uint32_t kCacheSlots = 1u << kCacheSlotBits;
constexpr uint32_t kAbsentRow = 0xFFFFFFFFu;
std::atomic<uint64_t> g_lookup_cache[kCacheSlots];

uint32_t CacheSlot(uint32_t guest) { return (guest * 2654435761u) >> (32 - kCacheSlotBits); }

// The row number plus one of guest in the table, or kAbsentRow.
uint32_t SearchTable(uint32_t guest) {
  const GuestFunctionEntry* rows = g_guest_function_table;
  uint32_t lo = 0;
  uint32_t hi = g_guest_function_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t address = rows[mid].guest_address;
    if (address < guest) {
      lo = mid + 1;
    } else if (address > guest) {
      hi = mid;
    } else {
      return mid + 1;
    }
  }
  return kAbsentRow;
}

struct UnresolvedTargetList {
  uint32_t entries[kUnresolvedCapacity];
  int32_t count;
};
UnresolvedTargetList g_unresolved;

// True when the target is new (and stores it while there is room).
bool UnresolvedRemember(uint32_t entry) {
  for (int32_t i = 0; i < g_unresolved.count; ++i) {
    if (g_unresolved.entries[i] == entry) return false;
  }
  if (g_unresolved.count < kUnresolvedCapacity) g_unresolved.entries[g_unresolved.count++] = entry;
  return true;
}

}  // namespace

TranslatedFunction xbox_LookupGuestFunction(uint32_t guest) {
  std::atomic<uint64_t>& slot = g_lookup_cache[CacheSlot(guest)];
  const uint64_t cached = slot.load(std::memory_order_relaxed);
  uint32_t row = static_cast<uint32_t>(cached);
  if (row == 0 || static_cast<uint32_t>(cached >> 32) != guest) {
    row = SearchTable(guest);
    slot.store(static_cast<uint64_t>(guest) << 32 | row, std::memory_order_relaxed);
  }
  return row == kAbsentRow ? nullptr : g_guest_function_table[row - 1].function;
}

TranslatedFunction xbox_LookupOverride(uint32_t) { return nullptr; }

void xbox_ReportUnresolvedCall(uint32_t target) {
  if (!UnresolvedRemember(target)) return;
  uint64_t offsets[kReportFrames];
  const int frames = HostCaptureReturnOffsets(offsets, kReportFrames);
  fprintf(stderr, "[ICALL] unresolved target 0x%08X (esp=%08X) from rva", target, g_esp);
  for (int i = 0; i < frames; ++i) fprintf(stderr, " %llX", static_cast<unsigned long long>(offsets[i]));
  fputc('\n', stderr);
  fflush(stderr);
}

void xbox_ReportUnresolvedTailCall(uint32_t target) {
  if (!UnresolvedRemember(target | 0x80000000u)) return;
  fprintf(stderr, "[ITAILF] unresolved tail target 0x%08X (esp=%08X)\n", target, g_esp);
  fflush(stderr);
}

void xbox_ReportGarbageCall(void) {
  fputs("[GARBAGE] call to non-code target 0x02888C16\n", stderr);
  g_esp += 4;
}

void xbox_NoOp(void) { g_esp += 4; }
