// The runtime core's public interface: what other rooms may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "translated/conventions.h"

// ---- Start-up and shut-down -------------------------------------------------------
void DiagOnExit(void);
void xbox_ApplyHookPresets(void);
// The fatal message box; off when QRVNE_NOMSGBOX is set (tests, headless runs).
void DiagShowErrorBox(const char* title, const char* text);

extern uint32_t g_vblank_event;        // guest address of the game's vblank event
extern uint32_t g_tracked_thread_ctx;  // start context of the tracked game thread

// ---- Guest address space ------------------------------------------------------------
int xbox_MemoryLayoutInit(const uint8_t* image, uint64_t size);
void xbox_MemoryLayoutShutdown(void);
void* xbox_GetRamMapping(void);  // the RAM section handle
void* xbox_GetRamView(void);
void* xbox_GetGuestBase(void);
uint64_t xbox_GetRamSize(void);
void* xbox_GetMirrorView(int k);  // 1..28; null when not mapped

// ---- Guest function lookup and unresolved targets ------------------------------------
TranslatedFunction xbox_LookupGuestFunction(uint32_t guest);
TranslatedFunction xbox_LookupOverride(uint32_t guest);
void xbox_ReportUnresolvedCall(uint32_t target);
void xbox_ReportUnresolvedTailCall(uint32_t target);
void xbox_ReportGarbageCall(void);
void xbox_NoOp(void);

// ---- Log files --------------------------------------------------------------------------
void LogInit(void);
void LogSetEnabled(int enabled);

// ---- Settings (read at start-up; more accessors with the settings file) -------------------
int SettingsGetPerfMonitor(void);
void SettingsSetPerfMonitor(int on);
void SettingsLoadVideo(void);
int SettingsGetWidescreen(void);
void SettingsGuestTargetSize(int widescreen, uint32_t* width, uint32_t* height);
int SettingsGetMovies(void);

// ---- Main window and frame pump --------------------------------------------------------
int WindowCreateMain(void);  // 1 when g_main_window was made
extern void* g_main_window;  // HWND
extern volatile long g_frame_heartbeat;
extern char g_pending_screenshot_path[260];
void WindowFramePump(void);

// ---- Watchdog and crash reports ------------------------------------------------------------
extern void* g_main_thread;  // HANDLE
#ifdef _WIN32
unsigned long __stdcall DiagWatchdogThread(void* arg);
long __stdcall DiagUnhandledExceptionFilter(void* exception_pointers);
#endif

// ---- Fault handler -----------------------------------------------------------------------
#ifdef _WIN32
long __stdcall xbox_VectoredFaultHandler(void* exception_pointers);
#endif
uint64_t xbox_FaultSkipCount(void);
void xbox_ProtectWatchedPage(void);
void xbox_WriteWatchArm(uint32_t ram_offset);  // sets the armed flag and the watched RAM offset

// ---- Guest fibers and preemption ------------------------------------------------------------
void xbox_FiberInitPrimary(void);
void xbox_PreemptionPoint(void);

// ---- Message pump (the frame pump's message part, also used by waits) ------------------
void WindowPumpMessages(void);
