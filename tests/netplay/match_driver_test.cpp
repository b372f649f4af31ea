// The match driver inside the program's libraries, against a peer the test plays: a
// second lockstep transport on the other end of the recording sockets, and lobby
// records written by hand. The waits move the test's clock and let the peer run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/lockstep_transport.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/translated/guest_ram.h"

// The transport never asks for a rollback; this test's link wraps its update so that
// one case can see the driver's answer to a load event all the same.
extern "C" LockstepGameEvent** __real__Z14LockstepUpdateP15LockstepSessionPi(LockstepSession* s, int* count);
LockstepSession* g_load_for;  // the session whose next update answers one load event
// The linker sends calls of the mangled update name here. Arming is one-shot: the armed session
// gets a single made-up load event and g_load_for is cleared, so its next update goes to the real
// transport again. The event and its list are static because the caller gets pointers to them that
// outlive this call.
extern "C" LockstepGameEvent** __wrap__Z14LockstepUpdateP15LockstepSessionPi(LockstepSession* s, int* count) {
  static LockstepGameEvent load;
  static LockstepGameEvent* list[1] = {&load};
  // g_load_for is null while nothing is armed, so without the first test a null session would
  // count as a match.
  if (s && s == g_load_for) {
    g_load_for = nullptr;
    load = {};
    load.type = LOCKSTEP_LOAD;
    *count = 1;
    return list;
  }
  return __real__Z14LockstepUpdateP15LockstepSessionPi(s, count);
}

