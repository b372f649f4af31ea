// Where stderr goes. This executable runs with a pseudo-terminal as its streams
// (run_under_pty.sh), so its stderr is a console and the log may be redirected;
// whole-program cases run QRVNE.exe with that console or with stderr in a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/installed_assets.h"
#include "tests/support/xbe_fixture.h"

// Checks where a program's stderr ends up: in a rotated log when it is a console or the null
// device, left where it was when it is already a file, and with no log touched when logging is
// off. The whole-program cases stage a fresh folder, seed it with marker logs, run the program
// there as a child process and read the folder back. A marker holds the name its file had before
// the run, so its text shows how far rotation moved it. LogRotate is also called directly, and the
// closing case redirects the stderr of the test process itself, so it has to stay behind the cases
// that need a console there.
void xbe_entry_point(void) {}
// The extern matters on these definitions: a const at namespace scope otherwise has internal
// linkage, and code in another translation unit could not link to it.
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

// The current log comes first, then the numbered ones from newest to oldest. That makes six names
// for a limit of five, because the current log is not counted.
const char* const kKept[] = {"qrvne_log.txt",   "qrvne_log.1.txt", "qrvne_log.2.txt",
                             "qrvne_log.3.txt", "qrvne_log.4.txt", "qrvne_log.5.txt"};

// Widens one char at a time, which is right for ASCII names such as those in kKept but not for
// multi-byte text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// LogRotate takes a char path, so the folder name goes through the ANSI code page. The length of
// -1 converts the terminator as well, which lets out be returned as a C string; the path has to
// fit in MAX_PATH bytes.
std::string Narrow(const std::wstring& s) {
  char out[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, out, MAX_PATH, nullptr, nullptr);
  return out;
}

// True for a directory as well as for a file, since both have attributes.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each kept log holds the name it had when it was written.
void Seed(const std::wstring& folder) {
  // After one rotation qrvne_log.2.txt should read "was qrvne_log.1.txt"; unchanged text means
  // that no rotation took place.
  for (const char* name : kKept) child::WriteFile(folder + L"\\" + Wide(name), std::string("was ") + name);
}

// GetConsoleMode fails on a file, a pipe and the null device, so success is the test for a real
// console. The mode value itself is not used.
bool StderrIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The program with the hand-written guest, as QRVNE.exe in a fresh folder with a small image.
std::wstring ProgramFolder(const wchar_t* tag, const char* settings) {
  const std::wstring folder = child::MakeTempFolder(tag);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE_testguest.exe", folder, L"QRVNE.exe"));
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  EXPECT_TRUE(installed::Stage(folder + L"\\assets", std::string(xbe.begin(), xbe.end())));
  // Null leaves the folder without a settings file, so the run shows what the program does with no
  // setting given.
  if (settings) EXPECT_TRUE(child::WriteFile(folder + L"\\qrvne_settings.ini", settings));
  Seed(folder);
  return folder;
}

// Runs the program on this process's own streams and returns its exit code. A failed start gives
// 0xFFFFFFFF and a run of more than 60 seconds is terminated with a nonzero code, so the callers'
// comparison with 0 fails in both cases.
unsigned long RunOnConsole(const std::wstring& folder) {
  const std::wstring exe = folder + L"\\QRVNE.exe";
  // The quotes keep a path with spaces together as one argument. The string is not const because
  // CreateProcessW may write into the command line buffer.
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  // Handle inheritance has to be TRUE for the three stream handles to reach the child. The working
  // directory is the staged folder, so files opened by a relative name land there.
  if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi)) {
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 0xDEAD);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace

// All slots are full here, so the rotation has to drop the oldest log as well as shift the others.
// It leaves no current log behind; creating the new one is not part of LogRotate.
TEST(LogRotate, KeepsFiveAndShiftsEachByOne) {
  const std::wstring folder = child::MakeTempFolder(L"rotate");
  Seed(folder);
  const std::string base = Narrow(folder) + "\\qrvne_log.txt";
  LogRotate(base.c_str(), 5);
  EXPECT_FALSE(Exists(folder + L"\\qrvne_log.txt"));
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.1.txt"), "was qrvne_log.txt");
  // At n = 5 the expected text is "was qrvne_log.4.txt", which shows that the former fifth log was
  // overwritten or removed.
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log." + std::to_wstring(n) + L".txt"),
              "was qrvne_log." + std::to_string(n - 1) + ".txt");
  }
  EXPECT_FALSE(Exists(folder + L"\\qrvne_log.6.txt"));
}

// A gap in the numbers is not closed up: 3 moves to 4 although 2 is missing, and the current log
// still moves to 1.
TEST(LogRotate, GapsAndOddNamesAndNoOps) {
  const std::wstring folder = child::MakeTempFolder(L"rotate_gap");
  child::WriteFile(folder + L"\\qrvne_log.txt", "current");
  child::WriteFile(folder + L"\\qrvne_log.3.txt", "three");
  const std::string base = Narrow(folder) + "\\qrvne_log.txt";
  LogRotate(base.c_str(), 5);
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.1.txt"), "current");
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.4.txt"), "three");
  EXPECT_FALSE(Exists(folder + L"\\qrvne_log.2.txt"));
  EXPECT_FALSE(Exists(folder + L"\\qrvne_log.3.txt"));

  // The dot of a folder name is not the extension.
  CreateDirectoryW((folder + L"\\logs.d").c_str(), nullptr);
  // Taking the last dot of the whole path would put the number inside the folder name, as in
  // logs.1.d\run.
  child::WriteFile(folder + L"\\logs.d\\run", "run");
  LogRotate((Narrow(folder) + "\\logs.d\\run").c_str(), 2);
  EXPECT_EQ(child::ReadFile(folder + L"\\logs.d\\run.1"), "run");

  // A limit of 0 and a null path both have to return without touching a file.
  child::WriteFile(folder + L"\\keep.txt", "kept");
  LogRotate((Narrow(folder) + "\\keep.txt").c_str(), 0);
  LogRotate(nullptr, 5);
  EXPECT_EQ(child::ReadFile(folder + L"\\keep.txt"), "kept");
}

