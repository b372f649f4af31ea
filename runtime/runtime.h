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
void LogRedirectStderr(void);
void LogRotate(const char* name, int32_t keep);
void LogNumberedName(char* out, size_t size, const char* name, int32_t number);
int LogGetEnabled(void);
int LogSaveSetting(void);

// ---- Settings file ("qrvne_settings.ini" beside the executable) ---------------------------
const char* SettingsIniPath(void);
int SettingsLoadVideo(void);  // 1 when the settings file exists
int SettingsSaveVideo(void);
int SettingsGetWindowMode(void);
void SettingsSetWindowMode(int flag);  // stores only; WindowSetMode also places the window
int SettingsGetWidescreen(void);
void SettingsSetWidescreen(int flag);
int SettingsGetInternalResolution(void);
void SettingsSetInternalResolution(int n);
void SettingsGuestTargetSize(int widescreen, uint32_t* width, uint32_t* height);
void SettingsApplyWidescreenToGame(void);
uint32_t SettingsVideoFlags(void);  // 0x10000 when widescreen is on
int SettingsGetMovies(void);
void SettingsSetMovies(int flag);
int SettingsSaveMovies(void);
int SettingsGetFpsCounter(void);
void SettingsSetFpsCounter(int flag);
int SettingsGetFpsCorner(void);
void SettingsSetFpsCorner(int n);
int SettingsSaveFps(void);
int SettingsGetPerfMonitor(void);
void SettingsSetPerfMonitor(int on);
int SettingsGetPerfThreshold(void);
void SettingsSetPerfThreshold(int milliseconds);
int SettingsSavePerf(void);
int SettingsGetSystemLanguage(void);  // 1 or 2
void SettingsSetSystemLanguage(int n);
int SettingsSaveSystemLanguage(void);

