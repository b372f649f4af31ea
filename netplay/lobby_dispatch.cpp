// What the lobby does with each of its datagrams, by kind.
#include <cstdio>
#include <cstring>

#include "netplay/diag.h"
#include "netplay/lobby.h"
#include "netplay/session.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"
#include "ui/ui.h"

namespace {

constexpr uint32_t kJoinMinimum = 8;
constexpr uint32_t kReplyMinimum = 105;
constexpr uint32_t kDesyncHeader = 8;
constexpr uint32_t kMaxDesyncRegions = 96;
constexpr int kDesyncListLimit = 360;
constexpr int kDesyncTextSize = 480;
constexpr uint32_t kSessionAnswerMinimum = 8;
constexpr uint32_t kSweepHeader = 12;
constexpr uint32_t kMaxSweepBlocks = 32;
constexpr int kSweepEvents = 32;
// OnMatchEnd looks for these words at the start of the session's end reason to tell a desync
// account from other reasons. Both texts OnDesyncRegions may store or post begin with them, so the
// wording there and here has to change together.
constexpr char kDesyncReasonStart[] = "Desync at frame";
constexpr uint8_t kMatchEndDesync = 2;  // the match-end reason of a desync
constexpr int kAdviceSize = 200;
constexpr float kRttWeight = 0.2f;
constexpr uint32_t kBuildBannerMs = 12000;
constexpr uint32_t kRefusedBannerMs = 8000;
constexpr uint32_t kMatchEndBannerMs = 6000;
constexpr char kBuildRefusal[] = "Different build: download the newest netplay release from the GitHub Releases page.";
// OnJoinReply picks out a build refusal by this prefix, so kBuildRefusal has to keep starting with
// it. "Different game files" parts from it at the second word and is treated as an ordinary
// refusal.
constexpr char kBuildPrefix[] = "Different build";

// The connected flag is tested first because LobbyDropPeer leaves the old address in g_lobby.peer.
// Without it, a former peer would still pass.
bool FromPeer(NetAddress sender) { return g_lobby.connected && sender == g_lobby.peer; }

// A text field of `size` bytes of which only `available` arrived: cut at the last one.
void TakeText(char* out, const uint8_t* field, uint32_t size, uint32_t available) {
  // The field may lack a terminator and the datagram may end inside it, so the scan stops at the
  // smaller of the two sizes. `out` needs room for `size` bytes.
  const uint32_t n = available < size ? available : size;
  uint32_t length = 0;
  while (length < n && field[length]) ++length;
  // A field filled to its last byte gives up one character for the terminator: with size 4, "ABCD"
  // becomes "ABC". If only 2 of the 4 bytes came, "AB" is kept whole.
  if (length == size) --length;
  memcpy(out, field, length);
  out[length] = 0;
}

void SendReply(NetAddress to, bool accepted, const char* text) {
  // Zeroed first, so the bytes no field fills go out as zeros. The reply has its full size whether
  // or not it carries a text.
  uint8_t reply[kReplySize] = {};
  StoreLe32(reply, kLobbyProtocol);
  StoreLe32(reply + kJoinBuildOffset, NetplayGetBuildId());
  reply[kReplyAcceptedOffset] = accepted ? 1 : 0;
  snprintf(reinterpret_cast<char*>(reply + kReplyTextOffset), kReplyTextSize, "%s", text);
  // sizeof counts the terminator, so the version arrives as a closed string.
  memcpy(reply + kReplyVersionOffset, kNetplayReleaseVersion, sizeof(kNetplayReleaseVersion));
  LobbySendTo(to, LOBBY_JOIN_REPLY, reply, sizeof(reply));
}

// Host side of the handshake. The checks run from the least data needed to the most: 8 bytes are
// enough to compare protocol and build, and only a matching build is held to the full kJoinSize.
// That way a build with a shorter Join still gets a refusal with a reason rather than silence.
void OnJoin(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kJoinMinimum || !g_lobby.is_host || g_lobby.state == LOBBY_OFFLINE) return;
  // The connected peer itself passes this test. The joiner repeats its Join until an answer
  // reaches it, so a lost reply is made good by answering the next one.
  if (g_lobby.connected && !(sender == g_lobby.peer)) {
    SendReply(sender, false, "The host already has an opponent.");
    return;
  }
  const uint32_t protocol = LoadLe32(p);
  const uint32_t build = LoadLe32(p + kJoinBuildOffset);
  const uint32_t own_build = NetplayGetBuildId();
  if (protocol != kLobbyProtocol || build != own_build) {
    SendReply(sender, false, kBuildRefusal);
    char theirs[kJoinVersionSize] = {};
    // A short Join carries no whole version field: none is read from beyond what came.
    if (length >= kJoinSize) TakeText(theirs, p + kJoinVersionOffset, kJoinVersionSize, kJoinVersionSize);
    fprintf(stderr, "[NETPLAY] refused build %08X (%s), ours %08X (%s)\n", build, theirs[0] ? theirs : "no version",
            own_build, kNetplayReleaseVersion);
    char advice[kAdviceSize];
    UpdateVersionAdvice(kNetplayReleaseVersion, theirs, advice, sizeof(advice));
    NetplayPostMessage("Refused a player with a different build. %s", advice);
    return;
  }
  if (length < kJoinSize) return;
  // The hash travels as two little-endian words, low word first, as LobbyBuildJoin writes it.
  // Words 1 and 2 give 0x0000000200000001. The cast comes before the shift because shifting a
  // 32-bit value by 32 is undefined.
  const uint64_t files = LoadLe32(p + kJoinFilesOffset) | static_cast<uint64_t>(LoadLe32(p + kJoinFilesOffset + 4)) << 32;
  const uint64_t own_files = NetplayGetGameFilesHash();
  if (files != own_files) {
    char text[kReplyTextSize];
    snprintf(text, sizeof(text), "Different game files (host %08X, you %08X): compare netplay_files.txt.",
             static_cast<uint32_t>(own_files), static_cast<uint32_t>(files));
    SendReply(sender, false, text);
    NetplayPostMessage("Refused a player: different game files (%08X, ours %08X).", static_cast<uint32_t>(files),
                       static_cast<uint32_t>(own_files));
    return;
  }
  // Runs for the first accepted Join only. A repeat from the same peer skips it, since
  // LobbyConnectPeer would reset the round-trip figures and create the session again.
  if (!g_lobby.connected) {
    memcpy(g_lobby.joiner_layout, p + kJoinLayoutOffset, kJoinLayoutSize);
    g_lobby.joiner_layout_byte = p[kJoinLayoutByteOffset];
    LobbyConnectPeer(sender);
  }
  SendReply(sender, true, "");
}

