// The first vectored exception handler of the process: it resolves the faults of
// guest accesses in place (device windows, the RAM mirror at 0x80000000, unbacked
// pages) so the game goes on, captures debug strings, and passes on what it cannot
// resolve, which then ends the process through the unhandled-exception filter.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "nv2a/nv2a.h"
#include "runtime/instruction_skip.h"
#include "runtime/runtime.h"
#include "runtime/write_watch.h"

// Sorts exceptions by code and tries the remedies for an access violation from the most specific
// to the most general: map the mirror view, ask a device handler, commit a zeroed page, and last
// step over the instruction. A remedy that works returns EXCEPTION_CONTINUE_EXECUTION, which
// either retries the access against memory now present or resumes with edited registers. Stepping
// over works on a SkipContext copy of the thread's CONTEXT, written back only once the instruction
// was decoded. The counters in g_faults are shared by these steps and decide how much is logged
// and when skipping gives up.
void xbox_ContextToSkip(const void* context, SkipContext* to) {
  const auto* from = static_cast<const CONTEXT*>(context);
  to->Rip = from->Rip;
  to->EFlags = from->EFlags;
  const DWORD64* gpr = &from->Rax;  // Rax..R15 lie in encoding order
  for (int i = 0; i < 16; ++i) to->Gpr[i] = gpr[i];
  for (int i = 0; i < 16; ++i) std::memcpy(to->Xmm[i], &from->FltSave.XmmRegisters[i], 16);
  to->zero_fill_at = 0;
  to->zero_fill_bytes = 0;
}

void xbox_SkipToContext(const SkipContext* from, void* context) {
  auto* to = static_cast<CONTEXT*>(context);
  to->Rip = from->Rip;
  to->EFlags = from->EFlags;
  DWORD64* gpr = &to->Rax;
  for (int i = 0; i < 16; ++i) gpr[i] = from->Gpr[i];
  for (int i = 0; i < 16; ++i) std::memcpy(&to->FltSave.XmmRegisters[i], from->Xmm[i], 16);
}

namespace {

constexpr DWORD kGuardPage = 0x80000001;
constexpr DWORD kDebugStringNarrow = 0x40010006;
constexpr DWORD kDebugStringWide = 0x4001000A;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr ULONG_PTR kExecuteFault = 8;

// An access of up to 64 KB past the top of the 4 GB guest range is still a guest access.
constexpr uint64_t kGuestRangeSize = 0x100010000ull;
constexpr uint64_t kGuestSpace = 0x100000000ull;
// Windows reserves address space at 64 KB boundaries, so CommitPage needs an address rounded down
// to this size.
constexpr uint64_t kDevicePage = 0x10000;
constexpr uint32_t kMirrorGuest = 0x80000000u;
constexpr uint32_t kMirrorSize = 0x08000000u;
constexpr uint32_t kMirrorHalf = 0x04000000u;
constexpr uint32_t kDeviceWindowsStart = 0xF0000000u;
constexpr uint32_t kNv2aStart = 0xFD000000u;
constexpr uint32_t kNv2aEnd = 0xFE000000u;
constexpr uint32_t kApuStart = 0xFE800000u;
constexpr uint32_t kApuSize = 0x80000u;
// The audio codec controller's global status: primary and secondary codec ready.
constexpr uint32_t kCodecPage = 0xFEC00000u;
constexpr uint32_t kCodecStatus = 0xFEC00130u;
constexpr uint32_t kCodecReady = 0x300u;

constexpr uint64_t kLoudFaults = 60;
constexpr uint64_t kReportedSkips = 40;
constexpr uint64_t kSkipLimit = 2000000;
constexpr int32_t kReportedOthers = 8;
constexpr DWORD kModuleNameCapacity = 260;

struct FaultCounters {
  uint64_t faults;
  uint64_t skips;
  int32_t others;
};
FaultCounters g_faults;

const char* KindLetter(bool write) { return write ? "W" : "R"; }

// Both reads of the debug string: Wine's OutputDebugStringW raises the narrow code.
void PrintDebugString(const EXCEPTION_RECORD* record) {
  if (record->NumberParameters < 2 || record->ExceptionInformation[1] == 0) return;
  if (record->ExceptionCode == kDebugStringNarrow) {
    fprintf(stderr, "[DBGPRINT] %.*s\n", static_cast<int>(static_cast<uint32_t>(record->ExceptionInformation[0])),
            reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  } else {
    fprintf(stderr, "[DBGPRINT] %.*ls\n", static_cast<int>(record->ExceptionInformation[0] / 2),
            reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]));
  }
  fflush(stderr);
}

bool InOwnImage(uint64_t address) {
  static uint64_t start = 0;
  static uint64_t end = 0;
  // start doubles as the mark that the range is known, so it is stored after end. An image at
  // 0x140000000 with a SizeOfImage of 0x5000 covers addresses up to 0x140004FFF.
  if (!start) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(dos) + dos->e_lfanew);
    end = reinterpret_cast<uint64_t>(dos) + nt->OptionalHeader.SizeOfImage;
    start = reinterpret_cast<uint64_t>(dos);
  }
  return address >= start && address < end;
}

