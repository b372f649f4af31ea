// Online play's match driver: the session core's five operations over the lobby and
// the lockstep transport. The transport carries both players' pads frame by frame and
// one checksum a frame; the lobby carries the start data, the resyncs at transitions
// and the match end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby.h"
#include "netplay/lockstep_transport.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "netplay/ticks.h"
#include "runtime/runtime.h"

namespace {

// Runs an online match as the local session's driver. Character select calls NetplayMatchStart
// until both sides agree and the host's start data is in place. After that, each frame goes
// through NetplayMatchExchange, which blocks until both pads are known, and then
// NetplayMatchReport, which fills in the checksum slot that the exchange kept. Transitions compare
// region hashes, and a full copy is fetched if they differ. NetplayMatchEnd tells the peer, clears
// the match state and builds a fresh transport session. All of it shares g_lobby, and LobbyTick
// inside the wait loops can change that state, so the loops test it again after each tick.
constexpr uint32_t kReadyLapseMs = 1500;
constexpr uint32_t kReadyRepeatMs = 100;
// Readiness is repeated about every 100 ms, so a 600 ms window lets several repeats in a row get
// lost before the peer counts as not ready.
constexpr uint32_t kPeerReadyFreshMs = 600;
constexpr uint32_t kQuietReadyMs = 500;
constexpr uint32_t kFirstFrameGiveUpMs = 30000;
constexpr uint32_t kLaterFrameGiveUpMs = 10000;
constexpr uint32_t kResyncGiveUpMs = 10000;
constexpr uint32_t kWaitingFlagMs = 1000;
constexpr uint32_t kPresentEveryMs = 50;
constexpr uint32_t kDisconnectTimeoutMs = 20000;
constexpr uint32_t kTimingReportFrames = 600;
constexpr uint32_t kStartBannerMs = 6000;
constexpr uint32_t kSeparateBannerMs = 15000;
constexpr uint32_t kRematchBannerMs = 6000;
constexpr uint32_t kRestartDelayMs = 5000;
constexpr int kMatchEndRepeats = 3;
constexpr int kDefaultDelay = 2;
constexpr float kFrameMs = 16.667f;
constexpr uint32_t kStartDataHeader = 6;  // battle type, input delay, MatchId
// Room for the 8-byte header and 128 hashes of 4 bytes: 8 + 4 * 128 = 520.
constexpr uint32_t kTransitionHashBuffer = 520;
constexpr uint32_t kTransitionHashHeader = 8;
constexpr int kListedRegions = 8;
// Caps the desync payload at 8 + 4 * 96 = 392 bytes.
constexpr int kDesyncHashes = 96;
constexpr int kDesyncRepeats = 2;
constexpr uint32_t kDigestBytes = 8;

// These values go to the other side through LobbySendMatchEnd, so both players' builds must agree
// on the numbers.
enum MatchEndReason : uint8_t {
  MATCH_END_NORMAL = 0,
  MATCH_END_ROLLBACK = 1,
  MATCH_END_DESYNC = 2,
  MATCH_END_BATTLE_TYPE = 3,
  MATCH_END_BAD_START = 4,
};

// Zero means "not set" in the lobby's tick fields, so a clock reading of exactly 0 is stored as 1.
uint32_t NonZero(uint32_t tick) { return tick ? tick : 1; }
const char* BattleName(int tag) { return tag ? "Tag" : "Single"; }
// Null while no session exists. LobbyTick may take the session away, so fetch it again after a
// tick instead of holding on to the pointer.
LockstepSession* Transport() { return static_cast<LockstepSession*>(g_lobby.gekko_session); }

// Brings a delay from a setting, a measurement or the host into 1..8: 0 becomes 1 and 12 becomes
// 8. LockstepSetLocalDelay refuses values outside that range.
int ClampDelay(int frames) {
  if (frames < kLockstepMinDelay) return kLockstepMinDelay;
  if (frames > kLockstepMaxDelay) return kLockstepMaxDelay;
  return frames;
}

// The third entry is the C library's free, so the datagram blocks handed over by
// NetplayAdapterReceive must come from malloc.
const LockstepNetAdapter g_netplay_adapter = {NetplayAdapterSend, NetplayAdapterReceive, free};
const SessionDriver g_online_match_driver = {NetplayMatchStart, NetplayMatchExchange, NetplayMatchReport,
                                             NetplayMatchEnd, NetplayMatchTransition};

void NoWait(void) {}
void NoPump(void) {}
void NoSleep(uint32_t) {}
void NoPart(int) {}
// Used while no wait operations are installed, so the wait loops can call all four without null
// checks.
constexpr MatchWaitOps kNoWaitOps = {NoWait, NoPump, NoSleep, NoPart};
const MatchWaitOps* g_wait_ops = nullptr;
const MatchWaitOps& Wait() { return g_wait_ops ? *g_wait_ops : kNoWaitOps; }

// The three pointers belong to the transport's latest save event and hold only until the next call
// into the session. Clearing them together with the frame number keeps NetplayMatchReport from
// writing through old ones.
void ClearSaveAnswer() {
  g_lobby.save_checksum = nullptr;
  g_lobby.save_length = nullptr;
  g_lobby.save_state = nullptr;
  g_lobby.save_frame = kNoSaveFrame;
}

// An expiry of 0 marks a banner that stays until it is replaced. NetplayMatchStart uses that mark
// to clear its own prompts while leaving timed banners alone.
void SetUntimedBanner(const char* text) { NetplaySetBanner(text, 0); }

// Drops the fraction, so 1.9 becomes 1. Zero and below give 0, because converting a negative
// double to an unsigned integer is undefined.
uint32_t WholeMs(double ms) { return ms <= 0 ? 0 : static_cast<uint32_t>(ms); }

// One 1 ms turn of a wait: the last frame shown again every 50 ms, the window pumped.
void WaitTurn(uint32_t now, uint32_t* last_present) {
  if (NetplayMsSince(now, *last_present) >= kPresentEveryMs) {
    Wait().present();
    *last_present = now;
  }
  Wait().pump_messages();
  Wait().sleep_ms(1);
}

// start is the counter value from the beginning of the exchange, so the measured wait also covers
// encoding the pad and sending it. Call this only while a transport session exists.
void CountFrame(uint64_t start) {
  MatchTiming& t = g_lobby.timing;
  const uint64_t end = NetplayPerfCounter();
  const double waited = NetplayPerfToMs(end - start);
  const float ahead = LockstepFramesAhead(Transport());
  g_lobby.frames_ahead = ahead;
  // The cast truncates toward zero: 1.9 counts as 1 and -0.5 as 0.
  const int whole = static_cast<int>(ahead);
  // The first frame after a reset sets both bounds; otherwise the zeroed fields would pull the
  // minimum or maximum to 0.
  if (t.frames == 0 || whole < t.ahead_min) t.ahead_min = whole;
  if (t.frames == 0 || whole > t.ahead_max) t.ahead_max = whole;
  t.wait_total_ms += waited;
  if (waited > 1.0) ++t.waited_frames;
  if (WholeMs(waited) > t.wait_max_ms) t.wait_max_ms = WholeMs(waited);
  ++t.frames;
  // Set before the report below, which clears the other counters but carries last_end over. Zero
  // would mean that no earlier frame exists.
  t.last_end = end ? end : 1;
  if (t.frames % kTimingReportFrames == 0) NetplayLogMatchTiming();
}

void StartMatch(int battle, int delay) {
  // The transport accepts a delay only before the first local input, so this has to come before
  // the first NetplayMatchExchange.
  LockstepSetLocalDelay(Transport(), g_lobby.local_actor, delay);
  g_lobby.input_delay = delay;
  g_lobby.next_frame = 0;
  g_lobby.frames_ahead = 0;
  g_lobby.match_over = false;
  g_lobby.end_reason = MATCH_END_NORMAL;
  g_lobby.desync = false;
  g_lobby.waiting = false;
  // Forgets the readiness that led to this match, so it can't count toward the next one.
  g_lobby.peer_ready_tick = 0;
  g_lobby.state = LOBBY_IN_MATCH;
  g_lobby.match_battle_type = battle ? 1 : 0;
  NetplaySetBanner("", 0);
  NetplayPostMessage("%s Battle started online (input delay %d).", BattleName(battle), delay);
  NetplaySweepBeginMatch();
}

// The host's side of step 9: false while the match cannot start yet.
bool HostSendsStartData(int battle, int* delay) {
  // An earlier transfer is still going out. Returning false without a message is enough, since the
  // next ready call of NetplayMatchStart tries again.
  if (g_lobby.outgoing.active) return false;
  uint8_t* block = nullptr;
  uint32_t size = 0;
  // The block is captured for the joiner's layout, which the lobby holds, and not for the host's
  // own.
  if (!SessionCaptureMatchStart(&block, &size, g_lobby.joiner_layout, g_lobby.joiner_layout_byte)) {
    NetplayPostMessage("Could not capture the match start data.");
    return false;
  }
  *delay = ClampDelay(g_lobby.delay_auto ? NetplayAutoInputDelay() : g_lobby.delay);
  const uint32_t tick = NetplayNowMs();
  // Mixes a random number, the performance counter and the millisecond clock, so that successive
  // matches are unlikely to share an id.
  uint32_t id = (static_cast<uint32_t>(rand()) * 65536u ^ static_cast<uint32_t>(NetplayPerfCounter())) ^ tick;
  if (id == 0) id = 1;
  // The message is battle type in byte 0, delay in byte 1, the id little-endian in bytes 2 to 5
  // and the captured block from byte 6. A 1000-byte block makes 1006 bytes.
  uint8_t* data = static_cast<uint8_t*>(malloc(kStartDataHeader + size));
  bool sent = false;
  if (data) {
    data[0] = static_cast<uint8_t>(battle ? 1 : 0);
    data[1] = static_cast<uint8_t>(*delay);
    StoreLe32(data + 2, id);
    memcpy(data + kStartDataHeader, block, size);
    sent = LobbyStartTransfer(TRANSFER_MATCH_START_DATA, data, kStartDataHeader + size);
    free(data);
  }
  if (!sent) {
    NetplayPostMessage("The match start data is too large to send.");
    return false;
  }
  // Stored only after the transfer was accepted, so a failed attempt leaves the previous id in
  // place.
  g_lobby.match_id = id;
  return true;
}

// The joiner's side of step 10.
bool JoinerTakesStartData(int battle, int* delay) {
  // Until the host's block has arrived, each ready call ends here and only renews the banner.
  if (!g_lobby.start_block.received) {
    SetUntimedBanner("Waiting for the host to start the match...");
    return false;
  }
  const uint32_t id = g_lobby.start_match_id;
  // Both sides are reduced to 0 or 1 before comparing, so any nonzero tag value matches another.
  if ((g_lobby.start_battle_type ? 1 : 0) != (battle ? 1 : 0)) {
    // The host may already have started its match under this id, so it is told that the joiner
    // refuses. Freeing the block keeps the next ready call from taking the same start data again.
    LobbySendMatchEnd(id, MATCH_END_BATTLE_TYPE);
    LobbyFreeReceivedBlock(&g_lobby.start_block);
    NetplaySetBanner("The host started a different battle type - both pick the same one.", kStartBannerMs);
    return false;
  }
  // Applied before the id and delay are taken over, so a refused block leaves match_id unchanged.
  if (!SessionApplyMatchStart(g_lobby.start_block.bytes, g_lobby.start_block.size)) {
    LobbySendMatchEnd(id, MATCH_END_BAD_START);
    LobbyFreeReceivedBlock(&g_lobby.start_block);
    NetplayPostMessage("The match start data from the host was invalid (different build?).");
    NetplaySetBanner(g_lobby.last_message, kStartBannerMs);
    return false;
  }
  // Whatever the host sent, the transport takes only 1..8 frames.
  *delay = ClampDelay(g_lobby.start_input_delay);
  g_lobby.match_id = id;
  LobbyFreeReceivedBlock(&g_lobby.start_block);
  return true;
}

// Compares the host's hashes with this side's, once per transition. True means that the regions
// are equal and no copy is needed. False means either that there was nothing to compare yet or
// that a full copy has been asked for, and JoinerTransition goes on waiting in both cases.
bool JoinerResyncs(uint32_t number, uint32_t start, uint32_t* last_present, bool* hashes_checked) {
  if (!g_lobby.hashes_received || *hashes_checked || g_lobby.hashes_number != number) return false;
  *hashes_checked = true;
  uint32_t own[kMaxTransitionHashes];
  const int own_count = SessionHashMainRegions(own, kMaxTransitionHashes);
  int differing[kListedRegions];
  // Stays -1 when the two sides have a different number of regions. That counts as a difference,
  // but no region names can be listed for it.
  int count = -1;
  if (static_cast<uint32_t>(own_count) == g_lobby.hashes_count) {
    count = NetplayListDifferingRegions(g_lobby.hashes, own, own_count, differing, kListedRegions);
    if (count == 0) {
      ++g_lobby.timing.resyncs;
      g_lobby.hashes_received = false;
      return true;
    }
  }
  if (SettingsGetDiag()) {
    char line[512];
    int used = snprintf(line, sizeof(line), "[netplay] transition %u: regions differ from the host's:", number);
    const int listed = count < 0 ? 0 : (count < kListedRegions ? count : kListedRegions);
    // snprintf returns the length it would have needed, so used can pass the end of the buffer. It
    // is checked before each further write to keep the remaining size from wrapping around.
    for (int i = 0; i < listed && used < static_cast<int>(sizeof(line)); ++i) {
      used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), " %s", SessionRegionName(differing[i]));
    }
    if (used < static_cast<int>(sizeof(line))) {
      snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "%s; fetching the host's copy%c",
               count > kListedRegions ? " ..." : "", '\n');
    }
    fputs(line, stderr);
  }
  // The request has to wait until the current outgoing transfer is done. The time is measured from
  // the start of the transition, so this wait shares the caller's ten seconds instead of adding
  // its own.
  while (g_lobby.outgoing.active && NetplayMsSince(NetplayNowMs(), start) <= kResyncGiveUpMs) {
    LobbyTick();
    WaitTurn(NetplayNowMs(), last_present);
  }
  uint8_t request[4];
  StoreLe32(request, number);
  LobbyStartTransfer(TRANSFER_RESYNC_REQUEST, request, sizeof(request));
  return false;
}

