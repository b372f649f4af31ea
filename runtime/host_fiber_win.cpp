// Host fibers on Win32 fibers.
#include <windows.h>

#include "runtime/fiber_pool.h"
#include "runtime/host_fiber.h"

namespace {

constexpr SIZE_T kInitialCommitBytes = 64 * 1024;

void WINAPI FiberStart(void* parameter) { xbox_FiberEntry(static_cast<FiberSlot*>(parameter)); }

// The running fiber's data pointer from the thread block (what GetCurrentFiber reads).
void* FiberFromThreadBlock() {
  void* fiber;
  __asm__ volatile("movq %%gs:0x20, %0" : "=r"(fiber));
  return fiber;
}

}  // namespace

void* HostFiberConvertThread(void) {
  void* fiber = ConvertThreadToFiber(nullptr);
  if (!fiber) fiber = FiberFromThreadBlock();
  return fiber;
}

void* HostFiberCreate(uint64_t stack_bytes, FiberSlot* slot) {
  // No float-switch flag: MXCSR and the x87 control word are the same on every fiber.
  return CreateFiberEx(kInitialCommitBytes, static_cast<SIZE_T>(stack_bytes), 0, FiberStart, slot);
}

void HostFiberDelete(void* fiber) {
  if (fiber) DeleteFiber(fiber);
}

void HostFiberSwitch(void* fiber) { SwitchToFiber(fiber); }

void* HostFiberCurrent(void) { return FiberFromThreadBlock(); }
