// Section "Online" of the settings file.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "netplay/netplay.h"
#include "netplay/netplay_win.h"
#include "runtime/runtime.h"

namespace {

// Caches the "Online" settings in one struct that is read from the ini file on first use, so
// getters and setters work without a start-up call. Values out of range are replaced while
// reading. Setters change the cached copy, which reaches the file through SettingsSaveOnline;
// ShowStats is the exception, written at once by its setter and left out of the save. A reload or
// a change of file discards what was not saved.
constexpr char kSection[] = "Online";
constexpr uint16_t kDefaultPort = 7000;
constexpr uint16_t kLastPort = 7015;
constexpr int kDefaultDelay = 2;
constexpr int kMinDelay = 1;
constexpr int kMaxDelay = 8;
constexpr int kLastJoinSize = 64;

struct OnlineSettings {
  int port;
  int delay_auto;
  int delay;
  char last_join[kLastJoinSize];
  int diag;
  int show_stats;
  bool loaded;
};

OnlineSettings g_online_settings = {kDefaultPort, 1, kDefaultDelay, "", 0, 0, false};
// Borrowed, not copied: the string must stay alive while it is set. Null selects the normal
// settings file.
const char* g_ini_override = nullptr;

const char* IniPath() { return g_ini_override ? g_ini_override : SettingsIniPath(); }

int ReadInt(const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(kSection, key, fallback, IniPath()));
}

void Read() {
  OnlineSettings& s = g_online_settings;
  const int port = ReadInt("Port", kDefaultPort);
  // A port outside 7000 to 7015 becomes the default, not the nearest end: 7016 gives 7000.
  s.port = port >= kDefaultPort && port <= kLastPort ? port : kDefaultPort;
  s.delay_auto = ReadInt("DelayAuto", 1) != 0;
  const int delay = ReadInt("Delay", kDefaultDelay);
  // A stored delay of 9 falls back to 2 here, whereas SettingsSetDelay would clamp it to 8.
  s.delay = delay >= kMinDelay && delay <= kMaxDelay ? delay : kDefaultDelay;
  GetPrivateProfileStringA(kSection, "LastJoin", "", s.last_join, sizeof(s.last_join), IniPath());
  s.last_join[sizeof(s.last_join) - 1] = 0;
  s.diag = ReadInt("Diag", 0) != 0;
  s.show_stats = ReadInt("ShowStats", 0) != 0;
  s.loaded = true;
}

bool Write(const char* key, const char* value) { return WritePrivateProfileStringA(kSection, key, value, IniPath()); }

const OnlineSettings& Loaded() {
  SettingsLoadOnline();
  return g_online_settings;
}

}  // namespace

void NetplayUseSettingsFile(const char* path) {
  g_ini_override = path;
  // Makes the next access read from the newly chosen file.
  g_online_settings.loaded = false;
}

void SettingsLoadOnline(void) {
  if (!g_online_settings.loaded) Read();
}

bool SettingsReloadOnline(void) {
  Read();
  // Reading a missing file just yields the defaults, so its existence is tested separately. The
  // cached values are replaced in either case.
  return GetFileAttributesA(IniPath()) != INVALID_FILE_ATTRIBUTES;
}

bool SettingsSaveOnline(void) {
  const OnlineSettings& s = Loaded();
  char port[16];
  char delay[16];
  snprintf(port, sizeof(port), "%u", static_cast<unsigned>(s.port));
  snprintf(delay, sizeof(delay), "%d", s.delay);
  bool ok = Write("Port", port);
  // Write stands left of && so that it runs even after an earlier key failed; the other way round,
  // one failure would skip the remaining keys.
  ok = Write("DelayAuto", s.delay_auto ? "1" : "0") && ok;
  ok = Write("Delay", delay) && ok;
  ok = Write("LastJoin", s.last_join) && ok;
  ok = Write("Diag", s.diag ? "1" : "0") && ok;
  return ok;
}

uint16_t SettingsGetPort(void) { return static_cast<uint16_t>(Loaded().port); }
int SettingsGetDelayAuto(void) { return Loaded().delay_auto; }
int SettingsGetDelay(void) { return Loaded().delay; }
// Points into the cached struct, so the text changes with the next set or reload.
const char* SettingsGetLastJoin(void) { return Loaded().last_join; }
int SettingsGetDiag(void) { return Loaded().diag; }
int SettingsGetShowStats(void) { return Loaded().show_stats; }

void SettingsSetDelay(int automatic, int frames) {
  SettingsLoadOnline();
  g_online_settings.delay_auto = automatic != 0;
  // Clamped to 1 through 8: 0 gives 1, 12 gives 8 and 5 stays.
  g_online_settings.delay = frames <= 0 ? kMinDelay : frames > kMaxDelay ? kMaxDelay : frames;
}

void SettingsSetDiag(int flag) {
  SettingsLoadOnline();
  g_online_settings.diag = flag != 0;
}

void SettingsSetLastJoin(const char* text) {
  SettingsLoadOnline();
  // Null is stored as an empty string and longer text is cut to 63 characters. The text must not
  // point into this same buffer, since snprintf does not allow overlap.
  snprintf(g_online_settings.last_join, sizeof(g_online_settings.last_join), "%s", text ? text : "");
}

void SettingsSetShowStats(int flag) {
  SettingsLoadOnline();
  g_online_settings.show_stats = flag != 0;
  Write("ShowStats", flag ? "1" : "0");
}