// Sends the region hashes and returns without waiting for the joiner's verdict. Returns 0 when the
// match is over and 1 when play goes on, which includes the case where the regions could not be
// copied.
int HostTransition(uint32_t number) {
  const uint32_t start = NetplayNowMs();
  uint32_t last_present = start;
  // Ticking the lobby moves the earlier transfer along but can also end the match, so the state is
  // tested before each further turn.
  while (g_lobby.outgoing.active) {
    LobbyTick();
    if (g_lobby.state != LOBBY_IN_MATCH || g_lobby.match_over) return 0;
    if (NetplayMsSince(NetplayNowMs(), start) > kResyncGiveUpMs) {
      LobbyDropPeer("The other player stopped responding (resync).");
      return 0;
    }
    WaitTurn(NetplayNowMs(), &last_present);
  }
  uint8_t* copy = nullptr;
  uint32_t size = 0;
  if (!SessionCopyMainRegions(&copy, &size)) return 1;
  // Only one copy is kept. The joiner may ask for it after the host has played on and its live
  // regions have changed, so it has to be a snapshot from this moment.
  NetplayFreeKeptTransitionCopy();
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  g_lobby.kept_copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (g_lobby.kept_copy) {
    memcpy(g_lobby.kept_copy, copy, size);
    g_lobby.kept_copy_size = size;
    g_lobby.kept_copy_number = number;
    g_lobby.kept_copy_valid = true;
  }
  uint32_t hashes[kMaxTransitionHashes];
  const int count = SessionHashMainRegions(hashes, kMaxTransitionHashes);
  uint8_t packed[kTransitionHashBuffer];
  // Gives 0 if the hashes don't fit in the buffer. A negative count turns into a huge unsigned one
  // and is refused in the same way.
  const uint32_t packed_size =
      NetplayPackTransitionHashes(number, hashes, static_cast<uint32_t>(count), packed, sizeof(packed));
  if (packed_size) LobbyStartTransfer(TRANSFER_TRANSITION_HASHES, packed, packed_size);
  ++g_lobby.timing.resyncs;
  return 1;
}

