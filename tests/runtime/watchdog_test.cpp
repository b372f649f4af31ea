// The watchdog in this process, watching this test's main thread, and the
// unhandled-exception filter in a child process that crashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "renderer/renderer.h"
#include "runtime/runtime.h"
#include "tests/support/child_process.h"

extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, [] {}}};
extern const uint32_t g_guest_function_count = 1;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Busy for ms milliseconds, bumping the heartbeat every 100 ms when asked.
void Busy(DWORD ms, bool heartbeat) {
  const ULONGLONG end = GetTickCount64() + ms;
  ULONGLONG next = 0;
  volatile uint64_t spins = 0;
  while (GetTickCount64() < end) {
    if (heartbeat && GetTickCount64() >= next) {
      InterlockedIncrement(&g_frame_heartbeat);
      next = GetTickCount64() + 100;
    }
    spins = spins + 1;
  }
}

}  // namespace

TEST(Watchdog, ReportsAStalledGameNotASlowStartUp) {
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  g_main_thread = self;
  g_eax = 0xEAEAEAEA;
  g_sehebp = 0x0BADBEEF;
  testing::internal::CaptureStderr();
  HANDLE watchdog = CreateThread(nullptr, 0, DiagWatchdogThread, nullptr, 0, nullptr);
  ASSERT_NE(watchdog, nullptr);
  CloseHandle(watchdog);
  // A start-up slower than a stall's first report, heartbeat still at its start value:
  // not a stall, since the game has not been entered.
  Busy(8500, false);
  DiagWatchdogGameEntered();
  Busy(4500, true);  // presenting: never reported
  const long heartbeat = g_frame_heartbeat;
  // Stalled: the first report comes 6 to 8 s after the last change; the slack lets a
  // loaded machine's late checks still make it, and may let a second report in.
  Busy(12000, false);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("[WDOG] STALLED") == std::string::npos, false) << out;
  EXPECT_EQ(out.find("[WDOG] STALLED 6s at heartbeat 0:"), std::string::npos) << out;  // the start-up
  const std::string stall = "[WDOG] STALLED 6s at heartbeat " + std::to_string(heartbeat) + ": rip=0x";
  const size_t at = out.find(stall);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LE(Count(out, "[WDOG] STALLED"), 3u) << out;
  EXPECT_EQ(out.find("[WDOG] STALLED"), out.find("[WDOG] STALLED 6s")) << out;  // the first is the 6 s one
  EXPECT_NE(out.find(" | guest eax=EAEAEAEA "), std::string::npos) << out;
  EXPECT_NE(out.find(" sehebp=0BADBEEF\n"), std::string::npos) << out;
  // The stack scan found this program's frames; the fiber table follows the report.
  const size_t rvas = out.find("[WDOG] stack rvas: ");
  EXPECT_LT(rvas, at) << out;
  EXPECT_NE(out.find("[FIBER-DUMP] 0 fibers, cur=0:\n", at), std::string::npos) << out;
}

// The child: the unhandled-exception filter as start-up installs it, then a crash.
TEST(CrashReport, UnhandledExceptionPrintsItsReportAndEndsTheProcess) {
  // Under Wine the crash would otherwise end in the debugger's dialog, which waits for a user.
  DWORD no = 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", L"ShowCrashDialog", REG_DWORD, &no, sizeof(no));
  const std::wstring folder = child::MakeTempFolder(L"crash");
  ASSERT_TRUE(child::CopyInto(child::ExecutableFolder() + L"\\crash_report_child.exe", folder, L"child.exe"));
  const child::Result r = child::Run(folder + L"\\child.exe", folder, 60000);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0xC0000005u) << r.output;
  EXPECT_NE(r.output.find("crashing now\n[EXIT] UNHANDLED exception 0xC0000005 rip=0x"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" g_esp=0x00012340 read 0x10\n[EXIT] our frames: 0x"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("should not get here"), std::string::npos) << r.output;
}
