// Stand-ins for the parts of online play not built yet: the session hand-off, the RAM
// sweep and the diagnostics beyond the control file.
#include <cstdio>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"

LobbyTrace g_lobby_trace;

void HandoffResume(void) {}
uint32_t NetplayDiagPadMask(void) { return 0; }

void NetplaySweepBeginMatch(void) {}
void NetplaySweepReportFrame(uint32_t) {}
void NetplaySweepEndMatch(void) {}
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

// No dumps and no dirty-page counts yet: a request is dropped, the texts stay empty.
void NetplayRequestDump(const char*) {}
const char* NetplayGetLastDumpPath(void) { return ""; }
int NetplayGetDirtyPagesEnabled(void) { return 0; }
void NetplaySetDirtyPagesEnabled(int) {}
const char* NetplayGetDirtyPagesText(void) { return ""; }
