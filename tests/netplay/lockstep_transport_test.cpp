// The lockstep transport between two sessions in one process, over a link that loses,
// duplicates, reorders and delays datagrams on a clock the test moves.
#include "netplay/lockstep_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "netplay/ticks.h"

namespace {

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }
// Derived from the same g_now, so both clocks move together: 1000 ms gives 1,000,000,000 ticks,
// one second at the rate in kClock.
uint64_t Perf() { return static_cast<uint64_t>(g_now) * 1000000u; }
constexpr NetplayTickSource kClock = {Now, Perf, 1000000000};  // nanoseconds

// The defaults describe a perfect link, where a datagram can be received in the same millisecond
// it was sent.
struct LinkFaults {
  int loss_percent = 0;
  int duplicate_percent = 0;
  uint32_t min_delay_ms = 0;
  uint32_t max_delay_ms = 0;  // spread between min and max reorders
};

struct InFlight {
  uint32_t due;
  std::vector<uint8_t> bytes;
};

struct Side;
// The adapter functions get no pointer of the test's own, so Update sets this around each call
// into the session. A send or receive outside such a call would find null here.
Side* g_side = nullptr;  // whose callbacks run now

struct Side {
  LockstepSession* session = nullptr;
  int local = -1;
  int remote = -1;
  Side* peer = nullptr;
  std::deque<InFlight> inbox;
  // Owns the pointer array that AdapterReceive returns, which stays valid until this side's next
  // receive. The datagrams themselves pass to the session.
  std::vector<PeerDatagram*> handed;
  LinkFaults faults;  // of datagrams this side sends
  std::mt19937* rng = nullptr;
  // Sent datagrams are still checked and still reach on_send, but none is delivered. Receiving
  // goes on.
  bool mute = false;
  size_t largest_sent = 0;
  bool bad_datagram = false;
  // Both hooks run at the start of, or inside, an adapter call, so a test can act while the
  // session is in the middle of an update.
  void (*on_receive)(Side*) = nullptr;
  void (*on_send)(Side*) = nullptr;
};

// The struct, the address text and the bytes are separate heap blocks, to match the free in
// kAdapter. The address is 14 characters with no terminator, so readers must go by its length.
PeerDatagram* MakeDatagram(const std::vector<uint8_t>& bytes) {
  PeerDatagram* d = static_cast<PeerDatagram*>(calloc(1, sizeof(PeerDatagram)));
  d->peer_text = static_cast<char*>(malloc(14));
  memcpy(d->peer_text, "127.0.0.1:7000", 14);
  d->peer_text_length = 14;
  d->length = static_cast<uint32_t>(bytes.size());
  // An empty datagram still gets one byte, so that a null pointer can only mean a failed
  // allocation.
  d->bytes = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) memcpy(d->bytes, bytes.data(), bytes.size());
  return d;
}

void AdapterSend(const LockstepAddress*, const char* data, int length) {
  Side* s = g_side;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(data);
  s->largest_sent = std::max(s->largest_sent, static_cast<size_t>(length));
  // STUN messages carry the value 0x2112A442 in bytes 4 to 7. A transport datagram holding it
  // there, or starting with "QRVN", could be taken for another protocol on the same socket.
  const bool stun_cookie = length >= 8 && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
  if (length > static_cast<int>(kLockstepMaxDatagram) || (length >= 4 && memcmp(b, "QRVN", 4) == 0) || stun_cookie) {
    // The mark is set before the link's faults apply, so a bad datagram counts even when it is
    // then lost.
    s->bad_datagram = true;
  }
  if (s->on_send) s->on_send(s);
  if (s->mute) return;
  std::uniform_int_distribution<int> percent(0, 99);
  // Loss is rolled first and duplication only among the survivors: with 10% loss and 5%
  // duplication, about 4.5% of datagrams arrive twice.
  const int copies = percent(*s->rng) < s->faults.loss_percent ? 0 : percent(*s->rng) < s->faults.duplicate_percent ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // Each copy draws its own delay, so a duplicate may overtake the first copy or later
    // datagrams.
    std::uniform_int_distribution<uint32_t> delay(s->faults.min_delay_ms, s->faults.max_delay_ms);
    s->peer->inbox.push_back({g_now + delay(*s->rng), std::vector<uint8_t>(b, b + length)});
  }
}

