// The settings file through the real profile functions: a copy of this executable
// runs in a temporary folder, so its "qrvne_settings.ini" lies there; the parent
// writes the file, the child reads, sets and saves, and the parent checks both.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/xbe_fixture.h"

// Checks how settings are read, corrected, saved and passed on to the guest. Each test makes a
// folder, names a scenario in an environment variable, starts the copied executable there and
// compares the lines it prints, and in some tests the keys left in the file. In the child, the
// initializer of g_child runs the scenario and ends the process before main, so no test runs
// there. Since each scenario has its own process, no setting held in memory carries over from one
// run to the next; only the file does.
void xbe_entry_point(void) {}
// A const at namespace scope has internal linkage unless declared extern, so without the keyword
// other translation units could not link to the table or its count. The count has to match the
// number of entries.
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

// Set by the parent around a single run and read by g_child. The scenario name must fit the
// 32-character buffer there, terminator included.
const wchar_t kScenarioVariable[] = L"QRVNE_SETTINGS_SCENARIO";
const wchar_t kExeName[] = L"settings_child.exe";

// Prints all settings on one line, in the order the expected strings use, so one comparison covers
// every key. The path gets a line of its own because Line() cuts at the newline.
void Dump() {
  // The result ends up as File=: the tests expect 0 when there is no file and 1 when there is one,
  // even if it holds no keys.
  const int exists = SettingsLoadVideo();
  uint32_t width = 0, height = 0;
  SettingsGuestTargetSize(SettingsGetWidescreen(), &width, &height);
  fprintf(stderr,
          "WindowMode=%d Widescreen=%d InternalResolution=%d Movies=%d FpsCounter=%d FpsCorner=%d PerfMonitor=%d "
          "PerfThreshold=%d SystemLanguage=%d VideoFlags=%X Target=%ux%u File=%d\n",
          SettingsGetWindowMode(), SettingsGetWidescreen(), SettingsGetInternalResolution(), SettingsGetMovies(),
          SettingsGetFpsCounter(), SettingsGetFpsCorner(), SettingsGetPerfMonitor(), SettingsGetPerfThreshold(),
          SettingsGetSystemLanguage(), SettingsVideoFlags(), width, height, exists);
  fprintf(stderr, "Path=%s\n", SettingsIniPath());
}

void SaveAll() {
  // C++ leaves the evaluation order of arguments open, so a digit's position tells which saver it
  // belongs to, not when that saver ran.
  fprintf(stderr, "Saved=%d%d%d%d%d\n", SettingsSaveVideo(), SettingsSaveMovies(), SettingsSaveFps(),
          SettingsSavePerf(), SettingsSaveSystemLanguage());
}

// Setters before any read: the file's values for those keys are never read.
void SetAndSave() {
  SettingsLoadVideo();
  SettingsSetWindowMode(0);
  // Switches take any nonzero value as on: the 7 here and the 5 for FpsCounter are both expected
  // in the file as 1.
  SettingsSetWidescreen(7);
  SettingsSetInternalResolution(2);
  // No getter has run for the General and Profile keys at this point. The file holds Movies=1,
  // FpsCorner=1 and PerfThreshold=40, and the values set here (0, 2 and 150) must win over them.
  SettingsSetMovies(0);
  SettingsSetFpsCounter(5);
  SettingsSetFpsCorner(2);
  SettingsSetFpsCorner(4);  // ignored
  SettingsSetFpsCorner(-1);  // ignored
  SettingsSetPerfThreshold(150);
  SettingsSetPerfMonitor(1);
  SettingsSetSystemLanguage(2);
  fprintf(stderr, "Corner=%d Threshold=%d\n", SettingsGetFpsCorner(), SettingsGetPerfThreshold());
  SaveAll();
  // Comes after the save on purpose: these values are expected back as 17, 3 and 1, but they stay
  // in memory, so the file must still hold 150, 2 and 2.
  SettingsSetPerfThreshold(5);
  SettingsSetInternalResolution(9);
  SettingsSetSystemLanguage(3);
  fprintf(stderr, "Clamped=%d %d %d\n", SettingsGetPerfThreshold(), SettingsGetInternalResolution(),
          SettingsGetSystemLanguage());
}