// Joiner side of the handshake. Only the CONNECTING state takes a reply, so a second acceptance,
// caused by a repeated Join, cannot restart a connection already made.
void OnJoinReply(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kReplyMinimum || g_lobby.is_host || g_lobby.state != LOBBY_CONNECTING) return;
  // Bytes past the known layout are ignored. A reply that ends before the version field leaves
  // `version` empty, and the log then says "no version".
  const uint32_t taken = length < kReplySize ? length : kReplySize;
  char text[kReplyTextSize];
  char version[kJoinVersionSize] = {};
  TakeText(text, p + kReplyTextOffset, kReplyTextSize, taken - kReplyTextOffset);
  if (taken > kReplyVersionOffset) TakeText(version, p + kReplyVersionOffset, kJoinVersionSize, taken - kReplyVersionOffset);
  if (p[kReplyAcceptedOffset]) {
    // An internet host that merely answered first must not become the peer.
    if (LobbyIsAcceptableReplySource(sender)) LobbyConnectPeer(sender);
    return;
  }
  // Leaving out the terminator makes this a prefix test, so the rest of the refusal text may vary.
  // The player sees advice worked out from both versions instead of the host's own sentence.
  if (strncmp(text, kBuildPrefix, sizeof(kBuildPrefix) - 1) == 0) {
    char advice[kAdviceSize];
    UpdateVersionAdvice(kNetplayReleaseVersion, version, advice, sizeof(advice));
    fprintf(stderr, "[NETPLAY] the host runs build %08X (%s), ours %08X (%s)\n", LoadLe32(p + kJoinBuildOffset),
            version[0] ? version : "no version", NetplayGetBuildId(), kNetplayReleaseVersion);
    NetplayPostMessage("%s", advice);
    LobbyLeave();
    // Set after LobbyLeave, because dropping the peer clears a banner that has no expiry and would
    // otherwise run after this one was shown.
    NetplaySetBanner(g_lobby.last_message, kBuildBannerMs);
    return;
  }
  NetplayPostMessage("%s", text[0] ? text : "The host refused the connection.");
  LobbyLeave();
  NetplaySetBanner(g_lobby.last_message, kRefusedBannerMs);
}

