// Stand-ins for the parts of online play not built yet: the session hand-off, the match
// driver over the lockstep transport (no transport session is ever made), the RAM sweep
// and the diagnostics.
#include <cstdio>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"

LobbyTrace g_lobby_trace;

void NetplayReadBootFile(void) {}
void HandoffResume(void) {}
uint32_t NetplayDiagPadMask(void) { return 0; }

int NetplayAutoInputDelay(void) { return g_lobby.delay; }

const SessionDriver* NetplayOnlineMatchDriver(void) { return nullptr; }
void NetplayCreateGekkoSession(void) { ++g_lobby_trace.sessions_created; }

int NetplaySweepOfferPeerBatch(uint32_t, uint32_t, uint32_t, const uint32_t*, uint32_t*, int) {
  ++g_lobby_trace.sweep_batches;
  return 0;
}
void NetplaySweepLogEvents(const uint32_t*, int) {}

void HandoffStart(void) { ++g_lobby_trace.handoff_starts; }
void HandoffRestartProgram(void) { g_lobby.restart_scheduled = false; }
void HandoffOnSessionRecord(const uint8_t*, uint32_t) {}
void HandoffOnSessionAnswer(const uint8_t*, uint32_t) { ++g_lobby_trace.session_answers; }
void HandoffFreeRecord(void) { g_lobby.handoff_pending = false; }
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

void NetplayDiagTick(void) {}

// No dumps and no dirty-page counts yet: a request is dropped, the texts stay empty.
void NetplayRequestDump(const char*) {}
const char* NetplayGetLastDumpPath(void) { return ""; }
int NetplayGetDirtyPagesEnabled(void) { return 0; }
void NetplaySetDirtyPagesEnabled(int) {}
const char* NetplayGetDirtyPagesText(void) { return ""; }
