/*
 * Starts a program with stdout and stderr going to one file in its folder, waits for it up to a
 * limit and reads the file back. Start opens the log and creates the process; Finish waits, takes
 * the exit code, closes both handles and loads the log; Run joins the two. RunScenario launches
 * the test executable itself with an environment variable set, and in that child RunNamedScenario
 * finds the variable and runs the scenario instead of the tests.
 */
#include "tests/support/child_process.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace child {

std::wstring MakeTempFolder(const wchar_t* tag) {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t folder[MAX_PATH];
  // The process id keeps test processes apart and the counter keeps calls within one apart:
  // process 1234 with tag "a" gets a_1234_0, then a_1234_1. GetTempPathW's answer already ends in
  // a backslash.
  _snwprintf(folder, MAX_PATH, L"%lsqrvne_%ls_%lu_%u", temp, tag, GetCurrentProcessId(), counter++);
  folder[MAX_PATH - 1] = 0;
  CreateDirectoryW(folder, nullptr);
  return folder;
}

std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.rfind(L'\\'));
}

bool CopyInto(const std::wstring& from, const std::wstring& folder, const wchar_t* name) {
  return CopyFileW(from.c_str(), (folder + L"\\" + name).c_str(), FALSE) != 0;
}

bool CopyProgramInto(const std::wstring& from, const std::wstring& folder, const wchar_t* name) {
  // Kept in a variable so that the library is copied even when the program's copy fails; the
  // answer needs both.
  const bool program = CopyInto(from, folder, name);
  return CopyInto(ExecutableFolder() + L"\\d3dcompiler_47.dll", folder, L"d3dcompiler_47.dll") && program;
}

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  return ok;
}

std::string ReadFile(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

Running Start(const std::wstring& exe, const std::wstring& folder) {
  // The log path is set before anything can fail, so Finish can take a Running whose handles are
  // still null.
  Running running = {nullptr, nullptr, folder + L"\\child_output.txt"};
  // The child can write to the log only through an inheritable handle, together with the TRUE
  // given to CreateProcessW below.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileW(running.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return running;
  running.output = out;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, hence a buffer of its own; the quotes keep a
  // path with spaces in one argument.
  std::wstring command = L"\"" + exe + L"\"";
  if (CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    running.process = pi.hProcess;
  }
  return running;
}

Result Finish(Running* running, unsigned timeout_ms) {
  // This exit code stays when the process could not be started.
  Result result = {0xFFFFFFFF, {}, false};
  if (running->process) {
    if (WaitForSingleObject(running->process, timeout_ms) == WAIT_TIMEOUT) {
      result.timed_out = true;
      TerminateProcess(running->process, 0xDEAD);
      // Termination is asynchronous: without this wait the exit code could still read as "still
      // active" instead of 0xDEAD.
      WaitForSingleObject(running->process, 5000);
    }
    GetExitCodeProcess(running->process, &result.exit_code);
    CloseHandle(running->process);
    running->process = nullptr;
  }
  if (running->output) CloseHandle(running->output);
  running->output = nullptr;
  // The C run-time writes text-mode line ends; compare lines as "\n".
  for (char c : ReadFile(running->log)) {
    if (c != '\r') result.output.push_back(c);
  }
  return result;
}

Result Run(const std::wstring& exe, const std::wstring& folder, unsigned timeout_ms) {
  Running running = Start(exe, folder);
  return Finish(&running, timeout_ms);
}

bool RunNamedScenario(const wchar_t* variable, const Scenario* scenarios, size_t count) {
  wchar_t name[64];
  if (!GetEnvironmentVariableW(variable, name, 64)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (wcscmp(name, scenarios[i].name) == 0) scenarios[i].run();
  }
  // Reached when no name matched, and also when a matching scenario returns instead of ending the
  // process.
  TerminateProcess(GetCurrentProcess(), 2);
  return true;
}

Result RunScenario(const wchar_t* variable, const wchar_t* name, const wchar_t* tag, unsigned timeout_ms) {
  const std::wstring folder = MakeTempFolder(tag);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The child inherits the environment as it is at creation, so the variable is set around Run and
  // removed afterwards; otherwise later children would take themselves for this scenario.
  SetEnvironmentVariableW(variable, name);
  Result result = Run(exe, folder, timeout_ms);
  SetEnvironmentVariableW(variable, nullptr);
  return result;
}

}  // namespace child
