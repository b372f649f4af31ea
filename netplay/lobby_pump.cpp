// Online play's entry points: start-up, the per-tick pump, shut-down, the requests and
// the lobby's accessors.
#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "netplay/diag.h"
#include "netplay/lobby.h"
#include "netplay/session.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"

namespace {

constexpr uint32_t kPortRetryMs = 5000;
constexpr uint32_t kAnswerRepeatMs = 100;
constexpr uint32_t kHandoffAnswerMs = 15000;
constexpr int32_t kPacingHintUs = 1000;
constexpr int kLeaveRepeats = 2;
constexpr uint32_t kSessionAnswerSize = 8;
constexpr char kNoWinsock[] = "Networking is not available (winsock failed to start).";
constexpr char kNoSocket[] = "Could not open a UDP socket.";
constexpr char kNotACode[] = "That is not a join code (6 or 8 characters, or an address).";

void Raise(std::atomic<uint32_t>& flag) { flag.exchange(1); }
// Reading and clearing are one atomic step, so a request raised at the same moment is either taken
// now or left for the next call. Two requests raised before a call count as one.
bool Take(std::atomic<uint32_t>& flag) { return flag.exchange(0) != 0; }

// Null is copied as an empty string. `size` must be at least 1, as the last byte is always set to
// the terminator.
void CopyText(char* out, size_t size, const char* text) {
  NetplayFormat(out, static_cast<int>(size), "%s", text ? text : "");
  out[size - 1] = 0;
}

void TakeHostRequest() {
  if (!Take(g_lobby.request_host)) return;
  // A requested port of 0 means the configured one.
  const uint16_t port = g_lobby.requested_host_port ? g_lobby.requested_host_port : g_lobby.lobby_port;
  // Hosting again or hosting while connected starts from a clean offline state, so the old peer is
  // told and the old socket is closed before the new one opens.
  if (g_lobby.state != LOBBY_OFFLINE) LobbyLeave();
  if (!g_lobby.winsock_started) {
    NetplayPostMessage("%s", kNoWinsock);
    return;
  }
  if (LobbyOpenSocket(port, g_lobby.online_session_mode)) {
    g_lobby.is_host = true;
    g_lobby.lobby_port = port;
    g_lobby.state = LOBBY_HOSTING;
    g_lobby.candidate_count = 0;
    g_lobby.reach_out = false;
    NetplayStartStun();
    NetplayUpnpRequestMapping(g_lobby.bound_port);
    NetplayPostMessage("Hosting on UDP port %u. Send the other player your code.", g_lobby.bound_port);
    NetplaySetBanner("", 0);
  } else if (g_lobby.online_session_mode) {
    // After a restart the port may still be held for a moment. The request is raised again, so the
    // next pump retries: 3 seconds after resume_tick it tries once more, after 6 it gives up and
    // marks the boot as failed.
    if (NetplayMsSince(NetplayNowMs(), g_lobby.resume_tick) < kPortRetryMs) {
      Raise(g_lobby.request_host);
      return;
    }
    NetplayPostMessage("UDP port %u is in use, so the other player cannot reach this game.", port);
    g_lobby.online_boot_failed = true;
  } else {
    NetplayPostMessage("%s", kNoSocket);
  }
}

// The text is parsed before a socket is opened, so a mistyped code leaves the lobby offline and
// the remembered join text unchanged.
void JoinFromOffline(const char* text) {
  NetAddress address = {};
  const bool parsed = NetplayParseJoinText(text, g_lobby.lobby_port, &address, 1) > 0;
  if (parsed) {
    g_lobby.candidates[0] = address;
    g_lobby.candidate_count = 1;
  }
  if (!parsed) {
    NetplayPostMessage("%s", kNotACode);
    return;
  }
  if (!LobbyOpenSocket(g_lobby.lobby_port, 0)) {
    NetplayPostMessage("%s", kNoSocket);
    return;
  }
  g_lobby.connected = false;
  g_lobby.is_host = false;
  g_lobby.state = LOBBY_CONNECTING;
  g_lobby.connect_start_tick = NetplayNowMs();
  // Zero makes the first Join due at once, in the LobbyTick that follows in the same pump.
  g_lobby.join_send_tick = 0;
  NetplayStartStun();
  CopyText(g_lobby.last_join, sizeof(g_lobby.last_join), text);
  SettingsSetLastJoin(text);
  const int count = g_lobby.candidate_count;
  NetplayPostMessage("Connecting to the other player (%d address%s)...", count, count == 1 ? "" : "es");
  NetplaySetBanner("", 0);
}

void TakeJoinRequest() {
  // A resumed host binds its port first: while it retries, its join request waits.
  if (g_lobby.request_host.load()) return;
  if (!Take(g_lobby.request_join)) return;
  // A resumed session whose port could not be bound gives up instead of joining.
  if (g_lobby.online_session_mode && g_lobby.online_boot_failed) return;
  char text[kLobbyTextSize];
  CopyText(text, sizeof(text), g_lobby.join_request);
  if (!g_lobby.winsock_started) {
    NetplayPostMessage("%s", kNoWinsock);
    return;
  }
  switch (g_lobby.state) {
    case LOBBY_HOSTING: {
      NetAddress address = {};
      if (NetplayParseJoinText(text, g_lobby.lobby_port, &address, 1) > 0) {
        g_lobby.candidates[0] = address;
        g_lobby.candidate_count = 1;
        // A host does not send a Join of its own. It keeps its role, and LobbyTick sends probes to
        // this address; a joiner that knows the host answers them with a Join.
        g_lobby.reach_out = true;
        g_lobby.probe_tick = 0;
        NetplayPostMessage("Reaching out to the other player...");
      } else {
        NetplayPostMessage("%s", kNotACode);
      }
      return;
    }
    case LOBBY_CONNECTED:
    case LOBBY_IN_MATCH:
      NetplayPostMessage("Already connected. Disconnect first to connect to someone else.");
      return;
    case LOBBY_CONNECTING:
      // The running attempt is ended first, which closes its socket and clears its candidates
      // before the new address is tried.
      LobbyLeave();
      JoinFromOffline(text);
      return;
    default:
      JoinFromOffline(text);
      return;
  }
}

// A session id of 0 means there is nothing to answer. Otherwise the answer is repeated every 100
// ms while connected, since one datagram could be lost; the host takes it only while its handoff
// is pending.
void SendSessionAnswer(uint32_t now) {
  if (!g_lobby.answer_session_id || !g_lobby.connected) return;
  if (g_lobby.answer_send_tick != 0 && NetplayMsSince(now, g_lobby.answer_send_tick) < kAnswerRepeatMs) return;
  uint8_t payload[kSessionAnswerSize] = {};
  StoreLe32(payload, g_lobby.answer_session_id);
  payload[4] = g_lobby.answer_ok;
  LobbySendToPeer(LOBBY_SESSION_ANSWER, payload, sizeof(payload));
  g_lobby.answer_send_tick = now ? now : 1;
}

}  // namespace