// Waits until the hashes match or the host's full copy for this transition arrives. Returns 0 if
// the match ended or the host went silent, otherwise 1.
int JoinerTransition(uint32_t number) {
  const uint64_t started = NetplayPerfCounter();
  const uint32_t start = NetplayNowMs();
  uint32_t last_present = start;
  bool hashes_checked = false;
  for (;;) {
    LobbyTick();
    if (g_lobby.state != LOBBY_IN_MATCH || g_lobby.match_over) return 0;
    if (g_lobby.transition_copy.received) {
      // A copy for an older transition passes both tests and the wait goes on. With number 5, copy
      // 4 is ignored, copy 5 is applied and copy 6 means the host is already further along.
      if (g_lobby.transition_number == number) break;
      if (g_lobby.transition_number > number) return 1;
    }
    // Newer hashes also show that the host has moved on. They are left in place for the call that
    // handles their transition.
    if (g_lobby.hashes_received && g_lobby.hashes_number > number) return 1;
    if (JoinerResyncs(number, start, &last_present, &hashes_checked)) return 1;
    const uint32_t now = NetplayNowMs();
    if (NetplayMsSince(now, start) > kResyncGiveUpMs) {
      LobbyDropPeer("The other player stopped responding (resync).");
      return 0;
    }
    if (NetplayMsSince(now, start) > kWaitingFlagMs) g_lobby.waiting = true;
    WaitTurn(now, &last_present);
  }
  // Read before the block is freed, because the byte counter below still needs it.
  const uint32_t size = g_lobby.transition_copy.size;
  const bool applied = SessionApplyMainRegions(g_lobby.transition_copy.bytes, size) != 0;
  MatchTiming& t = g_lobby.timing;
  const double waited = NetplayPerfToMs(NetplayPerfCounter() - started);
  ++t.resyncs;
  ++t.full_copies;
  t.resync_wait_total_ms += waited;
  if (WholeMs(waited) > t.resync_wait_max_ms) t.resync_wait_max_ms = WholeMs(waited);
  t.resync_bytes += size;
  LobbyFreeReceivedBlock(&g_lobby.transition_copy);
  g_lobby.hashes_received = false;
  g_lobby.waiting = false;
  // A copy that could not be applied is reported but does not end the match here; the per-frame
  // checksum comparison continues afterwards.
  if (!applied) NetplayPostMessage("Transition resync %u had the wrong size (different build?).", number);
  return 1;
}

}  // namespace

