// Stand-ins for the parts of online play not built yet: the lobby state machine (only
// the disconnect request, the receive pump and the transfers' datagrams), join codes
// (dotted addresses only), STUN and UPnP (nothing found, nothing mapped), the session
// hand-off, the match driver (no transport session is ever made) and the diagnostics.
#include <cstdio>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"

LobbyStandinCounts g_lobby_standin;

void NetplayReadBootFile(void) {}
void HandoffResume(void) {}
uint32_t NetplayDiagPadMask(void) { return 0; }

void LobbyTick(void) {
  if (g_lobby.request_disconnect.exchange(0) && g_lobby.state != LOBBY_OFFLINE) {
    LobbyLeave();
    NetplayPostMessage("Disconnected.");
    NetplaySetBanner("", 0);
  }
  if (g_lobby.socket == kNetInvalidSocket) return;
  LobbyReceive();
  if (g_lobby.socket == kNetInvalidSocket) return;
  if (g_lobby.state == LOBBY_CONNECTED || g_lobby.state == LOBBY_IN_MATCH) LobbyPumpTransfer();
}

void LobbyDispatch(NetAddress sender, const uint8_t* header, const uint8_t* payload, uint32_t length) {
  ++g_lobby_standin.dispatched;
  g_lobby_standin.last_kind = header[4];
  g_lobby_standin.last_length = length;
  if (!g_lobby.connected || !(sender == g_lobby.peer)) return;
  g_lobby.last_heard_tick = NetplayNowMs();
  if (header[4] == LOBBY_CHUNK) LobbyOnChunk(payload, length);
  if (header[4] == LOBBY_CHUNK_ACK) LobbyOnChunkAck(payload, length);
}

void LobbyDropPeer(const char* message) {
  if (message) NetplayPostMessage("%s", message);
  g_lobby.connected = false;
  g_lobby.peer_text[0] = 0;
  LobbyStopTransfer();
  LobbyResetIncomingTransfer();
  NetplayFreeResyncBuffers();
  NetplayDestroyGekkoSession();
  g_lobby.candidate_count = 0;
  g_lobby.reach_out = false;
  g_lobby.state = g_lobby.is_host ? LOBBY_HOSTING : LOBBY_OFFLINE;
  if (!g_lobby.is_host) {
    LobbyCloseSocket();
    g_lobby.public_known = false;
  }
}

void LobbyLeave(void) {
  if (g_lobby.connected) {
    LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);
    LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);
  }
  LobbyDropPeer(nullptr);
  LobbyCloseSocket();
  g_lobby.public_known = false;
  g_lobby.is_host = false;
  g_lobby.state = LOBBY_OFFLINE;
}

int NetplayParseJoinText(const char* text, uint16_t default_port, NetAddress* out, int max) {
  unsigned a, b, c, d, port = default_port;
  char tail = 0;
  const int n = sscanf(text, "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail);
  if ((n != 4 && n != 5) || a > 255 || b > 255 || c > 255 || d > 255 || port == 0 || port > 65535 || max < 1) {
    return 0;
  }
  out[0] = {a << 24 | b << 16 | c << 8 | d, static_cast<uint16_t>(port)};
  return 1;
}

void NetplayStartStun(void) {
  g_lobby.stun_started = true;
  g_lobby.stun_start_tick = NetplayNowMs();
}

bool NetplayParseStunResponse(const uint8_t*, uint32_t, NetAddress) {
  ++g_lobby_standin.stun_checked;
  return false;
}

void NetplayUpnpRequestMapping(uint16_t) {}
void NetplayUpnpStopAndWait(void) {}
void NetplayMakeJoinCode(NetAddress address, char* out, int size) { NetFormatAddress(address, out, size); }
int NetplayAutoInputDelay(void) { return g_lobby.delay; }

void HandoffStart(void) { ++g_lobby_standin.handoff_starts; }
void HandoffRestartProgram(void) { g_lobby.restart_scheduled = false; }
void HandoffOnSessionRecord(const uint8_t*, uint32_t) {}
bool NetplayUnpackTransitionHashes(const uint8_t*, uint32_t) { return false; }

void NetplayDestroyGekkoSession(void) {
  g_lobby.gekko_session = nullptr;
  NetplayFreePeerQueue();
}
void NetplayAnswerGekkoSaveEvents(void) {}
bool NetplayPollGekkoEvents(void) { return true; }

void NetplayDiagTick(void) {}
