// Stand-ins for the parts of online play not built yet: the match driver over the
// lockstep transport (no transport session is ever made), the online boot session and
// the control-file reader.
#include <cstdio>
#include <cstring>

#include "netplay/diag.h"
#include "netplay/handoff.h"
#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"

LobbyTrace g_lobby_trace;

void NetplayReadBootFile(void) {}
void NetplayRunControlFile(void) {}
int NetplayControlFileExists(const char*) { return 0; }
int NetplayTakeControlFile(const char*, char*, int) { return 0; }
int SessionStartOnlineBoot(int, int) { return 0; }
void SessionSetBootWait(int (*)(void)) {}

int NetplayAutoInputDelay(void) { return g_lobby.delay; }

const SessionDriver* NetplayOnlineMatchDriver(void) { return nullptr; }
void NetplayCreateGekkoSession(void) { ++g_lobby_trace.sessions_created; }

bool NetplayUnpackTransitionHashes(const uint8_t*, uint32_t) { return false; }
bool NetplayKeptTransitionCopy(uint32_t* number, const uint8_t** bytes, uint32_t* size) {
  *number = 0;
  *bytes = nullptr;
  *size = 0;
  return false;
}

void NetplayDestroyGekkoSession(void) {
  g_lobby.gekko_session = nullptr;
  NetplayFreePeerQueue();
}
void NetplayAnswerGekkoSaveEvents(void) {}
bool NetplayPollGekkoEvents(void) { return true; }