const MatchWaitOps* NetplayMatchWaitOps(void) { return g_wait_ops; }
// Keeps the pointer and not a copy, so the operations must outlive their use here. Null brings
// back the operations that do nothing.
void NetplaySetMatchWaitOps(const MatchWaitOps* ops) { g_wait_ops = ops; }

const SessionDriver* NetplayOnlineMatchDriver(void) { return &g_online_match_driver; }

// Half the round trip in whole frames, rounded up, plus one frame of margin. A 60 ms round trip
// gives 30 / 16.667 = 1.8, rounded up to 2, so the delay is 3. Without a measurement, the
// handed-over delay is used, or 2 if that is zero.
int NetplayAutoInputDelay(void) {
  if (g_lobby.rtt_samples > 0) {
    const int frames = static_cast<int>(std::ceil(g_lobby.rtt_ms * 0.5f / kFrameMs)) + 1;
    return ClampDelay(frames);
  }
  return g_lobby.handoff_input_delay ? g_lobby.handoff_input_delay : kDefaultDelay;
}

// Ignores the transport's address, because the lobby holds the one peer and its socket.
void NetplayAdapterSend(const LockstepAddress*, const char* data, int length) {
  if (g_lobby.socket == kNetInvalidSocket || !g_lobby.connected || length <= 0) return;
  NetplaySendDatagram(g_lobby.socket, data, static_cast<uint32_t>(length), g_lobby.peer);
}

PeerDatagram** NetplayAdapterReceive(int* out_count) {
  // Static, so the returned array stays valid after the return, but the next call overwrites it.
  // The caller must not free the array itself.
  static PeerDatagram* handed[kPeerQueueCapacity];
  LobbyReceive();
  const uint32_t count = g_lobby.peer_queue_count;
  for (uint32_t i = 0; i < count; ++i) {
    handed[i] = g_lobby.peer_queue[i];
    // The datagram now belongs to the receiver. Emptying the slot keeps the lobby's queue from
    // holding a second pointer to it.
    g_lobby.peer_queue[i] = nullptr;
  }
  g_lobby.peer_queue_count = 0;
  if (out_count) *out_count = static_cast<int>(count);
  return handed;
}