// The payload goes back unchanged, so the sender finds its own tick in the echo and the two clocks
// need not agree. Byte 4 carries the battle type: the joiner adopts the host's, while the host
// ignores the joiner's.
void OnHeartbeat(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kHeartbeatSize || !FromPeer(sender)) return;
  if (!g_lobby.is_host) g_lobby.battle_type = p[4] ? 1 : 0;
  LobbySendToPeer(LOBBY_HEARTBEAT_ECHO, p, kHeartbeatSize);
}

void OnHeartbeatEcho(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kHeartbeatSize || !FromPeer(sender)) return;
  const float sample = static_cast<float>(NetplayMsSince(NetplayNowMs(), LoadLe32(p)));
  // The first sample is taken whole, as there is nothing to average it with. Later ones count for
  // a fifth: an average of 50 ms and a sample of 100 ms give 0.2 * 100 + 0.8 * 50 = 60 ms.
  g_lobby.rtt_ms = g_lobby.rtt_samples == 0 ? sample : kRttWeight * sample + (1.0f - kRttWeight) * g_lobby.rtt_ms;
  ++g_lobby.rtt_samples;
}

void OnMatchEnd(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kMatchEndSize || !FromPeer(sender) || g_lobby.state != LOBBY_IN_MATCH) return;
  // The notice is sent several times and can arrive late; the id keeps one about an earlier match
  // from ending the current one.
  if (LoadLe32(p) != g_lobby.match_id) return;
  g_lobby.match_over = true;
  static const char* const kReasons[] = {
      "The other player left Versus mode.",
      nullptr,
      "The other player's game reported a desync. The match was ended.",
      "The other player chose a different battle type. Both pick the same one.",
      "The other player could not use the match start data (different build?).",
  };
  const uint8_t reason = p[4];
  // The reason byte indexes the table, so it is checked against the table's length first. Reason 3
  // gives the battle type text; reason 1, whose entry is null, and reason 9, past the end, both
  // give the general sentence.
  const char* text = reason < sizeof(kReasons) / sizeof(kReasons[0]) ? kReasons[reason] : nullptr;
  NetplayPostMessage("%s", text ? text : "The other player ended the match.");
  // Whichever side sees the desync first ends the match: an account of it this side
  // already holds (its frame, the regions that differ) stays the match's end reason.
  if (reason != kMatchEndDesync || strncmp(SessionEndReason(), kDesyncReasonStart, sizeof(kDesyncReasonStart) - 1) != 0)
    SessionSetEndReason(g_lobby.last_message);
  NetplaySetBanner(g_lobby.last_message, kMatchEndBannerMs);
}

// A hosting side that reaches out sends probes. The joiner answers with a Join to the very address
// the probe came from, without waiting for its own resend timer. Probes from unknown addresses get
// no answer.
void OnProbe(NetAddress sender) {
  if (g_lobby.is_host || g_lobby.state != LOBBY_CONNECTING) return;
  if (!FromPeer(sender) && !LobbyIsCandidateAddress(sender)) return;
  uint8_t join[kJoinSize];
  LobbySendTo(sender, LOBBY_JOIN, join, LobbyBuildJoin(join));
}

void OnDesyncRegions(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kDesyncHeader || !FromPeer(sender)) return;
  const uint32_t frame = LoadLe32(p);
  const uint32_t count = LoadLe32(p + 4);
  // The count is bounded before it is multiplied: 0x40000000 * 4 wraps to 0 in 32 bits and would
  // pass the length test. A count of 3 needs 8 + 12 = 20 bytes. The same bound keeps the regions
  // within `own`.
  if (count > kMaxDesyncRegions || length < kDesyncHeader + 4 * count || !g_lobby.startup_diag) return;
  uint32_t own[kMaxDesyncRegions];
  const int own_count = SessionGetFrameHashes(frame, own, kMaxDesyncRegions);
  if (own_count <= 0) {
    NetplayPostMessage("Desync at frame %u: no record of that frame here.", frame);
    return;
  }
  char text[kDesyncTextSize];
  int used = snprintf(text, sizeof(text), "Desync at frame %u, regions that differ:", frame);
  // The two sides may have recorded different numbers of regions, so only the indices both have
  // are compared.
  const uint32_t n = count < static_cast<uint32_t>(own_count) ? count : static_cast<uint32_t>(own_count);
  bool any = false;
  // A new entry starts only while fewer than 360 characters are used, which leaves it at least 121
  // of the 480 bytes. A long list of differences is therefore cut short.
  for (uint32_t i = 0; i < n && used < kDesyncListLimit; ++i) {
    const uint32_t theirs = LoadLe32(p + kDesyncHeader + 4 * i);
    if (own[i] == theirs) continue;
    any = true;
    used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), " %s(%08X/%08X)",
                     SessionRegionName(static_cast<int>(i)), own[i], theirs);
  }
  if (!any) snprintf(text + used, sizeof(text) - static_cast<size_t>(used), " none (same hashes: the frame numbering differs)");
  text[sizeof(text) - 1] = 0;
  NetplayPostMessage("%s", text);
  // After the match it only goes to the log: its digest file is written, and a next
  // match must not start with this one's end reason.
  if (g_lobby.state == LOBBY_IN_MATCH) SessionSetEndReason(text);
}

