// The main window under Wine and Xvfb: its client size and place in each mode, the
// frame pump's heartbeat and screenshot request, and the end of the process when
// the window is closed (run in a child copy of this executable).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/child_process.h"

// The table's single entry points at this empty function, so reaching it through the table runs no
// game code.
void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

// Carries the scenario name to the child copy of this executable. The parent sets it just before
// the run and clears it just after. Without it the executable is an ordinary test run.
const wchar_t kScenarioVariable[] = L"QRVNE_WINDOW_SCENARIO";

// Registered with atexit, so it prints if the process ends through exit(). The parent compares the
// child's output exactly, so this line would fail the test: closing the window has to end the
// process without running exit handlers.
void ExitHandlerLine() { fputs("EXIT HANDLER RAN\n", stderr); }

// Closes the window the way its close box does and pumps until the process ends.
void CloseAndPump(void (*pump)()) {
  atexit(ExitHandlerLine);
  SettingsSetWindowMode(0);
  HWND window = static_cast<HWND>(WindowCreateMain());
  if (!window) {
    fputs("no window\n", stderr);
    // The child's failures have codes of their own: 2 for an unknown scenario, 3 for no window and
    // 4 for a pump that never ended the process. The parent expects 0.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  // Posted, not sent: the message waits in the queue until the pump under test takes it out.
  // SendMessageW would call the window procedure directly and prove nothing about the pump.
  PostMessageW(window, WM_CLOSE, 0, 0);
  // The process should end inside pump(). A thousand rounds with a 1 ms sleep allow at least about
  // a second for that, and getting past the loop is the failure.
  for (int i = 0; i < 1000; ++i) {
    pump();
    Sleep(1);
  }
  fputs("still running\n", stderr);
  exit(4);
}

// This initializer runs before main, so a child plays its scenario and ends without starting any
// test. In the parent the variable is absent, the lambda returns false and the tests run as usual.
const bool g_child = [] {
  wchar_t name[32];
  if (!GetEnvironmentVariableW(kScenarioVariable, name, 32)) return false;
  if (!wcscmp(name, L"frame")) CloseAndPump(WindowFramePump);
  if (!wcscmp(name, L"messages")) CloseAndPump(WindowPumpMessages);
  TerminateProcess(GetCurrentProcess(), 2);
  return true;
}();

// The client rectangle is in client coordinates, so its left and top are 0 and its right and
// bottom are its size. The other three are in screen coordinates and can be negative on a monitor
// left of or above the primary.
struct Geometry {
  RECT client;
  RECT window;
  RECT work;
  RECT monitor;
  LONG_PTR style;
};

Geometry Measure(HWND window) {
  Geometry g = {};
  GetClientRect(window, &g.client);
  GetWindowRect(window, &g.window);
  MONITORINFO info = {};
  // GetMonitorInfoW fails unless cbSize is filled in first, which would leave the work and monitor
  // rectangles zero.
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
  g.work = info.rcWork;
  g.monitor = info.rcMonitor;
  g.style = GetWindowLongPtrW(window, GWL_STYLE);
  return g;
}

// All tests of the suite share one window, created once before the first of them. A test that
// changes its mode, size, title or procedures has to put them back, since the others expect a
// framed 854 by 480 window.
class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both settings are made before the window exists, because the first test checks the size it
    // was created with, with no WindowApplyMode call between.
    SettingsSetWindowMode(0);
    SettingsSetWidescreen(1);
    window_ = static_cast<HWND>(WindowCreateMain());
  }
  static HWND window_;
};
HWND MainWindow::window_ = nullptr;

void ExpectFramed(HWND window, LONG width) {
  const Geometry g = Measure(window);
  EXPECT_EQ(g.client.right - g.client.left, width);
  EXPECT_EQ(g.client.bottom - g.client.top, 480);
  // WS_POPUP is in the mask but not in the expected value, so it has to be clear while the frame
  // and visible bits are all set.
  EXPECT_EQ(g.style & (WS_OVERLAPPEDWINDOW | WS_POPUP | WS_VISIBLE), WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const LONG outer_width = g.window.right - g.window.left;
  const LONG outer_height = g.window.bottom - g.window.top;
  // Centring uses the outer size, frame included, and halves the difference truncating toward
  // zero. A work area 1280 wide from 0 and an outer width of 870 give (1280 - 870) / 2 = 205.
  EXPECT_EQ(g.window.left, g.work.left + (g.work.right - g.work.left - outer_width) / 2);
  EXPECT_EQ(g.window.top, g.work.top + (g.work.bottom - g.work.top - outer_height) / 2);
}

}  // namespace

