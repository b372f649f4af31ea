// What the Windows side supplies to online play, for the native tests: no Winsock, no
// STUN host, UPnP requests only counted, and a version advice that names its tags.
#include <cstdio>

#include "netplay/lobby.h"
#include "ui/ui.h"

const NetSocketOps* NetplayWinsockOps(void) { return nullptr; }
const StunHostOps* NetplayWinStunOps(void) { return nullptr; }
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
