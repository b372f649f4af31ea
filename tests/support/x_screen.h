// Drives QRVNE.exe under Wine on the test environment's X server, the way a user
// would: started in a folder of its own, its windows found by title, clicked and typed
// at with xdotool and looked at through xwd captures. Native (POSIX) test code; runs
// inside scripts/test's Wine environment only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xscreen {

// ---- Shell and files.
std::string Shell(const std::string& command);
std::string ReadText(const std::string& path);  // carriage returns dropped
bool Exists(const std::string& path);
std::string WindowsPath(const std::string& unix_path);  // Z:\... for a Unix path
// Number of non-overlapping occurrences of `needle` in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

// ---- Pictures.
struct Rgb {
  int r, g, b;
};
// Dark-style colours as they land on a black back buffer.
constexpr Rgb kTitleActive = {41, 74, 122};
constexpr Rgb kButton = {35, 69, 109};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool Near(Rgb a, Rgb b, int slack = 3);
// A binary PPM as xwdtopnm writes it.
bool ParsePpm(const std::string& data, Picture* out);

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool Empty() const { return x1 < 0; }
  int CenterX() const { return (x0 + x1) / 2; }
  int CenterY() const { return (y0 + y1) / 2; }
};

// The bounding box of every pixel near `colour` in rows [y_from, y_to) and columns [x_from, x_to).
Box Find(const Picture& p, Rgb colour, int y_from = 0, int y_to = 1 << 30, int x_from = 0, int x_to = 1 << 30);
// Rectangles of the colour at least `min_run` wide and 10 high (buttons; their label's
// rows break the runs, so rows of one button may lie apart), top to bottom.
std::vector<Box> ButtonsIn(const Picture& p, Rgb colour, int min_run = 40);

// ---- One program under Wine.
struct ProgramPaths {
  std::string exe;        // the QRVNE.exe to copy
  std::string wine_run;   // scripts/wine-run
  std::string shader_compiler;  // d3dcompiler_47.dll to put beside it, or empty
};

class Program {
 public:
  // A fresh folder `folder` holding a copy of the program (and an empty assets folder).
  Program(const std::string& folder, const ProgramPaths& paths);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& folder() const { return folder_; }
  // The program's stdout and stderr so far.
  std::string Log() const;
  // Copies a staged assets folder (sparse files stay sparse) into the program's assets.
  bool StageAssets(const std::string& from);
  bool WriteFile(const std::string& name, const std::string& text);  // relative to the folder

  // `environment`: NAME=value entries added to (or replacing) the test's own. The save
  // root is the folder's "saves" unless the entries give QRVNE_SAVE_DIR.
  bool Start(const std::vector<std::string>& environment = {});
  // The exit code, or -1 when the program is still running after the wait.
  int Wait(std::chrono::seconds limit);
  // False once the program has ended (its exit code is then kept for Wait).
  bool Running();
  void Kill();
  // The X window of one of the program's windows by its exact title, "" when none came.
  std::string WaitForWindow(const std::string& title, std::chrono::seconds limit);
  // Waits until the log holds `text`; false when the time ran out or the program ended first.
  bool WaitForLog(const std::string& text, std::chrono::seconds limit);

 private:
  std::string folder_;
  ProgramPaths paths_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool Reap(bool block);
};

// ---- Processes a program started itself (a restart): no children of the test.
// Running processes of that name whose environment holds `entry` (NAME=value) exactly.
std::vector<pid_t> ProcessesWith(const std::string& name, const std::string& entry);
// The X window of the process by its exact title, "" when none came.
std::string WaitForWindowOf(pid_t pid, const std::string& title, std::chrono::seconds limit);

// ---- Looking and touching.
// Puts the window above the others, so that its capture is its own picture, and makes
// it the one keys go to: with another program's window about, Wine activates a window
// on a click, not on the X focus alone.
void Activate(const std::string& window);
// A capture of the window; with `png_path` also kept as a PNG there (its folder made).
Picture Capture(const std::string& window, const std::string& png_path = "");

// Captures until the check holds or the time runs out; the last capture.
template <typename Check>
Picture CaptureUntil(const std::string& window, Check check, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Picture p;
  while (std::chrono::steady_clock::now() < until) {
    p = Capture(window);
    if (p.width && check(p)) return p;
    Shell("sleep 0.2");
  }
  return p;
}

// Dear ImGui 1.86 reads the buttons once a frame: they are held across frames.
void Click(const std::string& window, int x, int y);
void RightClick(const std::string& window, int x, int y);
void RestMouse();
// Gives the window the keyboard focus, then taps the key (an xdotool key name).
void Key(const std::string& window, const std::string& key);
// Holds the key across frames, for keys the library reads (Return, Tab...).
void HoldKey(const std::string& window, const std::string& key);
void Type(const std::string& window, const std::string& text);

// False, with the reason, outside scripts/test's Wine environment or without the tools.
bool Runnable(std::string* why);

}  // namespace xscreen
