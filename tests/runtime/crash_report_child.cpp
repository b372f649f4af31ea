// A program that installs the unhandled-exception filter and then reads address 0x10.
#include <windows.h>

#include <cstdio>

#include "renderer/renderer.h"
#include "runtime/runtime.h"

extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, [] {}}};
extern const uint32_t g_guest_function_count = 1;

namespace {
__attribute__((noinline)) int ReadThrough(volatile int* p) { return *p; }
}  // namespace

int main() {
  // No error dialog or debugger after the filter passes the exception on.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(DiagUnhandledExceptionFilter));
  g_esp = 0x00012340;
  fputs("crashing now\n", stderr);
  fflush(stderr);
  const int v = ReadThrough(reinterpret_cast<volatile int*>(0x10));
  fprintf(stderr, "should not get here %d\n", v);
  return 0;
}
