/*
 * Drives a Windows program under Wine from the POSIX side. Program builds a folder, spawns the
 * executable there with its output in a log file, and follows the child through pid_ and
 * exit_code_, which Reap updates once the exit status is collected. The free functions work on an
 * X window through shell tools: they find it by process and title, capture it into a Picture that
 * can be searched by colour, and send it clicks and keys. Waiting is done by polling against a
 * steady-clock deadline.
 */
#include "tests/support/x_screen.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace xscreen {

namespace {

using namespace std::chrono_literals;

// Makes one shell word of any text: inside single quotes only the quote itself is special, so it
// is closed, escaped and reopened. For example, it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The --sync option waits until the window has the focus, so keys sent next do not go to the
// previous window.
void Focus(const std::string& window) { Shell("xdotool windowfocus --sync " + window + " 2>/dev/null"); }

}  // namespace

// Answers the command's standard output alone. The exit status is dropped, so callers judge
// success by the output or by looking for the resulting file.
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

// Carriage returns are dropped so that text written by the Windows program compares with "\n" line
// ends. A file that cannot be opened reads as empty.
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

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Continues after the whole match, so overlaps are not counted: "aa" occurs once in "aaa". An
  // empty needle gives 0; without that check the search would not advance.
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

bool Near(Rgb a, Rgb b, int slack) {
  return abs(a.r - b.r) <= slack && abs(a.g - b.g) <= slack && abs(a.b - b.b) <= slack;
}

// Accepts binary PPM with one byte per channel. The size fields may already be changed when it
// answers false, so the picture is usable only on true.
bool ParsePpm(const std::string& data, Picture* out) {
  std::istringstream in(data);
  std::string magic;
  int max = 0;
  in >> magic >> out->width >> out->height >> max;
  if (magic != "P6" || max != 255 || out->width <= 0 || out->height <= 0) return false;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to look like whitespace.
  in.get();
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
  // A short read means the capture was cut off.
  return static_cast<size_t>(in.gcount()) == out->rgb.size();
}

