// Stand-ins for the parts of online play not built yet: the session hand-off, the match
// driver on GekkoNet (no session is ever made), the lockstep session, the RAM sweep and
// the diagnostics.
#include <cstdio>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"

LobbyTrace g_lobby_trace;

void NetplayReadBootFile(void) {}
void HandoffResume(void) {}
uint32_t NetplayFilterPadMask(uint32_t mask) { return mask; }
uint32_t NetplayForcedPadMask(void) { return 0; }
void NetplayCheckMxcsrAfterHostCall(void) {}

int NetplayAutoInputDelay(void) { return g_lobby.delay; }

const SessionDriver* NetplayOnlineMatchDriver(void) { return nullptr; }
void SessionSetDriver(const SessionDriver*) {}
void SessionArm(int armed, int) {
  ++g_lobby_trace.session_arms;
  g_lobby_trace.last_arm = armed;
}
void SessionSetEndReason(const char* text) {
  snprintf(g_lobby_trace.end_reason, sizeof(g_lobby_trace.end_reason), "%s", text ? text : "");
}
void SessionGetLocalLayout(uint8_t* layout, uint8_t* layout_byte) {
  memset(layout, 0, kJoinLayoutSize);
  *layout_byte = 0;
}
int SessionGetFrameHashes(uint32_t, uint32_t*, int) { return 0; }
const char* SessionRegionName(int) { return "?"; }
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
void SessionRunFrame(void) {}