int NetplayStartup(void) {
  const char* local = getenv("QRVNE_NETPLAY_LOCAL");
  // The variable only has to exist: an empty value also turns test mode on.
  NetplaySetTestMode(local != nullptr);
  // Each set of operations is filled in only when none is installed, so one put in place before
  // start-up is kept.
  if (!NetplaySocketOps()) NetplaySetSocketOps(NetplayWinsockOps());
  if (!NetplayStunHostOps()) NetplaySetStunHostOps(NetplayWinStunOps());
  if (!NetplayMatchWaitOps()) NetplaySetMatchWaitOps(NetplayWinMatchWaitOps());
  // A failure here does not fail start-up. Host and join requests test the flag and report that
  // networking is not available.
  g_lobby.winsock_started = NetplaySocketOps()->startup();
  SettingsReloadOnline();
  g_lobby.lobby_port = SettingsGetPort();
  g_lobby.delay_auto = SettingsGetDelayAuto();
  g_lobby.delay = SettingsGetDelay();
  g_lobby.startup_diag = SettingsGetDiag();
  CopyText(g_lobby.last_join, sizeof(g_lobby.last_join), SettingsGetLastJoin());
  if (NetplayTestMode()) NetplayLogEvent("test mode: nothing is sent outside 127.0.0.0/8");
  NetplayGetBuildId();
  NetplayGetGameFilesHash();
  xbox_SetGuestProtectObserver(NetplayForgetSweepReadability);
  return 1;
}

