// The lobby's periodic part and its connection steps: connecting to a peer, losing it
// and leaving.
#include <cstdlib>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/session.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"

namespace {

constexpr uint32_t kStunSearchMs = 500;
constexpr uint32_t kStunRefreshMs = 15000;
constexpr uint32_t kProbeMs = 300;
constexpr uint32_t kJoinMs = 400;
constexpr uint32_t kJoinGiveUpMs = 90000;
constexpr uint32_t kHeartbeatMs = 500;
constexpr uint32_t kSilenceMs = 20000;
constexpr uint32_t kUnreachedBannerMs = 8000;
constexpr uint32_t kConnectedBannerMs = 8000;
constexpr uint32_t kLostBannerMs = 6000;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint32_t kTransitionNumberSize = 4;
constexpr char kUnreached[] = "Could not reach the host. Check the code and that the host is still hosting.";

// Send times use 0 for "never sent". A send at tick 0 is stored as 1, or Due would fire again on
// the next call.
uint32_t NonZero(uint32_t tick) { return tick ? tick : 1; }
// A last time of 0 is due at once, which lets a reset timer send on the next tick. Otherwise the
// period has to have passed: with 400, a send at 1000 is due again at 1400.
bool Due(uint32_t now, uint32_t last, uint32_t period) { return last == 0 || NetplayMsSince(now, last) >= period; }
int Role() { return g_lobby.is_host ? 0 : 1; }

// The joiner cannot know which route works, so one Join goes to the candidates and then by
// broadcast to the local network. Repeats do no harm, because the host answers a second Join
// without connecting again.
void SendJoinToAll() {
  uint8_t join[kJoinSize];
  const uint32_t length = LobbyBuildJoin(join);
  LobbySendToCandidates(LOBBY_JOIN, join, length);
  // Broadcasts leave the machine: never in test mode.
  if (NetplayTestMode()) return;
  for (int i = 0; i < g_lobby.candidate_count; ++i) {
    LobbySendTo({kBroadcast, g_lobby.candidates[i].port}, LOBBY_JOIN, join, length);
  }
  // The counter is 32 bits wide, so the loop would end even if the last port were 65535, where a
  // 16-bit counter would wrap to 0.
  for (uint32_t port = kLobbyFirstPort; port <= kLobbyLastPort; ++port) {
    LobbySendTo({kBroadcast, static_cast<uint16_t>(port)}, LOBBY_JOIN, join, length);
  }
  // The configured port gets its own broadcast only when the loop above has not covered it.
  if (g_lobby.lobby_port < kLobbyFirstPort || g_lobby.lobby_port > kLobbyLastPort) {
    LobbySendTo({kBroadcast, g_lobby.lobby_port}, LOBBY_JOIN, join, length);
  }
}

void AnswerResyncRequest() {
  // A request that arrives during another transfer stays set and is looked at again on later
  // ticks.
  if (!g_lobby.is_host || !g_lobby.resync_requested || g_lobby.outgoing.active) return;
  // Cleared before the checks, so a request that cannot be met is reported once instead of on
  // every tick.
  g_lobby.resync_requested = false;
  uint32_t kept = 0;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!NetplayKeptTransitionCopy(&kept, &bytes, &size) || kept != g_lobby.resync_transition) {
    NetplayPostMessage("The other player asked for an older resync (%u, kept %u).", g_lobby.resync_transition, kept);
    return;
  }
  // The transition number goes in front of the copy: 1000 bytes of state make a record of 1004.
  uint8_t* record = static_cast<uint8_t*>(malloc(kTransitionNumberSize + size));
  if (!record) return;
  StoreLe32(record, kept);
  if (size) memcpy(record + kTransitionNumberSize, bytes, size);
  LobbyStartTransfer(TRANSFER_TRANSITION_COPY, record, kTransitionNumberSize + size);
  free(record);
}

