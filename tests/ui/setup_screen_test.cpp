// The setup screen as a user meets it: QRVNE.exe under Wine with an empty assets
// folder, driven with xdotool on the test environment's X server and looked at
// through xwd captures. Runs inside scripts/test's Wine environment only.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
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

#include "tests/support/xdvdfs_writer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSpaceNeeded = 6ull << 30;
constexpr uint64_t kMostLeadingData = 64ull << 20;

struct Rgb {
  int r, g, b;
};
// Dark style colours as they land on the black back buffer.
constexpr Rgb kTitleActive = {41, 74, 122};
constexpr Rgb kButton = {35, 69, 109};
constexpr Rgb kProgressFill = {230, 179, 0};

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string out;
  for (char c : s.str()) {
    if (c != '\r') out += c;
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string WindowsPath(const std::string& unix_path) {
  std::string out = "Z:";
  for (char c : unix_path) out += c == '/' ? '\\' : c;
  return out;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool Near(Rgb a, Rgb b, int slack = 3) {
  return abs(a.r - b.r) <= slack && abs(a.g - b.g) <= slack && abs(a.b - b.b) <= slack;
}

// Reads a binary PPM as xwdtopnm writes it.
bool ParsePpm(const std::string& data, Picture* out) {
  std::istringstream in(data);
  std::string magic;
  int max = 0;
  in >> magic >> out->width >> out->height >> max;
  if (magic != "P6" || max != 255 || out->width <= 0 || out->height <= 0) return false;
  in.get();
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
  return static_cast<size_t>(in.gcount()) == out->rgb.size();
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool Empty() const { return x1 < 0; }
  int CenterX() const { return (x0 + x1) / 2; }
  int CenterY() const { return (y0 + y1) / 2; }
};

Box Find(const Picture& p, Rgb colour, int y_from = 0, int y_to = 1 << 30) {
  Box box;
  for (int y = y_from; y < p.height && y < y_to; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (!Near(p.At(x, y), colour)) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

// Rectangles of the colour at least `min_run` wide and 10 high: the buttons. Their
// label's rows break the runs, so rows of one button may lie apart.
std::vector<Box> ButtonsIn(const Picture& p, Rgb colour, int min_run = 40) {
  std::vector<Box> found;
  for (int y = 0; y < p.height; ++y) {
    int run = 0;
    for (int x = 0; x <= p.width; ++x) {
      if (x < p.width && Near(p.At(x, y), colour)) {
        ++run;
        continue;
      }
      if (run >= min_run) {
        const int x0 = x - run;
        bool merged = false;
        for (Box& b : found) {
          if (b.x0 == x0 && b.x1 == x - 1 && b.y1 >= y - 16) {
            b.y1 = y;
            merged = true;
          }
        }
        if (!merged) found.push_back({x0, y, x - 1, y});
      }
      run = 0;
    }
  }
  std::vector<Box> buttons;
  for (const Box& b : found) {
    if (b.y1 - b.y0 >= 10) buttons.push_back(b);
  }
  return buttons;
}

// One QRVNE.exe under Wine in a folder of its own, with an empty assets folder.
class Program {
 public:
  explicit Program(const std::string& tag) {
    folder_ = std::string(QRVNE_SCREEN_WORK) + "/" + tag;
    Shell("rm -rf '" + folder_ + "'");
    Shell("mkdir -p '" + folder_ + "/assets' && cp '" QRVNE_EXE "' '" + folder_ + "/QRVNE.exe'");
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& folder() const { return folder_; }
  std::string Log() const { return ReadText(folder_ + "/output.txt"); }

  bool Start() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = folder_ + "/output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string exe = folder_ + "/QRVNE.exe";
    const std::string saves = "QRVNE_SAVE_DIR=" + WindowsPath(folder_ + "/saves");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      if (strncmp(*e, "QRVNE_SAVE_DIR=", 15)) env_strings.push_back(*e);
    }
    env_strings.push_back(saves);
    std::vector<char*> env;
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    const std::string wine_run = QRVNE_WINE_RUN;
    char* argv[] = {const_cast<char*>(wine_run.c_str()), const_cast<char*>(exe.c_str()), nullptr};
    // The program's folder as its working folder, as a user's double click gives it.
    char previous[PATH_MAX] = {};
    if (!getcwd(previous, sizeof previous) || chdir(folder_.c_str()) != 0) return false;
    const int rc = posix_spawn(&pid_, wine_run.c_str(), &actions, nullptr, argv, env.data());
    if (chdir(previous) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  // The exit code, or -1 when the program is still running after the wait.
  int Wait(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  // The X window of one of the program's windows, by its exact title.
  std::string WaitForWindow(const std::string& title, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::string id = Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid_) + " --name '^" + title +
                             "$' 2>/dev/null | head -n 1");
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) return id;
      std::this_thread::sleep_for(200ms);
    }
    return "";
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

Picture Capture(const std::string& window, const std::string& png = "") {
  Picture p;
  const std::string ppm = Shell("xwd -silent -id " + window + " | xwdtopnm 2>/dev/null");
  if (!ParsePpm(ppm, &p)) return {};
  if (!png.empty()) {
    Shell("mkdir -p '" QRVNE_SCREENS_DIR "'");
    FILE* out = popen(("pnmtopng > '" QRVNE_SCREENS_DIR "/" + png + "' 2>/dev/null").c_str(), "w");
    if (out) {
      fwrite(ppm.data(), 1, ppm.size(), out);
      pclose(out);
    }
  }
  return p;
}

// Captures until the check holds or the time runs out.
template <typename Check>
Picture CaptureUntil(const std::string& window, Check check, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Picture p;
  while (std::chrono::steady_clock::now() < until) {
    p = Capture(window);
    if (p.width && check(p)) return p;
    std::this_thread::sleep_for(200ms);
  }
  return p;
}

// Dear ImGui 1.86 reads the buttons once a frame: hold them across frames.
void Click(const std::string& window, int x, int y) {
  Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " && sleep 0.2 && xdotool mousedown 1 && sleep 0.2 && xdotool mouseup 1 && sleep 0.1 && xdotool mousemove 0 0");
}

void RestMouse() { Shell("xdotool mousemove 0 0"); }

// The idle page's buttons: Browse on the image row, Add and Quit on the last row.
struct IdleButtons {
  Box browse, add, quit;
  bool found = false;
};

IdleButtons FindIdleButtons(const Picture& p) {
  IdleButtons b;
  std::vector<Box> buttons = ButtonsIn(p, kButton);
  if (buttons.size() < 2) return b;
  std::sort(buttons.begin(), buttons.end(), [](const Box& l, const Box& r) { return l.y0 < r.y0; });
  b.browse = buttons.front();
  b.quit = buttons.back();
  // Add sits left of Quit on the same row, disabled until an image is chosen.
  b.add = b.quit;
  b.add.x0 = b.quit.x0 - (b.quit.x1 - b.quit.x0 + 1) - 8;
  b.add.x1 = b.quit.x0 - 9;
  b.found = b.browse.y1 < b.quit.y0;
  return b;
}

bool Runnable(std::string* why) {
  if (!getenv("QRVNE_WINE_READY") || !getenv("DISPLAY")) {
    *why = "needs scripts/test's Wine environment";
    return false;
  }
  if (!Shell("for t in xdotool xwd xwdtopnm pnmtopng; do command -v $t >/dev/null || echo $t; done").empty()) {
    *why = "xdotool, xwd or netpbm are missing: run scripts/setup";
    return false;
  }
  return true;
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
bool ChooseImage(Program& program, const std::string& window, const IdleButtons& buttons, const std::string& image) {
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
bool StartCopying(Program& program, const std::string& image, std::string* window, const std::string& png = "") {
  if (!program.Start()) return false;
  *window = program.WaitForWindow("Quorvane", 60s);
  if (window->empty()) return false;
  const IdleButtons buttons =
      FindIdleButtons(CaptureUntil(*window, [](const Picture& p) { return FindIdleButtons(p).found; }, 30s));
  if (!buttons.found || !ChooseImage(program, *window, buttons, image) || !PressAddOnceEnabled(*window, buttons))
    return false;
  const auto filling = [](const Picture& p) { return !Find(p, kProgressFill).Empty(); };
  if (!filling(CaptureUntil(*window, filling, 60s))) return false;
  if (!png.empty()) Capture(*window, png);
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
  Program program("quit");
  ASSERT_TRUE(program.Start());
  const std::string window = program.WaitForWindow("Quorvane", 60s);
  ASSERT_FALSE(window.empty()) << program.Log();
  const Picture idle = CaptureUntil(
      window, [](const Picture& p) { return FindIdleButtons(p).found && !Find(p, kTitleActive).Empty(); }, 30s);
  Capture(window, "setup_idle.png");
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
  Program program("close");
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
  Program program("install");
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