// ---- Main window and frame pump --------------------------------------------------------
void* WindowCreateMain(void);  // the window (HWND), or null; the start-up keeps it in g_main_window
void WindowApplyMode(void* window, int mode);
void WindowSetMode(int flag);
// The procedures every message of the main window is offered, in this order: setup,
// overlay, then the default one; a nonzero answer of the first two ends the offer.
typedef intptr_t (*WindowProcedure)(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
struct WindowProcedures {
  WindowProcedure setup;
  WindowProcedure overlay;
  WindowProcedure fallback;
};
// Replaces them (tests count what is offered); null puts the program's own back.
void WindowSetProcedures(const WindowProcedures* procedures);
extern void* g_main_window;  // HWND
extern volatile long g_frame_heartbeat;
constexpr int32_t SCREENSHOT_PATH_CAPACITY = 260;
extern char g_pending_screenshot_path[SCREENSHOT_PATH_CAPACITY];
void WindowFramePump(void);

// ---- Watchdog and crash reports ------------------------------------------------------------
extern void* g_main_thread;  // HANDLE
#ifdef _WIN32
unsigned long __stdcall DiagWatchdogThread(void* arg);
long __stdcall DiagUnhandledExceptionFilter(void* exception_pointers);
#endif
// Start-up is done and the guest runs: from here on a still heartbeat is a stall.
void DiagWatchdogGameEntered(void);

// ---- Fault handler -----------------------------------------------------------------------
#ifdef _WIN32
long __stdcall xbox_VectoredFaultHandler(void* exception_pointers);
#endif
uint64_t xbox_FaultSkipCount(void);
void xbox_ProtectWatchedPage(uint32_t protection);  // a host page protection, in all 29 views
void xbox_WriteWatchArm(uint32_t ram_offset);  // sets the armed flag and the watched RAM offset

// ---- Guest fibers and preemption ------------------------------------------------------------
void xbox_FiberInitPrimary(void);
void xbox_PreemptionPoint(void);
bool xbox_FibersActive(void);
int32_t xbox_CurrentFiberSlot(void);
uint32_t xbox_CurrentFiberCtx(void);
bool xbox_OnPrimaryFiber(void);
bool xbox_OnCoroutine(void);
bool xbox_FiberCtxActive(uint32_t ctx1);
bool xbox_FiberSpawn(uint32_t routine, uint32_t ctx1, uint32_t ctx2, uint32_t handle, uint32_t suspended);
void xbox_FiberYield(void);
void xbox_FiberBlock(uint32_t wait_object);
void xbox_FiberWake(uint32_t wait_object);
void xbox_FiberRunLaps(int32_t n);
bool xbox_FiberSwitchToWaiter(uint32_t value);
void xbox_FiberExit(void);
void xbox_WarnVblankWaiter(void);
constexpr int32_t FIBER_SLOT_CAPACITY = 64;
constexpr uint32_t VBLANK_WAIT_OBJECT = 0xDE7FB1A0u;  // the scheduler's own wait object for vblank waits
void xbox_FiberDump(void);  // the slot table to stderr; safe from the watchdog thread
bool xbox_FiberMayBePreempted(int32_t slot);
int32_t xbox_NextReadySlot(int32_t from);
void xbox_RequestYield(void);
void xbox_ReportWorkerLaps(void);
void xbox_ResetWorkerLaps(void);

// ---- Guest coroutines (the game's own fibers) --------------------------------------------------
constexpr uint32_t COROUTINE_HANDLE_BASE = 0xF1BE0000u;  // handle = base | slot
int32_t xbox_CoroutineCreate(uint32_t routine, uint32_t parameter, uint32_t stack_size);  // slot or -1
void xbox_CoroutineDelete(int32_t slot);
void xbox_CoroutineResume(int32_t slot);
void xbox_CoroutineReturn(void);

// ---- Guest heap ----------------------------------------------------------------------------
uint32_t xbox_HeapAlloc(uint32_t size, uint32_t alignment);
void xbox_HeapFree(uint32_t guest);
uint32_t xbox_HeapReserveTop(uint32_t size, uint32_t alignment);
uint32_t xbox_HeapAllocHigh(uint32_t size, uint32_t alignment);  // never freed; 0 when exhausted

// ---- Guest clocks and counters ---------------------------------------------------------------
extern uint32_t g_virtual_clock_on;
uint64_t xbox_VirtualPerfCounter(void);
uint64_t xbox_VirtualSystemTime(void);
void xbox_AddFiberPerfOffset(uint64_t units);
uint32_t xbox_FiberKernelCalls(void);
void xbox_CountKernelCall(void);
uint32_t xbox_ClockEpoch(void);
uint64_t xbox_PerfCounterOffset(void);
#ifdef _WIN32
unsigned long __stdcall xbox_TickCountThread(void* arg);
unsigned long __stdcall xbox_PreemptionTicker(void* arg);
#endif
struct ClockSnapshot {
  uint32_t tick_count;           // milliseconds, as KeTickCount
  uint64_t performance_counter;  // host performance-counter units
  uint64_t system_time;          // FILETIME units (100 ns since 1601, UTC)
};
void xbox_VirtualClockBegin(const ClockSnapshot* snapshot);
void xbox_VirtualClockEnd(void);
void xbox_VirtualClockStep(void);
void xbox_ClockSnapshot(ClockSnapshot* out);  // null allowed
uint32_t xbox_VirtualTickCount(void);
void xbox_AddSystemTimeOffset(uint64_t units);
uint64_t xbox_PrimaryPerfOffset(void);
uint32_t xbox_VirtualKernelCalls(void);
int32_t xbox_TakePendingLaps(void);
void xbox_CountFileCall(void);
uint32_t xbox_FileCallCount(void);
void xbox_UpdateTickCount(uint32_t milliseconds);
uint64_t xbox_ReadGuestTsc(void);  // translated RDTSC
void xbox_AdvanceGuestTsc(void);   // once per presented frame

// ---- Runtime hooks and interrupt delivery ------------------------------------------------------
void xbox_DeliverApuInterrupts(void);
void xbox_CallGuestInitializer(uint32_t function, uint32_t slot);
void xbox_HookWaitLoop(void);                // guest 0xD92C0
void xbox_HookTwoPlayerBlock(void);          // guest 0x1215B2
void xbox_HookCreateFiber(void);             // guest 0x2BB76A
void xbox_HookDeleteFiber(void);             // guest 0x2BB7F6
void xbox_HookSwitchToFiber(void);           // guest 0x2BB809
void xbox_HookRunStaticInitializers(void);   // guest 0x2BD44C
void xbox_HookStatusPoll(void);              // guest 0x2FBAE0
void xbox_HookMemmove(void);                 // guest 0x335A80
void xbox_HookAudioBusyWait(void);           // guest 0x36A38C

// ---- Frame performance monitor -----------------------------------------------------------------
enum PerfPart : int32_t {
  PERF_PART_GAME_LOGIC = 0,
  PERF_PART_GPU_TRANSLATION = 1,
  PERF_PART_DRAW_SUBMISSION = 2,
  PERF_PART_TEXTURE_CONVERSION = 3,
  PERF_PART_STREAMING_DECODE = 4,
  PERF_PART_AUDIO_INTERRUPT = 5,
  PERF_PART_COMPOSE = 6,
  PERF_PART_PRESENT_WAIT = 7,
  PERF_PART_PACING_SLEEP = 8,
  PERF_PART_WAIT_FOR_PEER = 9,
};
constexpr int32_t PERF_PART_COUNT = 10;
constexpr int32_t PERF_HISTORY_CAPACITY = 300;
struct PerfFrameTimes {
  float ms[PERF_PART_COUNT];
};
extern int32_t g_perf_enabled;  // callers test it before every call below
void PerfBeginPart(int32_t part);
void PerfEndPart(int32_t part);
void PerfFiberRegion(int32_t entering);
void PerfFrameBoundary(void);
void PerfEnable(int32_t flag);
void PerfSetThreshold(int32_t milliseconds);
int32_t PerfCopyHistory(PerfFrameTimes* out, int32_t capacity);
const char* PerfPartName(int32_t index);

// ---- Message pump (the frame pump's message part, also used by waits) ------------------
void WindowPumpMessages(void);