PeerDatagram** AdapterReceive(int* out_count) {
  Side* s = g_side;
  if (s->on_receive) s->on_receive(s);
  s->handed.clear();
  for (auto it = s->inbox.begin(); it != s->inbox.end();) {
    // The signed difference keeps the test right if the 32-bit clock wraps. A datagram due exactly
    // now is handed over.
    if (static_cast<int32_t>(g_now - it->due) >= 0) {
      s->handed.push_back(MakeDatagram(it->bytes));
      it = s->inbox.erase(it);
    } else {
      ++it;
    }
  }
  *out_count = static_cast<int>(s->handed.size());
  return s->handed.data();
}

constexpr LockstepNetAdapter kAdapter = {AdapterSend, AdapterReceive, free};
// Two players, 18 bytes of input, 8 bytes of state and the desync check on; the table in the
// configuration test below shows which byte is which.
constexpr LockstepConfig kConfig = {2, 0, 0, 0, 0, 18, 8, 0, 1, 0, 0};
const LockstepAddress kPeerAddress = {"127.0.0.1:7000", 14};

// A pad that differs for every side and input number.
std::vector<uint8_t> PadOf(int side, uint32_t n) {
  std::vector<uint8_t> pad(kLockstepInputSize);
  // Depends on nothing but side and number, so ExpectPads can compute any pad again instead of
  // storing what was sent.
  uint32_t x = n * 2654435761u ^ (side + 1) * 40503u;
  for (auto& b : pad) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return pad;
}

class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    NetplaySetTickSource(&kClock);
    // The fixed seed, shared by both sides, makes the sequence of link rolls the same on every
    // run.
    rng_.seed(20261219);
    host_.rng = joiner_.rng = &rng_;
    host_.peer = &joiner_;
    joiner_.peer = &host_;
  }
  void TearDown() override {
    for (Side* s : {&host_, &joiner_}) {
      // A test that destroys a session itself has to null or replace the pointer, or it would be
      // destroyed a second time here.
      if (s->session) LockstepDestroy(s->session);
    }
    NetplaySetTickSource(nullptr);
  }

  // The order of adding decides the player numbers: the host adds itself first and is 0, the
  // joiner adds the host first and is 1. The delay must be set before any input, since it is
  // refused afterwards.
  void Open(Side* s, bool host, int delay) {
    s->session = LockstepCreate();
    ASSERT_TRUE(LockstepStart(s->session, &kConfig));
    LockstepSetAdapter(s->session, &kAdapter);
    if (host) {
      s->local = LockstepAddActor(s->session, LOCKSTEP_LOCAL_PLAYER, nullptr);
      s->remote = LockstepAddActor(s->session, LOCKSTEP_REMOTE_PLAYER, &kPeerAddress);
    } else {
      s->remote = LockstepAddActor(s->session, LOCKSTEP_REMOTE_PLAYER, &kPeerAddress);
      s->local = LockstepAddActor(s->session, LOCKSTEP_LOCAL_PLAYER, nullptr);
    }
    ASSERT_TRUE(LockstepSetLocalDelay(s->session, s->local, delay));
  }
  void OpenBoth(int host_delay, int joiner_delay) {
    Open(&host_, true, host_delay);
    Open(&joiner_, false, joiner_delay);
    EXPECT_EQ(host_.local, 0);
    EXPECT_EQ(joiner_.local, 1);
  }

  LockstepGameEvent** Update(Side* s, int* count) {
    g_side = s;
    LockstepGameEvent** events = LockstepUpdate(s->session, count);
    g_side = nullptr;
    return events;
  }

  // Copies the events out by value, so they outlive later calls into the session.
  std::vector<LockstepSessionEvent> TakeEvents(Side* s) {
    std::vector<LockstepSessionEvent> out;
    int count = 0;
    LockstepSessionEvent** events = LockstepSessionEvents(s->session, &count);
    for (int i = 0; i < count; ++i) out.push_back(*events[i]);
    return out;
  }

  std::mt19937 rng_;
  Side host_, joiner_;
};

