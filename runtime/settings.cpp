// The settings file's [Video], [General] and [Profile] keys: defaults, ranges,
// moments of reading and the savers, through the Windows profile functions.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

namespace {

// Keeps the user's settings in one static record and moves them between memory and the ini file.
// The video values start at their defaults and are read together by SettingsLoadVideo; the others
// are read on the first get or save. Setters change memory only, apart from the performance ones,
// which also inform the monitor, and the savers write to the file. A value set before its first
// read wins over the file, because the read then no longer happens. Values from the file and from
// callers pass through the same range helpers, except that an invalid corner from a caller is
// ignored.
constexpr int32_t kUnread = -1;
constexpr int kPathCapacity = 260;
const char kFileName[] = "qrvne_settings.ini";
// A bare name would send the profile functions to the Windows folder.
const char kFallbackPath[] = ".\\qrvne_settings.ini";

const char kVideo[] = "Video";
const char kGeneral[] = "General";
const char kProfile[] = "Profile";

constexpr int32_t kDefaultInternalResolution = 3;
constexpr int32_t kMaxInternalResolution = 3;
constexpr int32_t kDefaultPerfThreshold = 20;
constexpr int32_t kMinPerfThreshold = 17;
constexpr int32_t kMaxPerfThreshold = 200;
constexpr uint32_t kFpsCorners = 4;
constexpr int32_t kLanguageEnglish = 1;
constexpr int32_t kLanguageJapanese = 2;
constexpr uint32_t kWidescreenVideoFlag = 0x10000;

// The game's own widescreen switches, valid once its video mode word holds 720.
constexpr uint32_t kGameVideoWidthWord = 0x00E658F0;
constexpr uint32_t kGameVideoWidth = 720;
// Pairs the guest address of a word with the mask to set or clear in it.
struct GameWidescreenBit {
  uint32_t guest;
  uint32_t bit;
};
const GameWidescreenBit kGameWidescreenBits[] = {{0x00E65A98, 0x01}, {0x00E65918, 0x10}, {0x00E6593C, 0x01}};

// The one copy of all settings, with no lock around it. Fields that start at kUnread rely on -1
// lying outside their valid range.
struct Settings {
  char ini_path[kPathCapacity];
  bool ini_path_built;
  int32_t window_mode;
  int32_t widescreen;
  int32_t internal_resolution;
  int32_t movies;
  int32_t fps_counter;
  int32_t fps_corner;
  int32_t perf_monitor;
  int32_t perf_threshold;
  int32_t system_language;
  bool system_language_read;
};
// The initialiser is positional, so its order must follow the struct: window mode 1, widescreen 1
// and resolution 3 stand until the file is read.
Settings g_settings = {{}, false, 1, 1, kDefaultInternalResolution, kUnread, kUnread, kUnread, kUnread, kUnread,
                       kLanguageEnglish, false};

// A missing file, section or key yields the fallback, so callers need no separate check before
// applying their range helper.
int32_t ReadKey(const char* section, const char* key, int32_t fallback) {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, SettingsIniPath()));
}

bool WriteKey(const char* section, const char* key, const char* text) {
  return WritePrivateProfileStringA(section, key, text, SettingsIniPath()) != 0;
}

const char* Flag(int32_t v) { return v ? "1" : "0"; }
int32_t AsFlag(int32_t v) { return v != 0 ? 1 : 0; }
// A value outside 1..3 becomes the default rather than the nearest bound: both 0 and 7 give 3.
int32_t Resolution(int32_t n) { return n >= 1 && n <= kMaxInternalResolution ? n : kDefaultInternalResolution; }
// The unsigned cast turns -1 into 4294967295, so a single comparison rejects negative and too
// large values alike.
int32_t Corner(int32_t n) { return static_cast<uint32_t>(n) < kFpsCorners ? n : 0; }
int32_t Language(int32_t n) { return n == kLanguageJapanese ? kLanguageJapanese : kLanguageEnglish; }
// Clamps to the nearest bound, so 5 becomes 17 and 500 becomes 200. The result never has more than
// three digits, which fits the saver's buffer.
int32_t Threshold(int32_t ms) {
  if (ms < kMinPerfThreshold) return kMinPerfThreshold;
  if (ms > kMaxPerfThreshold) return kMaxPerfThreshold;
  return ms;
}

