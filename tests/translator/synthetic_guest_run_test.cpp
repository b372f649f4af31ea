// QRVNE.exe with the translated synthetic guest, run from xbe_entry_point to its
// HalReturnToFirmware exit: every scene passes, so the exit carries the pass value;
// the one call to no code is reported, neither device window falls back to zeroed
// pages, and the save file lands in the save root.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/installed_assets.h"

namespace {

// The scenes in the guest's order, and the routine HalReturnToFirmware gets when all pass.
constexpr const char* kScenes[] = {"static_init", "calls", "indirect", "jump_tables", "cpu", "corpus",
                                   "kernel", "files", "preemption", "hooks", "coroutines", "x87",
                                   "sse", "mmx", "devices", "saves", "locks", "input", "movies",
                                   "movie_play", "nv2a_registers", "nv2a_frames", "first_pixels", "vertex_paths", "audio",
                                   "profile", "versus"};
constexpr uint32_t kPassValue = 0x40000000u;
constexpr size_t kSaveSize = 512;  // written as two halves at explicit offsets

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
  ASSERT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE.exe", folder, L"QRVNE.exe"));
  ASSERT_TRUE(installed::Stage(folder + L"\\assets", child::ReadFile(assets + L"\\QRVN.xbe")));
  ASSERT_TRUE(child::CopyInto(assets + L"\\QRVN\\synthetic.dat", folder + L"\\assets\\QRVN", L"synthetic.dat"));
  for (const wchar_t* movie : {L"synthetic_movie.sfd", L"synthetic_silent.sfd"})  // the movie-play scene's
    ASSERT_TRUE(child::CopyInto(assets + L"\\QRVN\\" + movie, folder + L"\\assets\\QRVN", movie));
  const std::wstring saves = folder + L"\\saves";
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", saves.c_str());
  SetEnvironmentVariableW(L"QRVNE_NOMSGBOX", L"1");
  const child::Result result = child::Run(folder + L"\\QRVNE.exe", folder, 120000);
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", nullptr);
  ASSERT_FALSE(result.timed_out) << result.output;
  const std::string& out = result.output;
  EXPECT_NE(out.find("--- Calling xbe_entry_point() ---\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[GARBAGE] call to non-code target 0x02888C16\n"), std::string::npos) << out;
  const std::string scenes = child::ReadFile(saves + L"\\TitleData\\qrvn_scenes.txt");
  std::string expected;
  for (const char* scene : kScenes) expected += std::string(scene) + " PASS\r\n";
  EXPECT_EQ(scenes, expected) << out;
  EXPECT_NE(out.find("[EXIT] HalReturnToFirmware(" + std::to_string(kPassValue) + ")\n"), std::string::npos)
      << scenes << out;
  // Both device windows are emulated: no page of either becomes plain memory.
  EXPECT_NE(out.find("[NV2A] MMIO hook initialized: VRAM="), std::string::npos) << out;
  EXPECT_EQ(out.find("GPU mem page 0xFD"), std::string::npos) << out;
  EXPECT_EQ(out.find("MMIO decode fail"), std::string::npos) << out;
  EXPECT_EQ(out.find("GPU mem page 0xFE8"), std::string::npos) << out;
  const std::string save = child::ReadFile(saves + L"\\UserData\\qrvn_save.dat");
  ASSERT_EQ(save.size(), kSaveSize) << out;
  for (size_t i = 0; i < kSaveSize; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(save[i]), static_cast<uint8_t>(i * 13 + 0x5B)) << "save byte " << i;
  }
}

}  // namespace
