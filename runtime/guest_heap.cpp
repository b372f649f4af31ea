// Guest memory for the kernel's allocations and the guest stacks: best fit over
// freed blocks, bump allocation at the top, coalescing on free, a reserve taken
// from the top, and a high arena that is never freed. Main thread only.
#include "runtime/guest_heap.h"

#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr uint32_t kMinimumAlignment = 4;
constexpr uint32_t kEmptyRequestSize = 4096;
constexpr uint32_t kMinimumBlockSize = 64;
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kTailSplitSurplus = 0x10000;  // a smaller surplus stays in the block

GuestHeap g_heap = {{}, 0, HEAP_GENERAL_START, HEAP_GENERAL_END, HEAP_HIGH_START};

uint64_t RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint32_t Alignment(uint32_t requested) { return requested < kMinimumAlignment ? kMinimumAlignment : requested; }

void ZeroGuest(uint32_t guest, uint64_t length) {
  if (length) std::memset(xbox_GuestPtr(guest), 0, length);
}

// Whether HeapAddBlock would find a record: an empty one below the count, or room
// to append.
bool CanAddRecord(const GuestHeap* heap) {
  if (heap->record_count < HEAP_RECORD_CAPACITY) return true;
  for (int32_t i = 0; i < heap->record_count; ++i) {
    if (heap->records[i].length == 0) return true;
  }
  return false;
}

void Coalesce(GuestHeap* heap) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t j = 0; j < heap->record_count; ++j) {
      HeapBlock& a = heap->records[j];
      if (!a.free || a.length == 0) continue;
      for (int32_t k = 0; k < heap->record_count; ++k) {
        HeapBlock& b = heap->records[k];
        if (k == j || !b.free || b.length == 0) continue;
        if (static_cast<uint64_t>(a.base) + a.length != b.base) continue;
        a.length += b.length;
        b = HeapBlock{b.base, 0, 0};
        changed = true;
      }
    }
  }
}

}  // namespace

void HeapReset(GuestHeap* heap) {
  std::memset(heap, 0, sizeof(*heap));
  heap->heap_top = HEAP_GENERAL_START;
  heap->heap_limit = HEAP_GENERAL_END;
  heap->high_top = HEAP_HIGH_START;
}

bool HeapAddBlock(GuestHeap* heap, uint32_t base, uint32_t length) {
  for (int32_t i = 0; i < heap->record_count; ++i) {
    if (heap->records[i].length == 0) {
      heap->records[i] = HeapBlock{base, length, 1};
      return true;
    }
  }
  if (heap->record_count >= HEAP_RECORD_CAPACITY) return false;
  heap->records[heap->record_count++] = HeapBlock{base, length, 1};
  return true;
}

uint32_t HeapAlloc(GuestHeap* heap, uint32_t size, uint32_t alignment) {
  const uint64_t a = Alignment(alignment);
  const uint64_t n = size == 0 ? kEmptyRequestSize : (size < kMinimumBlockSize ? kMinimumBlockSize : size);

  // A block that needs a front split cannot be used without a record for the gap:
  // its base would not be aligned as asked.
  const bool can_split = CanAddRecord(heap);
  int32_t chosen = -1;
  for (int32_t i = 0; i < heap->record_count; ++i) {
    const HeapBlock& b = heap->records[i];
    if (!b.free || b.length == 0) continue;
    const uint64_t p = RoundUp(b.base, a);
    if (p + n > static_cast<uint64_t>(b.base) + b.length) continue;
    if (p > b.base && !can_split) continue;
    if (chosen < 0 || b.length < heap->records[chosen].length) chosen = i;
  }

  if (chosen >= 0) {
    HeapBlock* b = &heap->records[chosen];
    const uint64_t p = RoundUp(b->base, a);
    if (p > b->base) {
      const uint32_t gap_base = b->base;
      const uint32_t gap = static_cast<uint32_t>(p - b->base);
      if (HeapAddBlock(heap, gap_base, gap)) {
        b = &heap->records[chosen];
        b->base = static_cast<uint32_t>(p);
        b->length -= gap;
      }
    }
    const uint64_t r = RoundUp(n, kPageSize);
    if (b->length >= r + kTailSplitSurplus) {
      const uint32_t tail_base = static_cast<uint32_t>(b->base + r);
      const uint32_t tail = static_cast<uint32_t>(b->length - r);
      if (HeapAddBlock(heap, tail_base, tail)) {
        b = &heap->records[chosen];
        b->length = static_cast<uint32_t>(r);
      }
    }
    b->free = 0;
    ZeroGuest(b->base, b->length);
    return b->base;
  }

  const uint64_t p = RoundUp(heap->heap_top, a);
  if (p + n <= heap->heap_limit) {
    heap->heap_top = static_cast<uint32_t>(p + n);
    ZeroGuest(static_cast<uint32_t>(p), n);
    if (heap->record_count < HEAP_RECORD_CAPACITY) {
      heap->records[heap->record_count++] = HeapBlock{static_cast<uint32_t>(p), static_cast<uint32_t>(n), 0};
    }
    return static_cast<uint32_t>(p);
  }
  fprintf(stderr, "xbox_HeapAlloc: out of memory (requested %u, used %u/%u)\n", static_cast<uint32_t>(n),
          heap->heap_top - HEAP_GENERAL_START, heap->heap_limit - HEAP_GENERAL_START);
  return 0;
}

void HeapFree(GuestHeap* heap, uint32_t guest) {
  if (guest == 0) return;
  for (int32_t i = 0; i < heap->record_count; ++i) {
    HeapBlock& b = heap->records[i];
    if (b.length != 0 && b.base == guest && !b.free) {
      b.free = 1;
      Coalesce(heap);
      return;
    }
  }
}

uint32_t HeapAllocHigh(GuestHeap* heap, uint32_t size, uint32_t alignment) {
  const uint64_t p = RoundUp(heap->high_top, Alignment(alignment));
  if (p + size > HEAP_HIGH_END) {
    fprintf(stderr, "xbox_HeapAllocHigh: out of memory (requested %u, used %u/%u)\n", size,
            heap->high_top - HEAP_HIGH_START, HEAP_HIGH_END - HEAP_HIGH_START);
    return 0;
  }
  heap->high_top = static_cast<uint32_t>(p + size);
  ZeroGuest(static_cast<uint32_t>(p), size);
  return static_cast<uint32_t>(p);
}

uint32_t HeapReserveTop(GuestHeap* heap, uint32_t size, uint32_t alignment) {
  const uint32_t a = Alignment(alignment);
  const uint32_t room = heap->heap_limit - heap->heap_top;
  if (size > room || (heap->heap_limit - size) / a * a < heap->heap_top) {
    fprintf(stderr, "xbox_HeapReserveTop: no room (requested %u, free %u)\n", size, room);
    return 0;
  }
  const uint32_t p = (heap->heap_limit - size) / a * a;
  heap->heap_limit = p;
  ZeroGuest(p, size);
  return p;
}

uint32_t xbox_HeapAlloc(uint32_t size, uint32_t alignment) { return HeapAlloc(&g_heap, size, alignment); }
void xbox_HeapFree(uint32_t guest) { HeapFree(&g_heap, guest); }
uint32_t xbox_HeapAllocHigh(uint32_t size, uint32_t alignment) { return HeapAllocHigh(&g_heap, size, alignment); }
uint32_t xbox_HeapReserveTop(uint32_t size, uint32_t alignment) { return HeapReserveTop(&g_heap, size, alignment); }
bool xbox_HeapAddBlock(uint32_t base, uint32_t length) { return HeapAddBlock(&g_heap, base, length); }
