// The guest heap over a native stand-in for guest RAM: allocation patterns as
// tables of steps, with the heap's invariants checked after every step.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/guest_heap.h"
#include "translated/conventions.h"

namespace {

constexpr uint32_t S = HEAP_GENERAL_START;
constexpr uint8_t kDirt = 0xAB;
constexpr uint32_t kDirtCap = 0x20000;  // bytes dirtied per block: enough to see zeroing

class GuestHeapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ram_ = mmap(nullptr, GUEST_RAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(ram_, MAP_FAILED);
  }
  static void TearDownTestSuite() { munmap(ram_, GUEST_RAM_SIZE); }
  void SetUp() override {
    xbox_SetGuestBase(reinterpret_cast<uint64_t>(ram_));
    HeapReset(&heap_);
  }
  static void* ram_;
  GuestHeap heap_;
};
void* GuestHeapTest::ram_ = nullptr;

enum class Op { kAlloc, kFree, kHigh, kReserve, kExpectBlock, kExpectRecords };

// kFree frees the result of step `ref`; kExpectBlock checks that a record
// {a, b, free = expect} exists; kExpectRecords checks the number of non-empty ones.
struct Step {
  Op op;
  uint32_t a;  // size, or base
  uint32_t b;  // alignment, or length
  int64_t expect;  // result (-1: any non-zero)
  int ref;
};

Step Alloc(uint32_t size, uint32_t align, int64_t expect) { return {Op::kAlloc, size, align, expect, -1}; }
Step Free(int ref) { return {Op::kFree, 0, 0, 0, ref}; }
Step FreeAt(uint32_t guest) { return {Op::kFree, guest, 0, 0, -1}; }
Step High(uint32_t size, uint32_t align, int64_t expect) { return {Op::kHigh, size, align, expect, -1}; }
Step Reserve(uint32_t size, uint32_t align, int64_t expect) { return {Op::kReserve, size, align, expect, -1}; }
Step Block(uint32_t base, uint32_t length, int free) { return {Op::kExpectBlock, base, length, free, -1}; }
Step Records(int count) { return {Op::kExpectRecords, 0, 0, count, -1}; }

struct Pattern {
  const char* name;
  std::vector<Step> steps;
};

uint32_t RequestSize(uint32_t size) { return size == 0 ? 4096 : (size < 64 ? 64 : size); }
uint32_t RoundedAlignment(uint32_t a) { return a < 4 ? 4 : a; }

void CheckInvariants(const GuestHeap& h, const std::string& where) {
  ASSERT_GE(h.record_count, 0) << where;
  ASSERT_LE(h.record_count, HEAP_RECORD_CAPACITY) << where;
  EXPECT_LE(h.heap_top, h.heap_limit) << where;
  EXPECT_LE(h.heap_limit, HEAP_GENERAL_END) << where;
  EXPECT_GE(h.high_top, HEAP_HIGH_START) << where;
  EXPECT_LE(h.high_top, HEAP_HIGH_END) << where;
  for (int32_t i = 0; i < h.record_count; ++i) {
    const HeapBlock& a = h.records[i];
    if (a.length == 0) {
      EXPECT_EQ(a.free, 0u) << where << " empty record " << i << " marked free";
      continue;
    }
    EXPECT_GE(a.base, HEAP_GENERAL_START) << where << " record " << i;
    EXPECT_LE(static_cast<uint64_t>(a.base) + a.length, h.heap_top) << where << " record " << i;
    for (int32_t j = i + 1; j < h.record_count; ++j) {
      const HeapBlock& b = h.records[j];
      if (b.length == 0) continue;
      const bool apart = static_cast<uint64_t>(a.base) + a.length <= b.base ||
                         static_cast<uint64_t>(b.base) + b.length <= a.base;
      EXPECT_TRUE(apart) << where << " records " << i << " and " << j << " overlap";
    }
  }
}

void CheckZeroAndDirty(uint32_t guest, uint32_t length) {
  const uint32_t n = length < kDirtCap ? length : kDirtCap;
  const uint8_t* p = xbox_GuestPtr(guest);
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != 0) {
      ADD_FAILURE() << "byte " << i << " of block 0x" << std::hex << guest << " not zeroed";
      break;
    }
  }
  std::memset(xbox_GuestPtr(guest), kDirt, n);
}