// Replaces any existing session, so it can be called for each new match. Returns false without a
// connection or a session; the old one is gone by then.
bool NetplayCreateGekkoSession(void) {
  NetplayDestroyGekkoSession();
  if (!g_lobby.connected) return false;
  LockstepSession* s = LockstepCreate();
  if (!s) return false;
  // In field order: two players, no spectators, no prediction, the pad and digest sizes, full
  // saving and desync detection on. LockstepStart accepts no other setup.
  const LockstepConfig config = {2, 0, 0, 0, 0, kLockstepInputSize, kLockstepStateSize, 0, 1, 0, 0};
  LockstepStart(s, &config);
  LockstepSetAdapter(s, &g_netplay_adapter);
  const LockstepAddress address = {g_lobby.peer_text, static_cast<uint32_t>(strlen(g_lobby.peer_text))};
  // The host is player 0 on both sides.
  if (g_lobby.is_host) {
    // Actors are numbered in the order they are added, so the two branches add them in opposite
    // order. Both sides then read the host's pad first in each advance event.
    g_lobby.local_actor = LockstepAddActor(s, LOCKSTEP_LOCAL_PLAYER, nullptr);
    g_lobby.remote_actor = LockstepAddActor(s, LOCKSTEP_REMOTE_PLAYER, &address);
  } else {
    g_lobby.remote_actor = LockstepAddActor(s, LOCKSTEP_REMOTE_PLAYER, &address);
    g_lobby.local_actor = LockstepAddActor(s, LOCKSTEP_LOCAL_PLAYER, nullptr);
  }
  LockstepSetDisconnectTimeout(s, kDisconnectTimeoutMs);
  LockstepSetLocalDelay(s, g_lobby.local_actor, ClampDelay(g_lobby.input_delay));
  g_lobby.gekko_session = s;
  ++g_lobby_trace.sessions_created;
  return true;
}

// Does nothing to the transport if there is no session, and resets the related fields either way.
// The save pointers go too, as they point into the session.
void NetplayDestroyGekkoSession(void) {
  if (LockstepSession* s = Transport()) LockstepDestroy(s);
  g_lobby.gekko_session = nullptr;
  g_lobby.local_actor = -1;
  g_lobby.remote_actor = -1;
  g_lobby.session_started = false;
  ClearSaveAnswer();
  NetplayFreePeerQueue();
}

// Keeps the transport running while no frame is being exchanged. A state length of 0 marks a save
// as not compared, so nobody has to supply a digest for it.
void NetplayAnswerGekkoSaveEvents(void) {
  LockstepSession* s = Transport();
  if (!s) return;
  int count = 0;
  LockstepGameEvent** events = LockstepUpdate(s, &count);
  for (int i = 0; events && i < count; ++i) {
    if (events[i]->type != LOCKSTEP_SAVE) continue;
    *events[i]->checksum = 0;
    *events[i]->state_length = 0;
  }
}

// Returns false when the match can't go on, after a timeout or a desync. A missing session gives
// true; the exchange loop tests for that itself.
bool NetplayPollGekkoEvents(void) {
  LockstepSession* s = Transport();
  if (!s) return true;
  int count = 0;
  LockstepSessionEvent** events = LockstepSessionEvents(s, &count);
  bool go_on = true;
  for (int i = 0; events && i < count; ++i) {
    // Copied by value, so the handling below does not depend on the transport's event storage
    // while it calls into the lobby.
    const LockstepSessionEvent e = *events[i];
    if (e.type == LOCKSTEP_PEER_DISCONNECTED) {
      // Returns at once, leaving the remaining events unread, because dropping the peer can take
      // down the session that owns them.
      LobbyDropPeer("The other player's connection timed out.");
      return false;
    }
    if (e.type == LOCKSTEP_SESSION_STARTED) {
      g_lobby.session_started = true;
    } else if (e.type == LOCKSTEP_DESYNC_DETECTED && g_lobby.state == LOBBY_IN_MATCH) {
      NetplayPostMessage(
          "Desync at frame %d (this side %08X, other side %08X). The match was ended; the digest logs are next to the "
          "game.",
          e.frame, e.local_checksum, e.remote_checksum);
      SessionSetEndReason(g_lobby.last_message);
      uint32_t hashes[kDesyncHashes];
      // Region hashes for the frame are looked up only if diagnostics were on at startup.
      // Otherwise n is 0 and no payload is sent.
      const int n = g_lobby.startup_diag ? SessionGetFrameHashes(static_cast<uint32_t>(e.frame), hashes, kDesyncHashes) : 0;
      if (n > 0) {
        uint8_t payload[kTransitionHashHeader + 4 * kDesyncHashes];
        StoreLe32(payload, static_cast<uint32_t>(e.frame));
        StoreLe32(payload + 4, static_cast<uint32_t>(n));
        for (int j = 0; j < n; ++j) StoreLe32(payload + kTransitionHashHeader + 4 * j, hashes[j]);
        // Sent more than once because a single datagram may be lost.
        for (int r = 0; r < kDesyncRepeats; ++r) {
          LobbySendToPeer(LOBBY_DESYNC_REGIONS, payload, kTransitionHashHeader + 4 * static_cast<uint32_t>(n));
        }
      }
      // The loop goes on to the remaining events, but the result is already false and the caller
      // ends the match.
      g_lobby.desync = true;
      g_lobby.end_reason = MATCH_END_DESYNC;
      go_on = false;
    }
  }
  return go_on;
}

