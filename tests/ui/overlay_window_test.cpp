// The overlay as a user meets it: QRVNE.exe under Wine on the synthetic guest, whose
// profile scene keeps presenting while assets/qrvne_hold.txt is there, driven with
// xdotool on the test environment's X server and looked at through xwd captures.
// Widget positions are offsets from the menu's title bar: Dear ImGui lays its default
// font and style out to the pixel, the same on every machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/overlay_menu.h"
#include "tests/support/x_screen.h"

namespace {

using namespace std::chrono_literals;
using namespace xscreen;

constexpr Rgb kGame = {32, 96, 128};  // the profile scene's clear colour
constexpr Rgb kYellow = {255, 255, 0};
constexpr Rgb kRebinding = {140, 97, 26};  // the button of the control being rebound
constexpr Rgb kCheckMark = {66, 150, 250};
constexpr Rgb kChosenItem = {34, 61, 93};  // the current item's row in an open combo (the first here)
constexpr uint32_t kHiddenOffset = 11986;  // the record's three hidden-character bytes
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Offsets from the title bar's top-left corner (the default font: 13-pixel lines,
// 19-pixel frames, 4 pixels between items).
constexpr Spot kSave = {533, 58};                      // the bar's "Save"
constexpr Spot kShowFps = {16, 131};                   // General: "Show FPS counter"
constexpr Spot kQuitGame = {274, 400};                 // General: "Quit Game"
constexpr Spot kFirstBinding = {346, 121};             // Controls: the first control's button
constexpr Spot kCombo = {179, 85};                     // Video and Profile: the first combo
constexpr Spot kComboSecondItem = {109, 126};          // ... and its second item
constexpr Spot kComboChosenItem = {300, 109};          // the list's first row, right of its text
constexpr Spot kUnlockCharacters = {84, 98};           // Extras
constexpr int kLineStep = 17;                          // one line of text and the space below it
constexpr Spot kJoinField = {116, 106}, kHost = {296, 106};  // Online, offline
constexpr Spot kManualDelay = {188, 202}, kDelaySliderEnd = {366, 202};
constexpr Spot kCopyCode = {74, 125};                  // Online, hosting: "Copy" beside the code
constexpr Spot kTestingHeader = {279, 334}, kArmSession = {16, 403};
constexpr int kCheckBoxHalf = 8;

std::string Settings(int fps_counter, int fps_corner) {
  return "[Video]\r\nWindowMode=0\r\nWidescreen=0\r\nInternalResolution=1\r\n[General]\r\nFpsCounter=" +
         std::to_string(fps_counter) + "\r\nFpsCorner=" + std::to_string(fps_corner) + "\r\n";
}

std::string IniValue(const std::string& ini, const std::string& section, const std::string& key) {
  const std::string text = ReadText(ini);
  size_t at = text.find("[" + section + "]");
  if (at == std::string::npos) return "";
  const size_t end = text.find("\n[", at + 1);
  const size_t k = text.find("\n" + key + "=", at);
  if (k == std::string::npos || (end != std::string::npos && k > end)) return "";
  const size_t from = k + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

// The Wine prefix's font folder gets the large font the overlay looks for.
bool InstallLargeFont(std::string* why) {
  const char* prefix = getenv("WINEPREFIX");
  if (!prefix || !Exists(kFont)) {
    *why = "no Wine prefix or no DejaVuSans-Bold.ttf (fonts-dejavu-core): run scripts/setup";
    return false;
  }
  const std::string fonts = std::string(prefix) + "/drive_c/windows/Fonts";
  Shell("mkdir -p '" + fonts + "' && cp -f '" + std::string(kFont) + "' '" + fonts + "/arialbd.ttf'");
  return Exists(fonts + "/arialbd.ttf");
}

class OverlayProgram : public Program {
 public:
  OverlayProgram(const std::string& tag, const std::string& settings)
      : Program(std::string(QRVNE_OVERLAY_WORK) + "/" + tag,
                {QRVNE_EXE, QRVNE_WINE_RUN, QRVNE_SHADER_COMPILER}) {
    staged_ = StageAssets(QRVNE_GUEST_ASSETS) && WriteFile("assets/qrvne_hold.txt", "hold\n") &&
              WriteFile("qrvne_settings.ini", settings);
  }
  ~OverlayProgram() {
    Kill();
    Shell("rm -rf '" + folder() + "'");
  }
  std::string Ini() const { return folder() + "/qrvne_settings.ini"; }

  // Starts the program and waits for the profile scene's frames; the window, or "".
  std::string Launch() {
    if (!staged_ || !Start({"QRVNE_NETPLAY_LOCAL=1"})) return "";
    const std::string window = WaitForWindow("Quorvane", 60s);
    if (window.empty()) return "";
    const Picture p = CaptureUntil(window, [](const Picture& p) { return Near(p.At(2, 2), kGame); }, 120s);
    return p.width && Near(p.At(2, 2), kGame) ? window : "";
  }

 private:
  bool staged_ = false;
};

std::string Screen(const std::string& name) { return std::string(QRVNE_SCREENS_DIR) + "/" + name; }

// Opens the combo at `combo` and picks the item at `item`.
bool Choose(const Menu& menu, Spot combo, Spot item) {
  const auto open = [&](const Picture& p) { return Near(menu.At(p, kComboChosenItem), kChosenItem, 4); };
  return menu.ClickUntil(combo, open) && menu.ClickUntil(item, [&](const Picture& p) { return !open(p); });
}

// Presses the spot until `done` holds (a press a slow frame missed is repeated; the
// presses used here change nothing when repeated).
template <typename Done>
bool PressUntil(const Menu& menu, Spot spot, Done done, std::chrono::milliseconds wait = 3s) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    menu.Click(spot);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
  }
  return done();
}