void RunPattern(GuestHeap* heap, const Pattern& pattern) {
  std::vector<uint32_t> results;
  for (size_t i = 0; i < pattern.steps.size(); ++i) {
    const Step& s = pattern.steps[i];
    const std::string where = std::string(pattern.name) + " step " + std::to_string(i);
    uint32_t got = 0;
    switch (s.op) {
      case Op::kAlloc:
      case Op::kHigh:
      case Op::kReserve: {
        got = s.op == Op::kAlloc  ? HeapAlloc(heap, s.a, s.b)
              : s.op == Op::kHigh ? HeapAllocHigh(heap, s.a, s.b)
                                  : HeapReserveTop(heap, s.a, s.b);
        if (s.expect >= 0) {
          EXPECT_EQ(got, static_cast<uint32_t>(s.expect)) << where << std::hex << " got 0x" << got;
        } else {
          EXPECT_NE(got, 0u) << where;
        }
        if (got) {
          EXPECT_EQ(got % RoundedAlignment(s.b), 0u) << where << " misaligned 0x" << std::hex << got;
          CheckZeroAndDirty(got, s.op == Op::kAlloc ? RequestSize(s.a) : s.a);
        }
        break;
      }
      case Op::kFree:
        HeapFree(heap, s.ref >= 0 ? results[s.ref] : s.a);
        break;
      case Op::kExpectBlock: {
        bool found = false;
        for (int32_t r = 0; r < heap->record_count; ++r) {
          const HeapBlock& b = heap->records[r];
          if (b.length == s.b && b.base == s.a && (b.free != 0) == (s.expect != 0)) found = true;
        }
        EXPECT_TRUE(found) << where << std::hex << " no record {0x" << s.a << ", 0x" << s.b << ", free " << s.expect
                           << "}";
        break;
      }
      case Op::kExpectRecords: {
        int n = 0;
        for (int32_t r = 0; r < heap->record_count; ++r) n += heap->records[r].length != 0;
        EXPECT_EQ(n, s.expect) << where;
        break;
      }
    }
    results.push_back(got);
    CheckInvariants(*heap, where);
  }
}

TEST_F(GuestHeapTest, AllocationPatterns) {
  const Pattern patterns[] = {
      {"sizes below the minimum",
       {Alloc(0, 0, S), Alloc(10, 1, S + 0x1000), Alloc(4, 0, S + 0x1040), Block(S + 0x1000, 64, 0)}},
      {"bump at alignment 4", {Alloc(100, 4, S), Alloc(100, 4, S + 100)}},
      {"bump at alignment 16 leaves a gap", {Alloc(100, 16, S), Alloc(100, 16, S + 112), Records(2)}},
      {"freed neighbours coalesce and serve a fitting request",
       {Alloc(0x1000, 4, S), Alloc(0x1000, 4, S + 0x1000), Alloc(64, 4, S + 0x2000), Free(0), Records(3), Free(1),
        Block(S, 0x2000, 1), Records(2), Alloc(0x1800, 4, S), Block(S, 0x2000, 0)}},
      {"freed in the other order",
       {Alloc(0x1000, 4, S), Alloc(0x1000, 4, S + 0x1000), Alloc(0x1000, 4, S + 0x2000), Alloc(64, 4, S + 0x3000),
        Free(2), Free(0), Free(1), Block(S, 0x3000, 1), Records(2)}},
      {"front gap and tail split off as free records",
       {Alloc(0x100, 4, S), Alloc(0x30000, 4, S + 0x100), Alloc(64, 4, S + 0x30100), Free(1),
        Alloc(0x1000, 0x1000, S + 0x1000), Block(S + 0x100, 0xF00, 1), Block(S + 0x1000, 0x1000, 0),
        Block(S + 0x2000, 0x2E100, 1), Records(5)}},
      {"a surplus under 64 KB stays in the block",
       {Alloc(0x10800, 4, S), Alloc(64, 4, S + 0x10800), Free(0), Alloc(0x1000, 4, S), Block(S, 0x10800, 0),
        Records(2)}},
      {"a surplus of 64 KB is split off",
       {Alloc(0x11000, 4, S), Alloc(64, 4, S + 0x11000), Free(0), Alloc(0x1000, 4, S), Block(S, 0x1000, 0),
        Block(S + 0x1000, 0x10000, 1), Records(3)}},
      {"best fit takes the smallest, then the lower record",
       {Alloc(0x3000, 4, S), Alloc(64, 4, S + 0x3000), Alloc(0x2000, 4, S + 0x3040), Alloc(64, 4, S + 0x5040),
        Alloc(0x2000, 4, S + 0x5080), Alloc(64, 4, S + 0x7080), Free(0), Free(2), Free(4),
        Alloc(0x2000, 4, S + 0x3040), Alloc(0x2000, 4, S + 0x5080), Alloc(0x2000, 4, S), Block(S, 0x3000, 0)}},
      {"alignment counts in the fit",
       // The 0x2000 block at S+0x40 cannot hold 0x1000 at 0x2000 alignment; the larger one can.
       {Alloc(64, 4, S), Alloc(0x2000, 4, S + 0x40), Alloc(64, 4, S + 0x2040), Alloc(0x4000, 4, S + 0x2080),
        Alloc(64, 4, S + 0x6080), Free(1), Free(3), Alloc(0x1000, 0x2000, S + 0x4000), Block(S + 0x2080, 0x1F80, 1)}},
      {"ignored frees",
       {Alloc(100, 4, S), Alloc(64, 4, S + 100), Free(0), Free(0), FreeAt(S + 104), FreeAt(0), FreeAt(0x12345678),
        Records(2), Block(S, 100, 1), Alloc(100, 4, S)}},
      {"high arena",
       {High(0x40000, 16, HEAP_HIGH_START), High(1, 4, HEAP_HIGH_START + 0x40000),
        High(0x3000000, 4, 0), High(0x2FBFFFC, 4, HEAP_HIGH_START + 0x40004), High(1, 4, 0), Records(0)}},
      {"reserve at the top",
       {Reserve(0x2000, 0x1000, HEAP_GENERAL_END - 0x2000), Alloc(HEAP_GENERAL_END - 0x2000 - S + 1, 4, 0),
        Alloc(64, 4, S), Reserve(0x4000000, 4, 0), Reserve(0x100, 0x1000, HEAP_GENERAL_END - 0x3000)}},
      {"reserve leaves no room below the top",
       {Alloc(64, 4, S), Reserve(HEAP_GENERAL_END - S - 64, 0x1000, 0),
        Reserve(HEAP_GENERAL_END - S - 0x1000, 0x1000, S + 0x1000), Alloc(0x1000, 4, 0), Alloc(64, 4, S + 64)}},
      {"exhausted general heap",
       {Alloc(HEAP_GENERAL_END - S + 1, 4, 0), Alloc(0xFFFFFFFFu, 4, 0), Alloc(64, 0x80000000u, 0), Alloc(64, 4, S)}},
  };
  for (const Pattern& p : patterns) {
    HeapReset(&heap_);
    RunPattern(&heap_, p);
  }
}

