// The runtime's settings, the performance history and the pad mapping as the overlay
// tests see them: plain values the tests set and read.
#include "tests/ui/overlay_fakes.h"

#include <cstdio>

namespace fake {
Settings settings;
int keyboard_block_calls = 0;
bool keyboard_blocked = false;
int show_stats_writes = 0;
PadBinding bindings[PAD_CONTROL_COUNT];
}  // namespace fake

using fake::settings;

int LogGetEnabled(void) { return settings.log; }
void LogSetEnabled(int enabled) { settings.log = enabled; }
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
void SettingsSetShowStats(int flag) {
  settings.show_stats = flag;
  ++fake::show_stats_writes;
}

int32_t PerfCopyHistory(PerfFrameTimes*, int32_t) { return 0; }
const char* PerfPartName(int32_t) { return "part"; }

void PadSetKeyboardBlocked(bool blocked) {
  fake::keyboard_blocked = blocked;
  ++fake::keyboard_block_calls;
}
bool PadGetDeviceState(uint32_t, PadXInputState*) { return false; }
PadBinding* PadMappingBindings(void) { return fake::bindings; }
const char* PadControlName(uint32_t index) { return index < 12 ? "Face" : "Stick"; }
const char* PadControlGroup(uint32_t index) { return index < 12 ? "Buttons" : "Sticks"; }
void PadBindingName(PadBinding binding, char* out, size_t size) {
  std::snprintf(out, size, "kind %d code %d", binding.kind, binding.code);
}
void PadMappingReset(void) {}
const char* PadMappingPath(void) { return "qrvne_input.ini"; }
bool PadMappingSave(const char*) { return settings.saves_ok != 0; }
