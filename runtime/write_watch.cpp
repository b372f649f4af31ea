// The write watch: the watched page is read-only in every view of guest RAM; a
// store to it is let through with the page made writable and the trap flag set,
// and the single step after it reports the store and protects the page again.
#include "runtime/write_watch.h"

#include <windows.h>

#include <cstdio>

#include "runtime/runtime.h"

namespace {

// Catches stores to one guest dword through page protection and single-stepping. WriteWatchHandle
// is entered twice per store: the access violation notes the instruction and address in g_watch,
// and the single step that follows reads them back, prints and restores the protection.
// xbox_WriteWatchArm only records the offset, so the page must still be protected by
// xbox_ProtectWatchedPage before stores fault.
constexpr DWORD kSingleStep = 0x80000004;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kTrapFlag = 0x100;
constexpr uint64_t kPageSize = 0x1000;
constexpr int kRamViews = 29;  // the base view and its 28 mirrors
constexpr int32_t kReportCap = 200;

struct WriteWatch {
  int32_t armed;
  uint32_t watched_offset;
  int32_t reprotect_pending;
  uint64_t store_instruction;  // 0 when the pending store missed the watched dword
  uint64_t store_address;
  int32_t reports;
};
WriteWatch g_watch;

uint64_t ImageBase() { return reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr)); }

}  // namespace

void xbox_WriteWatchArm(uint32_t ram_offset) {
  g_watch.armed = 1;
  g_watch.watched_offset = ram_offset;
}

void xbox_ProtectWatchedPage(uint32_t protection) {
  uint8_t* base = static_cast<uint8_t*>(xbox_GetRamView());
  const uint64_t size = xbox_GetRamSize();
  if (!base || !size) return;
  // Rounds down to the page start: offset 0x12345 gives 0x12000.
  const uint64_t page = g_watch.watched_offset & ~(kPageSize - 1);
  for (int i = 0; i < kRamViews; ++i) {
    DWORD old = 0;
    VirtualProtect(base + i * size + page, kPageSize, protection, &old);
  }
}

WatchOutcome WriteWatchHandle(void* exception_pointers) {
  if (!g_watch.armed) return WatchOutcome::kNotWatched;
  auto* pointers = static_cast<EXCEPTION_POINTERS*>(exception_pointers);
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  CONTEXT* context = pointers->ContextRecord;

  if (record->ExceptionCode == kSingleStep) {
    if (!g_watch.reprotect_pending) return WatchOutcome::kStrayStep;
    g_watch.reprotect_pending = 0;
    // Past the cap, or for a store that missed the dword, the step is silent but still protects
    // the page again.
    if (g_watch.store_instruction && g_watch.reports < kReportCap) {
      ++g_watch.reports;
      // The store has completed by now, so this is the new value.
      const uint32_t value = *reinterpret_cast<volatile uint32_t*>(g_watch.store_address);
      fprintf(stderr, "[WATCH] rva 0x%llX stored %08X via host %llX (guest esp %08X)\n",
              static_cast<unsigned long long>(g_watch.store_instruction - ImageBase()), value,
              static_cast<unsigned long long>(g_watch.store_address), g_esp);
    }
    g_watch.store_instruction = 0;
    context->EFlags &= ~kTrapFlag;
    xbox_ProtectWatchedPage(PAGE_READONLY);
    return WatchOutcome::kResolved;
  }

  const bool store = record->ExceptionCode == kAccessViolation && record->NumberParameters >= 2 &&
                     record->ExceptionInformation[0] == 1;
  if (!store) return WatchOutcome::kNotWatched;
  const uint64_t base = reinterpret_cast<uint64_t>(xbox_GetRamView());
  const uint64_t size = xbox_GetRamSize();
  const uint64_t address = record->ExceptionInformation[1];
  if (!base || !size || address < base || address >= base + kRamViews * size) return WatchOutcome::kNotWatched;
  // The views lie one RAM size apart, so the remainder is the same guest offset whichever view was
  // written.
  const uint64_t offset = (address - base) % size;
  const uint64_t watched = g_watch.watched_offset;
  if ((offset & ~(kPageSize - 1)) != (watched & ~(kPageSize - 1))) return WatchOutcome::kNotWatched;
  // Tests a four-byte store for overlap: with watched at 0x2010, offsets 0x200D to 0x2013 count.
  if (offset + 4 > watched && offset < watched + 4) {
    g_watch.store_instruction = context->Rip;
    // Points at the watched dword in the view that was written: a store at offset 0x200E gives
    // address + 2.
    g_watch.store_address = address + (watched - offset);
  } else {
    g_watch.store_instruction = 0;
  }
  xbox_ProtectWatchedPage(PAGE_READWRITE);
  context->EFlags |= kTrapFlag;
  // Tells the next single step that the watch asked for it; without this the handler would answer
  // kStrayStep.
  g_watch.reprotect_pending = 1;
  return WatchOutcome::kResolved;
}