// Gives rip as a module name and an offset, which stays the same when the module loads at another
// address. If no module holds rip, the name is "?" and the offset is rip itself.
void ReportNativeCrash(const char* kind, uint64_t address, uint64_t rip) {
  HMODULE module = nullptr;
  char name[kModuleNameCapacity] = "?";
  uint64_t offset = rip;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(rip), &module) &&
      module) {
    if (!GetModuleFileNameA(module, name, kModuleNameCapacity)) strcpy(name, "?");
    offset = rip - reinterpret_cast<uint64_t>(module);
  }
  fprintf(stderr, "[NATIVE-CRASH] %s 0x%llX rip=0x%llX in %s (+0x%llX)\n", kind,
          static_cast<unsigned long long>(address), static_cast<unsigned long long>(rip), name,
          static_cast<unsigned long long>(offset));
  fflush(stderr);
}

// A zeroed read/write 64 KB page at the access; MEM_COMMIT alone inside a reserved window.
bool CommitPage(uint64_t page) {
  void* at = reinterpret_cast<void*>(page);
  // Reserving fails where the address space is already reserved, which is the case the second,
  // commit-only call covers.
  void* p = VirtualAlloc(at, kDevicePage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p != at) {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
    p = VirtualAlloc(at, kDevicePage, MEM_COMMIT, PAGE_READWRITE);
  }
  if (p != at) return false;
  // Committing memory that is already committed succeeds and keeps its contents, so only this
  // clear makes the page zero in that case too.
  std::memset(p, 0, kDevicePage);
  return true;
}

bool MapMirrorHalf(uint64_t host, uint32_t guest) {
  HANDLE section = static_cast<HANDLE>(xbox_GetRamMapping());
  if (!section) return false;
  // Picks the half the address falls in: guest 0x84001234 is 0x04001234 into the mirror and rounds
  // down to section offset 0x04000000.
  const uint32_t section_offset = (guest - kMirrorGuest) & ~(kMirrorHalf - 1);
  // Rounding the host address finds the start of the same half only while g_guest_base is a
  // multiple of 64 MB.
  void* at = reinterpret_cast<void*>(host & ~static_cast<uint64_t>(kMirrorHalf - 1));
  void* view = MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, section_offset, kMirrorHalf, at);
  if (view == at) return true;
  if (view) UnmapViewOfFile(view);
  return false;
}

// The destination of a move from absent memory reads as zero: every committed,
// writable page of it inside the guest address range is zeroed; the rest is dropped
// like a skipped store (a count that runs past the guest range never reaches the host).
void ZeroFill(uint64_t at, uint64_t bytes) {
  const uint64_t guest_end = g_guest_base + kGuestSpace;
  if (bytes == 0 || at < g_guest_base || at >= guest_end) return;
  // Compares with the room left instead of adding first, so a huge count cannot wrap around: 1 MB
  // starting 64 KB below the end is cut to 64 KB.
  const uint64_t end = bytes > guest_end - at ? guest_end : at + bytes;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), &info, sizeof(info)) != sizeof(info)) return;
    const uint64_t region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (region_end <= at) return;
    const uint64_t stop = region_end < end ? region_end : end;
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Clearing any other page would raise a new fault inside the handler. PAGE_GUARD is a modifier
    // on top of the access bits and so needs its own test.
    if (info.State == MEM_COMMIT && (info.Protect & writable) && !(info.Protect & PAGE_GUARD)) {
      std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), 0, static_cast<size_t>(stop - at));
    }
    at = stop;
  }
}

// Returns false with the CONTEXT untouched when the instruction is not decoded, so the next
// handler sees the original fault.
bool SkipInstruction(CONTEXT* context, bool write) {
  SkipContext skip;
  xbox_ContextToSkip(context, &skip);
  if (!(write ? xbox_SkipFaultingWrite(&skip) : xbox_SkipFaultingRead(&skip))) return false;
  xbox_SkipToContext(&skip, context);
  ZeroFill(skip.zero_fill_at, skip.zero_fill_bytes);
  return true;
}