TEST_F(MainWindow, IsCreatedFramedAt854By480InWidescreen) {
  ASSERT_NE(window_, nullptr);
  wchar_t title[32] = {};
  GetWindowTextW(window_, title, 32);
  EXPECT_STREQ(title, L"Quorvane");
  wchar_t class_name[32] = {};
  GetClassNameW(window_, class_name, 32);
  EXPECT_STREQ(class_name, L"QRVNEWindow");
  EXPECT_TRUE(IsWindowVisible(window_));
  ExpectFramed(window_, 854);
}

// The widescreen setting reaches the window through WindowApplyMode, which is why each change is
// followed by a call. The loop shows that the framed size is 640 or 854 by 480 at all three
// internal resolutions.
TEST_F(MainWindow, ClientSizeInEachMode) {
  ASSERT_NE(window_, nullptr);
  for (int resolution = 1; resolution <= 3; ++resolution) {
    SettingsSetInternalResolution(resolution);  // does not change the window
    SettingsSetWidescreen(0);
    WindowApplyMode(window_, 0);
    ExpectFramed(window_, 640);
    SettingsSetWidescreen(1);
    WindowApplyMode(window_, 0);
    ExpectFramed(window_, 854);
  }
  WindowApplyMode(window_, 1);
  const Geometry g = Measure(window_);
  // Full screen means a visible popup with neither caption nor sizing border. With no border the
  // client area equals the whole monitor, which the client checks below confirm.
  EXPECT_EQ(g.style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE), WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(g.window.left, g.monitor.left);
  EXPECT_EQ(g.window.top, g.monitor.top);
  EXPECT_EQ(g.window.right, g.monitor.right);
  EXPECT_EQ(g.window.bottom, g.monitor.bottom);
  EXPECT_EQ(g.client.right, g.monitor.right - g.monitor.left);
  EXPECT_EQ(g.client.bottom, g.monitor.bottom - g.monitor.top);
  // Going back to framed has to restore the style, the size and the centred place, and leaves the
  // shared window as the other tests expect it.
  WindowApplyMode(window_, 0);
  ExpectFramed(window_, 854);
  WindowApplyMode(nullptr, 1);  // nothing to place
}

TEST_F(MainWindow, SetModeStoresTheSettingWithoutADevice) {
  WindowSetMode(1);
  EXPECT_EQ(SettingsGetWindowMode(), 1);
  ExpectFramed(window_, 854);  // no device window yet: nothing is placed
  WindowSetMode(0);
  EXPECT_EQ(SettingsGetWindowMode(), 0);
}

TEST_F(MainWindow, FramePumpCountsEveryFrameAndServesScreenshots) {
  const long before = g_frame_heartbeat;
  for (int i = 0; i < 5; ++i) WindowFramePump();
  // Compared with the earlier value, not with a fixed one, because the heartbeat is global and
  // other tests may have advanced it. Only the frame pump counts: WindowPumpMessages leaves it
  // unchanged.
  EXPECT_EQ(g_frame_heartbeat, before + 5);
  WindowPumpMessages();
  EXPECT_EQ(g_frame_heartbeat, before + 5);

  // A non-empty path is the request itself. The first pump tries it, prints one line and empties
  // the path, so the second prints nothing. A failed attempt is therefore not retried.
  strcpy(g_pending_screenshot_path, "shot_test.bmp");
  testing::internal::CaptureStderr();
  WindowFramePump();
  WindowFramePump();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[netplay] screenshot shot_test.bmp: FAILED\n");  // no device yet
  EXPECT_EQ(g_pending_screenshot_path[0], 0);
}

// Counting stand-ins for the procedures a message is offered: each records the messages
// it saw; the setup one answers "handled" for one chosen message.
struct Offered {
  std::vector<uint32_t> setup, overlay, fallback;
  // The start value matches none of the messages this test sends, so the setup procedure passes
  // them all on until a test chooses one.
  uint32_t setup_takes = 0xFFFFFFFFu;
};
Offered g_offered;
intptr_t CountingSetup(void*, uint32_t message, uintptr_t, intptr_t) {
  g_offered.setup.push_back(message);
  return message == g_offered.setup_takes ? 1 : 0;
}
intptr_t CountingOverlay(void*, uint32_t message, uintptr_t, intptr_t) {
  g_offered.overlay.push_back(message);
  return 0;
}
intptr_t CountingFallback(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  g_offered.fallback.push_back(message);
  // Forwarding to the system's default handling keeps the window working while it is being
  // counted, and is what stores the title set by WM_SETTEXT.
  return DefWindowProcW(static_cast<HWND>(window), message, wparam, lparam);
}
bool Saw(const std::vector<uint32_t>& seen, uint32_t message) {
  return std::find(seen.begin(), seen.end(), message) != seen.end();
}