void OnSweepHashes(NetAddress sender, const uint8_t* p, uint32_t length) {
  if (length < kSweepHeader || !FromPeer(sender) || !g_lobby.sweep_running || g_lobby.state != LOBBY_IN_MATCH) return;
  const uint32_t count = LoadLe32(p + 8);
  // As with the desync regions, the count is bounded before the multiplication. A full batch of 32
  // blocks needs 12 + 128 = 140 bytes.
  if (count > kMaxSweepBlocks || length < kSweepHeader + 4 * count) return;
  uint32_t hashes[kMaxSweepBlocks];
  for (uint32_t i = 0; i < count; ++i) hashes[i] = LoadLe32(p + kSweepHeader + 4 * i);
  SweepEvent events[kSweepEvents];
  const int n = NetplaySweepOfferPeerBatch(LoadLe32(p), LoadLe32(p + 4), count, hashes, events, kSweepEvents);
  NetplaySweepLogEvents(events, n);
}

}  // namespace

// Byte 4 of the header selects the handler, and each handler checks the payload length it needs.
// Join, JoinReply and Probe can come from an address that is not yet the peer, so their handlers
// apply their own sender rules; the other kinds are dropped unless FromPeer holds.
void LobbyDispatch(NetAddress sender, const uint8_t* header, const uint8_t* payload, uint32_t length) {
  // Whatever its kind, a datagram from the peer says the peer is still there.
  if (FromPeer(sender)) g_lobby.last_heard_tick = NetplayNowMs();
  switch (header[4]) {
    case LOBBY_JOIN: OnJoin(sender, payload, length); break;
    case LOBBY_JOIN_REPLY: OnJoinReply(sender, payload, length); break;
    case LOBBY_HEARTBEAT: OnHeartbeat(sender, payload, length); break;
    case LOBBY_HEARTBEAT_ECHO: OnHeartbeatEcho(sender, payload, length); break;
    case LOBBY_READY_AT_SELECT:
      if (length >= 1 && FromPeer(sender) && g_lobby.state == LOBBY_CONNECTED) {
        const uint32_t now = NetplayNowMs();
        // Zero stands for "not ready", as LobbyConnectPeer and LobbyDropPeer set it, so a clock
        // that reads 0 is stored as 1.
        g_lobby.peer_ready_tick = now ? now : 1;
        g_lobby.peer_battle_type = payload[0] ? 1 : 0;
      }
      break;
    case LOBBY_CHUNK:
      if (FromPeer(sender)) LobbyOnChunk(payload, length);
      break;
    case LOBBY_CHUNK_ACK:
      if (FromPeer(sender)) LobbyOnChunkAck(payload, length);
      break;
    case LOBBY_MATCH_END: OnMatchEnd(sender, payload, length); break;
    case LOBBY_LEAVE:
      if (FromPeer(sender)) LobbyDropPeer("The other player disconnected.");
      break;
    case LOBBY_PROBE: OnProbe(sender); break;
    case LOBBY_DESYNC_REGIONS: OnDesyncRegions(sender, payload, length); break;
    case LOBBY_SESSION_ANSWER:
      // Only a host still waiting takes the answer. The peer repeats it, and NetplayPump clears
      // handoff_pending when the wait runs out, so late copies are ignored.
      if (length >= kSessionAnswerMinimum && FromPeer(sender) && g_lobby.is_host && g_lobby.handoff_pending) {
        HandoffOnSessionAnswer(payload, length);
      }
      break;
    case LOBBY_SWEEP_HASHES: OnSweepHashes(sender, payload, length); break;
    default: break;
  }
}