// Polled from character select. Answers -1 without a connected lobby, 0 while the match can't
// start yet and 1 once it has started. Each check puts up its own banner, so the first unmet
// condition is the one the player sees.
int NetplayMatchStart(int ready, int battle) {
  if (g_lobby.state != LOBBY_CONNECTED || !g_lobby.connected) return -1;
  const uint32_t now = NetplayNowMs();
  if (!ready) {
    // ready_since_tick is renewed by each ready call, so this measures the time since the last
    // one. A gap of up to 1.5 s changes nothing; a longer one counts as leaving character select
    // and lifts the out-of-sync block.
    if (g_lobby.ready_since_tick && NetplayMsSince(now, g_lobby.ready_since_tick) > kReadyLapseMs) {
      if (g_lobby.banner.expiry_tick == 0) NetplaySetBanner("", 0);
      g_lobby.ready_since_tick = 0;
      g_lobby.first_ready_tick = 0;
      g_lobby.out_of_sync = false;
    }
    return 0;
  }
  battle = battle ? 1 : 0;
  if (!g_lobby.first_ready_tick) g_lobby.first_ready_tick = NonZero(now);
  g_lobby.ready_since_tick = NonZero(now);
  // Sent before the checks below, so the peer learns this side's battle type even when the two
  // choices differ.
  if (!g_lobby.ready_sent_tick || NetplayMsSince(now, g_lobby.ready_sent_tick) >= kReadyRepeatMs) {
    const uint8_t payload[1] = {static_cast<uint8_t>(battle)};
    LobbySendToPeer(LOBBY_READY_AT_SELECT, payload, sizeof(payload));
    g_lobby.ready_sent_tick = NonZero(now);
  }
  char text[kNetplayStatusTextSize];
  if (battle != g_lobby.battle_type) {
    const char* name = BattleName(g_lobby.battle_type);
    if (g_lobby.is_host) {
      snprintf(text, sizeof(text), "You chose %s Battle in the Online tab - pick %s Battle.", name, name);
    } else {
      snprintf(text, sizeof(text), "The host chose %s Battle - pick %s Battle.", name, name);
    }
    SetUntimedBanner(text);
    return 0;
  }
  if (g_lobby.out_of_sync) {
    SetUntimedBanner("The match went out of sync. Both players: leave character select and come back to retry.");
    return 0;
  }
  if (!g_lobby.peer_ready_tick || NetplayMsSince(now, g_lobby.peer_ready_tick) >= kPeerReadyFreshMs) {
    // For the first half second the wait stays silent, so a peer who arrives at nearly the same
    // time causes no flicker of the banner.
    if (NetplayMsSince(now, g_lobby.first_ready_tick) < kQuietReadyMs) return 0;
    SetUntimedBanner(g_lobby.online_session_mode ? "Waiting for the other player's game to start..."
                                                 : "Waiting for the other player to reach character select...");
    return 0;
  }
  if (g_lobby.peer_battle_type != battle) {
    snprintf(text, sizeof(text), "The other player chose %s Battle - go back and pick the same mode.",
             BattleName(g_lobby.peer_battle_type));
    SetUntimedBanner(text);
    return 0;
  }
  // Set by NetplayPollGekkoEvents when the transport reports its start. A new session is built
  // after each match, so this holds for rematches too.
  if (!g_lobby.session_started) {
    SetUntimedBanner("Waiting for the connection to settle...");
    return 0;
  }
  int delay = 0;
  // The host captures and sends, the joiner applies what it received. Both leave the agreed delay
  // in delay and return false to be tried again on a later call.
  if (g_lobby.is_host ? !HostSendsStartData(battle, &delay) : !JoinerTakesStartData(battle, &delay)) return 0;
  StartMatch(battle, delay);
  return 1;
}

// Hands in the local pad and blocks until the transport releases the next frame. Returns 1 with
// out_pads filled, host first, or 0 when the match has to end, in which case out_pads must not be
// used.
int NetplayMatchExchange(const XboxPadState* local_pad, XboxPadState* out_pads) {
  const uint64_t start = NetplayPerfCounter();
  MatchTiming& t = g_lobby.timing;
  // Time from the end of the last exchange to the start of this one, which is this side's own work
  // on the frame. Zero means there is no earlier frame to measure from.
  if (t.last_end) {
    const double own = NetplayPerfToMs(start - t.last_end);
    t.own_total_ms += own;
    if (WholeMs(own) > t.own_max_ms) t.own_max_ms = WholeMs(own);
  }
  if (!Transport() || g_lobby.state != LOBBY_IN_MATCH) return 0;
  // Must come before the calls into the transport below, since they end the life of the previous
  // save event's pointers.
  ClearSaveAnswer();
  g_lobby.exchange_waiting = true;
  uint8_t encoded[kLockstepInputSize];
  SessionEncodePad(local_pad, encoded);
  // Exactly one input per exchange, outside the loop. The transport assigns inputs to frames by
  // counting: with delay 2, the first is for frame 2 and the second for frame 3. An extra one
  // would shift all later inputs.
  LockstepAddLocalInput(Transport(), g_lobby.local_actor, encoded);
  Wait().wait_part(1);
  const uint32_t start_ms = NetplayNowMs();
  uint32_t last_present = start_ms;
  int32_t advanced = kNoSaveFrame;
  for (;;) {
    LobbyTick();
    if (!Transport() || g_lobby.match_over || g_lobby.state != LOBBY_IN_MATCH) break;
    int count = 0;
    LockstepGameEvent** events = LockstepUpdate(Transport(), &count);
    for (int i = 0; events && i < count; ++i) {
      LockstepGameEvent* e = events[i];
      if (e->type == LOCKSTEP_ADVANCE && e->input_length >= 2 * kLockstepInputSize) {
        SessionDecodePad(e->inputs, &out_pads[0]);
        SessionDecodePad(e->inputs + kLockstepInputSize, &out_pads[1]);
        advanced = e->frame;
      } else if (e->type == LOCKSTEP_SAVE) {
        // Keeps only the save that follows this call's advance. NetplayMatchReport fills it in
        // after the game has run the frame; other saves are answered at once as not compared.
        if (advanced != kNoSaveFrame && e->frame == advanced) {
          g_lobby.save_checksum = e->checksum;
          g_lobby.save_length = e->state_length;
          g_lobby.save_state = e->state;
          g_lobby.save_frame = e->frame;
        } else {
          *e->checksum = 0;
          *e->state_length = 0;
        }
      } else if (e->type == LOCKSTEP_LOAD) {
        NetplayPostMessage("Internal error: the netcode asked for a rollback. The match was ended.");
        g_lobby.end_reason = MATCH_END_ROLLBACK;
        g_lobby.match_over = true;
      }
    }
    // Checked before the frame is released, so a desync or a timeout ends the match even if both
    // pads have just arrived.
    if (!NetplayPollGekkoEvents() || g_lobby.match_over) break;
    if (advanced != kNoSaveFrame) {
      CountFrame(start);
      g_lobby.waiting = false;
      g_lobby.exchange_waiting = false;
      Wait().wait_part(0);
      return 1;
    }
    const uint32_t now = NetplayNowMs();
    // The first frame gets 30 seconds and later ones 10. next_frame stays 0 until
    // NetplayMatchReport has handled a frame.
    const uint32_t limit = g_lobby.next_frame == 0 ? kFirstFrameGiveUpMs : kLaterFrameGiveUpMs;
    if (NetplayMsSince(now, start_ms) > limit) {
      LobbyDropPeer("The other player stopped responding. The match was ended.");
      break;
    }
    if (NetplayMsSince(now, start_ms) > kWaitingFlagMs) g_lobby.waiting = true;
    WaitTurn(now, &last_present);
  }
  g_lobby.waiting = false;
  g_lobby.exchange_waiting = false;
  Wait().wait_part(0);
  return 0;
}

