// The guest heap's state, for the heap's own file and its tests: a general heap
// with best-fit reuse, bump allocation and coalescing, and a high arena that only
// grows. The public entry points are in runtime/runtime.h.
#pragma once

#include <cstdint>

constexpr int32_t HEAP_RECORD_CAPACITY = 512;
constexpr uint32_t HEAP_GENERAL_START = 0x010C0000u;
constexpr uint32_t HEAP_GENERAL_END = 0x05000000u;  // the limit before any reserve-top
constexpr uint32_t HEAP_HIGH_START = 0x05000000u;
constexpr uint32_t HEAP_HIGH_END = 0x08000000u;

struct HeapBlock {
  uint32_t base;
  uint32_t length;  // 0: the record is empty
  uint32_t free;    // non-zero while the block is free
};

struct GuestHeap {
  HeapBlock records[HEAP_RECORD_CAPACITY];
  int32_t record_count;  // high-water mark of records used from the front
  uint32_t heap_top;
  uint32_t heap_limit;
  uint32_t high_top;
};

// A heap in its start state.
void HeapReset(GuestHeap* heap);

// The operations on a given heap; the xbox_Heap* functions run them on the
// program's one heap. Blocks are zeroed through the guest address space.
uint32_t HeapAlloc(GuestHeap* heap, uint32_t size, uint32_t alignment);
void HeapFree(GuestHeap* heap, uint32_t guest);
uint32_t HeapAllocHigh(GuestHeap* heap, uint32_t size, uint32_t alignment);
uint32_t HeapReserveTop(GuestHeap* heap, uint32_t size, uint32_t alignment);
bool HeapAddBlock(GuestHeap* heap, uint32_t base, uint32_t length);

bool xbox_HeapAddBlock(uint32_t base, uint32_t length);
