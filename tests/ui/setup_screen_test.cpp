// The setup screen as a user meets it: QRVNE.exe under Wine with an empty assets
// folder, driven with xdotool on the test environment's X server and looked at
// through xwd captures. Runs inside scripts/test's Wine environment only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_screen.h"
#include "tests/support/xdvdfs_writer.h"

namespace {

using namespace std::chrono_literals;
using namespace xscreen;

constexpr uint64_t kSpaceNeeded = 6ull << 30;
constexpr uint64_t kMostLeadingData = 64ull << 20;
constexpr Rgb kProgressFill = {230, 179, 0};

// One QRVNE.exe under Wine in a folder of its own, with an empty assets folder.
class SetupProgram : public Program {
 public:
  explicit SetupProgram(const std::string& tag)
      : Program(std::string(QRVNE_SCREEN_WORK) + "/" + tag, {QRVNE_EXE, QRVNE_WINE_RUN, ""}) {}
};

Picture CaptureScreen(const std::string& window, const std::string& png) {
  return xscreen::Capture(window, png.empty() ? "" : std::string(QRVNE_SCREENS_DIR) + "/" + png);
}

// The idle page's buttons: Browse on the image row, Add and Quit on the last row.
struct IdleButtons {
  Box browse, add, quit;
  bool found = false;
};

IdleButtons FindIdleButtons(const Picture& p) {
  IdleButtons b;
  std::vector<Box> buttons = ButtonsIn(p, kButton);
  if (buttons.size() < 2) return b;
  b.browse = buttons.front();
  b.quit = buttons.back();
  // Add sits left of Quit on the same row, disabled until an image is chosen.
  b.add = b.quit;
  b.add.x0 = b.quit.x0 - (b.quit.x1 - b.quit.x0 + 1) - 8;
  b.add.x1 = b.quit.x0 - 9;
  b.found = b.browse.y1 < b.quit.y0;
  return b;
}

// The tree stage_assets leaves, as a disc image: each file's leading data and its size
// (the rest is a hole there and zeros here).
bool AddFolder(const std::string& path, xdvdfs::Node* node, std::string* why) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] == '.') continue;  // ".", "..", and the build's stamp
    const std::string full = path + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      node->children.push_back(xdvdfs::Folder(name));
      ok = ok && AddFolder(full, &node->children.back(), why);
      continue;
    }
    const int fd = open(full.c_str(), O_RDONLY);
    if (fd < 0) return false;
    off_t data_end = lseek(fd, 0, SEEK_HOLE);
    if (data_end < 0) data_end = st.st_size;
    const bool holes_only = data_end >= st.st_size || lseek(fd, data_end, SEEK_DATA) < 0;
    if (static_cast<uint64_t>(data_end) > kMostLeadingData || !holes_only) {
      close(fd);
      *why = full + " is not a sparse file here";
      ok = false;
      break;
    }
    std::vector<uint8_t> data(static_cast<size_t>(data_end));
    ok = ok && pread(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
    close(fd);
    node->children.push_back(xdvdfs::File(name, static_cast<uint64_t>(st.st_size), std::move(data)));
  }
  closedir(dir);
  return ok;
}

// One disc image of the staged guest for the whole test program.
const std::string& GuestImage(std::string* why) {
  static std::string path;
  static std::string failure;
  if (path.empty() && failure.empty()) {
    struct statvfs fs;
    Shell("mkdir -p '" QRVNE_SCREEN_WORK "'");
    xdvdfs::Node root = xdvdfs::Folder("");
    if (statvfs(QRVNE_SCREEN_WORK, &fs) != 0 || static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kSpaceNeeded) {
      failure = "less than 6 GB free for the installed copy";
    } else if (!AddFolder(QRVNE_GUEST_ASSETS, &root, &failure)) {
      if (failure.empty()) failure = "the staged guest assets are not readable";
    } else {
      xdvdfs::Image image;
      xdvdfs::Build(image, root, 0);
      const std::string out = std::string(QRVNE_SCREEN_WORK) + "/guest.xiso";
      if (xdvdfs::WriteFile(image, out)) path = out;
      else failure = "could not write the disc image";
    }
  }
  *why = failure;
  return path;
}

// Browse, the image path typed into the open-file dialog, and back to the idle page.
// A window that takes the keyboard focus meanwhile costs an attempt.
bool ChooseImage(SetupProgram& program, const std::string& window, const IdleButtons& buttons, const std::string& image) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string dialog = program.WaitForWindow("Select your Quorvane disc image", 1s);
    if (dialog.empty()) {
      Click(window, buttons.browse.CenterX(), buttons.browse.CenterY());
      dialog = program.WaitForWindow("Select your Quorvane disc image", 30s);
    }
    if (dialog.empty()) continue;
    std::this_thread::sleep_for(500ms);
    Shell("xdotool windowfocus --sync " + dialog + " 2>/dev/null; xdotool key End shift+Home && xdotool type --delay 15 '" +
          WindowsPath(image) + "' && sleep 0.3 && xdotool key Return");
    if (program.WaitForWindow("Select your Quorvane disc image", 1s).empty()) return true;
    std::this_thread::sleep_for(2s);
    if (program.WaitForWindow("Select your Quorvane disc image", 1s).empty()) return true;
  }
  return false;
}