void ReadMovies() {
  if (g_settings.movies == kUnread) g_settings.movies = AsFlag(ReadKey(kGeneral, "Movies", 1));
}
void ReadFpsCounter() {
  if (g_settings.fps_counter == kUnread) g_settings.fps_counter = AsFlag(ReadKey(kGeneral, "FpsCounter", 0));
}
void ReadFpsCorner() {
  if (g_settings.fps_corner == kUnread) g_settings.fps_corner = Corner(ReadKey(kGeneral, "FpsCorner", 0));
}
void ReadPerfMonitor() {
  if (g_settings.perf_monitor == kUnread) g_settings.perf_monitor = AsFlag(ReadKey(kGeneral, "PerfMonitor", 0));
}
void ReadPerfThreshold() {
  if (g_settings.perf_threshold == kUnread) {
    g_settings.perf_threshold = Threshold(ReadKey(kGeneral, "PerfThreshold", kDefaultPerfThreshold));
  }
}
// The field starts at a valid language, so no value in it can mean unread; a separate flag records
// that instead.
void ReadSystemLanguage() {
  if (g_settings.system_language_read) return;
  g_settings.system_language = Language(ReadKey(kProfile, "SystemLanguage", kLanguageEnglish));
  g_settings.system_language_read = true;
}

}  // namespace

const char* SettingsIniPath(void) {
  if (g_settings.ini_path_built) return g_settings.ini_path;
  // Marked before the work is done, so a failed attempt is not repeated and the fallback path
  // stays for the rest of the run.
  g_settings.ini_path_built = true;
  strcpy(g_settings.ini_path, kFallbackPath);
  char exe[kPathCapacity];
  const DWORD length = GetModuleFileNameA(nullptr, exe, kPathCapacity);
  // A return equal to the capacity means the name was cut short, and a folder taken from it could
  // be wrong.
  if (length == 0 || length >= kPathCapacity) return g_settings.ini_path;
  char* slash = strrchr(exe, '\\');
  if (!slash) return g_settings.ini_path;
  // Cutting after the backslash keeps the separator, so the file name can be appended directly.
  slash[1] = 0;
  // A folder too long for the path keeps the fallback: the start-up made it current.
  char path[kPathCapacity];
  const int n = snprintf(path, sizeof(path), "%s%s", exe, kFileName);
  if (n > 0 && n < kPathCapacity) strcpy(g_settings.ini_path, path);
  return g_settings.ini_path;
}

// Each call replaces all three video values, including changes not yet saved. With no file the
// defaults are stored and the result is 0.
int SettingsLoadVideo(void) {
  g_settings.window_mode = AsFlag(ReadKey(kVideo, "WindowMode", 1));
  g_settings.widescreen = AsFlag(ReadKey(kVideo, "Widescreen", 1));
  g_settings.internal_resolution = Resolution(ReadKey(kVideo, "InternalResolution", kDefaultInternalResolution));
  return GetFileAttributesA(SettingsIniPath()) != INVALID_FILE_ATTRIBUTES;
}

int SettingsSaveVideo(void) {
  // One digit is enough only because the resolution is kept within 1..3.
  char resolution[2] = {static_cast<char>('0' + g_settings.internal_resolution), 0};
  // The chain stops at the first failed write: keys before it are already in the file, later ones
  // are left as they were.
  return WriteKey(kVideo, "WindowMode", Flag(g_settings.window_mode)) &&
         WriteKey(kVideo, "Widescreen", Flag(g_settings.widescreen)) &&
         WriteKey(kVideo, "InternalResolution", resolution);
}

int SettingsGetWindowMode(void) { return g_settings.window_mode; }
void SettingsSetWindowMode(int flag) { g_settings.window_mode = AsFlag(flag); }
int SettingsGetWidescreen(void) { return g_settings.widescreen; }
void SettingsSetWidescreen(int flag) { g_settings.widescreen = AsFlag(flag); }
int SettingsGetInternalResolution(void) { return g_settings.internal_resolution; }
void SettingsSetInternalResolution(int n) { g_settings.internal_resolution = Resolution(n); }