// Both games run at 60 frames a second on the shared clock, each adding one input a
// frame and updating every millisecond until its frame advances.
struct Game {
  uint32_t inputs = 0;
  // In g_now milliseconds; 0 means unset, and the first Step then starts at once.
  uint32_t next_input_due = 0;
  // Set when an input is given and cleared by the next advance, so a game has at most one input
  // unanswered.
  bool waiting = false;
  std::vector<std::vector<uint8_t>> pads;  // 36 bytes a frame
  std::vector<uint32_t> checksums;         // what this side answered
  std::vector<LockstepSessionEvent> events;
  uint32_t max_advances_per_update = 0;
  bool started = false;
  int desync_at = -1;     // answer a wrong checksum at this frame
  int no_answer_at = -1;  // answer length 0 (with a wrong checksum) at this frame
};

// FNV-1a over both pads, with the frame number mixed into the start value so that equal pads on
// different frames give different sums. Sides with equal pads arrive at the same checksum.
uint32_t ChecksumOf(uint32_t frame, const uint8_t* pads) {
  uint32_t h = 2166136261u ^ frame;
  for (uint32_t i = 0; i < 2 * kLockstepInputSize; ++i) h = (h ^ pads[i]) * 16777619u;
  return h;
}

class Run : public Pair {
 protected:
  // One millisecond of both games.
  void Step(Side* s, Game* g, int side) {
    if (g->next_input_due == 0) g->next_input_due = g_now;
    if (!g->waiting && static_cast<int32_t>(g_now - g->next_input_due) >= 0) {
      ASSERT_TRUE(LockstepAddLocalInput(s->session, s->local, PadOf(side, g->inputs).data()));
      ++g->inputs;
      g->waiting = true;
      // Every third input waits 17 ms instead of 16, so three take 49 ms. The due time builds on
      // itself rather than on the clock, so a game that was held up catches up afterwards.
      g->next_input_due += 16 + (g->inputs % 3 == 0);
    }
    int count = 0;
    LockstepGameEvent** events = Update(s, &count);
    uint32_t advances = 0;
    for (int i = 0; i < count; ++i) {
      LockstepGameEvent* e = events[i];
      if (e->type == LOCKSTEP_ADVANCE) {
        ++advances;
        // Advances must number the frames 0, 1, 2 and so on, with none skipped or repeated.
        ASSERT_EQ(e->frame, static_cast<int32_t>(g->pads.size()));
        // Two pads of 18 bytes, player 0 first.
        ASSERT_EQ(e->input_length, 36u);
        g->pads.emplace_back(e->inputs, e->inputs + 36);
        g->waiting = false;
      } else if (e->type == LOCKSTEP_SAVE) {
        ASSERT_EQ(e->frame + 1, static_cast<int32_t>(g->pads.size()));  // the frame just advanced
        uint32_t checksum = ChecksumOf(e->frame, g->pads.back().data());
        if (e->frame == g->desync_at) checksum ^= 0x5A5A;
        *e->checksum = checksum;
        *e->state_length = 8;
        if (e->frame == g->no_answer_at) {
          *e->checksum = checksum ^ 0x1234;
          *e->state_length = 0;
        }
        g->checksums.push_back(*e->checksum);
      } else {
        // Advance and save are the two kinds of event accepted; a request to go back to an earlier
        // state would fail the test.
        ADD_FAILURE() << "event type " << e->type;
      }
    }
    g->max_advances_per_update = std::max(g->max_advances_per_update, advances);
    // Each frame must be paid for by a local input, including the first ones that carry zero pads.
    ASSERT_LE(g->pads.size(), g->inputs);
    for (const auto& e : TakeEvents(s)) {
      if (e.type == LOCKSTEP_SESSION_STARTED) {
        EXPECT_FALSE(g->started);
        g->started = true;
      }
      g->events.push_back(e);
    }
  }

