// QRVNE.exe with the translated synthetic guest, run from xbe_entry_point to its
// HalReturnToFirmware exit: the scenes that exercise translated integer code, calls,
// indirect calls, jump tables, hooks, kernel calls and preemption pass, and the one
// call to no code is reported.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

std::wstring HostFolder(const char* unix_path) {
  std::wstring out = L"Z:";  // the native build's folders, through Wine's Z: drive
  for (const char* p = unix_path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

TEST(TranslatedSyntheticGuest, RunsItsScenesToTheFirmwareExit) {
  if (!QRVNE_GUEST_TRANSLATED) GTEST_SKIP() << "QRVNE.exe runs the hand-written guest";
  const std::wstring assets = HostFolder(QRVNE_GUEST_ASSETS);
  if (GetFileAttributesW((assets + L"\\QRVN.xbe").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the staged guest assets are not reachable from here";
  }
  const std::wstring folder = child::MakeTempFolder(L"tguest");
  ASSERT_TRUE(child::CopyInto(child::ExecutableFolder() + L"\\QRVNE.exe", folder, L"QRVNE.exe"));
  CreateDirectoryW((folder + L"\\assets").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\assets\\QRVN").c_str(), nullptr);
  ASSERT_TRUE(child::CopyInto(assets + L"\\QRVN.xbe", folder + L"\\assets", L"QRVN.xbe"));
  ASSERT_TRUE(child::CopyInto(assets + L"\\QRVN\\synthetic.dat", folder + L"\\assets\\QRVN", L"synthetic.dat"));
  const std::wstring saves = folder + L"\\saves";
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", saves.c_str());
  SetEnvironmentVariableW(L"QRVNE_NOMSGBOX", L"1");
  const child::Result result = child::Run(folder + L"\\QRVNE.exe", folder, 120000);
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", nullptr);
  ASSERT_FALSE(result.timed_out) << result.output;
  const std::string& out = result.output;
  EXPECT_NE(out.find("--- Calling xbe_entry_point() ---\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[GARBAGE] call to non-code target 0x02888C16\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[EXIT] HalReturnToFirmware("), std::string::npos) << out;
  const std::string scenes = child::ReadFile(saves + L"\\TitleData\\qrvn_scenes.txt");
  for (const char* scene : {"static_init PASS", "calls PASS", "indirect PASS", "jump_tables PASS", "cpu PASS",
                            "kernel PASS", "preemption PASS", "hooks PASS"}) {
    EXPECT_NE(scenes.find(std::string(scene) + "\r\n"), std::string::npos) << scene << "\n" << scenes << out;
  }
}

}  // namespace