namespace {

constexpr NetAddress kPeer = {0x7F000001, 7100};
constexpr uint8_t kReasonBadStart = 4;

LockstepSession* g_peer;
std::vector<PeerDatagram*> g_peer_inbox;
uint32_t g_peer_actor;
std::vector<uint8_t> g_peer_checksums;

// Lobby records and lockstep datagrams share one socket. A lobby record has at least its 8 header
// bytes and begins with the four magic bytes; whatever fails either test is taken for transport
// traffic.
bool IsLobby(const std::vector<uint8_t>& b) { return b.size() >= 8 && memcmp(b.data(), kLobbyMagic, 4) == 0; }

// The datagram goes straight into the driver's incoming queue with kPeer as its sender. The
// address argument is ignored because this transport has just one other end.
void PeerSend(const LockstepAddress*, const char* data, int length) {
  fake::World().incoming.push_back({kPeer, std::vector<uint8_t>(data, data + length)});
}

// What the driver sent the peer's transport since the last look.
PeerDatagram** PeerReceive(int* count) {
  // Static, since the transport reads the returned array after this function has ended. The array
  // holds until the next call, which clears it.
  static std::vector<PeerDatagram*> handed;
  handed.clear();
  auto& sent = fake::World().sent;
  for (auto it = sent.begin(); it != sent.end();) {
    // Lobby records stay in the queue, so Sent() can still find them after any number of peer
    // turns.
    if (it->to == kPeer && !IsLobby(it->bytes)) {
      // Both the record and its bytes come from the C allocator because kPeerAdapter names free as
      // the function that releases them.
      PeerDatagram* d = static_cast<PeerDatagram*>(calloc(1, sizeof(PeerDatagram)));
      d->bytes = static_cast<uint8_t*>(malloc(it->bytes.size()));
      memcpy(d->bytes, it->bytes.data(), it->bytes.size());
      d->length = static_cast<uint32_t>(it->bytes.size());
      handed.push_back(d);
      // erase returns the element after the removed one, so this branch must not advance the
      // iterator as well.
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
  *count = static_cast<int>(handed.size());
  return handed.data();
}

const LockstepNetAdapter kPeerAdapter = {PeerSend, PeerReceive, free};

// One turn of the peer: its events answered with a checksum the test chose.
void PeerTurn() {
  // The wait hook also runs in tests and stages that have no peer transport.
  if (!g_peer) return;
  int count = 0;
  LockstepGameEvent** events = LockstepUpdate(g_peer, &count);
  for (int i = 0; events && i < count; ++i) {
    // Saves are the one kind of event that needs an answer here: a zero checksum and a zero state
    // length, with no state behind them. Other events, such as an advance, are passed over.
    if (events[i]->type != LOCKSTEP_SAVE) continue;
    *events[i]->checksum = 0;
    *events[i]->state_length = 0;
  }
  int n = 0;
  LockstepSessionEvents(g_peer, &n);
}

// The host's copy, handed over once the joiner asked for it.
std::vector<uint8_t> g_host_copy;
uint32_t g_host_copy_number;

void Present() {}
void Pump() {}
// This is where the other side of the match lives. Whenever the driver sleeps, the clock moves by
// the same amount and the peer takes a turn, so a waiting driver makes progress without threads or
// real time.
void SleepMs(uint32_t ms) {
  fake::Advance(ms);
  PeerTurn();
  // The copy arrives only after the driver has an active resync request out, as it would from a
  // real host. Clearing g_host_copy below makes the delivery happen once.
  if (!g_host_copy.empty() && g_lobby.outgoing.active && g_lobby.outgoing.kind == TRANSFER_RESYNC_REQUEST) {
    // The copy is stamped with the number of the transition it belongs to; the test sets that
    // number beside the bytes.
    g_lobby.transition_number = g_host_copy_number;
    g_lobby.transition_copy.received = true;
    // The lobby gets a buffer of its own, as the vector is emptied a few lines further on.
    g_lobby.transition_copy.bytes = static_cast<uint8_t*>(malloc(g_host_copy.size()));
    memcpy(g_lobby.transition_copy.bytes, g_host_copy.data(), g_host_copy.size());
    g_lobby.transition_copy.size = static_cast<uint32_t>(g_host_copy.size());
    g_host_copy.clear();
  }
}
void Part(int) {}
constexpr MatchWaitOps kTestWaits = {Present, Pump, SleepMs, Part};

class MatchDriver : public ::testing::Test {
 protected:
  // Guest RAM is mapped once for the process and left mapped, so a suite that finds a base address
  // already set skips the mapping.
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  // Puts the lobby straight into the connected state without a join. The clock has to be installed
  // before last_heard_tick is taken from it. One test calls this a second time to begin again as
  // the other side.
  void SetUp() override {
    SessionResetCore();
    NetplayResetLobby();
    fake::UseClock(1000);
    fake::UseRecordingSockets();
    NetplaySetMatchWaitOps(&kTestWaits);
    // The same number the recording table's Open would give first, though no socket is opened
    // here.
    g_lobby.socket = 100;
    g_lobby.connected = true;
    g_lobby.peer = kPeer;
    snprintf(g_lobby.peer_text, sizeof(g_lobby.peer_text), "127.0.0.1:7100");
    g_lobby.state = LOBBY_CONNECTED;
    g_lobby.last_heard_tick = fake::Now();
  }
  void TearDown() override {
    // The copy and the peer are globals, so one left over from a failed test would otherwise act
    // in the waits of the next.
    g_host_copy.clear();
    if (g_peer) LockstepDestroy(g_peer);
    g_peer = nullptr;
    NetplayResetLobby();
    SessionResetCore();
    NetplaySetMatchWaitOps(nullptr);
    fake::UseHostClock();
  }
  // Both transports until each has seen the other: the session-started event.
  void Connect(bool host) {
    // Sets the same delay of 2 on both ends, then lets the two transports find each other through
    // the fake sockets.
    g_lobby.is_host = host;
    g_lobby.input_delay = 2;
    g_lobby.delay = 2;
    ASSERT_TRUE(NetplayCreateGekkoSession());
    g_peer = LockstepCreate();
    const LockstepConfig config = {2, 0, 0, 0, 0, kLockstepInputSize, kLockstepStateSize, 0, 1, 0, 0};
    ASSERT_TRUE(LockstepStart(g_peer, &config));
    LockstepSetAdapter(g_peer, &kPeerAdapter);
    const LockstepAddress address = {"127.0.0.1:7000", 14};
    // Both ends must add the players in the same order, the host's first and the joiner's second.
    // When the driver is host, the peer therefore adds the remote player before its own; otherwise
    // it adds its own first. That is why pads[0] belongs to the host.
    if (host) {
      LockstepAddActor(g_peer, LOCKSTEP_REMOTE_PLAYER, &address);
      g_peer_actor = static_cast<uint32_t>(LockstepAddActor(g_peer, LOCKSTEP_LOCAL_PLAYER, nullptr));
    } else {
      g_peer_actor = static_cast<uint32_t>(LockstepAddActor(g_peer, LOCKSTEP_LOCAL_PLAYER, nullptr));
      LockstepAddActor(g_peer, LOCKSTEP_REMOTE_PLAYER, &address);
    }
    ASSERT_TRUE(LockstepSetLocalDelay(g_peer, static_cast<int>(g_peer_actor), 2));
    // At most 20 rounds of 5 ms, so 100 ms on the test's clock. The pump runs the driver's side
    // and the sleep runs the peer's.
    for (int i = 0; i < 20 && !g_lobby.session_started; ++i) {
      NetplayPump();
      SleepMs(5);
    }
    ASSERT_TRUE(g_lobby.session_started);
    // A match start is refused when the peer's readiness is stale, so it is stamped after the
    // clock has stopped moving.
    g_lobby.peer_ready_tick = fake::Now();
    g_lobby.peer_battle_type = 0;
  }
  // The lobby records sent to the peer of one kind, payloads only.
  std::vector<std::vector<uint8_t>> Sent(uint8_t kind) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& s : fake::World().sent) {
      // Byte 4 of a lobby record is its kind and the payload begins at byte 8. The records are
      // copied and left queued, so repeated calls count the same ones again.
      if (s.to == kPeer && IsLobby(s.bytes) && s.bytes[4] == kind) out.emplace_back(s.bytes.begin() + 8, s.bytes.end());
    }
    return out;
  }
  // Stands in for a finished start data transfer. The delay is stored as given, even out of range,
  // so that a test can see what the driver makes of it. The block is copied into memory of the
  // lobby's own.
  void GiveStartData(uint8_t delay, const uint8_t* block, uint32_t size) {
    g_lobby.start_battle_type = 0;
    g_lobby.start_input_delay = delay;
    g_lobby.start_match_id = 0xABCD1234;
    g_lobby.start_block.received = true;
    g_lobby.start_block.bytes = static_cast<uint8_t*>(malloc(size));
    memcpy(g_lobby.start_block.bytes, block, size);
    g_lobby.start_block.size = size;
  }
};

TEST_F(MatchDriver, TheHostCapturesAndSendsTheStartAndTheMatchRunsOnBothPads) {
  Connect(true);
  ASSERT_EQ(NetplayMatchStart(1, 0), 1) << g_lobby.last_message;
  EXPECT_EQ(g_lobby.state, LOBBY_IN_MATCH);
  EXPECT_TRUE(g_lobby.outgoing.active);
  EXPECT_EQ(g_lobby.outgoing.kind, TRANSFER_MATCH_START_DATA);
  // With a delay of 2, frame 0's pads come out at frame 2. Frame 4 therefore carries 0x102 from
  // this side and 0x202 from the peer.
  for (uint32_t frame = 0; frame < 5; ++frame) {
    XboxPadState local = {}, pads[2] = {};
    local.buttons = static_cast<uint16_t>(0x100 + frame);
    uint8_t mine[kLockstepInputSize];
    XboxPadState theirs = {};
    theirs.buttons = static_cast<uint16_t>(0x200 + frame);
    SessionEncodePad(&theirs, mine);
    // The peer's input must be queued before the exchange. PeerTurn runs the transport while the
    // driver waits but adds no input itself.
    LockstepAddLocalInput(g_peer, static_cast<int>(g_peer_actor), mine);
    ASSERT_EQ(NetplayMatchExchange(&local, pads), 1) << frame;
    // Frames below the delay carry zero pads on both sides.
    EXPECT_EQ(pads[0].buttons, frame < 2 ? 0 : 0x100 + frame - 2) << frame;
    EXPECT_EQ(pads[1].buttons, frame < 2 ? 0 : 0x200 + frame - 2) << frame;
    EXPECT_EQ(NetplayMatchReport(frame, 0x1111222233334444ull), frame + 1);
  }
  EXPECT_FALSE(Sent(LOBBY_CHUNK).empty());  // the start data went out while the frames ran
}

TEST_F(MatchDriver, AReceivedDelayIsClampedAndTheStartApplied) {
  Connect(false);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(SessionCaptureMatchStart(&block, &size, nullptr, 0));
  const std::vector<uint8_t> copy(block, block + size);
  GiveStartData(200, copy.data(), size);
  ASSERT_EQ(NetplayMatchStart(1, 0), 1) << g_lobby.last_message;
  // The host's 200 comes down to 8, the longest delay the joiner takes.
  EXPECT_EQ(g_lobby.input_delay, 8);
  EXPECT_EQ(g_lobby.match_id, 0xABCD1234u);
  // Applying the start uses the block up, so it can't be taken for the next match's.
  EXPECT_FALSE(g_lobby.start_block.received);
}

TEST_F(MatchDriver, RefusedStartDataEndsWithReasonFourAndTheHostsWords) {
  Connect(false);
  // Eleven letters and 29 zero bytes: enough to arrive as a block, but nothing the session
  // accepts.
  const uint8_t junk[40] = {'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'c', 'k'};
  GiveStartData(2, junk, sizeof(junk));
  EXPECT_EQ(NetplayMatchStart(1, 0), 0);
  EXPECT_STREQ(g_lobby.last_message, "The match start data from the host was invalid (different build?).");
  const auto ends = Sent(LOBBY_MATCH_END);
  ASSERT_EQ(ends.size(), 1u);
  // The match end starts with the match id in little-endian order, followed by the reason in byte
  // 4. The id comes from the start data even though its block was refused, so the host can tell
  // which match is meant.
  EXPECT_EQ(LoadLe32(ends[0].data()), 0xABCD1234u);
  EXPECT_EQ(ends[0][4], kReasonBadStart);
  // The host hears reason 4 in its own words.
  NetplayResetLobby();
  // Running the set-up by hand gives a fresh lobby, world and clock for the host's half. The peer
  // transport from Connect stays until TearDown.
  SetUp();
  g_lobby.is_host = true;
  g_lobby.state = LOBBY_IN_MATCH;
  g_lobby.match_id = 77;
  // An 8-byte header written out by hand: magic, kind, a zero, then the payload size in byte 6.
  // The payload must carry the id 77 set above, as an end for another match is ignored.
  uint8_t datagram[8 + kMatchEndSize] = {'Q', 'R', 'V', 'N', LOBBY_MATCH_END, 0, kMatchEndSize, 0};
  StoreLe32(datagram + 8, 77);
  datagram[12] = kReasonBadStart;
  LobbyDispatch(kPeer, datagram, datagram + 8, kMatchEndSize);
  EXPECT_STREQ(g_lobby.last_message, "The other player could not use the match start data (different build?).");
}

TEST_F(MatchDriver, TheMatchEndRepeatsCarryOneMatchId) {
  Connect(true);
  ASSERT_EQ(NetplayMatchStart(1, 0), 1);
  const uint32_t id = g_lobby.match_id;
  NetplayMatchEnd(1);
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTED);
  // The clock stands still here, so the repeats go out by tick and not by time. Five ticks are
  // more than the three repeats need, which shows that they stop.
  for (int i = 0; i < 5; ++i) LobbyTick();
  const auto ends = Sent(LOBBY_MATCH_END);
  ASSERT_EQ(ends.size(), 4u);  // the first and three repeats
  for (const auto& e : ends) EXPECT_EQ(LoadLe32(e.data()), id);
  EXPECT_NE(g_lobby.gekko_session, nullptr);  // a fresh transport for the next match
}

TEST_F(MatchDriver, APeerReadyOlderThan600MsIsNotReady) {
  Connect(true);
  g_lobby.peer_ready_tick = fake::Now();
  // Exactly 600 ms is already too old; the last start below succeeds at 599.
  fake::Advance(600);
  EXPECT_EQ(NetplayMatchStart(1, 0), 0);
  EXPECT_STREQ(g_lobby.banner.text, "");  // quiet for the first 500 ms of this side's readiness
  fake::Advance(500);
  EXPECT_EQ(NetplayMatchStart(1, 0), 0);
  EXPECT_STREQ(g_lobby.banner.text, "Waiting for the other player to reach character select...");
  g_lobby.peer_ready_tick = fake::Now() - 599;
  EXPECT_EQ(NetplayMatchStart(1, 0), 1);
}

TEST_F(MatchDriver, ALoadEventEndsTheMatchWithReasonOne) {
  Connect(true);
  ASSERT_EQ(NetplayMatchStart(1, 0), 1);
  // Armed only after the start has succeeded, so that the event lands in the exchange and not in
  // an update made while starting.
  g_load_for = static_cast<LockstepSession*>(g_lobby.gekko_session);
  XboxPadState local = {}, pads[2];
  EXPECT_EQ(NetplayMatchExchange(&local, pads), 0);
  EXPECT_STREQ(g_lobby.last_message, "Internal error: the netcode asked for a rollback. The match was ended.");
  EXPECT_EQ(g_lobby.end_reason, 1);
  // The exchange only records the reason and returns 0. Telling the peer and leaving the match
  // happen in this call.
  NetplayMatchEnd(1);
  const auto ends = Sent(LOBBY_MATCH_END);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends[0][4], 1);
  EXPECT_TRUE(g_lobby.out_of_sync);
  EXPECT_NE(std::string(g_lobby.banner.text).find("You are now playing separately."), std::string::npos)
      << g_lobby.banner.text;
}