// The chosen image enables Add; pressing it starts the install.
bool PressAddOnceEnabled(const std::string& window, const IdleButtons& buttons) {
  const auto enabled = [&](const Picture& p) {
    return p.width && Near(p.At(buttons.add.CenterX(), buttons.add.y0 + 1), kButton);
  };
  if (!enabled(CaptureUntil(window, enabled, 30s))) return false;
  Click(window, buttons.add.CenterX(), buttons.add.CenterY());
  return true;
}

// Starts the program, chooses the image, presses Add and waits for the progress bar
// to fill; `png` keeps that page's capture.
bool StartCopying(SetupProgram& program, const std::string& image, std::string* window, const std::string& png = "") {
  if (!program.Start()) return false;
  *window = program.WaitForWindow("Quorvane", 60s);
  if (window->empty()) return false;
  const IdleButtons buttons =
      FindIdleButtons(CaptureUntil(*window, [](const Picture& p) { return FindIdleButtons(p).found; }, 30s));
  if (!buttons.found || !ChooseImage(program, *window, buttons, image) || !PressAddOnceEnabled(*window, buttons))
    return false;
  const auto filling = [](const Picture& p) { return !Find(p, kProgressFill).Empty(); };
  if (!filling(CaptureUntil(*window, filling, 60s))) return false;
  if (!png.empty()) CaptureScreen(*window, png);
  return true;
}

class SetupScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!Runnable(&why)) GTEST_SKIP() << why;
    RestMouse();
  }
};

TEST_F(SetupScreenTest, IdlePageThenQuit) {
  SetupProgram program("quit");
  ASSERT_TRUE(program.Start());
  const std::string window = program.WaitForWindow("Quorvane", 60s);
  ASSERT_FALSE(window.empty()) << program.Log();
  const Picture idle = CaptureUntil(
      window, [](const Picture& p) { return FindIdleButtons(p).found && !Find(p, kTitleActive).Empty(); }, 30s);
  CaptureScreen(window, "setup_idle.png");
  ASSERT_GT(idle.width, 0);
  for (auto [x, y] : {std::pair{0, 0}, {idle.width - 1, 0}, {0, idle.height - 1}, {idle.width - 1, idle.height - 1}})
    EXPECT_TRUE(Near(idle.At(x, y), {0, 0, 0}, 0)) << x << "," << y;
  const Box title = Find(idle, kTitleActive);
  ASSERT_FALSE(title.Empty());
  EXPECT_NEAR(title.CenterX(), idle.width / 2, 2);
  EXPECT_NEAR(title.x1 - title.x0 + 1, 560, 2);
  const IdleButtons buttons = FindIdleButtons(idle);
  ASSERT_TRUE(buttons.found);
  EXPECT_NE(program.Log().find("[SETUP] game files missing from "), std::string::npos) << program.Log();

  Click(window, buttons.quit.CenterX(), buttons.quit.CenterY());
  EXPECT_EQ(program.Wait(30s), 0) << program.Log();
  const std::string log = program.Log();
  EXPECT_NE(log.find("[EXIT] setup closed without installing the game files\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("XBE loaded"), std::string::npos) << log;
}

TEST_F(SetupScreenTest, ClosingTheWindowDuringTheCopyExitsAndCleansUp) {
  std::string why;
  const std::string& image = GuestImage(&why);
  if (image.empty()) GTEST_SKIP() << why;
  SetupProgram program("close");
  std::string window;
  ASSERT_TRUE(StartCopying(program, image, &window)) << program.Log();
  Shell("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key alt+F4");
  EXPECT_EQ(program.Wait(120s), 0) << program.Log();
  const std::string log = program.Log();
  EXPECT_NE(log.find("[SETUP] install failed: Cancelled.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[EXIT] setup closed without installing the game files\n"), std::string::npos) << log;
  EXPECT_FALSE(Exists(program.folder() + "/assets.extracting"));
  Shell("rm -rf '" + program.folder() + "'");
}

TEST_F(SetupScreenTest, InstallsFromTheImageAndStartsTheGame) {
  std::string why;
  const std::string& image = GuestImage(&why);
  if (image.empty()) GTEST_SKIP() << why;
  SetupProgram program("install");
  std::string window;
  ASSERT_TRUE(StartCopying(program, image, &window, "setup_copying.png")) << program.Log();
  program.Wait(900s);
  const std::string log = program.Log();
  const size_t installed = log.find("[SETUP] game files installed\n");
  ASSERT_NE(installed, std::string::npos) << log;
  EXPECT_NE(log.find("[SETUP] copied "), std::string::npos) << log;
  EXPECT_GT(log.find("Init complete. Entry=0x002BBB93"), installed) << log;
  EXPECT_NE(log.find("[EXIT] HalReturnToFirmware(1073741824)\n"), std::string::npos) << log;
  EXPECT_FALSE(Exists(program.folder() + "/assets.extracting"));
  const size_t figure = log.find("[SETUP] copied ");
  if (figure != std::string::npos) printf("%s\n", log.substr(figure, log.find('\n', figure) - figure).c_str());
  Shell("rm -rf '" + program.folder() + "'");
}

}  // namespace
