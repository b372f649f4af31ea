// Whole-program behaviour of the kernel layer, each case in a child process: the
// dashboard and shut-down requests end the process with code 0, a quick reboot
// returns to the game, and start-up reports the rewritten import array.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/kernel_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/installed_assets.h"
#include "tests/support/synthetic_guest.h"
#include "tests/support/xbe_fixture.h"

namespace {

child::Result RunProbe(const wchar_t* tag, const wchar_t* probe) {
  const std::wstring folder = child::MakeTempFolder(tag);
  EXPECT_TRUE(child::CopyInto(child::ExecutableFolder() + L"\\kernel_exit_probe.exe", folder, L"probe.exe"));
  SetEnvironmentVariableW(L"QRVNE_PROBE", probe);
  child::Result result = child::Run(folder + L"\\probe.exe", folder);
  SetEnvironmentVariableW(L"QRVNE_PROBE", nullptr);
  EXPECT_FALSE(result.timed_out);
  return result;
}

TEST(KernelExit, ReturnToFirmware) {
  const struct {
    const wchar_t* probe;
    unsigned long exit_code;
    const char* line;
  } cases[] = {
      {L"1", 0, "[EXIT] HalReturnToFirmware(1)\n"},
      {L"0", 0, "[EXIT] HalReturnToFirmware(0)\n"},
      {L"2", 3, "[KERNEL] HalReturnToFirmware(quick reboot) ignored\n[PROBE] returned to the game\n"},
      {L"shutdown", 0, "[EXIT] HalInitiateShutdown\n"},
  };
  for (const auto& c : cases) {
    const child::Result result = RunProbe(L"kexit", c.probe);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
    if (c.exit_code == 0) EXPECT_EQ(result.output.find("[PROBE]"), std::string::npos) << result.output;
  }
}

// A guest executable whose import array holds the game's 151 imports by ordinal.
std::vector<uint8_t> ImportingImage() {
  xbe::Image image = fixture::SmallImage();
  xbe::Section imports;
  imports.name = ".rdata";
  imports.virtual_address = KERNEL_THUNK_TABLE;
  for (uint32_t ordinal : g_kernel_import_ordinals) {
    const uint32_t value = 0x80000000u | ordinal;
    for (int b = 0; b < 4; ++b) imports.data.push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
  imports.virtual_size = static_cast<uint32_t>(imports.data.size());
  image.sections.push_back(imports);
  return fixture::Bytes(image);
}

TEST(KernelStartUp, ReportsTheImportArrayInTheKernelLog) {
  const std::wstring folder = child::MakeTempFolder(L"kstart");
  // The program with the hand-written guest: this image is not the translated one.
  ASSERT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE_testguest.exe", folder, L"QRVNE.exe"));
  const std::vector<uint8_t> xbe = ImportingImage();
  ASSERT_TRUE(installed::Stage(folder + L"\\assets", std::string(xbe.begin(), xbe.end())));
  ASSERT_TRUE(child::WriteFile(folder + L"\\qrvne_settings.ini", "[General]\r\nLogging=1\r\n"));
  SetEnvironmentVariableW(L"XBOX_LOG_LEVEL", L"3");
  const child::Result result = child::Run(folder + L"\\QRVNE.exe", folder);
  SetEnvironmentVariableW(L"XBOX_LOG_LEVEL", nullptr);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0u) << result.output;
  std::string log = child::ReadFile(folder + L"\\xbox_kernel.log");
  log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());  // a text file on the host
  const char* lines[] = {
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer initializing ===\n",
      "INFO  [THUNK ] Kernel version: 1.0.5849.1 (emulated)\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 5\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 91\n",
      "INFO  [THUNK ] Thunk table: 144/151 resolved, 7 unresolved\n",
      "WARN  [THUNK ] WARNING: 7 kernel imports are unresolved - game may crash!\n",
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer ready ===\n",
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer shutting down ===\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log << result.output;
    at = found;
  }
}

// The synthetic guest's kernel scene calls through slots, through import stubs and
// through a data import; its verdict lands in the results file in the save root.
TEST(KernelStartUp, SyntheticGuestCallsThroughTheRewrittenArray) {
  const synthetic::GuestRun run = synthetic::Run(L"ksyn", "[General]\r\nLogging=1\r\n");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  const child::Result& result = run.result;
  ASSERT_FALSE(result.timed_out) << result.output;
  EXPECT_EQ(result.exit_code, 0u) << result.output;
  EXPECT_NE(result.output.find("[KERNEL] HalReturnToFirmware(quick reboot) ignored\n"), std::string::npos)
      << result.output;
  EXPECT_NE(run.scenes.find("kernel PASS\r\n"), std::string::npos) << run.scenes << result.output;
  const std::string log = child::ReadFile(run.folder + L"\\xbox_kernel.log");
  EXPECT_NE(log.find("INFO  [THUNK ] Thunk table: 144/151 resolved, 7 unresolved"), std::string::npos) << log;
}

}  // namespace