// With every record in use, a free block that needs a front gap for its alignment
// is passed over instead of being handed out unaligned; bump blocks get no record.
TEST_F(GuestHeapTest, FullRecordTable) {
  std::vector<Step> steps = {Alloc(64, 4, S), Alloc(0x200, 4, S + 64)};
  uint32_t top = S + 64 + 0x200;
  for (int i = 2; i < HEAP_RECORD_CAPACITY; ++i, top += 64) steps.push_back(Alloc(64, 4, top));
  steps.push_back(Records(HEAP_RECORD_CAPACITY));
  const int unrecorded = static_cast<int>(steps.size());
  steps.push_back(Alloc(64, 4, top));  // bump without a record
  top += 64;
  steps.push_back(Free(unrecorded));  // cannot be freed: no record
  steps.push_back(Records(HEAP_RECORD_CAPACITY));
  steps.push_back(Free(1));
  steps.push_back(Alloc(64, 128, (top + 127) / 128 * 128));  // S + 64 would need a front split
  steps.push_back(Alloc(64, 64, S + 64));                    // no split needed: served from the record
  steps.push_back(Block(S + 64, 0x200, 0));
  RunPattern(&heap_, Pattern{"full table", steps});
  EXPECT_EQ(heap_.record_count, HEAP_RECORD_CAPACITY);
}

// Splits need a record; without one the block stays whole (only the tail: a front
// split is never made without one, see above).
TEST_F(GuestHeapTest, TailSplitWithoutRecordKeepsTheBlockWhole) {
  std::vector<Step> steps = {Alloc(0x20000, 4, S)};
  uint32_t top = S + 0x20000;
  for (int i = 1; i < HEAP_RECORD_CAPACITY; ++i, top += 64) steps.push_back(Alloc(64, 4, top));
  steps.push_back(Free(0));
  steps.push_back(Alloc(0x1000, 4, S));
  steps.push_back(Block(S, 0x20000, 0));
  RunPattern(&heap_, Pattern{"tail without record", steps});
}

TEST_F(GuestHeapTest, FreedRecordsAreReusedForSplits) {
  RunPattern(&heap_, Pattern{"reuse",
                             {Alloc(0x1000, 4, S), Alloc(0x1000, 4, S + 0x1000), Alloc(0x20000, 4, S + 0x2000),
                              Alloc(64, 4, S + 0x22000), Free(0), Free(1), Free(2), Records(2),
                              // records 1 and 2 are empty now; the tail split takes one of them
                              Alloc(0x1000, 4, S), Block(S + 0x1000, 0x21000, 1), Records(3)}});
  EXPECT_EQ(heap_.record_count, 4);
}

TEST_F(GuestHeapTest, ExhaustionMessages) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(HeapAlloc(&heap_, 64, 4), S);
  EXPECT_EQ(HeapAlloc(&heap_, HEAP_GENERAL_END - S, 4), 0u);
  EXPECT_EQ(HeapAllocHigh(&heap_, 0x3000001, 4), 0u);
  EXPECT_EQ(HeapReserveTop(&heap_, HEAP_GENERAL_END - S, 4), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "xbox_HeapAlloc: out of memory (requested 66322432, used 64/66322432)\n"
            "xbox_HeapAllocHigh: out of memory (requested 50331649, used 0/50331648)\n"
            "xbox_HeapReserveTop: no room (requested 66322432, free 66322368)\n");
}

}  // namespace