  // The limit is in simulated milliseconds and running out of it is silent, so callers check the
  // frame counts themselves. The host steps first: with no delay its datagram reaches the joiner
  // in the same millisecond, while the joiner's answer waits for the next.
  void RunFrames(uint32_t frames, uint32_t limit_ms) {
    const uint32_t end = g_now + limit_ms;
    while ((host_game_.pads.size() < frames || joiner_game_.pads.size() < frames) &&
           static_cast<int32_t>(g_now - end) < 0) {
      Step(&host_, &host_game_, 0);
      Step(&joiner_, &joiner_game_, 1);
      // An ASSERT inside Step returns from Step alone, so the failure has to be checked for here.
      if (HasFatalFailure()) return;
      ++g_now;
    }
  }

  // Player p's pad at frame f: zeros below its delay, else its input f - delay.
  void ExpectPads(const Game& g, int host_delay, int joiner_delay, uint32_t frames) {
    for (uint32_t f = 0; f < frames; ++f) {
      for (int p = 0; p < 2; ++p) {
        const int delay = p == 0 ? host_delay : joiner_delay;
        // With a delay of 3, frames 0 to 2 hold zeros and frame 3 holds input 0.
        const std::vector<uint8_t> want =
            f < static_cast<uint32_t>(delay) ? std::vector<uint8_t>(kLockstepInputSize, 0) : PadOf(p, f - delay);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), g.pads[f].begin() + p * kLockstepInputSize))
            << "frame " << f << " player " << p;
      }
    }
  }

  Game host_game_, joiner_game_;
};

TEST_F(Run, EqualPadsOnEveryFrameOverABadLink) {
  OpenBoth(3, 5);
  for (Side* s : {&host_, &joiner_}) s->faults = {10, 5, 2, 40};
  constexpr uint32_t kFrames = 100000;
  // Allows 40 ms a frame against the 16 to 17 ms the games ask for, which leaves room for waits on
  // lost datagrams.
  RunFrames(kFrames, kFrames * 40);
  ASSERT_GE(host_game_.pads.size(), kFrames);
  ASSERT_GE(joiner_game_.pads.size(), kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) ASSERT_EQ(host_game_.pads[f], joiner_game_.pads[f]) << "frame " << f;
  // The host's pads were just shown equal to the joiner's, so checking one side against the
  // expected pads covers both.
  ExpectPads(host_game_, 3, 5, kFrames);
  EXPECT_EQ(host_game_.max_advances_per_update, 1u);
  EXPECT_EQ(joiner_game_.max_advances_per_update, 1u);
  EXPECT_TRUE(host_game_.started);
  EXPECT_TRUE(joiner_game_.started);
  for (const Game* g : {&host_game_, &joiner_game_}) {
    // The start is the one session event allowed: the bad link must cause neither a disconnect nor
    // a desync.
    for (const auto& e : g->events) EXPECT_EQ(e.type, LOCKSTEP_SESSION_STARTED);
  }
  for (const Side* s : {&host_, &joiner_}) {
    EXPECT_FALSE(s->bad_datagram);
    EXPECT_LE(s->largest_sent, kLockstepMaxDatagram);
    LockstepNetworkStats stats = {};
    LockstepNetworkStatsOf(s->session, s->remote, &stats);
    EXPECT_GT(stats.resends, 0u);
    // The link delays at least 2 ms each way, so a round trip cannot measure less than 4 ms. The
    // upper bound leaves slack over the 80 ms of two longest trips.
    EXPECT_GT(stats.round_trip_ms, 4.0f);
    EXPECT_LT(stats.round_trip_ms, 200.0f);
  }
}

TEST_F(Run, FramesBelowEachDelayAreZeroPads) {
  for (int d : {1, 2, 8}) {
    SCOPED_TRACE(d);
    if (host_.session) LockstepDestroy(host_.session);
    if (joiner_.session) LockstepDestroy(joiner_.session);
    // Datagrams still under way from the last round would otherwise reach the new sessions.
    host_.inbox.clear();
    joiner_.inbox.clear();
    host_game_ = {};
    joiner_game_ = {};
    host_game_.next_input_due = joiner_game_.next_input_due = g_now;
    // The sides get different delays that add up to 9, so the rounds cover 1 with 8, 2 with 7 and
    // 8 with 1.
    OpenBoth(d, 9 - d);
    RunFrames(30, 60000);
    ASSERT_GE(joiner_game_.pads.size(), 30u);
    ExpectPads(joiner_game_, d, 9 - d, 30);
    ExpectPads(host_game_, d, 9 - d, 30);
  }
}

