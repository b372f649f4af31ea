// QRVNE.exe on the translated synthetic guest: a second guest thread runs as a fiber
// beside the main loop, and the guest's own coroutines run through their hooks.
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

}  // namespace

TEST(GuestFibersRun, AThreadAndACoroutineRunBesideTheMainLoop) {
  if (!QRVNE_GUEST_TRANSLATED) GTEST_SKIP() << "QRVNE.exe runs the hand-written guest";
  const std::wstring assets = HostFolder(QRVNE_GUEST_ASSETS);
  if (GetFileAttributesW((assets + L"\\QRVN.xbe").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the staged guest assets are not reachable from here";
  }
  const std::wstring folder = child::MakeTempFolder(L"gfibers");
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
  const size_t primary = out.find("[FIBER] primary fiber initialized\n");
  const size_t entry = out.find("--- Calling xbe_entry_point() ---\n");
  ASSERT_NE(primary, std::string::npos) << out;
  EXPECT_LT(primary, entry) << out;
  // The guest's second thread becomes slot 1 with a stack of its own, runs and ends.
  const size_t spawned = out.find("[FIBER] spawned #1 routine=0x");
  ASSERT_NE(spawned, std::string::npos) << out;
  EXPECT_NE(out.find(" stack_top=0x0503FFF0 handle=0xBEEF0001\n", spawned), std::string::npos) << out;
  EXPECT_NE(out.find("[FIBER] fiber #1 (0x", spawned), std::string::npos) << out;
  EXPECT_EQ(out.find("[FIBER] yield-spin deadlock"), std::string::npos) << out;
  EXPECT_EQ(out.find("OUT OF GUEST HEAP"), std::string::npos) << out;
  EXPECT_EQ(out.find("[CINIT]"), std::string::npos) << out;
  const std::string scenes = child::ReadFile(saves + L"\\TitleData\\qrvn_scenes.txt");
  for (const char* scene : {"static_init PASS", "kernel PASS", "preemption PASS", "hooks PASS", "coroutines PASS"}) {
    EXPECT_NE(scenes.find(std::string(scene) + "\r\n"), std::string::npos) << scene << "\n" << scenes << out;
  }
}