TEST(LogFiles, ProgramOnAConsoleRotatesAndWritesItsLog) {
  ASSERT_TRUE(StderrIsConsole()) << "run this executable under run_under_pty.sh";
  const std::wstring folder = ProgramFolder(L"log_console", nullptr);
  EXPECT_EQ(RunOnConsole(folder), 0u);
  std::string log;
  // Removing the carriage returns lets the searches below match lines that end in a bare \n.
  for (char c : child::ReadFile(folder + L"\\qrvne_log.txt")) {
    if (c != '\r') log.push_back(c);  // written in text mode
  }
  EXPECT_NE(log.find("=== Quorvane - Static Recompilation ===\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--- Calling xbe_entry_point() ---\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[EXIT] process exiting via exit()/CRT"), std::string::npos) << log;
  // The seeded current log sits at 1 and not at 2, so the program rotated exactly once during its
  // run.
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.1.txt"), "was qrvne_log.txt");
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log." + std::to_wstring(n) + L".txt"),
              "was qrvne_log." + std::to_string(n - 1) + ".txt");
  }
  EXPECT_FALSE(Exists(folder + L"\\qrvne_log.6.txt"));
  EXPECT_TRUE(Exists(folder + L"\\xbox_kernel.log"));
}

TEST(LogFiles, LoggingOffSendsStderrToTheNullDevice) {
  ASSERT_TRUE(StderrIsConsole()) << "run this executable under run_under_pty.sh";
  const std::wstring folder = ProgramFolder(L"log_off", "[General]\r\nLogging=0\r\n");
  EXPECT_EQ(RunOnConsole(folder), 0u);
  // Even the current log keeps its marker, so switching logging off prevents the rotation as well
  // as the writing.
  for (const char* name : kKept) EXPECT_EQ(child::ReadFile(folder + L"\\" + Wide(name)), std::string("was ") + name);
  EXPECT_FALSE(Exists(folder + L"\\xbox_kernel.log"));
}

TEST(LogFiles, StderrSentToAFileIsLeftAlone) {
  const std::wstring folder = ProgramFolder(L"log_file", nullptr);
  const child::Result r = child::Run(folder + L"\\QRVNE.exe", folder);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  // The banner has to arrive in the captured output, since stderr was not redirected away from it.
  EXPECT_NE(r.output.find("=== Quorvane - Static Recompilation ===\n"), std::string::npos) << r.output;
  for (const char* name : kKept) EXPECT_EQ(child::ReadFile(folder + L"\\" + Wide(name)), std::string("was ") + name);
  // The kernel log is still created here, unlike in the run with Logging=0.
  EXPECT_TRUE(Exists(folder + L"\\xbox_kernel.log"));
}

// A program restarting itself leaves its child the null device as stderr: a character
// device and no console, which counts as no stderr, so the child logs to the file.
TEST(LogFiles, StderrOnTheNullDeviceStillLogsToTheFile) {
  const std::wstring folder = ProgramFolder(L"log_nul", nullptr);
  const std::wstring exe = folder + L"\\QRVNE.exe";
  // The TRUE makes the handle inheritable; without it the child could not use the null device as
  // its streams.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  std::wstring command = L"\"" + exe + L"\"";
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi));
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 0xDEAD);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(nul);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(child::ReadFile(folder + L"\\qrvne_log.txt").find("=== Quorvane - Static Recompilation ==="), std::string::npos);
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.1.txt"), "was qrvne_log.txt");
}

// Last: it sends this process's own stderr to files.
TEST(LogFiles, SwitchingAtRunTimeReopensTheLogEmptied) {
  ASSERT_TRUE(StderrIsConsole()) << "run this executable under run_under_pty.sh";
  const std::wstring folder = child::MakeTempFolder(L"log_switch");
  Seed(folder);
  wchar_t previous[MAX_PATH];
  // LogInit opens its files by relative name, so the working directory has to be the seeded folder
  // before the call. It is put back at the end for code that runs later in this process.
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.c_str());
  LogInit();
  EXPECT_EQ(LogGetEnabled(), 1);
  fputs("before the switch\n", stderr);
  // There is no fflush before this read, so the line must reach the file as soon as it is written.
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.txt"), "before the switch\r\n");
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.1.txt"), "was qrvne_log.txt");
  EXPECT_TRUE(Exists(folder + L"\\xbox_kernel.log"));
  LogSetEnabled(0);
  EXPECT_EQ(LogGetEnabled(), 0);
  fputs("while off\n", stderr);
  LogSetEnabled(0);  // no change: nothing reopened
  // A nonzero value other than 1 also means on, and LogGetEnabled reports it as 1.
  LogSetEnabled(5);
  EXPECT_EQ(LogGetEnabled(), 1);
  fputs("after the switch\n", stderr);
  LogSetEnabled(1);  // no change: the log is not emptied again
  // Neither the first line nor the one written while off is left, so switching on again truncated
  // the file.
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.txt"), "after the switch\r\n");
  EXPECT_EQ(child::ReadFile(folder + L"\\qrvne_log.2.txt"), "was qrvne_log.1.txt");  // no second rotation
  SetCurrentDirectoryW(previous);
}
