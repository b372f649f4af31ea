/*
 * Answers the runtime, host and file-service calls of the kernel code from plain memory, so the
 * kernel tests run without real fibers, host events or clocks. Two global structs carry traffic
 * both ways: a test sets fields and callbacks that decide the answers, and the functions add to
 * lists and counters that the test then checks. Reset has to run before guest memory is touched,
 * because it sets the guest base and puts both structs back to their defaults. CallBridge then
 * lays arguments on the guest stack, runs one bridge and hands back g_eax.
 */
#include "tests/kernel/fake_runtime.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "kernel/guest_span.h"
#include "kernel/kernel_host.h"
#include "runtime/runtime.h"

namespace fake {

Runtime g_runtime;
Host g_host;

namespace {

// Maps the guest RAM on the first call and returns the same pointer afterwards, so the guest base
// stays put between tests. The mapping is kept until the process ends.
uint8_t* GuestMemory() {
  static uint8_t* memory = nullptr;
  if (!memory) {
    void* p = mmap(nullptr, GUEST_RAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    memory = static_cast<uint8_t*>(p);
  }
  return memory;
}

}  // namespace

void Reset() {
  // Assigning a new Runtime also drops on_yield, on_block and ctx_active, which could otherwise
  // still hold references to locals of a finished test.
  g_runtime = Runtime();
  g_host = Host();
  uint8_t* memory = GuestMemory();
  madvise(memory, GUEST_RAM_SIZE, MADV_DONTNEED);  // back to zero pages
  xbox_SetGuestBase(reinterpret_cast<uintptr_t>(memory));
  // Page protection is kept outside both structs, so replacing them does not undo what an earlier
  // test protected.
  GuestSpanSetProtection(0, GUEST_RAM_SIZE, 0x04);  // every page read-write again
  g_esp = kStackTop;
  g_eax = g_ecx = g_edx = 0;
  g_yield_request = 0;
  g_virtual_clock_on = 0;
  g_vblank_event = 0;
  g_tracked_thread_ctx = 0;
}

// Arguments go upwards from kStackTop, four bytes each: the first at 0x010BFF00, the second at
// 0x010BFF04. No return address is placed below them. The default heap starts at 0x010C0000, which
// leaves room for 64 arguments. Setting g_esp on entry keeps one bridge's stack changes out of the
// next call.
uint32_t CallBridge(void (*bridge)(void), std::initializer_list<uint32_t> arguments) {
  g_esp = kStackTop;
  uint32_t at = g_esp;
  for (uint32_t value : arguments) {
    xbox_WriteGuest32(at, value);
    at += 4;
  }
  bridge();
  return g_eax;
}

}  // namespace fake

using fake::g_host;
using fake::g_runtime;

// ---- Runtime -------------------------------------------------------------------------------
uint32_t g_vblank_event = 0;
uint32_t g_tracked_thread_ctx = 0;
uint32_t g_virtual_clock_on = 0;

bool xbox_FibersActive(void) { return g_runtime.fibers_active; }
int32_t xbox_CurrentFiberSlot(void) { return g_runtime.slot; }
// A ctx set by a test shows only while fibers_active is also set; otherwise the answer is 0.
uint32_t xbox_CurrentFiberCtx(void) { return g_runtime.fibers_active ? g_runtime.ctx : 0; }
bool xbox_OnPrimaryFiber(void) { return g_runtime.fibers_active && g_runtime.primary; }
bool xbox_OnCoroutine(void) { return g_runtime.fibers_active && g_runtime.coroutine; }
bool xbox_FiberCtxActive(uint32_t ctx1) { return g_runtime.ctx_active(ctx1); }
// Only records the request and reports success. The routine is not run.
bool xbox_FiberSpawn(uint32_t routine, uint32_t ctx1, uint32_t ctx2, uint32_t handle, uint32_t suspended) {
  g_runtime.spawns.push_back({routine, ctx1, ctx2, handle, suspended});
  return true;
}
// The count goes up before the callback runs, so the callback sees the current yield included and
// can change the state its caller is waiting on.
void xbox_FiberYield(void) {
  ++g_runtime.yields;
  if (g_runtime.on_yield) g_runtime.on_yield();
}
void xbox_FiberBlock(uint32_t wait_object) {
  g_runtime.blocks.push_back(wait_object);
  if (g_runtime.on_block) g_runtime.on_block(wait_object);
}
void xbox_FiberWake(uint32_t wait_object) { g_runtime.wakes.push_back(wait_object); }
void xbox_FiberRunLaps(int32_t n) { g_runtime.run_laps.push_back(n); }
bool xbox_FiberSwitchToWaiter(uint32_t value) {
  g_runtime.switches_to_waiter.push_back(value);
  return true;
}
void xbox_FiberExit(void) { ++g_runtime.exits; }
void xbox_WarnVblankWaiter(void) { ++g_runtime.vblank_warnings; }
// Clearing the request is part of the answer: code that polls g_yield_request sees it as served.
void xbox_PreemptionPoint(void) {
  ++g_runtime.preemptions;
  g_yield_request = 0;
}

// Requests are recorded before the failure check, so refused ones are listed too.
uint32_t xbox_HeapAlloc(uint32_t size, uint32_t alignment) {
  g_runtime.allocations.push_back(alignment);
  g_runtime.alloc_sizes.push_back(size);
  if (g_runtime.heap_fails) return 0;
  // The floor of 4 also keeps an alignment of 0 out of the division below. The sums are 64-bit, so
  // a huge size fails the limit check instead of wrapping. From a top of 0x010C0040, 100 bytes
  // aligned to 4096 land at 0x010C1000 and move the top to 0x010C1064.
  const uint64_t a = alignment < 4 ? 4 : alignment;
  const uint64_t n = size == 0 ? 4096 : (size < 64 ? 64 : size);
  const uint64_t p = (g_runtime.heap_top + a - 1) / a * a;
  if (p + n > g_runtime.heap_limit) return 0;
  g_runtime.heap_top = static_cast<uint32_t>(p + n);
  return static_cast<uint32_t>(p);
}
// Freed memory is not reused: the top stays where it is, so later allocations get new addresses.
void xbox_HeapFree(uint32_t guest) { g_runtime.frees.push_back(guest); }
// Takes space from the upper end by lowering heap_limit, which HeapAlloc then respects. With the
// limit at 0x05000000, 0x1800 bytes aligned to 0x1000 start at 0x04FFE000. The alignment must not
// be 0.
uint32_t xbox_HeapReserveTop(uint32_t size, uint32_t alignment) {
  if (g_runtime.heap_fails || size > g_runtime.heap_limit - g_runtime.heap_top) return 0;
  const uint32_t p = (g_runtime.heap_limit - size) / alignment * alignment;
  g_runtime.heap_limit = p;
  return p;
}

uint64_t xbox_VirtualPerfCounter(void) { return g_runtime.virtual_counter; }
uint64_t xbox_VirtualSystemTime(void) { return g_runtime.virtual_system_time; }
void xbox_AddFiberPerfOffset(uint64_t units) { g_runtime.fiber_offset_added += units; }
uint32_t xbox_FiberKernelCalls(void) { return g_runtime.fiber_kernel_calls; }
void xbox_CountKernelCall(void) { ++g_runtime.kernel_calls_counted; }
uint32_t xbox_ClockEpoch(void) { return g_runtime.epoch; }
uint64_t xbox_PerfCounterOffset(void) { return g_runtime.perf_offset; }
uint32_t SettingsVideoFlags(void) { return g_runtime.video_flags; }
int SettingsGetSystemLanguage(void) { return g_runtime.language; }
void MovieVblankTick(void) { ++g_runtime.movie_ticks; }

// ---- Kernel neighbours ------------------------------------------------------------------------
KernelBridge xbox_ResolveKernelBridge(uint32_t ordinal) {
  // Looking up with find leaves the map unchanged for an unknown ordinal, which answers null.
  auto it = g_runtime.bridges.find(ordinal);
  return it == g_runtime.bridges.end() ? nullptr : it->second;
}

// Passes the queued records on once, as a malloc block that belongs to the caller, and empties the
// queue. With nothing queued the pointer is null and nothing is allocated.
int32_t xbox_TakeAllReadCompletions(ReadCompletionRecord** out) {
  const size_t n = g_runtime.completions.size();
  *out = nullptr;
  if (n == 0) return 0;
  *out = static_cast<ReadCompletionRecord*>(std::malloc(sizeof(ReadCompletionRecord) * n));
  std::memcpy(*out, g_runtime.completions.data(), sizeof(ReadCompletionRecord) * n);
  g_runtime.completions.clear();
  return static_cast<int32_t>(n);
}

// ---- Host ---------------------------------------------------------------------------------------
bool KernelHostRangeMapped(uint64_t host, uint64_t length) {
  // Stored as an offset from the guest base, so a test can compare it with a guest address.
  // KernelHostProtect below stores the host address as given.
  g_host.range_queries.push_back({host - g_guest_base, length});
  return g_host.range_mapped;
}
bool KernelHostProtect(uint64_t host, uint64_t length, uint32_t host_protection, uint32_t* old_protection) {
  g_host.protects.push_back({host, length, host_protection});
  if (old_protection) *old_protection = 0x77;
  return true;
}
// Keeps the low byte and marks it with 0x1000: both 0x04 and 0x204 become 0x1004.
uint32_t KernelHostProtectionFor(uint32_t console_protection) { return 0x1000 | (console_protection & 0xFF); }
bool KernelHostAvailablePhysical(uint64_t* bytes) {
  *bytes = g_host.available;
  return g_host.available_ok;
}
// Handles rise by 4 before they are returned, so the first after a Reset is 0x1004. A handle of 0
// signals failure and comes with error 8.
uint64_t KernelHostCreateEvent(bool, bool, uint32_t* error) {
  if (g_host.event_fails) {
    *error = 8;
    return 0;
  }
  *error = 0;
  return g_host.next_event += 4;
}
void KernelHostCloseEvent(uint64_t handle) { g_host.events_closed.push_back(handle); }
void KernelHostYieldTimeSlice(void) { ++g_host.time_slices; }
bool KernelHostStartTickThread(void) {
  ++g_host.tick_threads;
  return true;
}
uint64_t xbox_NativeKeQueryPerformanceCounter(void) { return g_host.counter; }
uint64_t xbox_NativeKeQueryPerformanceFrequency(void) { return g_host.frequency; }
void xbox_NativeKeQuerySystemTime(uint64_t* filetime) {
  if (filetime) *filetime = g_host.system_time;
}
void KernelHostLocalTime(int32_t* hour, int32_t* minute, int32_t* second, int32_t* millisecond) {
  *hour = 14;
  *minute = 3;
  *second = 7;
  *millisecond = 42;
}
void KernelHostExitNow(uint32_t) { abort(); }  // exits are tested in a child process
// Gives at most three addresses, 0x10 apart, starting 0x1000 above the base that
// KernelHostModuleBase answers. A smaller capacity cuts the list short.
uint16_t KernelHostCaptureReturnAddresses(uint64_t* out, uint16_t capacity) {
  const uint16_t n = capacity < 3 ? capacity : 3;
  for (uint16_t i = 0; i < n; ++i) out[i] = 0x140001000ull + 0x10 * i;
  return n;
}
uint64_t KernelHostModuleBase(void) { return 0x140000000ull; }