TEST_F(Run, NoFrameAdvancesBeyondTheInputsGiven) {
  OpenBoth(4, 4);
  host_game_.next_input_due = joiner_game_.next_input_due = g_now;
  RunFrames(1, 5000);
  // The joiner gives nothing more: the host may not pass the frames it holds from it.
  for (int i = 0; i < 2000; ++i, ++g_now) Step(&host_, &host_game_, 0);
  int count = 0;
  // The joiner is now updated without giving input. The host's datagrams are waiting for it, yet
  // they must not move it past its one frame.
  for (int i = 0; i < 50; ++i, ++g_now) {
    Update(&joiner_, &count);
    EXPECT_EQ(count, 0);  // one input given, one frame advanced
  }
  EXPECT_EQ(joiner_game_.pads.size(), 1u);
  EXPECT_LE(host_game_.pads.size(), 5u);  // four zero frames and the one input
}

TEST_F(Run, ADesyncIsReportedOnceAtItsFrameOnBothSides) {
  OpenBoth(2, 2);
  for (Side* s : {&host_, &joiner_}) s->faults = {20, 10, 1, 30};
  joiner_game_.desync_at = 321;
  host_game_.no_answer_at = 100;  // not compared
  joiner_game_.desync_at = 321;
  // Running well past frame 321 gives its checksums time to cross the lossy link.
  RunFrames(700, 200000);
  for (Game* g : {&host_game_, &joiner_game_}) {
    std::vector<LockstepSessionEvent> desyncs;
    for (const auto& e : g->events) {
      if (e.type == LOCKSTEP_DESYNC_DETECTED) desyncs.push_back(e);
    }
    // Exactly one report also shows that the unanswered frame 100 was not compared, although its
    // checksum was wrong.
    ASSERT_EQ(desyncs.size(), 1u);
    EXPECT_EQ(desyncs[0].frame, 321);
    const Game* other = g == &host_game_ ? &joiner_game_ : &host_game_;
    // Each side reports its own answer as local and the other's as remote. Indexing by 321 relies
    // on one saved checksum for each frame from 0 on.
    EXPECT_EQ(desyncs[0].local_checksum, g->checksums[321]);
    EXPECT_EQ(desyncs[0].remote_checksum, other->checksums[321]);
  }
}

TEST_F(Run, SilenceGivesOneDisconnectAfterTheTimeOut) {
  OpenBoth(2, 2);
  LockstepSetDisconnectTimeout(host_.session, 3000);
  RunFrames(60, 10000);
  joiner_.mute = true;
  const uint32_t silent_from = g_now;
  int disconnects = 0;
  uint32_t first = 0;
  // Ten seconds is over three times the time-out, so a second report would have time to appear.
  for (int i = 0; i < 10000; ++i, ++g_now) {
    int count = 0;
    Update(&host_, &count);
    for (const auto& e : TakeEvents(&host_)) {
      // The post-increment counts every disconnect but takes the time of the first alone.
      if (e.type == LOCKSTEP_PEER_DISCONNECTED && disconnects++ == 0) first = g_now;
    }
  }
  EXPECT_EQ(disconnects, 1);
  // The time-out may count from the last datagram heard, shortly before the silence began, so 100
  // ms either way is allowed.
  EXPECT_GE(first - silent_from, 2900u);
  EXPECT_LE(first - silent_from, 3100u);
}

Side* g_destroy_side = nullptr;
// Installed as a hook, it destroys the session from inside that session's own update. Clearing the
// pointer keeps TearDown from destroying it again.
void DestroyOwnSession(Side* s) {
  if (s != g_destroy_side) return;
  LockstepDestroy(s->session);
  s->session = nullptr;
}