// The order matters: after a silence the peer is dropped and the function returns, since the later
// steps send to it. The silence is counted from last_heard_tick, which LobbyDispatch renews for
// whatever the peer sends, not just heartbeats.
void TickConnected(uint32_t now) {
  if (Due(now, g_lobby.heartbeat_tick, kHeartbeatMs)) {
    uint8_t beat[kHeartbeatSize];
    StoreLe32(beat, now);
    beat[4] = static_cast<uint8_t>(g_lobby.battle_type);
    LobbySendToPeer(LOBBY_HEARTBEAT, beat, sizeof(beat));
    g_lobby.heartbeat_tick = NonZero(now);
  }
  if (NetplayMsSince(now, g_lobby.last_heard_tick) > kSilenceMs) {
    LobbyDropPeer("Connection to the other player lost.");
    return;
  }
  // One copy goes out per tick until the count runs out, because a single datagram may be lost.
  // The receiver matches them by match id.
  if (g_lobby.match_end_repeats > 0) {
    LobbySendMatchEnd(g_lobby.match_end_id, g_lobby.match_end_reason);
    --g_lobby.match_end_repeats;
  }
  // Called before the pump, so a transfer begun here is served in the same tick.
  AnswerResyncRequest();
  LobbyPumpTransfer();
}

}  // namespace

// `payload` must hold kJoinSize bytes. Callers pass uninitialised stack arrays, so clearing it
// first keeps leftover memory out of the datagram. OnJoin reads the fields back at the same
// offsets.
uint32_t LobbyBuildJoin(uint8_t* payload) {
  memset(payload, 0, kJoinSize);
  StoreLe32(payload, kLobbyProtocol);
  StoreLe32(payload + kJoinBuildOffset, NetplayGetBuildId());
  SessionGetLocalLayout(payload + kJoinLayoutOffset, payload + kJoinLayoutByteOffset);
  const uint64_t files = NetplayGetGameFilesHash();
  StoreLe32(payload + kJoinFilesOffset, static_cast<uint32_t>(files));
  StoreLe32(payload + kJoinFilesOffset + 4, static_cast<uint32_t>(files >> 32));
  memcpy(payload + kJoinVersionOffset, kNetplayReleaseVersion, sizeof(kNetplayReleaseVersion));
  return kJoinSize;
}

void LobbyTick(void) {
  // The exchange clears the request even when offline, so a stale one cannot end a later
  // connection.
  if (g_lobby.request_disconnect.exchange(0) && g_lobby.state != LOBBY_OFFLINE) {
    LobbyLeave();
    NetplayPostMessage("Disconnected.");
    NetplaySetBanner("", 0);
  }
  if (g_lobby.socket == kNetInvalidSocket) return;
  LobbyReceive();
  // A datagram handled during the receive can lead to LobbyLeave or LobbyDropPeer, which may close
  // the socket. The timers below must not run on it then.
  if (g_lobby.socket == kNetInvalidSocket) return;
  // Read after the receive, so it is not older than a last_heard_tick set while datagrams were
  // handled.
  uint32_t now = NetplayNowMs();
  if (!g_lobby.public_known) {
    if (Due(now, g_lobby.stun_request_tick, kStunSearchMs)) NetplaySendStunRequests();
  } else if (!g_lobby.connected && NetplayMsSince(now, g_lobby.stun_request_tick) >= kStunRefreshMs) {
    NetplaySendStunRequests();
  }
  switch (g_lobby.state) {
    case LOBBY_HOSTING:
      if (g_lobby.reach_out && g_lobby.candidate_count > 0 && Due(now, g_lobby.probe_tick, kProbeMs)) {
        LobbySendToCandidates(LOBBY_PROBE, nullptr, 0);
        g_lobby.probe_tick = NonZero(now);
      }
      break;
    case LOBBY_CONNECTING:
      if (Due(now, g_lobby.join_send_tick, kJoinMs)) {
        SendJoinToAll();
        g_lobby.join_send_tick = NonZero(now);
      }
      if (NetplayMsSince(now, g_lobby.connect_start_tick) > kJoinGiveUpMs) {
        // Leaving comes first because it can clear the banner; the message and banner set
        // afterwards remain.
        LobbyLeave();
        NetplayPostMessage("%s", kUnreached);
        NetplaySetBanner(kUnreached, kUnreachedBannerMs);
      }
      break;
    case LOBBY_CONNECTED:
    case LOBBY_IN_MATCH:
      TickConnected(now);
      break;
    default:
      break;
  }
}

