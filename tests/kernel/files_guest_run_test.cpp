// The whole program on the synthetic guest: its file scene reads a file of the disc
// folder through the kernel's file services, and its results file lands in the
// title's folder under the save root.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

std::wstring HostFolder(const char* unix_path) {
  // The native build's folders reach the Windows side through Wine's Z: drive.
  std::wstring out = L"Z:";
  for (const char* p = unix_path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

TEST(SyntheticGuestFiles, ReadsTheDiscFolderAndWritesIntoTheSaveRoot) {
  if (!QRVNE_GUEST_TRANSLATED) GTEST_SKIP() << "QRVNE.exe runs the hand-written guest: no translated scenes";
  const std::wstring assets = HostFolder(QRVNE_GUEST_ASSETS);
  if (GetFileAttributesW((assets + L"\\QRVN\\synthetic.dat").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the staged guest assets are not reachable from here";
  }
  const std::wstring folder = child::MakeTempFolder(L"kguest");
  ASSERT_TRUE(child::CopyInto(child::ExecutableFolder() + L"\\QRVNE.exe", folder, L"QRVNE.exe"));
  // The executable and the one file the scene reads; the other staged game files are
  // gigabytes of sparse files that nothing here opens.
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
  EXPECT_NE(result.output.find("[FILE] open D:\\QRVN\\synthetic.dat\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("[FILE] open T:\\qrvn_scenes.txt\n"), std::string::npos) << result.output;
  const std::string scenes = child::ReadFile(saves + L"\\TitleData\\qrvn_scenes.txt");
  EXPECT_NE(scenes.find("files PASS\r\n"), std::string::npos) << scenes << result.output;
}

}  // namespace
