// A small program that asks the kernel to leave for the dashboard, run as a child
// process by the kernel's Windows tests. QRVNE_PROBE picks the request.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/bridges.h"
#include "runtime/runtime.h"

void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

int main() {
  void* memory = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!memory) return 4;
  xbox_SetGuestBase(reinterpret_cast<uintptr_t>(memory));
  g_esp = 0x8000;
  const char* probe = getenv("QRVNE_PROBE");
  if (probe && strcmp(probe, "shutdown") == 0) {
    HalInitiateShutdown();
  } else {
    xbox_WriteGuest32(g_esp, probe ? static_cast<uint32_t>(atoi(probe)) : 1);
    HalReturnToFirmware();
  }
  fputs("[PROBE] returned to the game\n", stderr);
  return 3;
}
