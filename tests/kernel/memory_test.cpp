// The memory bridges over a fake guest heap: answers, writes, size rounding in 64
// bits, and refused addresses.
#include <gtest/gtest.h>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "tests/kernel/fake_runtime.h"

namespace {

using fake::CallBridge;
using fake::g_runtime;

// All three addresses lie below the heap's start at 0x010C0000, so a block the fake heap hands out
// cannot overlap the out words or the record.
constexpr uint32_t kOut = 0x00030000;   // scratch guest words for out arguments
constexpr uint32_t kOut2 = 0x00030010;
constexpr uint32_t kRecord = 0x00030100;

class MemoryTest : public ::testing::Test {
 protected:
  // Allocation and free records add up within a test, so tests that loop over cases call Reset
  // again for each row.
  void SetUp() override { fake::Reset(); }
};

TEST_F(MemoryTest, AllocationsAskTheHeapWithTheirAlignment) {
  const struct {
    void (*bridge)(void);
    // The array behind each list lives as long as cases because the rows are brace-initialised in
    // place. A row built elsewhere and copied in would leave its list dangling.
    std::initializer_list<uint32_t> arguments;
    uint32_t size;
    // The alignment the heap must be asked for, which can differ from the argument:
    // MmAllocateContiguousMemoryEx raises 16 to 4096 but passes 0x10000 through.
    uint32_t alignment;
  } cases[] = {
      {ExAllocatePoolWithTag, {100, 0x41424344}, 100, 16},
      {MmAllocateContiguousMemory, {0x3000}, 0x3000, 4096},
      {MmAllocateContiguousMemoryEx, {0x100, 0, 0xFFFFFFFF, 0x10000, 4}, 0x100, 0x10000},
      {MmAllocateContiguousMemoryEx, {0x100, 0, 0xFFFFFFFF, 16, 4}, 0x100, 4096},
      {MmAllocateContiguousMemoryEx, {0x100, 0, 0xFFFFFFFF, 0x80000000, 4}, 0x100, 0x80000000},
      {MmAllocateSystemMemory, {0x1001, 4}, 0x2000, 4096},
  };
  for (const auto& c : cases) {
    fake::Reset();
    const uint32_t block = CallBridge(c.bridge, c.arguments);
    // This has to stop the test on a mismatch, since the next two lines index element 0.
    ASSERT_EQ(g_runtime.allocations.size(), 1u);
    EXPECT_EQ(g_runtime.alloc_sizes[0], c.size);
    // The allocations list holds the requested alignments, not the addresses; the sizes are in
    // alloc_sizes at the same index.
    EXPECT_EQ(g_runtime.allocations[0], c.alignment);
    // No multiple of 0x80000000 lies in a heap that ends at 0x05000000, so for that row only the
    // request is checked, not the answer.
    if (c.alignment <= 0x10000) EXPECT_NE(block, 0u);
  }
}

// Rounding 0xFFFFF001 up to a page gives 0x100000000, which is 0 in 32 bits. Kept in 64 bits, the
// size is seen to be too large, and the bridge answers 0 before it asks the heap.
TEST_F(MemoryTest, SizesThatWrapWhenRoundedFailWithoutAllocating) {
  EXPECT_EQ(CallBridge(MmAllocateSystemMemory, {0xFFFFF001, 4}), 0u);
  EXPECT_EQ(CallBridge(MmCreateKernelStack, {0xFFFFFFFF, 0}), 0u);
  EXPECT_TRUE(g_runtime.allocations.empty());
  EXPECT_EQ(CallBridge(MmClaimGpuInstanceMemory, {0xFFFFF001, 0}), 0u);
  EXPECT_EQ(g_runtime.heap_limit, 0x05000000u);  // nothing reserved
}

// An x86 stack grows downwards, so the caller needs the end of the block. 0x1800 rounds up to
// 0x2000, and the first block starts at the heap's start, so the answer is 0x010C2000.
TEST_F(MemoryTest, KernelStackAnswersItsTop) {
  const uint32_t top = CallBridge(MmCreateKernelStack, {0x1800, 0});
  EXPECT_EQ(g_runtime.alloc_sizes[0], 0x2000u);
  EXPECT_EQ(top % 4096, 0u);
  EXPECT_EQ(top, 0x010C0000u + 0x2000u);
  // A failed allocation must be noticed before the size is added to the base; otherwise the answer
  // would be 0x1000, which looks like a usable stack top.
  g_runtime.heap_fails = true;
  EXPECT_EQ(CallBridge(MmCreateKernelStack, {0x1000, 0}), 0u);
}

TEST_F(MemoryTest, FreesAndFixedAnswers) {
  // Bridges leave their answer in g_eax, so a marker put there beforehand shows whether ExFreePool
  // wrote one.
  g_eax = 0x77;
  CallBridge(ExFreePool, {0});
  EXPECT_TRUE(g_runtime.frees.empty());
  EXPECT_EQ(g_eax, 0x77u);  // nothing answered
  CallBridge(ExFreePool, {0x010C1000});
  // The answer is the size argument as passed in; only the address reaches the heap.
  EXPECT_EQ(CallBridge(MmFreeSystemMemory, {0x010C2000, 0x3000}), 0x3000u);
  EXPECT_EQ(CallBridge(MmFreeContiguousMemory, {0x010C3000}), 0u);
  // The order matters, and the null pointer passed first must have left no entry.
  EXPECT_EQ(g_runtime.frees, (std::vector<uint32_t>{0x010C1000, 0x010C2000, 0x010C3000}));
  EXPECT_EQ(CallBridge(MmGetPhysicalAddress, {0x80123456}), 0x80123456u);
  EXPECT_EQ(CallBridge(MmQueryAddressProtect, {0x1000}), 4u);
}

// The first claim rounds 0x5001 up to 0x6000 and lowers the heap limit by that much, to
// 0x04FFA000. Later claims change nothing and answer the same end.
TEST_F(MemoryTest, GpuInstanceMemoryIsClaimedOnce) {
  // A nonzero marker, so that the zero read back proves the bridge wrote the word.
  xbox_WriteGuest32(kOut, 0xFFFF);
  const uint32_t end = CallBridge(MmClaimGpuInstanceMemory, {0x5001, kOut});
  EXPECT_EQ(xbox_ReadGuest32(kOut), 0u);
  EXPECT_EQ(g_runtime.heap_limit, 0x05000000u - 0x6000u);
  EXPECT_EQ(end, 0x85000000u);  // the end of the block in the mirror at 0x80000000
  EXPECT_EQ(CallBridge(MmClaimGpuInstanceMemory, {0x100000, 0}), end);
  // Once the block is claimed the size no longer counts: even one that would wrap when rounded
  // gets the old end, whereas on a first claim such a size answers 0.
  EXPECT_EQ(CallBridge(MmClaimGpuInstanceMemory, {0xFFFFFFFF, 0}), end);
  EXPECT_EQ(g_runtime.heap_limit, 0x05000000u - 0x6000u);
}

TEST_F(MemoryTest, AllocateVirtualMemory) {
  const struct {
    uint32_t base;
    uint32_t size;
    uint32_t type;
    uint32_t status;
    // Whether the heap is asked, which is also whether the base word is replaced.
    bool allocates;
  } cases[] = {
      {0, 0x10001, 0x1000, 0, true},                 // commit without a base: from the heap
      {0x02000000, 0x1000, 0x2000, 0, true},         // reserve: from the heap
      {0x02000000, 0x1000, 0x1000, 0, false},        // commit of a given base: already backed
      {0, 0, 0x2000, 0xC0000045, false},             // no size
  };
  for (const auto& c : cases) {
    fake::Reset();
    // Base and size are passed by address: the bridge reads both words, and on an allocation
    // stores the block's address over the base.
    xbox_WriteGuest32(kOut, c.base);
    xbox_WriteGuest32(kOut2, c.size);
    EXPECT_EQ(CallBridge(NtAllocateVirtualMemory, {kOut, 0, kOut2, c.type, 4}), c.status);
    EXPECT_EQ(g_runtime.allocations.size(), c.allocates ? 1u : 0u);
    EXPECT_EQ(xbox_ReadGuest32(kOut2), c.size);  // never rounded
    if (c.allocates) {
      EXPECT_EQ(g_runtime.allocations[0], 4096u);
      // A reserve at 0x02000000 does not have to land there; the caller must read back the base,
      // which is a page-aligned heap address.
      EXPECT_EQ(xbox_ReadGuest32(kOut) % 4096, 0u);
      EXPECT_GE(xbox_ReadGuest32(kOut), 0x010C0000u);
    } else {
      EXPECT_EQ(xbox_ReadGuest32(kOut), c.base);
    }
  }
  fake::Reset();
  g_runtime.heap_fails = true;
  xbox_WriteGuest32(kOut2, 0x1000);
  // A null base pointer counts as no base, so the call gets as far as the failing heap and answers
  // 0xC0000017, the status for no memory.
  EXPECT_EQ(CallBridge(NtAllocateVirtualMemory, {0, 0, kOut2, 0x2000, 4}), 0xC0000017u);
  // A null size pointer counts as size 0. The heap is still set to fail, so this status shows that
  // the size is checked first.
  EXPECT_EQ(CallBridge(NtAllocateVirtualMemory, {0, 0, 0, 0x2000, 4}), 0xC0000045u);
}

// A release (0x8000) reaches the heap only for bases from 0x010C0000 up to, but not including,
// 0x05000000. A base outside is refused, so an address the heap never gave out is not passed to
// it.
TEST_F(MemoryTest, FreeVirtualMemoryReleasesOnlyHeapBlocks) {
  const struct {
    uint32_t base;
    uint32_t type;
    uint32_t status;
    bool freed;
  } cases[] = {
      {0x010C0000, 0x8000, 0, true},          // heap start
      {0x04FFFFFF, 0x8000, 0, true},          // last heap byte
      {0x02000000, 0x4000, 0, false},         // decommit: nothing to do
      {0x05000000, 0x8000, 0xC000000D, false},  // fiber stacks: never
      {0x00011000, 0x8000, 0xC000000D, false},  // the image
      {0x7FFE0000, 0x8000, 0xC000000D, false},  // a guest-chosen host address
      {0, 0x8000, 0xC000000D, false},
  };
  for (const auto& c : cases) {
    fake::Reset();
    xbox_WriteGuest32(kOut, c.base);
    EXPECT_EQ(CallBridge(NtFreeVirtualMemory, {kOut, kOut2, c.type}), c.status) << std::hex << c.base;
    EXPECT_EQ(g_runtime.frees.size(), c.freed ? 1u : 0u) << std::hex << c.base;
    // A release zeroes the caller's base word; a decommit or a refusal leaves it as it was.
    EXPECT_EQ(xbox_ReadGuest32(kOut), c.freed ? 0u : c.base) << std::hex << c.base;
  }
  EXPECT_EQ(CallBridge(NtFreeVirtualMemory, {0, kOut2, 0x8000}), 0xC000000Du);
}

TEST_F(MemoryTest, RefusedSpansAnswerInvalidParameterAndWriteNothing) {
  fake::g_host.range_mapped = false;
  const uint32_t unmapped = 0x90000000;  // a mirror view the host says is missing
  EXPECT_EQ(CallBridge(MmQueryStatistics, {unmapped}), NT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CallBridge(MmQueryStatistics, {0}), NT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CallBridge(NtQueryVirtualMemory, {0x1000, unmapped}), NT_STATUS_INVALID_PARAMETER);
  // The size word is valid here, but the unwritable base word must be refused before the heap is
  // asked, or the block's address would have nowhere to go.
  EXPECT_EQ(CallBridge(NtAllocateVirtualMemory, {unmapped, 0, kOut2, 0x2000, 4}), NT_STATUS_INVALID_PARAMETER);
  // Four bytes from 0xFFFFFFFE would end at 0x100000002, beyond 32 bits.
  EXPECT_EQ(CallBridge(NtFreeVirtualMemory, {0xFFFFFFFE, 0, 0x8000}), NT_STATUS_INVALID_PARAMETER);  // wraps
  EXPECT_TRUE(g_runtime.allocations.empty());
}

TEST_F(MemoryTest, StatisticsReportTheConsolesMemory) {
  // Available bytes become 4096-byte pages: 32 MB gives 8192. More than 16384 pages, the console's
  // 64 MB, is reported as 8192, so 64 MB plus one page drops to that. In the last row 2^44 bytes
  // are 2^32 pages, which vanish in 32 bits and leave 5.
  const struct {
    uint64_t available;
    uint32_t pages;
  } cases[] = {{32ull << 20, 8192}, {64ull << 20, 16384}, {(64ull << 20) + 4096, 8192}, {8ull << 30, 8192},
               {(1ull << 44) + (4096ull * 5), 5}};  // the page count is taken as 32 bits
  for (const auto& c : cases) {
    fake::g_host.available = c.available;
    // Fills all 36 bytes of the record, so the zeros expected in words 3 to 8 must have been
    // written by the bridge.
    for (int i = 0; i < 9; ++i) xbox_WriteGuest32(kRecord + 4 * i, 0xEEEEEEEE);
    EXPECT_EQ(CallBridge(MmQueryStatistics, {kRecord}), 0u);
    EXPECT_EQ(xbox_ReadGuest32(kRecord), 36u);
    EXPECT_EQ(xbox_ReadGuest32(kRecord + 4), 0x4000u);
    EXPECT_EQ(xbox_ReadGuest32(kRecord + 8), c.pages) << c.available;
    for (int i = 3; i < 9; ++i) EXPECT_EQ(xbox_ReadGuest32(kRecord + 4 * i), 0u);
  }
  fake::g_host.available_ok = false;
  EXPECT_EQ(CallBridge(MmQueryStatistics, {kRecord}), 0xC0000001u);
}

TEST_F(MemoryTest, QueryVirtualMemoryGivesFixedAnswers) {
  EXPECT_EQ(CallBridge(NtQueryVirtualMemory, {0x01234567, kRecord}), 0u);
  // The first two words are the queried address rounded down to its page: 0x01234567 becomes
  // 0x01234000. The other five do not depend on the address.
  const uint32_t expected[7] = {0x01234000, 0x01234000, 4, 4096, 0x1000, 4, 0x20000};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(xbox_ReadGuest32(kRecord + 4 * i), expected[i]) << i;
  // A null record is accepted here, unlike in MmQueryStatistics, which refuses address 0.
  EXPECT_EQ(CallBridge(NtQueryVirtualMemory, {0x01234567, 0}), 0u);
}

TEST_F(MemoryTest, SetAddressProtectTouchesOnlyTheBaseView) {
  const struct {
    uint32_t address;
    uint32_t size;
    uint32_t protect;
    bool changes;
    // The expected range is in whole pages, as an offset from the guest base. 0x1000 bytes from
    // 0x00011800 end at 0x00012800 and touch two pages, hence 0x2000 bytes from 0x00011000.
    uint64_t first;
    uint64_t length;
    uint32_t host_protection;  // the fake tags the console value
  } cases[] = {
      {0x00011000, 0x2000, 0x02, true, 0x00011000, 0x2000, 0x1002},
      {0x00011800, 0x1000, 0x204, true, 0x00011000, 0x2000, 0x1004},        // modifier bits dropped
      {0x07FFF000, 0x10000, 0x04, true, 0x07FFF000, 0x1000, 0x1004},        // clipped at the view's end
      {0x80010000, 0x1000, 0x04, false, 0, 0, 0},                           // a mirror: ignored
      {0xFFFFF000, 0x2000, 0x04, false, 0, 0, 0},                           // wraps: ignored
      {0x00020000, 0, 0x04, false, 0, 0, 0},                                // empty
  };
  for (const auto& c : cases) {
    fake::g_host.protects.clear();
    // The answer is 0 even for ranges that are ignored, so the caller cannot tell from it whether
    // anything changed.
    EXPECT_EQ(CallBridge(MmSetAddressProtect, {c.address, c.size, c.protect}), 0u);
    ASSERT_EQ(fake::g_host.protects.size(), c.changes ? 1u : 0u) << std::hex << c.address;
    if (!c.changes) continue;
    EXPECT_EQ(fake::g_host.protects[0].host - g_guest_base, c.first);
    EXPECT_EQ(fake::g_host.protects[0].length, c.length);
    EXPECT_EQ(fake::g_host.protects[0].protection, c.host_protection);
  }
}

// A bridge never faults on a page the guest protected: read spans refuse pages it made
// unreadable, write spans also pages it made read-only; mirrors keep their own access.
TEST_F(MemoryTest, SpansHonourTheProtectionTheGuestSet) {
  struct Case {
    uint32_t protect;
    bool readable, writable;
  };
  // 0x01 and 0x10 refuse reads as well as writes, 0x02 and 0x20 refuse writes only, and the rest
  // allow both. The modifier bit in 0x204 does not change what 0x04 allows.
  const Case cases[] = {
      {0x01, false, false}, {0x02, true, false}, {0x10, false, false}, {0x20, true, false},
      {0x04, true, true},   {0x40, true, true},  {0x204, true, true},  {0x08, true, true},
  };
  for (const Case& c : cases) {
    // Each row sets the same page again, replacing the previous row's protection, so no reset is
    // needed between rows.
    CallBridge(MmSetAddressProtect, {0x00201000, 0x1000, c.protect});
    EXPECT_EQ(GuestSpan(0x00201000, 4), c.readable) << std::hex << c.protect;
    EXPECT_EQ(GuestWriteSpan(0x00201FFC, 4), c.writable) << std::hex << c.protect;
    // The span starts 16 bytes before the page and ends at 0x00201010, so one refused page refuses
    // the whole span.
    EXPECT_EQ(GuestSpan(0x00200FF0, 0x20), c.readable) << std::hex << c.protect;  // reaches into the page
    EXPECT_EQ(GuestWriteSpan(0x00200FF0, 0x20), c.writable) << std::hex << c.protect;
    EXPECT_TRUE(GuestWriteSpan(0x00200000, 0x1000)) << std::hex << c.protect;  // the page before
    EXPECT_TRUE(GuestWriteSpan(0x00202000, 0x1000)) << std::hex << c.protect;  // the page after
    EXPECT_TRUE(GuestWriteSpan(0x08201000, 4)) << std::hex << c.protect;       // the same RAM through a mirror
  }
  // A bridge answers its refusal instead of writing: the statistics record on a read-only page.
  CallBridge(MmSetAddressProtect, {0x00201000, 0x1000, 0x02});
  EXPECT_EQ(CallBridge(MmQueryStatistics, {0x00201000}), 0xC000000Du);
  // The page must be writable again before the next line stores into it.
  CallBridge(MmSetAddressProtect, {0x00201000, 0x1000, 0x04});
  xbox_WriteGuest32(0x00201000, 36);
  EXPECT_EQ(CallBridge(MmQueryStatistics, {0x00201000}), 0u);
}

// This suite has no fixture, so it resets the fake itself.
TEST(GuestSpanTest, AcceptsMappedViewsOnly) {
  fake::Reset();
  const struct {
    uint32_t address;
    uint64_t length;
    bool host_says_mapped;
    bool valid;
    // Spans inside the 0x08000000-byte base view are accepted without a host query, and those that
    // wrap or lie above the mirrors are refused without one. Only mirror addresses depend on the
    // host's answer.
    bool asks_host;
  } cases[] = {
      {0x00000000, 0x08000000, false, true, false},  // the whole base view
      {0x07FFFFFC, 4, false, true, false},
      {0x07FFFFFC, 8, true, true, true},    // runs into mirror 1, which is there
      {0x07FFFFFC, 8, false, false, true},  // runs into a missing mirror
      {0x80000000, 16, true, true, true},   // mirror 16, mapped on demand
      {0x80000000, 16, false, false, true},
      {0xE8000000, 4, true, false, false},  // above the last mirror view
      {0xFD000000, 4, true, false, false},  // device window
      {0xFFFFFFF0, 0x20, true, false, false},  // wraps past 4 GB
      {0x12345678, 0, false, true, false},     // nothing touched
  };
  for (const auto& c : cases) {
    fake::g_host.range_mapped = c.host_says_mapped;
    fake::g_host.range_queries.clear();
    EXPECT_EQ(GuestSpan(c.address, c.length), c.valid) << std::hex << c.address;
    EXPECT_EQ(!fake::g_host.range_queries.empty(), c.asks_host) << std::hex << c.address;
  }
  fake::g_host.range_mapped = true;
  fake::g_host.range_queries.clear();
  EXPECT_TRUE(GuestSpan(0x07FFFFFC, 8));
  ASSERT_EQ(fake::g_host.range_queries.size(), 1u);
  EXPECT_EQ(fake::g_host.range_queries[0].first, 0x08000000u);  // only the part past the base view
  EXPECT_EQ(fake::g_host.range_queries[0].second, 4u);
  // Without a guest base even a span inside the base view is refused. This comes last because the
  // checks above need the base.
  xbox_SetGuestBase(0);
  EXPECT_FALSE(GuestSpan(0x1000, 4));
}

}  // namespace