long Skip(CONTEXT* context, bool write, uint32_t guest, bool loud) {
  if (!SkipInstruction(context, write)) {
    if (loud) {
      fprintf(stderr, "[FAULT] could not decode faulting instr at rip=0x%llX\n",
              static_cast<unsigned long long>(context->Rip));
      fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const uint64_t skips = ++g_faults.skips;
  if (skips <= kReportedSkips) {
    // The registers are already written back, so this rip is where execution resumes, while the
    // decode failure above prints the faulting one.
    fprintf(stderr, "  [SKIP] %s xbva=0x%08X rip=0x%llX esp=%08X\n", KindLetter(write), guest,
            static_cast<unsigned long long>(context->Rip), g_esp);
    fflush(stderr);
  }
  // Stops a game that faults without end: skip 2,000,000 still resumes, skip 2,000,001 is passed
  // on, with the skip already applied to the context.
  if (skips > kSkipLimit) {
    fprintf(stderr, "[FAULT] skip cap reached (%llu) - aborting\n", static_cast<unsigned long long>(skips));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

long AccessViolation(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  CONTEXT* context = pointers->ContextRecord;
  if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const ULONG_PTR kind = record->ExceptionInformation[0];
  const uint64_t address = record->ExceptionInformation[1];
  const bool write = kind != 0;
  const uint64_t base = g_guest_base;

  // Until the guest space exists the guest range is empty, and a jump into data is
  // never served with a read/write page (the retry would fault forever).
  if (!base || address < base || address - base >= kGuestRangeSize || kind == kExecuteFault) {
    ++g_faults.faults;
    ReportNativeCrash(kind == kExecuteFault ? "execute" : (write ? "write" : "read"), address, context->Rip);
    return EXCEPTION_CONTINUE_SEARCH;
  }

  const bool loud = ++g_faults.faults < kLoudFaults;
  // An address in the 64 KB past the top wraps to a low guest address here, base + 0x100000010 to
  // 0x10, so the page commits below use the full host address.
  const uint32_t guest = static_cast<uint32_t>(address - base);

  // Tried before any CommitPage, since a private page would not show the contents of RAM. The view
  // covers a whole 64 MB half, so one fault serves the later accesses to it; if mapping fails, the
  // steps below get their turn.
  if (guest >= kMirrorGuest && guest - kMirrorGuest < kMirrorSize && MapMirrorHalf(address, guest)) {
    if (loud) {
      fprintf(stderr, "  [MIRROR] RAM mirror view for xbva 0x%08X\n", guest & ~(kMirrorHalf - 1));
      fflush(stderr);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }

  if (guest >= kDeviceWindowsStart) {
    const int access = static_cast<int>(kind);
    // A device handler that returns false leaves the access to CommitPage below. Once that has
    // backed the 64 KB page, accesses to it no longer fault, so the device handler is not asked
    // about them again.
    if (guest >= kNv2aStart && guest < kNv2aEnd && xbox_Nv2aHandleFault(context, address, guest, access)) {
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (guest >= kApuStart && guest - kApuStart < kApuSize && xbox_ApuHandleFault(context, address, guest, access)) {
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (CommitPage(address & ~(kDevicePage - 1))) {
      const uint32_t page = guest & ~static_cast<uint32_t>(kDevicePage - 1);
      // Has to follow CommitPage, which both provides the memory and zeroes it; a retried read
      // then finds both codecs ready.
      if (page == kCodecPage) xbox_WriteGuest32(kCodecStatus, kCodecReady);
      if (loud) {
        fprintf(stderr, "  [NV2A] GPU mem page 0x%08X (%s)\n", page, KindLetter(write));
        fflush(stderr);
      }
      return EXCEPTION_CONTINUE_EXECUTION;
    }
  }

  // Code outside the executable's own image is not stepped over as long as a page can be backed:
  // its access is retried against zeroed memory. The executable's own code, and a failed commit,
  // go to Skip.
  if (!InOwnImage(context->Rip) && CommitPage(address & ~(kDevicePage - 1))) {
    if (loud) {
      fprintf(stderr, "  [JUNK] backed wild page 0x%08X for host-DLL access (%s, rip=0x%llX)\n",
              guest & ~static_cast<uint32_t>(kDevicePage - 1), KindLetter(write),
              static_cast<unsigned long long>(context->Rip));
      fflush(stderr);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return Skip(context, write, guest, loud);
}

long OtherException(const EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // Vectored handlers run before frame-based ones, so this also sees exceptions that are caught
  // later, and a line here need not mean that the process ends.
  if (g_faults.others < kReportedOthers) {
    ++g_faults.others;
    fprintf(stderr, "[CRASH-NONAV] code=0x%08lX rip=0x%llX g_esp=0x%08X fault=0x%llX\n", record->ExceptionCode,
            static_cast<unsigned long long>(pointers->ContextRecord->Rip), g_esp,
            static_cast<unsigned long long>(record->NumberParameters >= 2 ? record->ExceptionInformation[1] : 0));
    fflush(stderr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

long __stdcall xbox_VectoredFaultHandler(void* exception_pointers) {
  auto* pointers = static_cast<EXCEPTION_POINTERS*>(exception_pointers);
  switch (WriteWatchHandle(pointers)) {
    case WatchOutcome::kResolved:
      return EXCEPTION_CONTINUE_EXECUTION;
    case WatchOutcome::kStrayStep:
      return OtherException(pointers);
    case WatchOutcome::kNotWatched:
      break;
  }
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  // Windows removes the guard bit as it raises this exception, so the retried access does not hit
  // the guard again.
  if (code == kGuardPage) return EXCEPTION_CONTINUE_EXECUTION;
  if (code == kDebugStringNarrow || code == kDebugStringWide) {
    PrintDebugString(pointers->ExceptionRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code == kAccessViolation) return AccessViolation(pointers);
  return OtherException(pointers);
}

uint64_t xbox_FaultSkipCount(void) { return g_faults.skips; }