// Saving a file held open without sharing reports failure, stopping at the first write.
void SaveReadOnly() {
  SettingsLoadVideo();
  fprintf(stderr, "Saved=%d%d%d%d%d\n", SettingsSaveVideo(), SettingsSaveMovies(), SettingsSaveFps(),
          SettingsSavePerf(), SettingsSaveSystemLanguage());
}

// The game's three widescreen bits follow the setting once its video word holds 720.
void Widescreen() {
  SettingsApplyWidescreenToGame();  // no guest space yet: nothing to do
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  // Returning here prints nothing, so the parent's Line() calls yield "<missing ...>" and the test
  // fails even though the child exits with 0.
  if (!xbox_MemoryLayoutInit(xbe.data(), xbe.size())) return;
  const uint32_t words[] = {0x00E65A98, 0x00E65918, 0x00E6593C};
  // Each word starts with a bit set that the setting does not own, so the test also shows that the
  // neighbouring bits survive. Switching on adds 0x1, 0x10 and 0x1, giving F1, 11 and 101.
  const uint32_t initial[] = {0xF0, 0x01, 0x100};
  for (int i = 0; i < 3; ++i) xbox_WriteGuest32(words[i], initial[i]);
  auto print = [&](const char* when) {
    fprintf(stderr, "%s=%X %X %X\n", when, xbox_ReadGuest32(words[0]), xbox_ReadGuest32(words[1]),
            xbox_ReadGuest32(words[2]));
  };
  // The setting is on, but the video word has not been given 720 yet, so the three words must keep
  // their initial values.
  SettingsSetWidescreen(1);
  SettingsApplyWidescreenToGame();
  print("Before720");
  xbox_WriteGuest32(0x00E658F0, 720);
  SettingsApplyWidescreenToGame();
  print("On");
  // Switching off has to clear just the added bits, for example 0x11 back to 0x01, and not zero
  // the word.
  SettingsSetWidescreen(0);
  SettingsApplyWidescreenToGame();
  print("Off");
}

// Runs during static initialization, before main. Without the variable it returns false and the
// process goes on as the normal test program; with it, the process never gets past this
// initializer.
const bool g_child = [] {
  wchar_t name[32];
  if (!GetEnvironmentVariableW(kScenarioVariable, name, 32)) return false;
  // An unknown name matches no branch and the child still exits with 0, so a mistyped scenario
  // shows up only through the missing output.
  if (!wcscmp(name, L"dump")) Dump();
  if (!wcscmp(name, L"save")) {
    SettingsLoadVideo();
    SaveAll();
  }
  if (!wcscmp(name, L"set")) SetAndSave();
  if (!wcscmp(name, L"readonly")) SaveReadOnly();
  if (!wcscmp(name, L"widescreen")) Widescreen();
  // TerminateProcess does not flush C runtime buffers, so this has to come first. It also skips
  // exit handlers and static destructors, which suits a process that has not finished its own
  // initialization.
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0);
  return true;
}();