TEST_F(MainWindow, MessagesPassTheSetupAndOverlayProceduresToTheDefaultOne) {
  ASSERT_NE(window_, nullptr);
  const WindowProcedures counting = {CountingSetup, CountingOverlay, CountingFallback};
  WindowSetProcedures(&counting);
  g_offered = Offered();
  // A message that carries a pointer is sent: it is handled before the call returns.
  SendMessageW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Sent title"));
  wchar_t title[32] = {};
  GetWindowTextW(window_, title, 32);
  EXPECT_STREQ(title, L"Sent title");  // the default procedure did it
  EXPECT_TRUE(Saw(g_offered.setup, WM_SETTEXT));
  EXPECT_TRUE(Saw(g_offered.overlay, WM_SETTEXT));
  EXPECT_TRUE(Saw(g_offered.fallback, WM_SETTEXT));

  // Queued messages reach the procedures through the pump, in order.
  constexpr UINT kFirst = WM_APP + 1, kSecond = WM_APP + 2;
  PostMessageW(window_, kFirst, 7, 0);
  PostMessageW(window_, kSecond, 0, 0);
  WindowPumpMessages();
  MSG msg;
  // PM_NOREMOVE only looks: neither of the two messages may still be in the queue after a single
  // pump call.
  EXPECT_FALSE(PeekMessageW(&msg, window_, kFirst, kSecond, PM_NOREMOVE));
  // This checks the order of the two messages within each list, not the order of the procedures
  // among themselves.
  for (const std::vector<uint32_t>* seen : {&g_offered.setup, &g_offered.overlay, &g_offered.fallback}) {
    const auto first = std::find(seen->begin(), seen->end(), kFirst);
    const auto second = std::find(seen->begin(), seen->end(), kSecond);
    EXPECT_NE(first, seen->end());
    EXPECT_NE(second, seen->end());
    EXPECT_LT(first, second);
  }

  // A message the setup procedure handles is offered to no one after it.
  g_offered = Offered();
  g_offered.setup_takes = kFirst;
  SendMessageW(window_, kFirst, 0, 0);
  EXPECT_TRUE(Saw(g_offered.setup, kFirst));
  EXPECT_FALSE(Saw(g_offered.overlay, kFirst));
  EXPECT_FALSE(Saw(g_offered.fallback, kFirst));

  WindowSetProcedures(nullptr);
  // The window is shared, so it gets back the title that the creation test expects.
  SetWindowTextW(window_, L"Quorvane");
}

// Closing the window ends the whole process, so each pump is tried in a child. The output has to
// be exactly the one line, which also rules out the exit handler's line.
TEST(MainWindowClose, EndsTheProcessFromEitherPump) {
  for (const wchar_t* scenario : {L"frame", L"messages"}) {
    const std::wstring folder = child::MakeTempFolder(L"window");
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    SetEnvironmentVariableW(kScenarioVariable, scenario);
    const child::Result r = child::Run(exe, folder);
    SetEnvironmentVariableW(kScenarioVariable, nullptr);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.output;
    EXPECT_EQ(r.output, "[EXIT] window closed by user\n") << r.output;
  }
}

// The program's icon group (resource 1) holds eight 32-bit images from 16 to 256
// pixels; its manifest asks only for the invoker's level and no DPI awareness.
TEST(ProgramResources, IconGroupAndManifest) {
  const std::wstring exe = child::ExecutableFolder() + L"\\QRVNE.exe";
  // Loading as a data file gives access to the resources without running the program's code.
  HMODULE program = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  ASSERT_NE(group, nullptr);
  const uint8_t* dir = static_cast<const uint8_t*>(LockResource(LoadResource(program, group)));
  ASSERT_NE(dir, nullptr);
  // The group starts with a 6-byte header whose last two bytes are the image count, low byte
  // first. Entries of 14 bytes follow, so image 1 starts at byte 20.
  const uint16_t count = static_cast<uint16_t>(dir[4] | dir[5] << 8);
  ASSERT_EQ(count, 8);
  const int sizes[] = {16, 24, 32, 48, 64, 96, 128, 256};
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = dir + 6 + 14 * i;
    // Width and height are one byte each, which cannot hold 256, so the format stores that size as
    // 0.
    const int width = entry[0] ? entry[0] : 256;
    const int height = entry[1] ? entry[1] : 256;
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(height, sizes[i]);
    EXPECT_EQ(entry[6] | entry[7] << 8, 32) << "bits per pixel of image " << i;
  }
  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(program, manifest)));
  // A resource has no terminating NUL, so the length has to come from SizeofResource.
  const std::string xml(text, SizeofResource(program, manifest));
  EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("dpiAware"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("dpiAwareness"), std::string::npos) << xml;
  FreeLibrary(program);
}
