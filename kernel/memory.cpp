// Pool, contiguous, system and virtual memory exports over the guest heap. Physical
// and virtual addresses are the same guest addresses.
#include <cstdio>
#include <cstring>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_log.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPoolAlignment = 16;
constexpr uint32_t kStatusInvalidParameter2 = 0xC0000045u;  // no region size

constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kMemCommitState = 0x1000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kPageReadWrite = 0x04;

// The range NtFreeVirtualMemory accepts a base from.
constexpr uint32_t kHeapStart = GUEST_HEAP_START;
constexpr uint32_t kHeapEnd = GUEST_HIGH_ARENA;  // exclusive
constexpr uint32_t kGpuMirror = 0x80000000u;
// As a claim size this reserves nothing and only asks for the current end.
constexpr uint32_t kClaimEverything = 0xFFFFFFFFu;

constexpr uint32_t kStatisticsLength = 36;
constexpr uint32_t kStatisticsFields = 9;

GuestProtectObserver g_protect_observer;
constexpr uint32_t kConsolePages = 0x4000;   // 64 MB of 4 KB pages
// 32 MB, reported when the host has more free memory than the whole console.
constexpr uint32_t kReportedFreePages = 8192;
constexpr uint32_t kBasicInformationFields = 7;

// Zero until a claim succeeds; after that, claims answer this same end and reserve nothing more.
uint32_t g_gpu_instance_end = 0;

// Size rounded up to whole pages, in 64 bits: a size that would wrap answers false.
bool RoundToPages(uint32_t size, uint32_t* rounded) {
  // 4097 becomes 8192, and 0 stays 0. 0xFFFFF001 would become 0x100000000, which 32 bits cannot
  // hold, so it is refused.
  const uint64_t n = (static_cast<uint64_t>(size) + kPageSize - 1) / kPageSize * kPageSize;
  if (n > UINT32_MAX) return false;
  *rounded = static_cast<uint32_t>(n);
  return true;
}

bool InHeap(uint32_t address) { return address >= kHeapStart && address < kHeapEnd; }


}  // namespace

void ExAllocatePoolWithTag(void) { g_eax = xbox_HeapAlloc(BridgeArg(0), kPoolAlignment); }

void ExFreePool(void) {
  const uint32_t address = BridgeArg(0);
  if (address) xbox_HeapFree(address);
}

void MmAllocateContiguousMemory(void) { g_eax = xbox_HeapAlloc(BridgeArg(0), kPageSize); }

void MmAllocateContiguousMemoryEx(void) {
  // Page alignment is the minimum: a request for 64 is raised to 4096, while 65536 is kept.
  const uint32_t alignment = BridgeArg(3);
  g_eax = xbox_HeapAlloc(BridgeArg(0), alignment > kPageSize ? alignment : kPageSize);
}

void MmAllocateSystemMemory(void) {
  const uint32_t size = BridgeArg(0);
  uint32_t rounded = 0;
  // A size that cannot be rounded answers 0, just as a failed allocation does.
  if (!RoundToPages(size, &rounded)) {
    g_eax = 0;
    return;
  }
  const uint32_t block = xbox_HeapAlloc(rounded, kPageSize);
  // Clears the bytes asked for, not the rounding: a size of 5000 takes 8192 bytes and zeroes the
  // first 5000.
  if (block) memset(xbox_GuestPtr(block), 0, size);
  g_eax = block;
}

void MmFreeSystemMemory(void) {
  const uint32_t address = BridgeArg(0);
  if (address) xbox_HeapFree(address);
  // The answer is the size the caller passed in, whether or not anything was freed.
  g_eax = BridgeArg(1);
}

void MmFreeContiguousMemory(void) {
  xbox_HeapFree(BridgeArg(0));
  g_eax = 0;
}

// The first sized claim takes its memory from the top of the heap and fixes the end address. If
// that reservation fails the end stays 0, so a later claim tries again.
void MmClaimGpuInstanceMemory(void) {
  const uint32_t size = BridgeArg(0);
  const uint32_t padding_out = BridgeArg(1);
  if (!GuestOptionalWriteSpan(padding_out, 4)) return;
  if (padding_out) xbox_WriteGuest32(padding_out, 0);
  if (g_gpu_instance_end == 0 && size != kClaimEverything) {
    uint32_t rounded = 0;
    const uint32_t base = RoundToPages(size, &rounded) ? xbox_HeapReserveTop(rounded, kPageSize) : 0;
    // The end is answered in the mirror: base 0x03FE0000 with 0x5000 bytes gives 0x83FE5000.
    if (base) g_gpu_instance_end = (base + rounded) | kGpuMirror;
    fprintf(stderr, "[KERNEL] MmClaimGpuInstanceMemory(0x%X) -> end 0x%08X\n", size, g_gpu_instance_end);
  }
  g_eax = g_gpu_instance_end;
}

void MmCreateKernelStack(void) {
  uint32_t rounded = 0;
  if (!RoundToPages(BridgeArg(0), &rounded)) {
    g_eax = 0;
    return;
  }
  const uint32_t block = xbox_HeapAlloc(rounded, kPageSize);
  // An x86 stack grows downwards, so the answer is the address just past the block: 0x3000 bytes
  // at 0x00100000 give 0x00103000. Adding the size to a failed block would hide the failure, hence
  // the test.
  g_eax = block ? block + rounded : 0;
}

void MmGetPhysicalAddress(void) { g_eax = BridgeArg(0); }

void MmQueryAddressProtect(void) { g_eax = kPageReadWrite; }