void SettingsGuestTargetSize(int widescreen, uint32_t* width, uint32_t* height) {
  // At scale 3 the target is 2562x1440 in widescreen and 1920x1440 otherwise. Only the exact value
  // 1 selects widescreen.
  const uint32_t scale = static_cast<uint32_t>(g_settings.internal_resolution);
  *width = (widescreen == 1 ? 854u : 640u) * scale;
  *height = 480u * scale;
}

void SettingsApplyWidescreenToGame(void) {
  // Guest memory can be read only once it is mapped; before that the call does nothing.
  if (!xbox_GetRamView() || !g_guest_base) return;
  if (xbox_ReadGuest32(kGameVideoWidthWord) != kGameVideoWidth) return;
  for (const GameWidescreenBit& b : kGameWidescreenBits) {
    // Each word is read, changed and written back so that its other bits survive.
    const uint32_t word = xbox_ReadGuest32(b.guest);
    xbox_WriteGuest32(b.guest, g_settings.widescreen == 1 ? (word | b.bit) : (word & ~b.bit));
  }
}

uint32_t SettingsVideoFlags(void) { return g_settings.widescreen == 1 ? kWidescreenVideoFlag : 0; }

int SettingsGetMovies(void) {
  ReadMovies();
  return g_settings.movies;
}
void SettingsSetMovies(int flag) { g_settings.movies = AsFlag(flag); }
int SettingsSaveMovies(void) {
  ReadMovies();
  return WriteKey(kGeneral, "Movies", Flag(g_settings.movies));
}

int SettingsGetFpsCounter(void) {
  ReadFpsCounter();
  return g_settings.fps_counter;
}
void SettingsSetFpsCounter(int flag) { g_settings.fps_counter = AsFlag(flag); }
int SettingsGetFpsCorner(void) {
  ReadFpsCorner();
  return g_settings.fps_corner;
}
void SettingsSetFpsCorner(int n) {
  // An invalid corner is ignored and the earlier value stays, or the field stays unread and still
  // comes from the file later.
  if (static_cast<uint32_t>(n) < kFpsCorners) g_settings.fps_corner = n;
}
int SettingsSaveFps(void) {
  // Both values are loaded before writing. An unread -1 would otherwise be saved as "1" for the
  // flag and as '/' ('0' - 1) for the corner.
  ReadFpsCorner();
  ReadFpsCounter();
  const char corner[2] = {static_cast<char>('0' + g_settings.fps_corner), 0};
  return WriteKey(kGeneral, "FpsCounter", Flag(g_settings.fps_counter)) && WriteKey(kGeneral, "FpsCorner", corner);
}

int SettingsGetPerfMonitor(void) {
  ReadPerfMonitor();
  return g_settings.perf_monitor;
}
void SettingsSetPerfMonitor(int on) {
  g_settings.perf_monitor = AsFlag(on);
  // The monitor gets its threshold before it is switched, so it never starts on an older limit.
  PerfSetThreshold(SettingsGetPerfThreshold());
  PerfEnable(g_settings.perf_monitor);
}
int SettingsGetPerfThreshold(void) {
  ReadPerfThreshold();
  return g_settings.perf_threshold;
}
// The clamped value reaches the monitor at once; the file changes only through SettingsSavePerf.
void SettingsSetPerfThreshold(int milliseconds) {
  g_settings.perf_threshold = Threshold(milliseconds);
  PerfSetThreshold(g_settings.perf_threshold);
}
int SettingsSavePerf(void) {
  char threshold[8];
  snprintf(threshold, sizeof(threshold), "%d", SettingsGetPerfThreshold());
  ReadPerfMonitor();
  return WriteKey(kGeneral, "PerfMonitor", Flag(g_settings.perf_monitor)) &&
         WriteKey(kGeneral, "PerfThreshold", threshold);
}

int SettingsGetSystemLanguage(void) {
  ReadSystemLanguage();
  return g_settings.system_language;
}
void SettingsSetSystemLanguage(int n) {
  g_settings.system_language = Language(n);
  // Marks the value as read, so a later get or save does not replace it with the one in the file.
  g_settings.system_language_read = true;
}
int SettingsSaveSystemLanguage(void) {
  ReadSystemLanguage();
  return WriteKey(kProfile, "SystemLanguage", g_settings.system_language == kLanguageJapanese ? "2" : "1");
}