// One pass of the online side, run from NetplayPadBuilderTick before the session's frame. Requests
// are taken first so that LobbyTick, later in the same pass, already works with the state they
// set. While exchange_waiting is set, the whole pass is skipped.
void NetplayPump(void) {
  if (g_lobby.exchange_waiting) return;
  TakeHostRequest();
  TakeJoinRequest();
  if (Take(g_lobby.request_start_session)) HandoffStart();
  const uint32_t now = NetplayNowMs();
  SendSessionAnswer(now);
  if (g_lobby.handoff_pending && NetplayMsSince(now, g_lobby.handoff_send_tick) > kHandoffAnswerMs) {
    // Clearing the flag also makes LobbyDispatch ignore an answer that arrives after the wait.
    g_lobby.handoff_pending = false;
    NetplayPostMessage("The other player's game did not answer the session. Try Start online session again.");
  }
  // The signed difference survives the tick counter's wrap: with a due time of 0xFFFFFFFB and now
  // at 5 it is 10, so the restart is due. A plain comparison would call 5 the earlier time.
  if (g_lobby.restart_scheduled && static_cast<int32_t>(now - g_lobby.restart_due_tick) >= 0) {
    HandoffRestartProgram();
  }
  LobbyTick();
  // During a match these two calls are left out here.
  if (g_lobby.gekko_session && g_lobby.state != LOBBY_IN_MATCH) {
    NetplayAnswerGekkoSaveEvents();
    NetplayPollGekkoEvents();
  }
}

void NetplayShutdown(void) {
  // A second call returns at once, so the network library is not released twice.
  if (g_lobby.shutdown_done) return;
  g_lobby.shutdown_done = true;
  if (g_lobby.connected) {
    // The peer is told while the socket is still open; everything below takes the connection
    // apart.
    for (int i = 0; i < kLeaveRepeats; ++i) LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);
    g_lobby.connected = false;
  }
  NetplayDestroyGekkoSession();
  LobbyCloseSocket();
  g_lobby.public_known = false;
  NetplayUpnpStopAndWait();
  g_lobby.state = LOBBY_OFFLINE;
  // Comes last, after the socket is closed and the port mapping work has finished, and only if
  // start-up succeeded.
  if (g_lobby.winsock_started && NetplaySocketOps()) NetplaySocketOps()->cleanup();
  g_lobby.winsock_started = false;
}

int32_t NetplayGetPacingHint(void) {
  // Exactly one frame ahead gives no hint; 1.5 frames ahead gives 1000. The fixed value does not
  // grow with the lead.
  const bool ahead = g_lobby.state == LOBBY_IN_MATCH && g_lobby.gekko_session && g_lobby.frames_ahead > 1.0f;
  return ahead ? kPacingHintUs : 0;
}

// The pump runs before the frame, so what has just arrived from the peer is in place when the
// session runs.
void NetplayPadBuilderTick(void) {
  NetplayDiagTick();
  NetplayPump();
  SessionRunFrame();
}

void LobbyRequestHost(uint16_t port) {
  // The value is stored before the flag is raised, so the pump finds it when it takes the request.
  // LobbyRequestJoin keeps the same order.
  g_lobby.requested_host_port = port;
  Raise(g_lobby.request_host);
}

void LobbyRequestJoin(const char* text) {
  if (!text) return;
  CopyText(g_lobby.join_request, sizeof(g_lobby.join_request), text);
  Raise(g_lobby.request_join);
}

void LobbyRequestStartSession(void) { Raise(g_lobby.request_start_session); }
// Unlike the other requests, this one is taken in LobbyTick.
void LobbyRequestDisconnect(void) { Raise(g_lobby.request_disconnect); }

uint16_t LobbyGetPort(void) { return g_lobby.lobby_port; }
const char* LobbyGetLastJoin(void) { return g_lobby.last_join; }
int LobbyGetDelayAuto(void) { return g_lobby.delay_auto; }
int LobbyGetDelay(void) { return g_lobby.delay; }

void LobbySetDelay(int automatic, int frames) {
  SettingsSetDelay(automatic, frames);
  // Read back from the settings, so the lobby holds the values they report rather than the
  // arguments. input_delay is not touched here; LobbyConnectPeer derives it from these two fields.
  g_lobby.delay_auto = SettingsGetDelayAuto();
  g_lobby.delay = SettingsGetDelay();
}

void LobbySetBattleType(int tag) {
  // A connected joiner's choice is ignored, because the host's next heartbeat would overwrite it.
  // A host's change reaches the joiner in that same heartbeat.
  if (g_lobby.is_host || g_lobby.state == LOBBY_OFFLINE) g_lobby.battle_type = tag ? 1 : 0;
}

bool LobbySaveSettings(void) { return SettingsSaveOnline(); }