// Call it after the frame has run and before the next exchange, while the save pointers are still
// valid. If the kept save is for another frame, the digest is not stored, but the frame count
// still advances.
uint32_t NetplayMatchReport(uint32_t frame, uint64_t digest) {
  if (Transport() && g_lobby.save_frame != kNoSaveFrame && static_cast<uint32_t>(g_lobby.save_frame) == frame) {
    *g_lobby.save_checksum = static_cast<uint32_t>(digest) ^ static_cast<uint32_t>(digest >> 32);
    *g_lobby.save_length = kDigestBytes;
    // All eight digest bytes go in lowest first, so the layout does not depend on the machine's
    // byte order. The checksum above folds the same digest into 32 bits by XOR: 0x0000000100000003
    // gives 1 ^ 3 = 2.
    for (uint32_t i = 0; i < kDigestBytes; ++i) g_lobby.save_state[i] = static_cast<uint8_t>(digest >> (8 * i));
  }
  ClearSaveAnswer();
  NetplaySweepReportFrame(frame);
  g_lobby.next_frame = frame + 1;
  return frame + 1;
}

// Closes the match on this side and prepares the next one. The order matters: the report reads the
// timing before it is cleared, and the messages read match_over and end_reason before the state is
// reset.
void NetplayMatchEnd(int) {
  NetplayLogMatchTiming();
  NetplaySweepEndMatch();
  // Unlike the periodic report, this also drops last_end, so the pause between two matches is not
  // counted as the first frame's own time.
  g_lobby.timing = {};
  // Remembered here because the state changes just below, while the choice of banner still depends
  // on it.
  const bool in_match = g_lobby.state == LOBBY_IN_MATCH;
  if (in_match) {
    LobbySendMatchEnd(g_lobby.match_id, g_lobby.end_reason);
    g_lobby.match_end_id = g_lobby.match_id;
    g_lobby.match_end_reason = g_lobby.end_reason;
    g_lobby.match_end_repeats = kMatchEndRepeats;
    g_lobby.state = LOBBY_CONNECTED;
  }
  if (g_lobby.online_session_mode) {
    // Schedules the restart once; a second call must not push the due time back.
    if (!g_lobby.restart_scheduled) {
      char text[kNetplayStatusTextSize];
      snprintf(text, sizeof(text), "%s The online session is over; the game restarts on your own profile.",
               g_lobby.last_message);
      SetUntimedBanner(text);
      g_lobby.restart_scheduled = true;
      g_lobby.restart_due_tick = NetplayNowMs() + kRestartDelayMs;
    }
  } else if (in_match) {
    // Blocks a new start in NetplayMatchStart until this player has left character select long
    // enough for readiness to lapse.
    if (g_lobby.desync || g_lobby.end_reason == MATCH_END_DESYNC || g_lobby.match_over) g_lobby.out_of_sync = true;
    char text[kNetplayStatusTextSize];
    if (g_lobby.match_over) {
      snprintf(text, sizeof(text), "%s You are now playing separately. Leave Versus and start again.",
               g_lobby.last_message);
      NetplaySetBanner(text, kSeparateBannerMs);
    } else if (g_lobby.end_reason == MATCH_END_NORMAL) {
      NetplayPostMessage("Match over. Still connected: play again from Versus.");
      NetplaySetBanner("Match over. Still connected - both open Versus again for a rematch.", kRematchBannerMs);
    } else if (g_lobby.end_reason == MATCH_END_DESYNC) {
      NetplaySetBanner(
          "The two games went out of sync; the match was ended on both sides. Leave Versus and start again.",
          kSeparateBannerMs);
    }
  }
  LobbyStopTransfer();
  LobbyResetIncomingTransfer();
  NetplayFreeResyncBuffers();
  NetplayFreeKeptTransitionCopy();
  g_lobby.hashes_received = false;
  ClearSaveAnswer();
  g_lobby.next_frame = 0;
  g_lobby.waiting = false;
  g_lobby.peer_ready_tick = 0;
  g_lobby.match_over = false;
  if (g_lobby.state == LOBBY_CONNECTED && g_lobby.connected) {
    g_lobby.input_delay = g_lobby.delay_auto ? NetplayAutoInputDelay() : g_lobby.delay;
    // The old session has already taken inputs and counted frames. A new one starts at frame 0 and
    // accepts a delay again.
    NetplayCreateGekkoSession();
  } else {
    // Without a connected lobby there is nobody to exchange with, so the session stops using this
    // driver.
    SessionSetDriver(nullptr);
  }
}

