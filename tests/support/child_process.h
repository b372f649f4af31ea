// Runs a program as a child process in a folder of the test's own, with stderr and
// stdout captured to a file, and answers its exit code and output.
#pragma once

#include <cstddef>
#include <string>

namespace child {

struct Result {
  unsigned long exit_code;
  std::string output;
  bool timed_out;
};

// A fresh empty folder under the temporary folder.
std::wstring MakeTempFolder(const wchar_t* tag);
// The folder of the running test executable.
std::wstring ExecutableFolder();
bool CopyInto(const std::wstring& from, const std::wstring& folder, const wchar_t* name);
// Copies a program under the given name together with the tests' shader compiler
// (d3dcompiler_47.dll) from the folder of the running test executable.
bool CopyProgramInto(const std::wstring& from, const std::wstring& folder, const wchar_t* name);
bool WriteFile(const std::wstring& path, const std::string& bytes);
std::string ReadFile(const std::wstring& path);
Result Run(const std::wstring& exe, const std::wstring& folder, unsigned timeout_ms = 60000);
// The same in two steps, for children that run side by side.
struct Running {
  void* process;  // null: it could not start
  void* output;
  std::wstring log;
};
Running Start(const std::wstring& exe, const std::wstring& folder);
Result Finish(Running* running, unsigned timeout_ms);

// A test executable that is also its own child: started with `variable` naming one
// of its scenarios, it runs that scenario (which ends the process) before the tests.
struct Scenario {
  const wchar_t* name;
  void (*run)();
};
// In the child runs the named scenario and ends with 2 when none has that name;
// answers false in the parent.
bool RunNamedScenario(const wchar_t* variable, const Scenario* scenarios, size_t count);
// This executable again in a fresh folder, with `variable` naming the scenario.
Result RunScenario(const wchar_t* variable, const wchar_t* name, const wchar_t* tag, unsigned timeout_ms = 60000);

}  // namespace child
