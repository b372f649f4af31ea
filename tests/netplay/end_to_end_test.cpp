// Two games end to end: two QRVNE.exe in two installed folders on 127.0.0.1, driven
// through netplay_ctl.on and followed through their logs: connected, the session
// hand-off and both restarts, the online match with its digests, a region resync, the
// RAM sweep, a desync that ends the match and the restart onto the own profiles, and
// the host's replay played in a third folder. The host's Online tab is captured while
// hosting and connected, and its window while the match waits for the stopped joiner.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/netplay/digest_lines.h"
#include "tests/support/overlay_menu.h"
#include "tests/support/x_screen.h"

namespace {

using namespace std::chrono_literals;
using namespace xscreen;

constexpr char kExitLine[] = "[EXIT] HalReturnToFirmware(1073741824)";
constexpr char kTitle[] = "Quorvane";
constexpr char kProcessName[] = "QRVNE.exe";
constexpr int kWindowWidth = 640, kWindowHeight = 480;
constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kButtonOverGame = {36, 72, 113};  // the menu's buttons over the versus scene's picture
constexpr int kStartSessionButtonMin = 140;    // that button is 148 wide; the others far less
// The Testing header disabled: the header colour at 0.6 of its alpha, the menu's width.
constexpr Rgb kGreyedHeader = {25, 44, 64};
constexpr int kHeaderMin = 500;
// The banner's line: its window 24 pixels from the top, the text inside it.
constexpr int kBannerTop = 24, kBannerBottom = 64;
// "Waiting for the other player..." (213 pixels) in the overlay's font, with slack on both
// sides; the text starts at the banner window's left padding, a little left of the centre.
constexpr int kWaitingTextMin = 150, kWaitingTextMax = 260, kBannerCentreSlack = 16;
constexpr char kSettings[] = "[Video]\r\nWindowMode=0\r\nWidescreen=0\r\nInternalResolution=1\r\n[Online]\r\nDiag=1\r\nPort=";
// Menus, a character select held up to 40 s for a session, a fight of 15 s, 12 s more of
// menus: time for a restart 5 s after the match ends (the online programs' knobs).
constexpr char kVersus[] = "wait 40\nfight 900\nafter 12\n";
// The joiner's own changes: a main region at the character select (resynchronised from
// the host), a block of RAM no region names (the sweep), fightA (a desync).
constexpr char kJoinerPokes[] = "poke -1 0x6E3104 9\npoke 200 0x4F00010 90\npoke 500 0x855C10 7\n";

class Game : public Program {
 public:
  Game(const std::string& tag, int port, const std::string& versus)
      : Program(std::string(QRVNE_E2E_WORK) + "/" + tag, {QRVNE_EXE, QRVNE_WINE_RUN, QRVNE_SHADER_COMPILER}) {
    staged_ = StageAssets(QRVNE_GUEST_ASSETS) && WriteFile("assets/qrvne_versus.txt", versus) &&
              WriteFile("qrvne_settings.ini", std::string(kSettings) + std::to_string(port) + "\r\n");
    Shell("mkdir -p '" + folder() + "/dumps'");
  }
  ~Game() {
    Kill();
    // A failed run's folders stay for a look at their logs, digests and dumps.
    if (!::testing::Test::HasFailure()) Shell("rm -rf '" + folder() + "'");
  }
  bool Launch() {
    return staged_ && Start({"QRVNE_NETPLAY_LOCAL=1", "QRVNE_DUMP_DIR=" + WindowsPath(folder() + "/dumps")});
  }
  void Control(const std::string& lines) { WriteFile("netplay_ctl.on", lines); }
  // The program the first one restarted into: its environment names this folder's dumps.
  pid_t RestartedProcess(std::chrono::seconds limit) const {
    const std::string entry = "QRVNE_DUMP_DIR=" + WindowsPath(folder() + "/dumps");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::vector<pid_t> found = ProcessesWith(kProcessName, entry);
      if (!found.empty()) return found[0];
      std::this_thread::sleep_for(200ms);
    }
    return -1;
  }
  // What the restarted programs write: their stderr is the null device, so they log to the file.
  std::string RestartedLog() const { return ReadText(folder() + "/qrvne_log.1.txt") + ReadText(folder() + "/qrvne_log.txt"); }
  bool WaitForRestartedLog(const std::string& text, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (RestartedLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  std::vector<std::string> Files(const std::string& pattern) const {
    std::vector<std::string> out;
    const std::regex re(pattern);
    if (DIR* d = opendir(folder().c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::regex_match(e->d_name, re)) out.push_back(e->d_name);
      }
      closedir(d);
    }
    return out;
  }

 private:
  bool staged_ = false;
};

using digest_file::Digests;

std::string Screen(const std::string& name) { return std::string(QRVNE_SCREENS_DIR) + "/" + name; }

// A capture that is the window's own picture and not one colour (a window that drew
// nothing, or the screen where no window is).
bool WindowPicture(const Picture& p) {
  if (p.width != kWindowWidth || p.height != kWindowHeight) return false;
  const Rgb first = p.At(0, 0);
  for (int y = 0; y < p.height; y += 4) {
    for (int x = 0; x < p.width; x += 4) {
      if (!Near(p.At(x, y), first, 0)) return true;
    }
  }
  return false;
}

// Buttons as wide as "Start online session", which only the connected host's tab has.
std::vector<Box> WideButtons(const Picture& p) { return ButtonsIn(p, kButtonOverGame, kStartSessionButtonMin); }

// The white text of the banner line, when one shows.
Box BannerText(const Picture& p) { return Find(p, kWhite, kBannerTop, kBannerBottom); }

bool ShowsWaitingBanner(const Picture& p) {
  const Box text = BannerText(p);
  const int width = text.x1 - text.x0 + 1;
  return WindowPicture(p) && !text.Empty() && width >= kWaitingTextMin && width <= kWaitingTextMax &&
         std::abs((text.x0 + text.x1 + 1) - p.width) <= 2 * kBannerCentreSlack;
}

// The menu over the game, on its Online tab; an Escape a slow start-up missed is repeated.
bool OpenOnlineTab(const std::string& window, Menu* menu) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Activate(window);
    Key(window, "Escape");
    if (menu->Locate()) return menu->ChooseTab(kTabOnline);
  }
  return false;
}

