// Stand-in for the kernel layer until its exports are built: start-up and lookup
// only; the gateway answers every call with 0.
#include <cstdio>

#include "kernel/kernel.h"

int32_t g_kernel_call_index = -1;

void xbox_KernelInit(void) {}
void xbox_KernelShutdown(void) {}
void xbox_KernelLogEnable(int) {}
void xbox_PathInit(const char*, const char*) {}
void xbox_InstallKernelImports(void) {}
void xbox_DumpKernelTrace(void) {}

TranslatedFunction xbox_LookupKernelThunk(uint32_t target) {
  const uint32_t offset = target - KERNEL_THUNK_BASE;
  if (offset > 0x25B) return nullptr;
  g_kernel_call_index = static_cast<int32_t>(offset / 4);
  return xbox_KernelCallGateway;
}

void xbox_KernelCallGateway(void) {
  g_esp += 4;
  g_eax = 0;
}