// Yellow pixels per quadrant (0 top left, 1 top right, 2 bottom left, 3 bottom right).
std::vector<int> YellowByQuadrant(const Picture& p) {
  std::vector<int> counts(4, 0);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (Near(p.At(x, y), kYellow, 4)) ++counts[(y >= p.height / 2 ? 2 : 0) + (x >= p.width / 2 ? 1 : 0)];
    }
  }
  return counts;
}

std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!Runnable(&why) || !InstallLargeFont(&why)) GTEST_SKIP() << why;
    RestMouse();
  }
};

// One launch for the menu: it opens over the game, its tabs act at once and save only
// on Save, the Extras tab saves the profile once, and Quit Game ends the program.
TEST_F(OverlayWindowTest, MenuOverTheGame) {
  OverlayProgram program("menu", Settings(0, 0));
  const std::string window = program.Launch();
  ASSERT_FALSE(window.empty()) << program.Log();
  const std::string ini = program.Ini();

  // Escape opens the menu, centred over the game's picture.
  Key(window, "Escape");
  Menu menu(window);
  ASSERT_TRUE(menu.Locate()) << program.Log();
  const Picture general = Capture(window, Screen("overlay_general.png"));
  ASSERT_GT(general.width, 0);
  for (auto [x, y] : {std::pair{0, 0}, {general.width - 1, 0}, {0, general.height - 1},
                      {general.width - 1, general.height - 1}})
    EXPECT_TRUE(Near(general.At(x, y), kGame)) << x << "," << y;
  EXPECT_NEAR((menu.title().x0 + menu.title().x1) / 2.0, general.width / 2.0, 2.0);

  // F9 flips the ping display's setting and writes it at once.
  Key(window, "F9");
  for (int i = 0; i < 50 && IniValue(ini, "Online", "ShowStats") != "1"; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(IniValue(ini, "Online", "ShowStats"), "1");

  // General: the counter shows at once; the file changes on Save only.
  EXPECT_TRUE(menu.ClickUntil(kShowFps, [](const Picture& p) { return !Find(p, kYellow).Empty(); }));
  EXPECT_EQ(IniValue(ini, "General", "FpsCounter"), "0");
  EXPECT_TRUE(PressUntil(menu, kSave, [&] { return IniValue(ini, "General", "FpsCounter") == "1"; }));

  // Controls: Escape during a rebind cancels it and keeps the menu; a second closes it.
  ASSERT_TRUE(menu.ChooseTab(kTabControls));
  const auto rebinding = [&](const Picture& p) { return Near(menu.At(p, kFirstBinding), kRebinding, 6); };
  ASSERT_TRUE(menu.ClickUntil(kFirstBinding, rebinding));
  Key(window, "Escape");
  const Picture cancelled = CaptureUntil(window, [&](const Picture& p) { return !rebinding(p); }, 5s);
  EXPECT_FALSE(rebinding(cancelled));
  EXPECT_TRUE(MenuShown(cancelled));
  EXPECT_TRUE(PressUntil(menu, kSave, [&] {
    return ReadText(program.folder() + "/qrvne_input.ini").find("DPadUp=") != std::string::npos;
  }));
  Key(window, "Escape");
  EXPECT_FALSE(MenuShown(CaptureUntil(window, [](const Picture& p) { return !MenuShown(p); }, 5s)));
  Key(window, "Escape");
  ASSERT_TRUE(menu.Locate());

  // Video: borderless applies at once, and reaches the file on Save.
  ASSERT_TRUE(menu.ChooseTab(kTabVideo));
  ASSERT_TRUE(Choose(menu, kCombo, kComboSecondItem));
  const Picture borderless = CaptureUntil(window, [](const Picture& p) { return p.width > 640; }, 10s);
  EXPECT_GT(borderless.width, 640);
  EXPECT_EQ(IniValue(ini, "Video", "WindowMode"), "0");
  ASSERT_TRUE(menu.Locate());  // centred again on the new size
  EXPECT_TRUE(PressUntil(menu, kSave, [&] { return IniValue(ini, "Video", "WindowMode") == "1"; }));

  // Profile: the language, saved.
  ASSERT_TRUE(menu.ChooseTab(kTabProfile));
  ASSERT_TRUE(Choose(menu, kCombo, kComboSecondItem));
  EXPECT_NE(IniValue(ini, "Profile", "SystemLanguage"), "2");
  EXPECT_TRUE(PressUntil(menu, kSave, [&] { return IniValue(ini, "Profile", "SystemLanguage") == "2"; }));

  // Extras: one save of the profile, holding the three hidden characters.
  ASSERT_TRUE(menu.ChooseTab(kTabExtras));
  const auto saved = [&] { return program.Log().find("[EXTRAS] profile save -> 1") != std::string::npos; };
  EXPECT_TRUE(PressUntil(menu, kUnlockCharacters, saved, 5s)) << program.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(CountOf(program.Log(), "[EXTRAS] profile save -> "), 1u) << program.Log();
  const std::string record_path =
      Shell("find '" + program.folder() + "/saves' -iname qrvn_profile.dat | head -n 1");
  const std::string record = ReadBinary(record_path.substr(0, record_path.find('\n')));
  ASSERT_GT(record.size(), kHiddenOffset + 2) << record_path;
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(record[kHiddenOffset + i], 1) << i;

  // Online, offline: Enter in the code field sends it; Host hosts.
  ASSERT_TRUE(menu.ChooseTab(kTabOnline));
  Capture(window, Screen("online_offline.png"));
  // Its Testing section arms a local session while no lobby runs.
  const auto armed = [&](const Picture& p) {
    const int x = menu.title().x0 + kArmSession.dx, y = menu.title().y0 + kArmSession.dy;
    return !Find(p, kCheckMark, y - kCheckBoxHalf, y + kCheckBoxHalf, x - kCheckBoxHalf, x + kCheckBoxHalf).Empty();
  };
  menu.Click(kTestingHeader);
  EXPECT_TRUE(menu.ClickUntil(kArmSession, armed));
  Capture(window, Screen("online_testing.png"));
  EXPECT_TRUE(menu.ClickUntil(kArmSession, [&](const Picture& p) { return !armed(p); }));
  menu.Click(kTestingHeader);
  // Manual delay at the slider's right end: 8 frames, in the file on the tab's Save.
  menu.Click(kManualDelay);
  menu.Click(kDelaySliderEnd);
  EXPECT_TRUE(PressUntil(menu, kSave, [&] {
    return IniValue(ini, "Online", "DelayAuto") == "0" && IniValue(ini, "Online", "Delay") == "8";
  })) << ReadText(ini);
  menu.Click(kJoinField);
  Type(window, "x");
  HoldKey(window, "Return");
  EXPECT_TRUE(program.WaitForLog("[NETPLAY] That is not a join code", 10s)) << program.Log();
  // The message now shows below the status and moves the join row down a line.
  const auto hosting = [&] { return program.Log().find("[NETPLAY] Hosting on UDP port") != std::string::npos; };
  EXPECT_TRUE(PressUntil(menu, {kHost.dx, kHost.dy + kLineStep}, hosting)) << program.Log();
  // Hosting: the own code, and Copy puts it on the clipboard.
  const auto clipboard = [] { return Shell("'" QRVNE_WINE_RUN "' '" QRVNE_CLIPBOARD_TEXT "' 2>/dev/null"); };
  const std::string before = clipboard();
  EXPECT_TRUE(PressUntil(menu, kCopyCode, [&] { return clipboard() != before; })) << before;
  const std::string code = clipboard();
  EXPECT_TRUE(code.size() == 6 || code.size() == 8) << code;
  Capture(window, Screen("online_hosting_single.png"));

  // Quit Game closes the window; the program ends as when the user closes it.
  ASSERT_TRUE(menu.ChooseTab(kTabGeneral));
  int exit_code = -1;
  PressUntil(menu, kQuitGame, [&] { return !program.Running(); }, 10s);
  exit_code = program.Wait(30s);
  EXPECT_EQ(exit_code, 0) << program.Log();
  EXPECT_TRUE(program.WaitForLog("[EXIT] window closed by user", 1s)) << program.Log();
}

TEST_F(OverlayWindowTest, CounterInEachCorner) {
  for (int corner = 0; corner < 4; ++corner) {
    SCOPED_TRACE("FpsCorner " + std::to_string(corner));
    OverlayProgram program("fps_" + std::to_string(corner), Settings(1, corner));
    const std::string window = program.Launch();
    ASSERT_FALSE(window.empty()) << program.Log();
    const auto counter_shown = [](const Picture& p) {
      const std::vector<int> c = YellowByQuadrant(p);
      return c[0] + c[1] + c[2] + c[3] > 50;
    };
    CaptureUntil(window, counter_shown, 20s);
    const Picture p = Capture(window, Screen("overlay_fps_" + std::to_string(corner) + ".png"));
    const std::vector<int> counts = YellowByQuadrant(p);
    for (int q = 0; q < 4; ++q) {
      if (q == corner) {
        EXPECT_GT(counts[q], 50) << "quadrant " << q;
      } else {
        EXPECT_EQ(counts[q], 0) << "quadrant " << q;
      }
    }
  }
}

}  // namespace