// Only the part of the range inside the base view changes; mirrors, the gap and the
// device windows are left alone.
void MmSetAddressProtect(void) {
  // Held in 64 bits so that start plus length cannot wrap past 4 GB and slip under the clip below.
  const uint64_t start = BridgeArg(0);
  const uint64_t end = start + BridgeArg(1);
  const uint32_t protect = BridgeArg(2);
  // Set before the early returns, so a range outside the base view still answers 0.
  g_eax = 0;
  if (g_guest_base == 0 || start >= GUEST_RAM_SIZE) return;
  const uint64_t clipped_end = end < GUEST_RAM_SIZE ? end : GUEST_RAM_SIZE;
  // Widened to whole pages in both directions: start 0x1800 with length 0x1000 covers 0x1000 up to
  // 0x3000.
  const uint64_t first_page = start / kPageSize * kPageSize;
  const uint64_t last_page = (clipped_end + kPageSize - 1) / kPageSize * kPageSize;
  if (last_page <= first_page) return;
  uint32_t old = 0;
  const uint64_t length = last_page - first_page;
  // The host changes first. The span records and the observer follow only on success, in that
  // order, so the records do not claim a protection the host refused and the observer runs with
  // them already updated.
  if (KernelHostProtect(g_guest_base + first_page, length, KernelHostProtectionFor(protect), &old)) {
    GuestSpanSetProtection(static_cast<uint32_t>(first_page), static_cast<uint32_t>(length), protect);
    if (g_protect_observer) g_protect_observer(static_cast<uint32_t>(first_page), static_cast<uint32_t>(length));
  }
}

// There is one observer: a new one replaces the last, and null stops the notices.
void xbox_SetGuestProtectObserver(GuestProtectObserver observer) { g_protect_observer = observer; }

void MmQueryStatistics(void) {
  const uint32_t record = BridgeArg(0);
  if (record == 0 || !GuestWriteSpan(record, kStatisticsLength)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  uint64_t available = 0;
  if (!KernelHostAvailablePhysical(&available)) {
    g_eax = NT_STATUS_UNSUCCESSFUL;
    return;
  }
  uint32_t pages = static_cast<uint32_t>(available / kPageSize);
  // A host with 8 GB free has 2097152 pages, far above 16384, so 8192 is reported; 40 MB free is
  // reported as its own 10240 pages.
  if (pages > kConsolePages) pages = kReportedFreePages;
  const uint32_t fields[kStatisticsFields] = {kStatisticsLength, kConsolePages, pages, 0, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < kStatisticsFields; ++i) xbox_WriteGuest32(record + 4 * i, fields[i]);
  g_eax = 0;
}

// Both pointers are read and written back: the guest passes its wishes through them and finds the
// block's address and size there afterwards.
void NtAllocateVirtualMemory(void) {
  const uint32_t base_address = BridgeArg(0);
  const uint32_t region_size = BridgeArg(2);
  const uint32_t allocation_type = BridgeArg(3);
  if (!GuestOptionalWriteSpan(base_address, 4) || !GuestOptionalWriteSpan(region_size, 4)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  // A null size pointer counts as size 0 and is refused below.
  const uint32_t size = region_size ? xbox_ReadGuest32(region_size) : 0;
  const uint32_t base = base_address ? xbox_ReadGuest32(base_address) : 0;
  if (size == 0) {
    g_eax = kStatusInvalidParameter2;
    return;
  }
  // A reserve gets a fresh heap block even when the guest names a base, so the guest must use the
  // address written back. Only a request with a base and no reserve flag skips the allocation.
  if (base == 0 || (allocation_type & kMemReserve)) {
    const uint32_t block = xbox_HeapAlloc(size, kPageSize);
    if (block == 0) {
      g_eax = NT_STATUS_NO_MEMORY;
      return;
    }
    if (base_address) xbox_WriteGuest32(base_address, block);
    if (region_size) xbox_WriteGuest32(region_size, size);
  }
  g_eax = 0;  // a commit of a given base is already backed
}

// Only heap blocks are ever released: a guest-chosen base elsewhere stands for no
// memory this layer handed out, and is refused.
void NtFreeVirtualMemory(void) {
  const uint32_t base_address = BridgeArg(0);
  const uint32_t free_type = BridgeArg(2);
  if (base_address == 0 || !GuestWriteSpan(base_address, 4)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  const uint32_t base = xbox_ReadGuest32(base_address);
  if (!InHeap(base)) {
    xbox_KernelLog(KERNEL_LOG_WARN, "MEM", "NtFreeVirtualMemory: base 0x%08X is not guest heap memory, refused",
                   base);
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  // Without the release flag the call succeeds and the block stays allocated. A release also
  // clears the guest's base variable.
  if (free_type & kMemRelease) {
    xbox_HeapFree(base);
    xbox_WriteGuest32(base_address, 0);
  }
  g_eax = 0;
}

void NtQueryVirtualMemory(void) {
  const uint32_t address = BridgeArg(0);
  const uint32_t record = BridgeArg(1);
  if (record) {
    if (!GuestWriteSpan(record, 4 * kBasicInformationFields)) {
      g_eax = NT_STATUS_INVALID_PARAMETER;
      return;
    }
    // The record is made up rather than looked up: address 0x12345 is described as one committed,
    // private, read-write page at 0x12000. A null record is accepted and nothing is written.
    const uint32_t base = address & ~(kPageSize - 1);
    const uint32_t fields[kBasicInformationFields] = {base,          base,     kPageReadWrite, kPageSize,
                                                      kMemCommitState, kPageReadWrite, kMemPrivate};
    for (uint32_t i = 0; i < kBasicInformationFields; ++i) xbox_WriteGuest32(record + 4 * i, fields[i]);
  }
  g_eax = 0;
}
