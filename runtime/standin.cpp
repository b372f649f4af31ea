// Stand-ins for runtime-core services that are built later: the log, the settings
// file, the main window, the watchdog, the fault handler and the fibers. Each one
// is replaced by its own file as it lands.
#include <windows.h>

#include <cstdio>

#include "runtime/runtime.h"

// Log files: stderr stays where it is.
void LogInit(void) { setvbuf(stderr, nullptr, _IONBF, 0); }
void LogSetEnabled(int) {}

// Settings: the defaults.
int SettingsGetPerfMonitor(void) { return 0; }
void SettingsSetPerfMonitor(int) {}
void SettingsLoadVideo(void) {}
int SettingsGetWidescreen(void) { return 0; }
void SettingsGuestTargetSize(int widescreen, uint32_t* width, uint32_t* height) {
  *width = widescreen ? 854 : 640;
  *height = 480;
}
int SettingsGetMovies(void) { return 1; }

// Main window: none yet.
void* g_main_window = nullptr;
volatile long g_frame_heartbeat = 0;
char g_pending_screenshot_path[260] = {};
int WindowCreateMain(void) { return 0; }
void WindowFramePump(void) { InterlockedIncrement(&g_frame_heartbeat); }

// Watchdog: checks nothing; the filter reports and passes the exception on.
unsigned long __stdcall DiagWatchdogThread(void*) { return 0; }
long __stdcall DiagUnhandledExceptionFilter(void* exception_pointers) {
  auto* pointers = static_cast<EXCEPTION_POINTERS*>(exception_pointers);
  fprintf(stderr, "[CRASH] unhandled exception 0x%08lX at %p\n", pointers->ExceptionRecord->ExceptionCode,
          pointers->ExceptionRecord->ExceptionAddress);
  fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Fault handler: declines everything.
long __stdcall xbox_VectoredFaultHandler(void*) { return EXCEPTION_CONTINUE_SEARCH; }
uint64_t xbox_FaultSkipCount(void) { return 0; }
void xbox_WriteWatchArm(uint32_t) {}
void xbox_ProtectWatchedPage(void) {}

// Fibers: the main thread runs the guest alone; a poll just clears the flag.
void xbox_FiberInitPrimary(void) {}
void xbox_PreemptionPoint(void) { g_yield_request = 0; }

void WindowPumpMessages(void) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
