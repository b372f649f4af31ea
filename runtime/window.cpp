// The main window and the pumps that run inside the game's frame: the frame pump
// (once per presented frame) and the message-only pump (waits). Closing the window
// ends the process from whichever of them takes WM_QUIT.
#include <windows.h>

#include <cstdio>

#include "input/input.h"
#include "movie/movie.h"
#include "netplay/netplay.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"
#include "runtime/window_placement.h"
#include "ui/ui.h"

// Creates the game window, sizes it as framed or borderless, and drains the message queue from
// inside the game's frame. A dispatched message reaches WindowMainProc, then passes through the
// procedures in g_procedures until one takes it. Closing runs through the same queue: WM_CLOSE
// destroys the window, WM_DESTROY posts the quit, and the pump that meets WM_QUIT ends the
// process. WindowFramePump also drives audio interrupts, screenshots and the present, and its
// heartbeat is what the watchdog reads.
void* g_main_window = nullptr;
volatile long g_frame_heartbeat = 0;
char g_pending_screenshot_path[SCREENSHOT_PATH_CAPACITY] = {};

namespace {

const wchar_t kClassName[] = L"QRVNEWindow";
const wchar_t kTitle[] = L"Quorvane";
constexpr int kIconResource = 1;
constexpr int kBorderlessMode = 1;

// ExitProcess would run DLL detach while the audio and Direct3D threads still run.
[[noreturn]] void EndOnQuit() {
  fputs("[EXIT] window closed by user\n", stderr);
  fflush(stderr);
  // Must run before TerminateProcess, after which no code of this process runs; the flushes are
  // needed because termination does not write out stdio buffers.
  NetplayShutdown();
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0);
  // Keeps the noreturn promise, since TerminateProcess is declared as a call that returns.
  for (;;) Sleep(INFINITE);
}

intptr_t DefaultProcedure(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return DefWindowProcW(static_cast<HWND>(window), message, wparam, lparam);
}
const WindowProcedures kProgramProcedures = {SetupWndProc, OverlayWndProc, DefaultProcedure};
WindowProcedures g_procedures = kProgramProcedures;

void PumpQueuedMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) EndOnQuit();
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PlaceWindow(HWND window, bool borderless) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  // Without monitor data the window keeps its style and place.
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return;
  if (borderless) {
    const RECT& m = info.rcMonitor;
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    SetWindowPos(window, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    return;
  }
  // The client size is grown by the frame and title bar; left and top come out negative, so the
  // outer size is a difference of edges, not right and bottom alone.
  RECT outer = {0, 0, WindowFramedClientWidth(SettingsGetWidescreen()), WINDOW_CLIENT_HEIGHT};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  const int32_t width = outer.right - outer.left;
  const int32_t height = outer.bottom - outer.top;
  const WindowRect work = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  int32_t x = 0;
  int32_t y = 0;
  WindowCentreInWorkArea(work, width, height, &x, &y);
  SetWindowLongPtrW(window, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // SWP_FRAMECHANGED makes the new style take effect, as SetWindowLongPtrW alone leaves the old
  // frame in place.
  SetWindowPos(window, HWND_NOTOPMOST, x, y, width, height, SWP_SHOWWINDOW | SWP_FRAMECHANGED);
}

LRESULT CALLBACK WindowMainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_DEVICECHANGE:
      PadRequestRescan();
      // Breaks rather than returns, so the procedures below can see the device change as well.
      break;
    default:
      break;
  }
  const WindowProcedures& p = g_procedures;
  // A nonzero answer means the message was taken and goes no further; setup comes before the
  // overlay.
  if (p.setup(window, message, wparam, lparam)) return 0;
  if (p.overlay(window, message, wparam, lparam)) return 0;
  return p.fallback(window, message, wparam, lparam);
}

}  // namespace

void* WindowCreateMain(void) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowMainProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                       0));
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  // A starting size only: WindowApplyMode below places the window again from the settings.
  RECT outer = {0, 0, WINDOW_CLIENT_WIDTH_4_3, WINDOW_CLIENT_HEIGHT};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance,
                                nullptr);
  if (window) {
    WindowApplyMode(window, SettingsGetWindowMode());
    UpdateWindow(window);
  }
  return window;
}

void WindowSetProcedures(const WindowProcedures* procedures) {
  // The table is copied, so the caller's need not outlive the call; null restores the program's
  // own.
  g_procedures = procedures ? *procedures : kProgramProcedures;
}

void WindowApplyMode(void* window, int mode) {
  if (!window) return;
  PlaceWindow(static_cast<HWND>(window), mode == kBorderlessMode);
}

void WindowSetMode(int flag) {
  SettingsSetWindowMode(flag);
  HWND window = static_cast<HWND>(HostGetWindow());
  if (!window) return;
  PlaceWindow(window, flag != 0);
}

void WindowFramePump(void) {
  // Counted before anything else, movie frames included, so that the watchdog sees a frame even
  // when no present follows.
  InterlockedIncrement(&g_frame_heartbeat);
  if (g_perf_enabled) {
    PerfBeginPart(PERF_PART_AUDIO_INTERRUPT);
    xbox_DeliverApuInterrupts();
    PerfEndPart(PERF_PART_AUDIO_INTERRUPT);
  } else {
    xbox_DeliverApuInterrupts();
  }
  PumpQueuedMessages();
  // During a movie the frame is counted here without a present, and a pending screenshot waits
  // until the movie is over.
  if (MovieIsActive()) {
    HostCountFrame();
    if (g_perf_enabled) PerfFrameBoundary();
    return;
  }
  if (g_pending_screenshot_path[0]) {
    const bool written = HostSaveScreenshot(g_pending_screenshot_path);
    fprintf(stderr, "[netplay] screenshot %s: %s\n", g_pending_screenshot_path, written ? "written" : "FAILED");
    fflush(stderr);
    // Cleared whether or not the file was written, so a failure is not tried again each frame.
    g_pending_screenshot_path[0] = 0;
  }
  if (g_host_device) HostDevicePresent(g_host_device);
}

void WindowPumpMessages(void) { PumpQueuedMessages(); }