// Outside a match there is nothing to bring into line, so the answer is 1, the same as after a
// completed resync. 0 means that the match ended during the wait.
int NetplayMatchTransition(uint32_t number) {
  if (g_lobby.state != LOBBY_IN_MATCH) return 1;
  return g_lobby.is_host ? HostTransition(number) : JoinerTransition(number);
}

// Writes the number, the count and the hashes as little-endian words and returns the bytes used,
// so three hashes take 8 + 12 = 20. Returns 0 without writing if there is no buffer or not enough
// room.
uint32_t NetplayPackTransitionHashes(uint32_t number, const uint32_t* hashes, uint32_t count, uint8_t* out,
                                     uint32_t capacity) {
  // The header size is tested first so that the subtraction can't wrap. Dividing the room by 4,
  // instead of multiplying count, avoids an overflow with a large count.
  if (!out || capacity < kTransitionHashHeader || count > (capacity - kTransitionHashHeader) / 4) return 0;
  StoreLe32(out, number);
  StoreLe32(out + 4, count);
  for (uint32_t i = 0; i < count; ++i) StoreLe32(out + kTransitionHashHeader + 4 * i, hashes[i]);
  return kTransitionHashHeader + 4 * count;
}

// The reverse of NetplayPackTransitionHashes. The size must match the count exactly, and on false
// none of the outputs has been written.
bool NetplayUnpackTransitionHashes(const uint8_t* bytes, uint32_t size, uint32_t* out_number, uint32_t* out_hashes,
                                   uint32_t max, uint32_t* out_count) {
  if (!bytes || size < kTransitionHashHeader) return false;
  const uint32_t count = LoadLe32(bytes + 4);
  // Computed in 64 bits, because 4 * count could wrap in 32 bits and make a huge count look like a
  // small message.
  if (count > max || size != kTransitionHashHeader + 4 * static_cast<uint64_t>(count)) return false;
  *out_number = LoadLe32(bytes);
  for (uint32_t i = 0; i < count; ++i) out_hashes[i] = LoadLe32(bytes + kTransitionHashHeader + 4 * i);
  *out_count = count;
  return true;
}

// Returns how many regions differ, which can exceed max, while out receives only the first max
// indices. With 10 differences and max 8, the result is 10 and eight are listed, which is how
// JoinerResyncs knows to add the dots.
int NetplayListDifferingRegions(const uint32_t* a, const uint32_t* b, int count, int* out, int max) {
  int found = 0;
  for (int i = 0; i < count; ++i) {
    if (a[i] == b[i]) continue;
    if (found < max) out[found] = i;
    ++found;
  }
  return found;
}

void NetplayLogMatchTiming(void) {
  // Taken before the early return, so the call is made even when no frame was counted.
  const double hook_ms = NetplayPerfToMs(SessionTakeFrameTime());
  MatchTiming& t = g_lobby.timing;
  if (t.frames == 0) return;
  if (SettingsGetDiag()) {
    xbox_ReportWorkerLaps();
    fprintf(stderr,
            "[netplay] session hook without the exchange wait: %.2f ms a frame (hashing, recording, the RAM sweep, the "
            "audio chip)%c",
            hook_ms / t.frames, '\n');
    fprintf(stderr,
            "[netplay] timing over %u frames: own frame avg %.1f ms (max %u), waited for the other player %.0f ms total "
            "in %u frames (max %u), frames ahead %d..%d, resyncs %u (full copies %u, waited %.0f ms, max %u, %u KB), "
            "MXCSR corrections %u so far%c",
            t.frames, t.own_total_ms / t.frames, t.own_max_ms, t.wait_total_ms, t.waited_frames, t.wait_max_ms,
            t.ahead_min, t.ahead_max, t.resyncs, t.full_copies, t.resync_wait_total_ms, t.resync_wait_max_ms,
            static_cast<uint32_t>(t.resync_bytes / 1024), SessionGetMxcsrCorrections(), '\n');
  }
  // The counters start over for the next 600 frames, but last_end survives, so the next exchange
  // can still measure this side's own time.
  const uint64_t last_end = t.last_end;
  t = {};
  t.last_end = last_end;
}

// Lends the host's snapshot without giving it away. The pointer is valid until the next transition
// replaces the copy or NetplayFreeKeptTransitionCopy runs. Without a valid copy the outputs are 0
// and null.
bool NetplayKeptTransitionCopy(uint32_t* number, const uint8_t** bytes, uint32_t* size) {
  *number = g_lobby.kept_copy_valid ? g_lobby.kept_copy_number : 0;
  *bytes = g_lobby.kept_copy_valid ? g_lobby.kept_copy : nullptr;
  *size = g_lobby.kept_copy_valid ? g_lobby.kept_copy_size : 0;
  return g_lobby.kept_copy_valid;
}

// Can be called when nothing is kept, since free accepts null. All four fields are reset together
// so that no size or number outlives its bytes.
void NetplayFreeKeptTransitionCopy(void) {
  free(g_lobby.kept_copy);
  g_lobby.kept_copy = nullptr;
  g_lobby.kept_copy_size = 0;
  g_lobby.kept_copy_number = 0;
  g_lobby.kept_copy_valid = false;
}