TEST_F(MatchDriver, EqualTransitionHashesAskForNothingAndUnequalOnesTakeTheHostsCopy) {
  Connect(false);
  g_lobby.state = LOBBY_IN_MATCH;
  uint32_t own[kMaxTransitionHashes];
  const int count = SessionHashMainRegions(own, kMaxTransitionHashes);
  // Written as if the host's hashes for transition 1 had arrived. They are this side's own, so no
  // request may follow.
  g_lobby.hashes_received = true;
  g_lobby.hashes_number = 1;
  g_lobby.hashes_count = static_cast<uint32_t>(count);
  memcpy(g_lobby.hashes, own, sizeof(uint32_t) * count);
  EXPECT_EQ(NetplayMatchTransition(1), 1);
  EXPECT_TRUE(Sent(LOBBY_CHUNK).empty());

  // Region 0 differs: the joiner asks, and takes the copy that comes.
  uint8_t* regions = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(SessionCopyMainRegions(&regions, &size));
  std::vector<uint8_t> host(regions, regions + size);
  // One changed byte makes the host's copy different from local memory, so the comparison at the
  // end can only hold if the copy was really written.
  host[0] ^= 0x5A;
  g_lobby.hashes_received = true;
  g_lobby.hashes_number = 2;
  // Changed by hand and not computed from the altered copy: any unequal value is enough to make
  // the joiner ask.
  g_lobby.hashes[0] ^= 1;
  // Held back until SleepMs sees the request, so the driver has to ask and wait before it gets
  // anything.
  g_host_copy = host;
  g_host_copy_number = 2;
  EXPECT_EQ(NetplayMatchTransition(2), 1);
  EXPECT_EQ(g_lobby.outgoing.kind, TRANSFER_RESYNC_REQUEST);
  EXPECT_TRUE(g_host_copy.empty());
  // Read again from memory after the transition. Equality with the host's bytes shows that the
  // copy was put into the regions, not just received.
  ASSERT_TRUE(SessionCopyMainRegions(&regions, &size));
  EXPECT_EQ(std::vector<uint8_t>(regions, regions + size), host);
  EXPECT_FALSE(g_lobby.transition_copy.received);
}

}  // namespace
