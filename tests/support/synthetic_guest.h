// Runs QRVNE.exe on the translated synthetic guest in a fresh folder of its own, with
// its own save root, and hands back its output and the guest's results file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace synthetic {

struct GuestRun {
  bool ran;                 // false: skip_reason says why the guest is not here
  std::string skip_reason;
  std::wstring folder;      // holds QRVNE.exe, assets\ and the program's own files
  std::wstring saves;       // the save root given to the program
  child::Result result;
  std::string scenes;       // the guest's results file, one line per scene
};

// A file written beside QRVNE.exe before the run: its name and its bytes.
using ExtraFile = std::pair<std::wstring, std::string>;

// settings_ini: the text of qrvne_settings.ini beside the program, or null for none.
GuestRun Run(const wchar_t* tag, const char* settings_ini = nullptr, const std::vector<ExtraFile>& extra_files = {});
// The same in steps, for programs that run side by side: the folder staged (nothing run
// yet), the program started in it, and its end awaited.
GuestRun Stage(const wchar_t* tag, const char* settings_ini = nullptr, const std::vector<ExtraFile>& extra_files = {});
child::Running Start(const GuestRun& run);
void Finish(GuestRun* run, child::Running* running, unsigned timeout_ms);

}  // namespace synthetic

#define QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run) \
  if (!(run).ran) GTEST_SKIP() << (run).skip_reason