// Both sides end their handshake here, the host on an accepted Join and the joiner on an accepting
// reply. It resets what belonged to an earlier peer before the session is created.
void LobbyConnectPeer(NetAddress sender) {
  g_lobby.peer = sender;
  NetFormatAddress(sender, g_lobby.peer_text, sizeof(g_lobby.peer_text));
  g_lobby.connected = true;
  // Starts the silence limit from now. Without it, a stale value could drop the new peer on the
  // first tick, while the zero heartbeat_tick below makes the first heartbeat go out at once.
  g_lobby.last_heard_tick = NetplayNowMs();
  g_lobby.heartbeat_tick = 0;
  g_lobby.rtt_samples = 0;
  g_lobby.rtt_ms = 0;
  g_lobby.peer_ready_tick = 0;
  g_lobby.desync = false;
  g_lobby.next_frame = 0;
  g_lobby.reach_out = false;
  g_lobby.input_delay = g_lobby.delay_auto ? NetplayAutoInputDelay() : g_lobby.delay;
  g_lobby.state = LOBBY_CONNECTED;
  NetplayCreateGekkoSession();
  SessionSetDriver(NetplayOnlineMatchDriver());
  // In online session mode the session is armed straight away. Otherwise the host first has to
  // start one, and the banner says so.
  if (g_lobby.online_session_mode) SessionArm(1, Role());
  NetplayPostMessage("Connected to the other player.");
  g_lobby.last_message[0] = 0;
  if (!g_lobby.online_session_mode) {
    NetplaySetBanner(g_lobby.is_host ? "Connected! Press Start online session in the Online tab (both games restart)."
                                     : "Connected! The host starts the online session; both games then restart.",
                     kConnectedBannerMs);
  }
}

// A null message means a local leave: nothing is posted and no end reason is set. After a loss the
// host returns to hosting with its socket still open, while a joiner closes its socket and goes
// offline.
void LobbyDropPeer(const char* message) {
  // Read before the state is overwritten below; the end reason and match_over both depend on it.
  const bool in_match = g_lobby.state == LOBBY_IN_MATCH;
  if (message) {
    NetplayPostMessage("%s", message);
    if (in_match) SessionSetEndReason(message);
  }
  g_lobby.connected = false;
  g_lobby.peer_text[0] = 0;
  g_lobby.peer_ready_tick = 0;
  LobbyStopTransfer();
  LobbyResetIncomingTransfer();
  NetplayFreeResyncBuffers();
  NetplayDestroyGekkoSession();
  g_lobby.candidate_count = 0;
  g_lobby.reach_out = false;
  if (g_lobby.is_host) HandoffFreeRecord();
  g_lobby.state = g_lobby.is_host ? LOBBY_HOSTING : LOBBY_OFFLINE;
  if (!g_lobby.is_host) {
    LobbyCloseSocket();
    g_lobby.public_known = false;
  }
  SessionArm(0, Role());
  if (in_match) g_lobby.match_over = true;
  if (!message) {
    // Only a banner without an expiry is cleared here. A timed one stays until its time is up.
    if (g_lobby.banner.expiry_tick == 0) NetplaySetBanner("", 0);
  } else {
    NetplaySetBanner(g_lobby.last_message, kLostBannerMs);
  }
}

void LobbyLeave(void) {
  if (g_lobby.connected) {
    // Sent twice because a datagram may be lost, and before LobbyDropPeer, which clears the
    // connection.
    LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);
    LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);
  }
  // For a host this sets the state back to hosting, so the offline state is set again below.
  // is_host is cleared only after the port mapping stop has tested it.
  LobbyDropPeer(nullptr);
  if (g_lobby.is_host) NetplayUpnpStop();
  LobbyCloseSocket();
  g_lobby.public_known = false;
  g_lobby.is_host = false;
  g_lobby.state = LOBBY_OFFLINE;
  SessionSetDriver(nullptr);
}