// Captures until `check` holds or the time runs out, each kept as `name`: the file is the
// picture checked last.
template <typename Check>
Picture CaptureKept(const std::string& window, const std::string& name, Check check, std::chrono::milliseconds limit) {
  Activate(window);
  const auto until = std::chrono::steady_clock::now() + limit;
  Picture p;
  do {
    p = Capture(window, Screen(name));
    if (check(p)) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < until);
  return p;
}

// A process stopped for a while (the other player's game not answering), and always
// continued again, also when a check fails meanwhile.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  ~Stopped() {
    if (stopped_) kill(pid_, SIGCONT);
  }
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

std::vector<std::string> LinesWith(const std::string& log, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(EndToEnd, TwoGamesHandOffPlayDesyncAndReturnToTheirOwnProfiles) {
  std::string why;
  if (!Runnable(&why)) GTEST_SKIP() << why;
  Game host("host", 7000, kVersus);
  Game joiner("joiner", 7004, std::string(kVersus) + kJoinerPokes);

  // 1. Host, and join with the code of its status line: both connected.
  host.Control("host\n");
  ASSERT_TRUE(host.Launch());
  ASSERT_TRUE(joiner.Launch());
  ASSERT_TRUE(host.WaitForLog("[NETPLAY] Hosting on UDP port", 90s)) << host.Log();
  // The host's Online tab while it hosts: its Testing section greyed.
  const std::string host_window = host.WaitForWindow(kTitle, 60s);
  ASSERT_FALSE(host_window.empty()) << host.Log();
  Menu menu(host_window);
  ASSERT_TRUE(OpenOnlineTab(host_window, &menu)) << host.Log();
  const auto online_tab = [&](const Picture& p) { return WindowPicture(p) && menu.ShowsTab(p, kTabOnline); };
  const Picture hosting = CaptureKept(host_window, "online_hosting.png", online_tab, 10s);
  EXPECT_TRUE(online_tab(hosting));
  EXPECT_TRUE(WideButtons(hosting).empty());
  EXPECT_FALSE(ButtonsIn(hosting, kGreyedHeader, kHeaderMin).empty());
  host.Control("status\n");
  ASSERT_TRUE(host.WaitForLog("code '", 20s)) << host.Log();
  std::smatch code;
  const std::string status = host.Log();
  ASSERT_TRUE(std::regex_search(status, code, std::regex("code '([^']+)'"))) << status;
  joiner.Control("join " + code[1].str() + "\n");
  ASSERT_TRUE(host.WaitForLog("[NETPLAY] Connected to the other player.", 60s)) << host.Log() << joiner.Log();
  ASSERT_TRUE(joiner.WaitForLog("[NETPLAY] Connected to the other player.", 20s)) << joiner.Log();
  // Connected: the tab now holds the code, the ping and "Start online session".
  const auto connected_tab = [&](const Picture& p) { return online_tab(p) && !WideButtons(p).empty(); };
  const Picture connected = CaptureKept(host_window, "online_connected.png", connected_tab, 10s);
  EXPECT_TRUE(connected_tab(connected));
  Key(host_window, "Escape");
  EXPECT_FALSE(MenuShown(CaptureUntil(host_window, [](const Picture& p) { return !MenuShown(p); }, 5s)));

  // Both games' frame rates, which the lobby's runs report every 600 pad-builder calls.
  EXPECT_TRUE(host.WaitForLog("[netplay] pad builder", 60s)) << host.Log();
  EXPECT_TRUE(joiner.WaitForLog("[netplay] pad builder", 60s)) << joiner.Log();

  // 2. Start: the joiner answers, both exit 0, and their new processes resume and reconnect.
  host.Control("start\n");
  EXPECT_EQ(joiner.Wait(60s), 0) << joiner.Log();
  EXPECT_EQ(host.Wait(60s), 0) << host.Log();
  EXPECT_NE(host.Log().find("[NETPLAY] restarting into the online session"), std::string::npos) << host.Log();
  EXPECT_NE(joiner.Log().find("[NETPLAY] The host started the online session: restarting..."), std::string::npos);
  ASSERT_TRUE(host.WaitForRestartedLog("[NETPLAY] resumed the online session as host", 60s)) << host.RestartedLog();
  ASSERT_TRUE(joiner.WaitForRestartedLog("[NETPLAY] resumed the online session as joiner", 60s))
      << joiner.RestartedLog();
  const pid_t restarted_joiner = joiner.RestartedProcess(30s);
  ASSERT_GT(restarted_joiner, 0) << joiner.RestartedLog();
  const pid_t restarted_host = host.RestartedProcess(30s);
  ASSERT_GT(restarted_host, 0) << host.RestartedLog();
  const std::string match_window = WaitForWindowOf(restarted_host, kTitle, 60s);
  ASSERT_FALSE(match_window.empty()) << host.RestartedLog();
  ASSERT_TRUE(host.WaitForRestartedLog("Battle started online", 90s)) << host.RestartedLog();
  // Once both online programs logged opening their versus knobs, the file is emptied: the
  // own-profile runs after the match need none (no session comes to hold the character
  // select for, no restart to keep the menus up for, and a loaded machine would stretch
  // those idle minutes). Emptied earlier, a slow joiner plays without its pokes.
  for (const Game* game : {&host, &joiner})
    ASSERT_TRUE(game->WaitForRestartedLog("open D:\\qrvne_versus.txt", 30s)) << game->RestartedLog();
  host.WriteFile("assets/qrvne_versus.txt", "");
  joiner.WriteFile("assets/qrvne_versus.txt", "");
  host.Control("status\n");
  host.WriteFile("netplay_dump.on", "e2e\n");
  {
    // The joiner's game stops answering for a while: once any earlier banner is gone, the
    // host's match waits and shows "Waiting for the other player..." at the top.
    Activate(match_window);
    // (The versus scene's own picture is one colour.)
    const auto clear = [](const Picture& p) { return p.width == kWindowWidth && BannerText(p).Empty(); };
    EXPECT_TRUE(clear(CaptureUntil(match_window, clear, 10s)));
    const Stopped stopped(restarted_joiner);
    ASSERT_TRUE(stopped.stopped());
    const Picture waiting = CaptureKept(match_window, "online_waiting.png", ShowsWaitingBanner, 4s);
    const Box text = BannerText(waiting);
    EXPECT_TRUE(ShowsWaitingBanner(waiting)) << "white text " << text.x0 << ".." << text.x1 << " x " << text.y0 << ".."
                                            << text.y1 << " in " << waiting.width << "x" << waiting.height;
  }

  // 6. The poke into fightA: both see the desync; the match ends with reason 2; both
  // restart onto their own profiles, whose runs end as usual.
  ASSERT_TRUE(host.WaitForRestartedLog("Desync at frame", 120s)) << host.RestartedLog();
  ASSERT_TRUE(joiner.WaitForRestartedLog("Desync at frame", 30s)) << joiner.RestartedLog();
  ASSERT_TRUE(host.WaitForRestartedLog(kExitLine, 180s)) << host.RestartedLog();
  ASSERT_TRUE(joiner.WaitForRestartedLog(kExitLine, 60s)) << joiner.RestartedLog();
  const std::string host_log = host.RestartedLog();
  const std::string joiner_log = joiner.RestartedLog();
  for (const std::string* log : {&host_log, &joiner_log}) {
    EXPECT_NE(log->find("[NETPLAY] restarting into the online session"), std::string::npos) << *log;
    EXPECT_EQ(log->find("[WDOG]"), std::string::npos) << *log;
  }
  // A side that gets the other's account of the desync names the region, also when its
  // own match has ended already. (The other's match end may come before its own finding,
  // so it may send none back.)
  EXPECT_TRUE(host_log.find("regions that differ: fightA(") != std::string::npos ||
              joiner_log.find("regions that differ: fightA(") != std::string::npos)
      << host_log << joiner_log;
  for (const std::string* log : {&host_log, &joiner_log})
    EXPECT_EQ(log->find("no record of that frame here"), std::string::npos) << *log;

  // 4. The joiner's poked main region: fetched from the host at the fight's transition.
  EXPECT_NE(joiner_log.find("regions differ from the host's"), std::string::npos) << joiner_log;
  EXPECT_NE(joiner_log.find("fetching the host's copy"), std::string::npos) << joiner_log;

  // 5. The unnamed block: both logged it and both wrote it out.
  EXPECT_NE(joiner_log.find("RAM sweep: 04F00000..04F0FFFF DIFFERS from the other side"), std::string::npos)
      << joiner_log;
  EXPECT_FALSE(host.Files("netplay_block_04F00000_f[0-9]+_host\\.bin").empty());
  EXPECT_FALSE(joiner.Files("netplay_block_04F00000_f[0-9]+_joiner\\.bin").empty());

  // 3. The digests both wrote agree on every frame before the desync.
  const std::vector<std::string> host_digests = host.Files("netplay_digest_.*_host\\.txt");
  const std::vector<std::string> joiner_digests = joiner.Files("netplay_digest_.*_joiner\\.txt");
  ASSERT_EQ(host_digests.size(), 1u) << host_log;
  ASSERT_EQ(joiner_digests.size(), 1u) << joiner_log;
  const std::string host_text = ReadText(host.folder() + "/" + host_digests[0]);
  const std::string joiner_text = ReadText(joiner.folder() + "/" + joiner_digests[0]);
  // The match ended for the desync (its end reason 2) on both sides.
  EXPECT_NE(host_text.find("# ended: Desync at frame"), std::string::npos) << host_text.substr(0, 400);
  EXPECT_NE(joiner_text.find("# ended: Desync at frame"), std::string::npos) << joiner_text.substr(0, 400);
  const auto a = Digests(host_text);
  const auto b = Digests(joiner_text);
  std::smatch desync;
  ASSERT_TRUE(std::regex_search(host_log, desync, std::regex("Desync at frame ([0-9]+)")));
  const unsigned desync_frame = static_cast<unsigned>(std::stoul(desync[1].str()));
  ASSERT_GT(desync_frame, 200u);
  for (unsigned f = 0; f < desync_frame; ++f) {
    ASSERT_TRUE(a.count(f) && b.count(f)) << "frame " << f;
    ASSERT_EQ(a.at(f), b.at(f)) << "frame " << f;
  }

  // Figures, printed and kept beside the test: the sweep's hashing, the dump, both
  // games' frame rates.
  std::string figures;
  const auto figure = [&](const std::string& side, const std::string& log, const std::string& needle,
                          const std::string& also) {
    bool any = false;
    for (const std::string& line : LinesWith(log, needle)) {
      if (line.find(also) == std::string::npos) continue;
      figures += side + ": " + line + "\n";
      any = true;
    }
    EXPECT_TRUE(any) << side << " logged no \"" << needle << "\"";
  };
  // The frame rate as the lobby's runs report it, the frame time as the match's.
  const std::string host_first_log = host.Log(), joiner_first_log = joiner.Log();
  for (const auto& [side, log, first_log] : {std::tuple{"host", &host_log, &host_first_log},
                                            std::tuple{"joiner", &joiner_log, &joiner_first_log}}) {
    figure(side, *log, "RAM sweep at the end:", "hashing took");
    figure(side, *first_log, "[netplay] pad builder", " fps");
    figure(side, *log, "[netplay] timing over", "own frame avg");
  }
  figure("host", host_log, "[perf] memory dump written", " ms");
  printf("%s", figures.c_str());
  if (FILE* f = fopen(QRVNE_E2E_FIGURES, "w")) {
    fputs(figures.c_str(), f);
    fclose(f);
  }
  EXPECT_FALSE(LinesWith(host_log, "[netplay] wrote ").empty()) << host_log;

  // 7. The host's replay, played through netplay_boot.on in a folder of its own.
  const std::vector<std::string> replays = host.Files("netplay_replay_.*\\.qnr");
  ASSERT_FALSE(replays.empty()) << host_log;
  Game third("replay", 7008, kVersus);
  Shell("cp '" + host.folder() + "/" + replays[0] + "' '" + third.folder() + "/'");
  third.WriteFile("netplay_boot.on", "replay " + replays[0] + "\n");
  ASSERT_TRUE(third.Launch());
  EXPECT_EQ(third.Wait(180s), 0) << third.Log();
  const std::vector<std::string> third_digests = third.Files("netplay_digest_.*\\.txt");
  ASSERT_EQ(third_digests.size(), 1u) << third.Log();
  EXPECT_NE(ReadText(third.folder() + "/" + third_digests[0]).find("# replay matched the recording for all "),
            std::string::npos)
      << third.Log();
}

}  // namespace
