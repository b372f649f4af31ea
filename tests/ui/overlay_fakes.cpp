// The runtime's settings, the performance history and the pad mapping as the overlay
// tests see them: plain values the tests set and read.
#include "tests/ui/overlay_fakes.h"

#include <cstdio>
#include <cstring>

namespace fake {
// One instance serves the whole test program and nothing here resets it, so a value set by one
// test is still there in the next. A test must set the fields it relies on.
Settings settings;
// Counts calls, not changes: blocking twice in a row adds two. Tests zero it before the steps they
// count.
int keyboard_block_calls = 0;
bool keyboard_blocked = false;
int show_stats_writes = 0;
// PadMappingBindings hands out this array itself, so a binding changed through that pointer is
// changed here, with no copy to write back.
PadBinding bindings[PAD_CONTROL_COUNT];
Lobby lobby;
}  // namespace fake

using fake::settings;

int LogGetEnabled(void) { return settings.log; }
void LogSetEnabled(int enabled) { settings.log = enabled; }
// Save calls write no file. They all answer from the one saves_ok field, so setting it to 0 makes
// every kind of save fail together: log, movies, video, pad mapping, online and the rest.
int LogSaveSetting(void) { return settings.saves_ok; }
int SettingsGetMovies(void) { return settings.movies; }
void SettingsSetMovies(int flag) { settings.movies = flag; }
int SettingsSaveMovies(void) { return settings.saves_ok; }
int SettingsGetFpsCounter(void) { return settings.fps_counter; }
void SettingsSetFpsCounter(int flag) { settings.fps_counter = flag; }
int SettingsGetFpsCorner(void) { return settings.fps_corner; }
void SettingsSetFpsCorner(int n) { settings.fps_corner = n; }
int SettingsSaveFps(void) { return settings.saves_ok; }
int SettingsGetPerfMonitor(void) { return settings.perf_monitor; }
void SettingsSetPerfMonitor(int on) { settings.perf_monitor = on; }
int SettingsGetPerfThreshold(void) { return settings.perf_threshold; }
void SettingsSetPerfThreshold(int ms) { settings.perf_threshold = ms; }
int SettingsSavePerf(void) { return settings.saves_ok; }
const char* SettingsIniPath(void) { return "C:\\qrvne\\qrvne_settings.ini"; }
int SettingsGetWindowMode(void) { return settings.window_mode; }
void WindowSetMode(int flag) { settings.window_mode = flag; }
int SettingsGetWidescreen(void) { return settings.widescreen; }
void SettingsSetWidescreen(int flag) { settings.widescreen = flag; }
int SettingsGetInternalResolution(void) { return settings.resolution; }
void SettingsSetInternalResolution(int n) { settings.resolution = n; }
int SettingsSaveVideo(void) { return settings.saves_ok; }
int SettingsGetSystemLanguage(void) { return settings.language; }
void SettingsSetSystemLanguage(int n) { settings.language = n; }
int SettingsSaveSystemLanguage(void) { return settings.saves_ok; }
int SettingsGetShowStats(void) { return settings.show_stats; }
// The write is counted even when the value stays the same, so a test can tell one flip from none,
// or from two that cancel out.
void SettingsSetShowStats(int flag) {
  settings.show_stats = flag;
  ++fake::show_stats_writes;
}

// Answers that no frames were copied and leaves the buffer untouched, so a caller must go by the
// count and not read the buffer.
int32_t PerfCopyHistory(PerfFrameTimes*, int32_t) { return 0; }
const char* PerfPartName(int32_t) { return "part"; }