// The y_to and x_to limits are exclusive, while the corners of the answered box are inclusive:
// matches at (3,5) and (7,6) give x0 3, y0 5, x1 7, y1 6. Negative starts are clamped to 0 and
// ends beyond the picture stop at its edge.
Box Find(const Picture& p, Rgb colour, int y_from, int y_to, int x_from, int x_to) {
  Box box;
  for (int y = std::max(0, y_from); y < p.height && y < y_to; ++y) {
    for (int x = std::max(0, x_from); x < p.width && x < x_to; ++x) {
      if (!Near(p.At(x, y), colour)) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

// Collects horizontal runs of the colour, at least min_run pixels long, and stacks runs with equal
// ends into boxes. Rows where something else interrupts the colour may yield no matching run, so a
// box survives a gap between its rows.
std::vector<Box> ButtonsIn(const Picture& p, Rgb colour, int min_run) {
  std::vector<Box> found;
  for (int y = 0; y < p.height; ++y) {
    int run = 0;
    // Goes one step past the right edge so that a run touching the edge is closed too.
    for (int x = 0; x <= p.width; ++x) {
      if (x < p.width && Near(p.At(x, y), colour)) {
        ++run;
        continue;
      }
      if (run >= min_run) {
        const int x0 = x - run;
        bool merged = false;
        for (Box& b : found) {
          // The last row of the box may lie up to 16 rows above: a box ending at row 40 is
          // extended by the same run at row 56, but at row 57 a new box begins.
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
    // Drops boxes under 11 rows high, such as thin lines and fragments of a row.
    if (b.y1 - b.y0 >= 10) buttons.push_back(b);
  }
  std::sort(buttons.begin(), buttons.end(), [](const Box& l, const Box& r) { return l.y0 < r.y0; });
  return buttons;
}

// Deletes whatever the folder held before, so each Program starts without old logs, saves or
// settings. The shader compiler is copied only when its path is given and exists.
Program::Program(const std::string& folder, const ProgramPaths& paths) : folder_(folder), paths_(paths) {
  Shell("rm -rf " + Quoted(folder_));
  Shell("mkdir -p " + Quoted(folder_ + "/assets") + " && cp " + Quoted(paths_.exe) + " " +
        Quoted(folder_ + "/QRVNE.exe"));
  if (!paths_.shader_compiler.empty() && Exists(paths_.shader_compiler))
    Shell("cp " + Quoted(paths_.shader_compiler) + " " + Quoted(folder_ + "/d3dcompiler_47.dll"));
}

Program::~Program() { Kill(); }

std::string Program::Log() const { return ReadText(folder_ + "/output.txt"); }

bool Program::StageAssets(const std::string& from) {
  // The "/." suffix copies the contents rather than the folder itself, and sparse copying keeps
  // long runs of zeros from taking disk space.
  Shell("cp -a --sparse=always " + Quoted(from + "/.") + " " + Quoted(folder_ + "/assets/"));
  return Exists(folder_ + "/assets/QRVN.xbe");
}

bool Program::WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(folder_ + "/" + name, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

bool Program::Start(const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = folder_ + "/output.txt";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Follows the open of descriptor 1, so both streams share one file and one write position.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string exe = folder_ + "/QRVNE.exe";
  std::vector<std::string> added = environment;
  const bool has_saves = std::any_of(added.begin(), added.end(),
                                     [](const std::string& e) { return e.rfind("QRVNE_SAVE_DIR=", 0) == 0; });
  // A save root passed by the caller wins over this default.
  if (!has_saves) added.push_back("QRVNE_SAVE_DIR=" + WindowsPath(folder_ + "/saves"));
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const char* equals = strchr(*e, '=');
    // The name keeps its "=", so an added A=1 replaces an inherited A=0 but leaves AB=0 alone.
    // Duplicates are removed because which of two equal names a program sees is not certain.
    const std::string name(*e, equals ? static_cast<size_t>(equals - *e) + 1 : strlen(*e));
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const std::string& a) { return a.rfind(name, 0) == 0; });
    if (!replaced) env_strings.push_back(*e);
  }
  env_strings.insert(env_strings.end(), added.begin(), added.end());
  // The pointers refer into env_strings, so they are taken after its last insertion; growing the
  // vector later would leave them dangling.
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(paths_.wine_run.c_str()), const_cast<char*>(exe.c_str()), nullptr};
  // The program's folder as its working folder, as a user's double click gives it.
  char previous[PATH_MAX] = {};
  // The spawned process inherits the working folder, which belongs to this whole process: it is
  // changed just for the spawn and then restored.
  if (!getcwd(previous, sizeof previous) || chdir(folder_.c_str()) != 0) return false;
  const int rc = posix_spawn(&pid_, paths_.wine_run.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (chdir(previous) != 0) return false;
  if (rc != 0) pid_ = -1;
  exit_code_ = -1;
  return rc == 0;
}

// Answers true when no child is left to wait for, including before any start. Clearing pid_ keeps
// a collected process id, which the system may reuse, from being waited for or killed.
bool Program::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  pid_ = -1;
  // A normal exit keeps its own code; death by a signal becomes 128 plus its number, as shells
  // report it, so SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Answers -1 when the limit passes, and the program is then still running; the caller decides
// whether to kill it.
int Program::Wait(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(100ms);
  }
  return exit_code_;
}

bool Program::Running() { return !Reap(false); }

void Program::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait ends, and it leaves no zombie behind.
  Reap(true);
}

std::string Program::WaitForWindow(const std::string& title, std::chrono::seconds limit) {
  return pid_ > 0 ? WaitForWindowOf(pid_, title, limit) : "";
}

bool Program::WaitForLog(const std::string& text, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (Log().find(text) != std::string::npos) return true;
    // The program may write the text and exit between the read above and this check, so the log is
    // read once more.
    if (!Running()) return Log().find(text) != std::string::npos;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::vector<pid_t> ProcessesWith(const std::string& name, const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    // Process folders have purely numeric names; other entries of /proc are passed over.
    if (pid <= 0 || *end) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    if (Trimmed(ReadText(base + "/comm")) != name) continue;
    // NUL-separated entries: read as bytes, not through ReadText.
    std::ifstream in(base + "/environ", std::ios::binary);
    bool has = false;
    // The whole NAME=value entry has to match. An unreadable environment yields no entries, so
    // that process is left out.
    for (std::string item; !has && std::getline(in, item, '\0');) has = item == entry;
    if (has) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

std::string WaitForWindowOf(pid_t pid, const std::string& title, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The title is placed in an anchored regular expression: a longer title containing it does not
    // match, but special characters in it keep their pattern meaning.
    const std::string id = Trimmed(Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                         " --name " + Quoted("^" + title + "$") + " 2>/dev/null | head -n 1"));
    if (!id.empty()) return id;
    // Signal 0 delivers nothing and just tests whether the process id exists, which ends the wait
    // early once it is gone.
    if (kill(pid, 0) != 0) return "";
    std::this_thread::sleep_for(200ms);
  }
  return "";
}

// Left of the overlay's menu (centred, 560 wide in a 640-wide window), mid-height: no
// widget, and well inside the client area.
constexpr int kActivateX = 20, kActivateY = 240;

void Activate(const std::string& window) {
  Shell("xdotool windowraise " + window + " 2>/dev/null");
  Click(window, kActivateX, kActivateY);
}

// Answers an empty Picture when the window cannot be captured. The PNG is made from the same bytes
// that were parsed, so the saved image shows what the checks saw.
Picture Capture(const std::string& window, const std::string& png_path) {
  Picture p;
  const std::string ppm = Shell("xwd -silent -id " + window + " | xwdtopnm 2>/dev/null");
  if (!ParsePpm(ppm, &p)) return {};
  if (!png_path.empty()) {
    const std::string folder = png_path.substr(0, png_path.rfind('/'));
    Shell("mkdir -p " + Quoted(folder));
    FILE* out = popen(("pnmtopng > " + Quoted(png_path) + " 2>/dev/null").c_str(), "w");
    if (out) {
      fwrite(ppm.data(), 1, ppm.size(), out);
      pclose(out);
    }
  }
  return p;
}

// The coordinates are relative to the window. The pauses give a program that reads the mouse once
// per frame time to see the move, the press and the release separately. Afterwards the pointer
// goes to the screen corner so that it does not hover over a widget; RightClick leaves it in
// place.
void Click(const std::string& window, int x, int y) {
  Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " && sleep 0.2 && xdotool mousedown 1 && sleep 0.2 && xdotool mouseup 1 && sleep 0.1 && xdotool mousemove 0 0");
}

void RightClick(const std::string& window, int x, int y) {
  Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " && sleep 0.2 && xdotool mousedown 3 && sleep 0.2 && xdotool mouseup 3 && sleep 0.1");
}

void RestMouse() { Shell("xdotool mousemove 0 0"); }

void Key(const std::string& window, const std::string& key) {
  Focus(window);
  Shell("xdotool key " + key);
}

// Keeps the key down for 0.2 seconds, for code that samples key state per frame and could miss the
// immediate press and release sent by Key.
void HoldKey(const std::string& window, const std::string& key) {
  Focus(window);
  Shell("xdotool keydown " + key + " && sleep 0.2 && xdotool keyup " + key);
}

void Type(const std::string& window, const std::string& text) {
  Focus(window);
  Shell("xdotool type --delay 60 " + Quoted(text));
}

// Sets the reason only when it answers false.
bool Runnable(std::string* why) {
  if (!getenv("QRVNE_WINE_READY") || !getenv("DISPLAY")) {
    *why = "needs scripts/test's Wine environment";
    return false;
  }
  // The loop prints the name of each tool it cannot find, so empty output means that they are all
  // present.
  if (!Shell("for t in xdotool xwd xwdtopnm pnmtopng; do command -v $t >/dev/null || echo $t; done").empty()) {
    *why = "xdotool, xwd or netpbm are missing: run scripts/setup";
    return false;
  }
  return true;
}

}  // namespace xscreen