TEST_F(Run, DestroyInsideItsCallbacksWaitsForTheOutermostCall) {
  // The first round destroys from the receive hook, the second from the send hook.
  for (int in_send = 0; in_send < 2; ++in_send) {
    SCOPED_TRACE(in_send);
    OpenBoth(2, 2);
    host_game_ = {};
    joiner_game_ = {};
    host_game_.next_input_due = joiner_game_.next_input_due = g_now;
    RunFrames(20, 10000);
    // The hook nulls joiner_.session, so the pointer is kept aside for the calls that follow.
    LockstepSession* doomed = joiner_.session;
    g_destroy_side = &joiner_;
    (in_send ? joiner_.on_send : joiner_.on_receive) = DestroyOwnSession;
    // The host's next datagrams wait in the joiner's inbox; the callback takes the session.
    ASSERT_TRUE(LockstepAddLocalInput(doomed, 1, PadOf(1, 99).data()));
    for (int i = 0; i < 40; ++i, ++g_now) Step(&host_, &host_game_, 0);
    // Starts at -1 so the check below proves that the update wrote 0 even though its session was
    // taken away.
    int count = -1;
    g_side = &joiner_;
    LockstepGameEvent** events = LockstepUpdate(doomed, &count);
    g_side = nullptr;
    EXPECT_EQ(events, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(joiner_.session, nullptr);
    joiner_.on_send = joiner_.on_receive = nullptr;
    g_destroy_side = nullptr;
    // Datagrams left in the inbox were never handed over; those handed over were freed.
    joiner_.inbox.clear();
    LockstepDestroy(host_.session);
    host_.session = nullptr;
  }
}

TEST_F(Pair, OnlyTheOneConfigurationAndDelaysOneToEightAreTaken) {
  struct Case {
    const char* what;
    // A byte offset into LockstepConfig, so these numbers must follow any change to the struct's
    // layout. Each case spoils one byte of the accepted configuration.
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {{"three players", 0, 3},   {"a spectator", 1, 1},  {"prediction", 2, 2},
                        {"spectator delay", 3, 1}, {"input size", 8, 17}, {"state size", 12, 4},
                        {"limited saving", 16, 1}, {"no desync check", 17, 0}};
  for (const Case& c : cases) {
    LockstepConfig config = kConfig;
    reinterpret_cast<uint8_t*>(&config)[c.offset] = c.value;
    LockstepSession* s = LockstepCreate();
    EXPECT_FALSE(LockstepStart(s, &config)) << c.what;
    // A session whose start was refused must take no actors either.
    EXPECT_EQ(LockstepAddActor(s, LOCKSTEP_LOCAL_PLAYER, nullptr), -1) << c.what;
    LockstepDestroy(s);
  }
  LockstepSession* s = LockstepCreate();
  ASSERT_TRUE(LockstepStart(s, &kConfig));
  const int local = LockstepAddActor(s, LOCKSTEP_LOCAL_PLAYER, nullptr);
  // One local and one remote actor are the limit, and a remote one needs an address. The refused
  // calls must use up no number, so the first valid remote actor still becomes 1.
  EXPECT_EQ(LockstepAddActor(s, LOCKSTEP_LOCAL_PLAYER, nullptr), -1);
  EXPECT_EQ(LockstepAddActor(s, LOCKSTEP_REMOTE_PLAYER, nullptr), -1);
  EXPECT_EQ(LockstepAddActor(s, LOCKSTEP_REMOTE_PLAYER, &kPeerAddress), 1);
  EXPECT_EQ(LockstepAddActor(s, LOCKSTEP_REMOTE_PLAYER, &kPeerAddress), -1);
  for (int d : {0, 9, -1, 200}) EXPECT_FALSE(LockstepSetLocalDelay(s, local, d)) << d;
  EXPECT_FALSE(LockstepSetLocalDelay(s, 1, 3));  // not the local actor
  EXPECT_TRUE(LockstepSetLocalDelay(s, local, 8));
  const uint8_t pad[kLockstepInputSize] = {};
  EXPECT_TRUE(LockstepAddLocalInput(s, local, pad));
  EXPECT_FALSE(LockstepSetLocalDelay(s, local, 2));  // inputs already carry the delay
  EXPECT_FALSE(LockstepAddLocalInput(s, 1, pad));
  LockstepDestroy(s);
}

// Mangled copies of real datagrams and plain noise arrive between the real ones: each
// mangling breaks one check, so every one is dropped and the games still see equal pads.
TEST_F(Run, FuzzedDatagramsAreDroppedAndTheMatchGoesOn) {
  OpenBoth(2, 3);
  for (Side* s : {&host_, &joiner_}) s->faults = {5, 5, 1, 20};
  std::mt19937 fuzz(7);
  constexpr uint32_t kFrames = 3000;
  uint32_t injected = 0;
  const uint32_t end = g_now + kFrames * 40;
  while ((host_game_.pads.size() < kFrames || joiner_game_.pads.size() < kFrames) &&
         static_cast<int32_t>(g_now - end) < 0) {
    if (host_game_.started && joiner_game_.started && !host_.inbox.empty()) {
      // Works on a copy; the real datagram stays in the inbox and arrives as well, so the match
      // can go on.
      std::vector<uint8_t> bytes = host_.inbox.front().bytes;
      switch (fuzz() % 7) {
        case 0: {
          const uint32_t at[] = {0, 1, 2, 39};
          bytes[at[fuzz() % 4]] ^= static_cast<uint8_t>(1u << (fuzz() % 8));
          break;
        }
        // Flips one of bits 1 to 7; bit 0 is left alone.
        case 1: bytes[3] ^= static_cast<uint8_t>(2u << (fuzz() % 7)); break;
        // The remainder is below the old size, so the result is strictly shorter and may be empty.
        case 2: bytes.resize(fuzz() % bytes.size()); break;
        case 3: bytes.insert(bytes.end(), 1 + fuzz() % 10, static_cast<uint8_t>(fuzz())); break;
        // Gives 0 or 9 to 255, just outside the delays of 1 to 8 that a session takes.
        case 4: bytes[36] = fuzz() % 2 ? 0 : static_cast<uint8_t>(9 + fuzz() % 247); break;
        // Hits byte 27 or 31, the top byte of the little-endian word at 24 or 28, which makes the
        // number at least 0xFF000000.
        case 5: bytes[24 + 4 * (fuzz() % 2) + 3] = 0xFF; break;  // acknowledges what was never sent
        default: bytes.assign(fuzz() % 1400, static_cast<uint8_t>(fuzz())); break;
      }
      // Due at once, so the host's next receive picks it up together with real datagrams.
      host_.inbox.push_back({g_now, bytes});
      ++injected;
    }
    Step(&host_, &host_game_, 0);
    Step(&joiner_, &joiner_game_, 1);
    if (HasFatalFailure()) return;
    ++g_now;
  }
  ASSERT_GE(joiner_game_.pads.size(), kFrames);
  ASSERT_GE(host_game_.pads.size(), kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) ASSERT_EQ(host_game_.pads[f], joiner_game_.pads[f]) << f;
  ExpectPads(host_game_, 2, 3, kFrames);
  LockstepNetworkStats stats = {};
  LockstepNetworkStatsOf(host_.session, host_.remote, &stats);
  EXPECT_GT(injected, kFrames);
  // The count may be higher than the injected number, but a lower one would mean that a mangled
  // datagram was accepted.
  EXPECT_GE(stats.dropped, injected);
}

// Noise in the session's own nonces, so the parse reaches every field: nothing may crash
// or read out of bounds (the sanitizers watch).
TEST_F(Run, RandomFieldsNeverCrashASession) {
  OpenBoth(2, 2);
  RunFrames(10, 10000);
  ASSERT_TRUE(host_game_.started);
  ASSERT_FALSE(host_.inbox.empty() && joiner_.inbox.empty());
  std::vector<uint8_t> real;
  for (int i = 0; real.empty() && i < 100; ++i, ++g_now) {
    Step(&joiner_, &joiner_game_, 1);
    // A genuine datagram is needed for its first 12 bytes, which each fuzzed one below borrows.
    if (!host_.inbox.empty()) real = host_.inbox.back().bytes;
  }
  ASSERT_GE(real.size(), 48u);
  std::mt19937 fuzz(11);
  for (int round = 0; round < 50000; ++round, ++g_now) {
    std::vector<uint8_t> bytes(48 + fuzz() % 1300);
    for (auto& b : bytes) b = static_cast<uint8_t>(fuzz());
    memcpy(bytes.data(), real.data(), 12);
    // Half the rounds keep pure noise behind those bytes; the other half are given plausible
    // counts and a matching length, so they get past the size checks and into the contents.
    if (fuzz() % 2) {
      bytes[36] = static_cast<uint8_t>(1 + fuzz() % 8);
      bytes[37] = static_cast<uint8_t>(fuzz() % 41);
      bytes[38] = static_cast<uint8_t>(fuzz() % 81);
      bytes[39] = 0;
      for (int field : {24, 28, 40, 44}) {
        // One word in three is fully random; the rest stay below 300, near numbers a short match
        // could hold.
        const uint32_t v = fuzz() % 3 == 0 ? static_cast<uint32_t>(fuzz()) : fuzz() % 300;
        memcpy(bytes.data() + field, &v, 4);
      }
      // The length follows from the two counts, for entries of 18 and 5 bytes: 40 and 80 give 48 +
      // 720 + 400 = 1168 bytes.
      bytes.resize(48 + bytes[37] * 18 + bytes[38] * 5);
      for (uint32_t i = 0; i < bytes[38]; ++i) bytes[48 + bytes[37] * 18 + i * 5] &= 1;
    }
    host_.inbox.push_back({g_now, bytes});
    // The result is ignored, since a refusal is acceptable here. The vector holds at least 48
    // bytes, enough for an 18-byte pad.
    if (fuzz() % 4 == 0) LockstepAddLocalInput(host_.session, host_.local, bytes.data());
    int count = 0;
    LockstepGameEvent** events = Update(&host_, &count);
    for (int i = 0; i < count; ++i) {
      // Save requests are answered with random checksums and a length of 0 or 8, so both answered
      // and unanswered frames meet the fuzzed data.
      if (events[i]->type == LOCKSTEP_SAVE) {
        *events[i]->checksum = static_cast<uint32_t>(fuzz());
        *events[i]->state_length = fuzz() % 2 * 8;
      }
    }
    TakeEvents(&host_);
    LockstepFramesAhead(host_.session);
  }
}

// Datagrams of an earlier pair of sessions arriving late do not reach the new pair.
TEST_F(Run, DatagramsOfAnOlderSessionAreDropped) {
  OpenBoth(2, 2);
  host_game_.next_input_due = joiner_game_.next_input_due = g_now;
  std::vector<std::vector<uint8_t>> old;
  joiner_.on_send = nullptr;
  RunFrames(50, 20000);
  for (int i = 0; i < 20; ++i, ++g_now) {
    Step(&joiner_, &joiner_game_, 1);
    // The host is not stepped in this loop, so its inbox keeps growing and the newest datagram is
    // copied each millisecond. Repeats are harmless to the test.
    if (!host_.inbox.empty()) old.push_back(host_.inbox.back().bytes);
  }
  ASSERT_FALSE(old.empty());
  LockstepDestroy(host_.session);
  LockstepDestroy(joiner_.session);
  host_.session = joiner_.session = nullptr;
  host_.inbox.clear();
  joiner_.inbox.clear();
  host_game_ = {};
  joiner_game_ = {};
  host_game_.next_input_due = joiner_game_.next_input_due = g_now + 5;
  OpenBoth(2, 2);
  // Due at once and queued before the new joiner has sent anything, so the old datagrams are first
  // in line for the new host.
  for (const auto& bytes : old) host_.inbox.push_back({g_now, bytes});
  RunFrames(200, 20000);
  ASSERT_GE(host_game_.pads.size(), 200u);
  // The old datagrams came from about input 50 onward, so one that was accepted could show up here
  // as a wrong pad or a stalled match.
  ExpectPads(host_game_, 2, 2, 200);
  ExpectPads(joiner_game_, 2, 2, 200);
}

}  // namespace