void PadSetKeyboardBlocked(bool blocked) {
  fake::keyboard_blocked = blocked;
  ++fake::keyboard_block_calls;
}
// No device ever reads as connected, and the state is left unwritten; through this fake a rebind
// can only be completed by a key.
bool PadGetDeviceState(uint32_t, PadXInputState*) { return false; }
PadBinding* PadMappingBindings(void) { return fake::bindings; }
// Indices below 12 count as buttons and all others as sticks, the same split as in
// PadControlGroup, so that name and group agree.
const char* PadControlName(uint32_t index) { return index < 12 ? "Face" : "Stick"; }
const char* PadControlGroup(uint32_t index) { return index < 12 ? "Buttons" : "Sticks"; }
// snprintf cuts the text to size and terminates it: kind 1 with code 74 gives "kind 1 code 74".
void PadBindingName(PadBinding binding, char* out, size_t size) {
  std::snprintf(out, size, "kind %d code %d", binding.kind, binding.code);
}
void PadMappingReset(void) {}
const char* PadMappingPath(void) { return "qrvne_input.ini"; }
bool PadMappingSave(const char*) { return settings.saves_ok != 0; }

using fake::lobby;

// Nothing is opened or sent. The last port and a running count are kept, so a test sees both what
// was asked and how often.
void LobbyRequestHost(uint16_t port) {
  lobby.host_port = port;
  ++lobby.host_requests;
}
// A null text is stored as an empty one, and a long one is cut to the 127 characters that fit
// before the terminator.
void LobbyRequestJoin(const char* text) {
  std::snprintf(lobby.join_text, sizeof(lobby.join_text), "%s", text ? text : "");
  ++lobby.join_requests;
}
void LobbyRequestStartSession(void) { ++lobby.start_requests; }
void LobbyRequestDisconnect(void) { ++lobby.disconnect_requests; }
uint16_t LobbyGetPort(void) { return 7000; }
const char* LobbyGetLastJoin(void) { return "last-code"; }
int LobbyGetDelayAuto(void) { return lobby.delay_auto; }
int LobbyGetDelay(void) { return lobby.delay; }
// Both values are stored as given: frames is kept even when automatic is set, and it is not
// clamped here.
void LobbySetDelay(int automatic, int frames) {
  lobby.delay_auto = automatic;
  lobby.delay = frames;
}
void LobbySetBattleType(int tag) { lobby.battle_type = tag; }
bool LobbySaveSettings(void) { return settings.saves_ok != 0; }
int SettingsGetDiag(void) { return lobby.diag; }
void SettingsSetDiag(int flag) { lobby.diag = flag; }
bool SettingsSaveOnline(void) { return settings.saves_ok != 0; }
uint32_t NetplayGetBuildId(void) { return 0x1234ABCDu; }

// Arming and disarming both come through here and both answer 1. The role is stored either way, so
// the status still reports it after a disarm.
int SessionArm(int armed, int role) {
  lobby.armed = armed;
  lobby.armed_role = role;
  ++lobby.arm_calls;
  return 1;
}
int SessionIsArmed(void) { return lobby.armed; }
void SessionSetMirror(int flag) { lobby.mirror = flag; }
int SessionGetMirror(void) { return lobby.mirror; }
void SessionSetRecordReplays(int flag) { lobby.record = flag; }
int SessionGetRecordReplays(void) { return lobby.record; }
// The struct is cleared first, so fields other than state and role read 0. The state is armed or
// off, never SESSION_RUNNING.
void SessionGetStatus(SessionStatus* status) {
  if (!status) return;
  std::memset(status, 0, sizeof(*status));
  status->state = lobby.armed ? SESSION_ARMED : SESSION_OFF;
  status->role = lobby.armed_role;
}
void ReplayRequestLoad(const char* path) {
  std::snprintf(lobby.loaded_replay, sizeof(lobby.loaded_replay), "%s", path ? path : "");
}
int ReplayListFiles(char (*)[kReplayNameSize], int) { return 0; }
void NetplayRequestDump(const char* tag) {
  std::snprintf(lobby.dump_tag, sizeof(lobby.dump_tag), "%s", tag ? tag : "");
  ++lobby.dump_requests;
}
const char* NetplayGetLastDumpPath(void) { return ""; }
int NetplayGetDirtyPagesEnabled(void) { return 0; }
// The value is dropped, so the getter above still answers 0 after a call that turns it on.
void NetplaySetDirtyPagesEnabled(int) {}
const char* NetplayGetDirtyPagesText(void) { return ""; }
