// What the Windows side supplies to online play, for the native tests: no Winsock, no
// STUN host, UPnP requests only counted, and a version advice that names its tags.
#include <cstdio>

#include "netplay/lobby.h"
#include "ui/ui.h"

const NetSocketOps* NetplayWinsockOps(void) { return nullptr; }
const StunHostOps* NetplayWinStunOps(void) { return nullptr; }
const MatchWaitOps* NetplayWinMatchWaitOps(void) { return nullptr; }
void NetplayHostExecutableFolder(char* out, int size) {
  if (out && size > 0) out[0] = 0;
}
void NetplayUpnpRequestMapping(uint16_t) {}
void NetplayUpnpStop(void) {}
void NetplayUpnpStopAndWait(void) {}
void NetplayUpnpGetStatus(UpnpStatus* out) { *out = {}; }

void UpdateVersionAdvice(const char* own_tag, const char* peer_tag, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "advice(%s,%s)", own_tag ? own_tag : "", peer_tag ? peer_tag : "");
}

uint32_t NetplayGetBuildId(void) { return 0x1234ABCD; }
uint64_t NetplayGetGameFilesHash(void) { return 0x0123456789ABCDEFull; }

// The [Online] section, held in memory.
namespace {
uint16_t g_port = 7000;
int g_delay_auto = 1;
int g_delay = 2;
char g_last_join[128];
}  // namespace
bool SettingsReloadOnline(void) { return false; }
bool SettingsSaveOnline(void) { return true; }
uint16_t SettingsGetPort(void) { return g_port; }
int SettingsGetDelayAuto(void) { return g_delay_auto; }
int SettingsGetDelay(void) { return g_delay; }
const char* SettingsGetLastJoin(void) { return g_last_join; }
void SettingsSetDelay(int automatic, int frames) {
  g_delay_auto = automatic != 0;
  if (!automatic) g_delay = frames < 1 ? 1 : frames > 8 ? 8 : frames;
}
void SettingsSetLastJoin(const char* text) { snprintf(g_last_join, sizeof(g_last_join), "%s", text ? text : ""); }