// Keeps the path wide for the file calls. ini() converts it to the ANSI code page, which the A
// profile functions take and the child's Path= line is compared with.
struct Folder {
  std::wstring path;
  std::string ini() const {
    char narrow[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (path + L"\\qrvne_settings.ini").c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
    return narrow;
  }
};

// Empty text means that no settings file is created at all. To test a file without keys, pass
// something like "\r\n".
Folder MakeFolder(const std::string& ini_text) {
  Folder f{child::MakeTempFolder(L"settings")};
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_TRUE(CopyFileW(exe, (f.path + L"\\" + kExeName).c_str(), FALSE));
  if (!ini_text.empty()) EXPECT_TRUE(child::WriteFile(f.path + L"\\qrvne_settings.ini", ini_text));
  return f;
}

// The child gets the scenario through the inherited environment, and the variable is removed right
// after the run so that it cannot affect a later process. The exit code only shows that the child
// reached its end; what the scenario found is in the returned output.
std::string RunChild(const Folder& f, const wchar_t* scenario) {
  SetEnvironmentVariableW(kScenarioVariable, scenario);
  const child::Result r = child::Run(f.path + L"\\" + kExeName, f.path);
  SetEnvironmentVariableW(kScenarioVariable, nullptr);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  return r.output;
}

// The "<absent>" default tells a key that was never written from one with a value. The full path
// matters, because the profile functions look up a bare file name in the Windows folder.
std::string Key(const Folder& f, const char* section, const char* key) {
  char text[64];
  GetPrivateProfileStringA(section, key, "<absent>", text, sizeof(text), f.ini().c_str());
  return text;
}

// Returns the text from the first occurrence of start up to the newline, or to the end of the
// output if none follows. A missing line becomes a readable mismatch instead of an exception from
// substr.
std::string Line(const std::string& out, const std::string& start) {
  const size_t at = out.find(start);
  if (at == std::string::npos) return "<missing " + start + ">";
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace

// PerfThreshold is clamped to 17..200, so 5 gives 17 and 500 gives 200. InternalResolution and
// FpsCorner instead fall back to their defaults: 0, -1 and 4 give resolution 3, and 7, -1 and 4
// give corner 0. PerfMonitor=-3 counts as on. WindowMode=abc reads as 0, not as the default 1,
// because the key exists but its text has no number.
TEST(Settings, DefaultsAndRangesOfEveryKey) {
  struct Case {
    const char* what;
    const char* ini;
    const char* expected;
  };
  // Target is a base size times InternalResolution: 854x480 for widescreen, so 3 gives 2562x1440
  // and 2 gives 1708x960, and 640x480 otherwise, so 3 gives 1920x1440. VideoFlags is printed in
  // hex and is 10000 exactly when widescreen is on.
  const Case cases[] = {
      {"no file", "",
       "WindowMode=1 Widescreen=1 InternalResolution=3 Movies=1 FpsCounter=0 FpsCorner=0 PerfMonitor=0 "
       "PerfThreshold=20 SystemLanguage=1 VideoFlags=10000 Target=2562x1440 File=0"},
      {"empty file", "\r\n",
       "WindowMode=1 Widescreen=1 InternalResolution=3 Movies=1 FpsCounter=0 FpsCorner=0 PerfMonitor=0 "
       "PerfThreshold=20 SystemLanguage=1 VideoFlags=10000 Target=2562x1440 File=1"},
      {"values out of range, low",
       "[Video]\r\nWindowMode=0\r\nWidescreen=5\r\nInternalResolution=0\r\n[General]\r\nMovies=0\r\nFpsCounter=1\r\n"
       "FpsCorner=7\r\nPerfMonitor=1\r\nPerfThreshold=5\r\n[Profile]\r\nSystemLanguage=3\r\n",
       "WindowMode=0 Widescreen=1 InternalResolution=3 Movies=0 FpsCounter=1 FpsCorner=0 PerfMonitor=1 "
       "PerfThreshold=17 SystemLanguage=1 VideoFlags=10000 Target=2562x1440 File=1"},
      {"values out of range, high and negative",
       "[Video]\r\nWidescreen=0\r\nInternalResolution=-1\r\n[General]\r\nMovies=9\r\nFpsCorner=-1\r\n"
       "PerfMonitor=-3\r\nPerfThreshold=500\r\n[Profile]\r\nSystemLanguage=2\r\n",
       "WindowMode=1 Widescreen=0 InternalResolution=3 Movies=1 FpsCounter=0 FpsCorner=0 PerfMonitor=1 "
       "PerfThreshold=200 SystemLanguage=2 VideoFlags=0 Target=1920x1440 File=1"},
      {"in range",
       "[Video]\r\nWidescreen=0\r\nInternalResolution=1\r\n[General]\r\nFpsCorner=3\r\nPerfThreshold=17\r\n",
       "WindowMode=1 Widescreen=0 InternalResolution=1 Movies=1 FpsCounter=0 FpsCorner=3 PerfMonitor=0 "
       "PerfThreshold=17 SystemLanguage=1 VideoFlags=0 Target=640x480 File=1"},
      {"2x widescreen, text that is not a number",
       "[Video]\r\nWindowMode=abc\r\nInternalResolution=2\r\n[General]\r\nPerfThreshold=200\r\nFpsCorner=4\r\n",
       "WindowMode=0 Widescreen=1 InternalResolution=2 Movies=1 FpsCounter=0 FpsCorner=0 PerfMonitor=0 "
       "PerfThreshold=200 SystemLanguage=1 VideoFlags=10000 Target=1708x960 File=1"},
      {"4 is out of range", "[Video]\r\nInternalResolution=4\r\n",
       "WindowMode=1 Widescreen=1 InternalResolution=3 Movies=1 FpsCounter=0 FpsCorner=0 PerfMonitor=0 "
       "PerfThreshold=20 SystemLanguage=1 VideoFlags=10000 Target=2562x1440 File=1"},
  };
  for (const Case& c : cases) {
    const Folder f = MakeFolder(c.ini);
    const std::string out = RunChild(f, L"dump");
    EXPECT_EQ(Line(out, "WindowMode="), c.expected) << c.what << "\n" << out;
    // The child must report the full path inside its own folder, not a bare file name.
    EXPECT_EQ(Line(out, "Path="), "Path=" + f.ini()) << c.what;
  }
}

// Saving also writes keys the file lacked, such as WindowMode and Movies, with their defaults, and
// replaces bad values: threshold 5 becomes 17, corner 7 becomes 0 and language 3 becomes 1.
TEST(Settings, SaversWriteTheCorrectedValues) {
  const Folder f = MakeFolder(
      "[Video]\r\nWidescreen=5\r\nInternalResolution=0\r\n[General]\r\nFpsCorner=7\r\nPerfThreshold=5\r\n"
      "[Profile]\r\nSystemLanguage=3\r\n");
  const std::string out = RunChild(f, L"save");
  EXPECT_EQ(Line(out, "Saved="), "Saved=11111") << out;
  const char* expected[][3] = {{"Video", "WindowMode", "1"},       {"Video", "Widescreen", "1"},
                               {"Video", "InternalResolution", "3"}, {"General", "Movies", "1"},
                               {"General", "FpsCounter", "0"},    {"General", "FpsCorner", "0"},
                               {"General", "PerfMonitor", "0"},   {"General", "PerfThreshold", "17"},
                               {"Profile", "SystemLanguage", "1"}};
  for (const auto& e : expected) EXPECT_EQ(Key(f, e[0], e[1]), e[2]) << e[1];
}

TEST(Settings, SetValuesRoundTrip) {
  const Folder f =
      MakeFolder("[General]\r\nMovies=1\r\nFpsCorner=1\r\nPerfThreshold=40\r\n[Profile]\r\nSystemLanguage=1\r\n");
  const std::string out = RunChild(f, L"set");
  EXPECT_EQ(Line(out, "Corner="), "Corner=2 Threshold=150") << out;
  EXPECT_EQ(Line(out, "Saved="), "Saved=11111") << out;
  EXPECT_EQ(Line(out, "Clamped="), "Clamped=17 3 1") << out;
  const char* expected[][3] = {{"Video", "WindowMode", "0"},       {"Video", "Widescreen", "1"},
                               {"Video", "InternalResolution", "2"}, {"General", "Movies", "0"},
                               {"General", "FpsCounter", "1"},    {"General", "FpsCorner", "2"},
                               {"General", "PerfMonitor", "1"},   {"General", "PerfThreshold", "150"},
                               {"Profile", "SystemLanguage", "2"}};
  for (const auto& e : expected) EXPECT_EQ(Key(f, e[0], e[1]), e[2]) << e[1];
  // A second run reads back what the first wrote.
  EXPECT_EQ(Line(RunChild(f, L"dump"), "WindowMode="),
            "WindowMode=0 Widescreen=1 InternalResolution=2 Movies=0 FpsCounter=1 FpsCorner=2 PerfMonitor=1 "
            "PerfThreshold=150 SystemLanguage=2 VideoFlags=10000 Target=1708x960 File=1");
}

TEST(Settings, FailedWritesAreReported) {
  const Folder f = MakeFolder("[Video]\r\nWidescreen=0\r\n");
  // Share mode 0 makes any other open of the file fail while this handle lives, so the child's
  // writes cannot succeed.
  HANDLE held = CreateFileW((f.path + L"\\qrvne_settings.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string out = RunChild(f, L"readonly");
  // Must happen before the Key() calls, which open the same file to show that the old value is
  // still there and no key was added.
  CloseHandle(held);
  EXPECT_EQ(Line(out, "Saved="), "Saved=00000") << out;
  EXPECT_EQ(Key(f, "Video", "Widescreen"), "0");
  EXPECT_EQ(Key(f, "Video", "WindowMode"), "<absent>");
}

TEST(Settings, WidescreenReachesTheRunningGame) {
  const Folder f = MakeFolder("");
  const std::string out = RunChild(f, L"widescreen");
  EXPECT_EQ(Line(out, "Before720="), "Before720=F0 1 100") << out;
  EXPECT_EQ(Line(out, "On="), "On=F1 11 101") << out;
  EXPECT_EQ(Line(out, "Off="), "Off=F0 1 100") << out;
}
