// The Windows side of the kernel layer's host services.
#include <windows.h>

#include "kernel/kernel_host.h"
#include "runtime/runtime.h"

// Walks the range one region at a time, since VirtualQuery describes a run of pages with equal
// attributes. Only committed pages of mapped views pass; private memory and loaded images do not.
// A zero length passes without a query.
bool KernelHostRangeMapped(uint64_t host, uint64_t length) {
  uint64_t at = host;
  const uint64_t end = host + length;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), &info, sizeof(info)) != sizeof(info)) {
      return false;
    }
    if (info.State != MEM_COMMIT || info.Type != MEM_MAPPED) return false;
    // Touching such pages would fault or trip the guard. Read-only regions pass, so true does not
    // promise that a write will succeed.
    if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
    const uint64_t region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    // Guarantees progress; a region that did not reach past the current address would loop
    // forever.
    if (region_end <= at) return false;
    at = region_end;
  }
  return true;
}

// Takes Windows protection constants, so console values go through KernelHostProtectionFor first.
// Windows changes whole pages and reports the old protection of the first one only; restoring a
// mixed range with it makes all pages alike.
bool KernelHostProtect(uint64_t host, uint64_t length, uint32_t host_protection, uint32_t* old_protection) {
  DWORD old = 0;
  const BOOL ok = VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), static_cast<SIZE_T>(length),
                                 host_protection, &old);
  if (old_protection) *old_protection = old;
  return ok != FALSE;
}

// Only the low byte counts, so modifier bits above it are dropped: 0x204 is treated as 0x04. That
// value, like any unlisted one, takes the read-write default.
uint32_t KernelHostProtectionFor(uint32_t console_protection) {
  switch (console_protection & 0xFF) {
    case 0x01: return PAGE_NOACCESS;
    case 0x02: return PAGE_READONLY;
    case 0x08: return PAGE_WRITECOPY;
    case 0x10: return PAGE_EXECUTE;
    case 0x20: return PAGE_EXECUTE_READ;
    case 0x40: return PAGE_EXECUTE_READWRITE;
    default: return PAGE_READWRITE;
  }
}

bool KernelHostAvailablePhysical(uint64_t* bytes) {
  MEMORYSTATUSEX status = {};
  // The call fails unless the size is filled in beforehand.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return false;
  *bytes = status.ullAvailPhys;
  return true;
}

// Returns 0 on failure, with the reason in *error, which must not be null. The caller owns the
// event and ends it with KernelHostCloseEvent.
uint64_t KernelHostCreateEvent(bool manual_reset, bool initially_set, uint32_t* error) {
  HANDLE event = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr);
  *error = event ? 0 : GetLastError();
  return reinterpret_cast<uintptr_t>(event);
}

void KernelHostCloseEvent(uint64_t handle) { CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle))); }

// Lets another ready thread on this processor run and returns at once when there is none; it does
// not sleep.
void KernelHostYieldTimeSlice(void) { SwitchToThread(); }

bool KernelHostStartTickThread(void) {
  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(xbox_TickCountThread), nullptr,
                               0, nullptr);
  if (!thread) return false;
  // Gives up the handle only; the thread keeps running.
  CloseHandle(thread);
  return true;
}

uint64_t xbox_NativeKeQueryPerformanceCounter(void) {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

// Ticks per second of the counter above. A caller that divides by it must allow for the 0 returned
// on failure.
uint64_t xbox_NativeKeQueryPerformanceFrequency(void) {
  LARGE_INTEGER value;
  if (!QueryPerformanceFrequency(&value)) return 0;
  return static_cast<uint64_t>(value.QuadPart);
}

// UTC in 100-nanosecond units since 1601, unlike the local clock time below. The high half is
// widened before the shift so its bits are not lost.
void xbox_NativeKeQuerySystemTime(uint64_t* filetime) {
  if (!filetime) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  *filetime = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void KernelHostLocalTime(int32_t* hour, int32_t* minute, int32_t* second, int32_t* millisecond) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  *hour = now.wHour;
  *minute = now.wMinute;
  *second = now.wSecond;
  *millisecond = now.wMilliseconds;
}

// Ends the process without exit handlers or flushing of stdio buffers, so buffered output must be
// flushed beforehand.
void KernelHostExitNow(uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);  // not reached
}

uint16_t KernelHostCaptureReturnAddresses(uint64_t* out, uint16_t capacity) {
  void* frames[64];
  // Limits the request to the local array; the result may be smaller still when the stack is
  // shallow.
  const USHORT want = capacity < 64 ? capacity : 64;
  // Skips this function, the trace recorder and the gateway: the first frame kept is in the gateway's caller.
  const USHORT got = RtlCaptureStackBackTrace(3, want, frames, nullptr);
  for (USHORT i = 0; i < got; ++i) out[i] = reinterpret_cast<uintptr_t>(frames[i]);
  return got;
}

uint64_t KernelHostModuleBase(void) { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }
