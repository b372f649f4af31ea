// The real lobby on Winsock in test mode against a scripted peer: a plain socket of the
// test's own on 127.0.0.1. The lobby's clock is the test's, so 20 s and 90 s take none.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/netplay/poll_until.h"
#include "tests/netplay/raw_socket.h"
#include "tests/support/child_process.h"
#include "ui/ui.h"

namespace {

// Real time, unlike the lobby's clock: loopback datagrams need a moment to arrive even while the
// test's clock stands still.
constexpr DWORD kWaitMs = 3000;

struct Datagram {
  NetAddress from;
  std::vector<uint8_t> bytes;
  // Gives 0 for anything shorter than a header, so a stray short datagram matches no named kind.
  uint8_t kind() const { return bytes.size() >= 8 ? bytes[4] : 0; }
  // This and the two functions below need a datagram with a complete header, as they count from
  // its end.
  const uint8_t* payload() const { return bytes.data() + kLobbyHeaderSize; }
  uint32_t length() const { return static_cast<uint32_t>(bytes.size()) - kLobbyHeaderSize; }
  // Reads up to the first zero byte, so the offset must point at a terminated text within the
  // payload.
  std::string text(uint32_t offset) const { return reinterpret_cast<const char*>(payload() + offset); }
};

// The scripted peer.
struct RawPeer : RawSocket {
  bool TryReceive(Datagram* out) const {
    std::vector<uint8_t> buffer(2048);
    sockaddr_in sa = {};
    int length = sizeof(sa);
    const int n = recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                           reinterpret_cast<sockaddr*>(&sa), &length);
    // Any negative result, including nothing waiting, ends the caller's reading loop. A datagram
    // of zero bytes still counts as received.
    if (n < 0) return false;
    buffer.resize(static_cast<size_t>(n));
    *out = {{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}, buffer};
    return true;
  }
  // Ticks the lobby until a datagram of `kind` arrives (0: any); false after the wait.
  bool Expect(uint8_t kind, Datagram* out) const {
    // Measured on the system's clock because fake time would never run out by itself. The unsigned
    // difference stays right when the tick count wraps.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kWaitMs) {
      // The lobby runs on this thread, so without this call it would neither read what the peer
      // sent nor answer it.
      LobbyTick();
      Datagram d;
      // Datagrams of other kinds read on the way are dropped, so a test has to expect them in the
      // order they come. Those behind the match stay in the socket for the next call.
      while (TryReceive(&d)) {
        if (kind == 0 || d.kind() == kind) {
          *out = d;
          return true;
        }
      }
      Sleep(1);
    }
    return false;
  }
  // Nothing of `kind` within a short while of ticking.
  bool Quiet(uint8_t kind, DWORD ms = 300) const {
    // Uses up what it reads, so other kinds that arrive during this time are gone afterwards. The
    // full wait passes whenever the answer is true.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      LobbyTick();
      Datagram d;
      while (TryReceive(&d)) {
        if (d.kind() == kind) return false;
      }
      Sleep(1);
    }
    return true;
  }
};

// Ticks until `done` holds.
template <typename F>
bool TickUntil(F done) {
  return PollUntil(kWaitMs, LobbyTick, done);
}

std::vector<uint8_t> JoinPayload(uint32_t length = kJoinSize) {
  std::vector<uint8_t> p(kJoinSize);
  // Built at full size by the lobby's own code and cut afterwards, so a short Join is a true one
  // with its end missing.
  LobbyBuildJoin(p.data());
  p.resize(length);
  return p;
}

std::vector<uint8_t> Reply(bool accepted, const char* text, const char* version = kNetplayReleaseVersion) {
  // The layout is the protocol in bytes 0 to 3, the build in 4 to 7, the verdict in 8, the text
  // from 9 and the version from 105.
  std::vector<uint8_t> p(kReplySize, 0);
  StoreLe32(p.data(), kLobbyProtocol);
  StoreLe32(p.data() + 4, NetplayGetBuildId());
  p[8] = accepted;
  // The text field has 96 bytes and the version field 32. Copying one less than that into zeroed
  // memory leaves each with a terminator, even when the text is too long.
  strncpy(reinterpret_cast<char*>(p.data() + 9), text, 95);
  strncpy(reinterpret_cast<char*>(p.data() + 105), version, 31);
  return p;
}

// Little-endian words followed by `extra` zero bytes, for payloads that end between words: {5, 2,
// 1} with 3 extra gives 15 bytes, one short of four words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, uint32_t extra = 0) {
  std::vector<uint8_t> p;
  for (uint32_t w : words) {
    p.resize(p.size() + 4);
    StoreLe32(p.data() + p.size() - 4, w);
  }
  p.resize(p.size() + extra);
  return p;
}

// Asks the same function as the lobby does, so the tests check which tags are passed and not how
// the advice is worded.
std::string Advice(const char* theirs) {
  char advice[200];
  UpdateVersionAdvice(kNetplayReleaseVersion, theirs, advice, sizeof(advice));
  return advice;
}

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    NetplayResetLobby();
    g_lobby_trace = {};
    fake::UseClock(100000);
    // The lobby is reset first, and the clock, test mode and sockets are put in place before any
    // test makes a request.
    NetplaySetTestMode(true);
    NetplaySetSocketOps(NetplayWinsockOps());
    NetplaySetStunHostOps(NetplayWinStunOps());
    // Winsock was started above by the test itself, so the flag is set by hand to match.
    g_lobby.winsock_started = true;
    g_lobby.lobby_port = 7000;
  }
  void TearDown() override {
    // Leaving needs the open socket and the test's clock, so it comes before either is taken away.
    // Winsock itself goes last.
    LobbyLeave();
    NetplaySetStunServers(nullptr, 0);
    NetplayResetLobby();
    fake::UseHostClock();
    NetplaySetTestMode(false);
    WSACleanup();
  }
  void Host() {
    // The request is only noted; the pump carries it out, so the state is looked at after that.
    LobbyRequestHost(7000);
    NetplayPump();
    ASSERT_EQ(g_lobby.state, LOBBY_HOSTING);
  }
  // A host with the raw peer connected.
  void HostWith(const RawPeer& peer) {
    Host();
    // The Join waits in the lobby's socket until Expect ticks it. The same ticks send the reply.
    peer.Send(LOBBY_JOIN, JoinPayload());
    Datagram d;
    ASSERT_TRUE(peer.Expect(LOBBY_JOIN_REPLY, &d));
    ASSERT_EQ(d.payload()[8], 1);
    ASSERT_EQ(g_lobby.state, LOBBY_CONNECTED);
  }
  // A joiner connecting to the raw peer, which has seen its first Join.
  void JoinTo(const RawPeer& peer) {
    LobbyRequestJoin(("127.0.0.1:" + std::to_string(peer.port)).c_str());
    NetplayPump();
    ASSERT_EQ(g_lobby.state, LOBBY_CONNECTING);
    Datagram d;
    // Takes the first Join off the peer's socket, so one seen later in a test is a new one.
    ASSERT_TRUE(peer.Expect(LOBBY_JOIN, &d));
    EXPECT_EQ(d.length(), kJoinSize);
  }
  void JoinedTo(const RawPeer& peer) {
    JoinTo(peer);
    peer.Send(LOBBY_JOIN_REPLY, Reply(true, ""));
    ASSERT_TRUE(TickUntil([] { return g_lobby.state == LOBBY_CONNECTED; }));
  }
};

TEST_F(Peer, TheHostAcceptsOneOpponentAndAnswersItsRepeatedJoins) {
  RawPeer joiner;
  HostWith(joiner);
  EXPECT_EQ(g_lobby.peer, joiner.Address());
  // One transport session so far. The count is checked again after the repeated Join.
  EXPECT_EQ(g_lobby_trace.sessions_created, 1u);

  RawPeer second;
  second.Send(LOBBY_JOIN, JoinPayload());
  Datagram d;
  ASSERT_TRUE(second.Expect(LOBBY_JOIN_REPLY, &d));
  EXPECT_EQ(d.payload()[8], 0);
  EXPECT_EQ(d.text(9), "The host already has an opponent.");
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTED);
  EXPECT_EQ(g_lobby.peer, joiner.Address());

  // The joiner repeats itself as if the first reply had been lost. It must get the same yes again,
  // without a second session being made.
  joiner.Send(LOBBY_JOIN, JoinPayload());
  ASSERT_TRUE(joiner.Expect(LOBBY_JOIN_REPLY, &d));
  EXPECT_EQ(d.payload()[8], 1);
  EXPECT_EQ(g_lobby_trace.sessions_created, 1u);  // no reconnect
}

TEST_F(Peer, TheHostRefusesOtherBuildsAndOtherGameFiles) {
  Host();
  RawPeer joiner;
  std::vector<uint8_t> join = JoinPayload();
  // The build id sits at byte 4 of the Join and the release version at byte 33. Flipping one bit
  // is enough to make it another build.
  StoreLe32(join.data() + 4, NetplayGetBuildId() ^ 1);
  strcpy(reinterpret_cast<char*>(join.data() + 33), "netplay-v0.9.1");
  testing::internal::CaptureStderr();
  joiner.Send(LOBBY_JOIN, join);
  Datagram d;
  // The result is kept and the capture closed before anything is asserted, because a failed ASSERT
  // returns at once and would leave stderr captured.
  const bool replied = joiner.Expect(LOBBY_JOIN_REPLY, &d);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replied);
  EXPECT_EQ(d.payload()[8], 0);
  EXPECT_EQ(d.text(9), "Different build: download the newest netplay release from the GitHub Releases page.");
  EXPECT_EQ(d.text(105), kNetplayReleaseVersion);
  char line[160];
  snprintf(line, sizeof(line), "[NETPLAY] refused build %08X (netplay-v0.9.1), ours %08X (netplay-v1.0.1)",
           NetplayGetBuildId() ^ 1, NetplayGetBuildId());
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(std::string(g_lobby.last_message), "Refused a player with a different build. " + Advice("netplay-v0.9.1"));
  EXPECT_EQ(g_lobby.state, LOBBY_HOSTING);

  // A short Join of another build has no version to read.
  join.resize(40);
  // At 40 bytes the Join still holds the other build's id but ends 7 bytes into the version field.
  testing::internal::CaptureStderr();
  joiner.Send(LOBBY_JOIN, join);
  ASSERT_TRUE(joiner.Expect(LOBBY_JOIN_REPLY, &d));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(no version)"), std::string::npos);

  join = JoinPayload();
  // Byte 25 is the lowest byte of the game files' hash. The two 32-bit values in the messages
  // therefore differ by exactly 0xFF, while the build matches and gets past the earlier check.
  join[25] ^= 0xFF;
  joiner.Send(LOBBY_JOIN, join);
  ASSERT_TRUE(joiner.Expect(LOBBY_JOIN_REPLY, &d));
  const uint32_t ours = static_cast<uint32_t>(NetplayGetGameFilesHash());
  char text[120];
  snprintf(text, sizeof(text), "Different game files (host %08X, you %08X): compare netplay_files.txt.", ours,
           ours ^ 0xFF);
  EXPECT_EQ(d.text(9), text);
  snprintf(text, sizeof(text), "Refused a player: different game files (%08X, ours %08X).", ours ^ 0xFF, ours);
  EXPECT_STREQ(g_lobby.last_message, text);

  // Past the build check but short: no reply, no connection.
  joiner.Send(LOBBY_JOIN, JoinPayload(64));
  // Silence is the expected answer, so the host must be ticked for a while to show that it isn't
  // just late.
  EXPECT_TRUE(joiner.Quiet(LOBBY_JOIN_REPLY));
  EXPECT_EQ(g_lobby.state, LOBBY_HOSTING);
}

TEST_F(Peer, RoundTripAndMatchEnd) {
  RawPeer joiner;
  HostWith(joiner);
  Datagram beat;
  ASSERT_TRUE(joiner.Expect(LOBBY_HEARTBEAT, &beat));  // the first, right on connecting
  // Heartbeats follow the lobby's clock, so the second one can't come until the test moves it. Its
  // payload begins with the tick at which it was sent.
  fake::Advance(500);
  ASSERT_TRUE(joiner.Expect(LOBBY_HEARTBEAT, &beat));
  EXPECT_EQ(LoadLe32(beat.payload()), fake::Now());
  const uint32_t now = fake::Now();
  std::vector<uint8_t> echo(5, 0);
  // The round trip is the present tick less the echoed one, so an echo dated 50 ms back gives 50.
  // No heartbeat needs to have carried that tick.
  StoreLe32(echo.data(), now - 50);
  joiner.Send(LOBBY_HEARTBEAT_ECHO, echo);
  ASSERT_TRUE(TickUntil([] { return g_lobby.rtt_samples == 1; }));
  EXPECT_FLOAT_EQ(g_lobby.rtt_ms, 50.0f);
  StoreLe32(echo.data(), now - 100);
  joiner.Send(LOBBY_HEARTBEAT_ECHO, echo);
  ASSERT_TRUE(TickUntil([] { return g_lobby.rtt_samples == 2; }));
  // The first sample is taken whole and later ones are smoothed in: 50 * 0.8 + 100 * 0.2 = 60.
  EXPECT_FLOAT_EQ(g_lobby.rtt_ms, 60.0f);

  // The peer's own heartbeat comes back as an echo.
  joiner.Send(LOBBY_HEARTBEAT, {1, 2, 3, 4, 0});
  Datagram d;
  ASSERT_TRUE(joiner.Expect(LOBBY_HEARTBEAT_ECHO, &d));
  EXPECT_EQ(std::vector<uint8_t>(d.payload(), d.payload() + d.length()), std::vector<uint8_t>({1, 2, 3, 4, 0}));

  g_lobby.state = LOBBY_IN_MATCH;
  g_lobby.match_id = 77;
  g_lobby.last_message[0] = 0;
  // An end for match 78 while 77 is running, as a late repeat from another match would be. It must
  // change nothing.
  std::vector<uint8_t> end = Words({78}, 1);
  end[4] = 2;
  joiner.Send(LOBBY_MATCH_END, end);
  joiner.Send(LOBBY_PROBE, {});  // a marker behind it
  // Read before the next tick, while both datagrams still wait in the socket. Two more dispatches
  // then prove that the wrong end was handled and ignored, not merely still on its way.
  const uint32_t before = g_lobby_trace.dispatched;
  ASSERT_TRUE(TickUntil([&] { return g_lobby_trace.dispatched == before + 2; }));
  EXPECT_FALSE(g_lobby.match_over);
  EXPECT_STREQ(g_lobby.last_message, "");
  StoreLe32(end.data(), 77);
  joiner.Send(LOBBY_MATCH_END, end);
  ASSERT_TRUE(TickUntil([] { return g_lobby.match_over; }));
  EXPECT_STREQ(g_lobby.last_message, "The other player's game reported a desync. The match was ended.");
  EXPECT_STREQ(SessionEndReason(), g_lobby.last_message);
}

// Both sides may see the desync; the one that sees it second gets the other's match end
// after its own account (frame, regions), which must stay the match's end reason.
TEST_F(Peer, TheOtherSidesDesyncEndKeepsTheDesyncAccountThisSideHolds) {
  RawPeer joiner;
  HostWith(joiner);
  const char kAccount[] = "Desync at frame 9, regions that differ: fightA(00000001/00000002)";
  struct Case {
    uint8_t reason;
    const char* account;
    // `kept` is the end reason expected afterwards. Only a desync end, reason 2, leaves an account
    // in place, and only if there is one; any other reason replaces it.
    const char* kept;
  } cases[] = {
      {2, kAccount, kAccount},
      {2, "", "The other player's game reported a desync. The match was ended."},
      {0, kAccount, "The other player left Versus mode."},
  };
  uint32_t match = 100;
  for (const Case& c : cases) {
    // Each case runs as a new match with its own id, from 101 up, and the flag set by the case
    // before is cleared so that the wait below means something.
    g_lobby.state = LOBBY_IN_MATCH;
    g_lobby.match_id = ++match;
    g_lobby.match_over = false;
    // Set before the end arrives, which is the order of events when this side sees the desync
    // first.
    SessionSetEndReason(c.account);
    std::vector<uint8_t> end = Words({match}, 1);
    end[4] = c.reason;
    joiner.Send(LOBBY_MATCH_END, end);
    ASSERT_TRUE(TickUntil([] { return g_lobby.match_over; }));
    EXPECT_STREQ(SessionEndReason(), c.kept) << int(c.reason) << " " << c.account;
  }
  // The reason is held outside the lobby record, so it is cleared by hand for the tests that
  // follow.
  SessionSetEndReason("");
}

TEST_F(Peer, LeaveOrSilenceSendsTheHostBackToHosting) {
  for (bool silent : {false, true}) {
    RawPeer joiner;
    HostWith(joiner);
    if (silent) {
      // One millisecond past the 20 s of silence the lobby allows.
      fake::Advance(20001);
      LobbyTick();
      EXPECT_STREQ(g_lobby.last_message, "Connection to the other player lost.");
    } else {
      fake::Advance(4001);  // the connected banner may give way now
      joiner.Send(LOBBY_LEAVE, {});
      ASSERT_TRUE(TickUntil([] { return g_lobby.state == LOBBY_HOSTING; }));
      EXPECT_STREQ(g_lobby.last_message, "The other player disconnected.");
    }
    EXPECT_EQ(g_lobby.state, LOBBY_HOSTING) << silent;
    EXPECT_FALSE(g_lobby.connected);
    char banner[kNetplayStatusTextSize];
    ASSERT_TRUE(NetplayGetBanner(banner, sizeof(banner)));
    EXPECT_STREQ(banner, g_lobby.last_message);
    // Hosting stops here so that the second round begins from offline, with a new peer.
    LobbyLeave();
    fake::Advance(10000);  // past the banner
  }
}

TEST_F(Peer, AJoinerSendsJoinsToTheCandidateOnlyAndGivesUpAfter90Seconds) {
  RawPeer host;
  JoinTo(host);
  // Enough for the periodic Join to be due again. JoinTo has already taken the first one.
  fake::Advance(400);
  Datagram d;
  ASSERT_TRUE(host.Expect(LOBBY_JOIN, &d));
  // Together with the 400 ms above this makes 90001 ms since the join began, just past the limit.
  fake::Advance(90000 - 400 + 1);
  LobbyTick();
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  EXPECT_EQ(g_lobby.socket, kNetInvalidSocket);
  EXPECT_STREQ(g_lobby.last_message,
               "Could not reach the host. Check the code and that the host is still hosting.");
  char banner[kNetplayStatusTextSize];
  ASSERT_TRUE(NetplayGetBanner(banner, sizeof(banner)));
  EXPECT_STREQ(banner, g_lobby.last_message);
}

TEST_F(Peer, AProbeFromTheCandidateGetsAJoinBack) {
  RawPeer host;
  JoinTo(host);
  host.Send(LOBBY_PROBE, {});
  Datagram d;
  ASSERT_TRUE(host.Expect(LOBBY_JOIN, &d));  // the clock stands: not the periodic one
  EXPECT_EQ(d.length(), kJoinSize);
  RawPeer stranger;
  // The stranger has the same address but another port, so this shows that the port counts too.
  stranger.Send(LOBBY_PROBE, {});
  EXPECT_TRUE(stranger.Quiet(LOBBY_JOIN));
}

TEST_F(Peer, RefusingRepliesEndTheJoin) {
  struct Case {
    const char* text;
    const char* version;
    std::string message;
    uint32_t banner_ms;
  } cases[] = {
      {"Different build: download the newest netplay release from the GitHub Releases page.", "netplay-v1.2.1",
       Advice("netplay-v1.2.1"), 12000},
      {"The host already has an opponent.", kNetplayReleaseVersion, "The host already has an opponent.", 8000},
      {"", kNetplayReleaseVersion, "The host refused the connection.", 8000},
  };
  for (const Case& c : cases) {
    RawPeer host;
    JoinTo(host);
    host.Send(LOBBY_JOIN_REPLY, Reply(false, c.text, c.version));
    ASSERT_TRUE(TickUntil([] { return g_lobby.state == LOBBY_OFFLINE; })) << c.text;
    EXPECT_EQ(std::string(g_lobby.last_message), c.message);
    // The clock has not moved since the reply was handled, so the expiry can be checked to the
    // millisecond.
    EXPECT_EQ(g_lobby.banner.expiry_tick, fake::Now() + c.banner_ms) << c.text;
    // Longer than the longest banner, so nothing of this case is left showing in the next.
    fake::Advance(20000);
  }
}

TEST_F(Peer, AcceptingRepliesConnectTheJoiner) {
  RawPeer host;
  JoinedTo(host);
  EXPECT_EQ(g_lobby.peer, host.Address());
  EXPECT_FALSE(g_lobby.is_host);
  // A reply cut short: the texts end at the last byte that came.
  LobbyLeave();
  RawPeer other;
  JoinTo(other);
  std::vector<uint8_t> reply = Reply(false, "");
  // Fills the whole text field and leaves no terminator in it. The reader has to stop by itself
  // after 95 characters and must not run on into the version.
  memset(reply.data() + 9, 'x', 96);
  // Cuts the reply 5 bytes into the version, so its last field is incomplete and without a
  // terminator as well.
  reply.resize(110);
  other.Send(LOBBY_JOIN_REPLY, reply);
  ASSERT_TRUE(TickUntil([] { return g_lobby.state == LOBBY_OFFLINE; }));
  EXPECT_EQ(std::string(g_lobby.last_message), std::string(95, 'x'));
}

TEST_F(Peer, TheLengthRulesOfDesyncRegionsAndSweepHashes) {
  RawPeer joiner;
  HostWith(joiner);
  g_lobby.startup_diag = 1;
  // The datagram under test, then a marker behind it.
  const auto dispatch_all = [&]() {
    // Called after the payload under test has been sent. Two dispatches mean that the payload was
    // handled whether or not it was acted on, so a refused one isn't mistaken for a slow one.
    joiner.Send(LOBBY_PROBE, {});
    const uint32_t before = g_lobby_trace.dispatched;
    return TickUntil([&] { return g_lobby_trace.dispatched >= before + 2; });
  };
  // The payload is a frame, a region count and then one word per region. The refused ones are a
  // byte short of two regions, have a count of 97 that is over the limit though all the bytes are
  // there, and stop a byte before the count is complete.
  struct Case {
    std::vector<uint8_t> payload;
    bool acted;
  } desync[] = {
      {Words({5, 2, 1, 2}), true},
      {Words({5, 2, 1}, 3), false},
      {Words({5, 97}, 4 * 97), false},
      {Words({5}, 3), false},
  };
  for (const Case& c : desync) {
    g_lobby.last_message[0] = 0;
    joiner.Send(LOBBY_DESYNC_REGIONS, c.payload);
    ASSERT_TRUE(dispatch_all());
    EXPECT_EQ(std::string(g_lobby.last_message),
              c.acted ? "Desync at frame 5: no record of that frame here." : "")
        << c.payload.size();
  }
  // The hashes of a sweep are taken up while a match and a sweep are both running, so the
  // payload's length is all that can refuse them here.
  g_lobby.state = LOBBY_IN_MATCH;
  g_lobby.sweep_running = true;
  // Here the count is the third word. One hash is accepted; 33 are refused even with all their
  // bytes present, and the last two cases follow the pattern of the desync ones.
  Case sweep[] = {
      {Words({5, 0, 1, 9}), true},
      {Words({5, 0, 1}, 3), false},
      {Words({5, 0, 33}, 4 * 33), false},
      {Words({5, 0}, 3), false},
  };
  for (const Case& c : sweep) {
    const uint32_t before = g_lobby_trace.sweep_batches;
    joiner.Send(LOBBY_SWEEP_HASHES, c.payload);
    ASSERT_TRUE(dispatch_all());
    EXPECT_EQ(g_lobby_trace.sweep_batches, before + (c.acted ? 1 : 0)) << c.payload.size();
  }
}

// A STUN responder on 127.0.0.1: answers a Binding request with the sender's address.
std::vector<uint8_t> BindingAnswer(const Datagram& request, NetAddress mapped) {
  // A STUN header of 20 bytes and one attribute of 12, in network byte order. Bytes left alone are
  // zeros that the format calls for.
  std::vector<uint8_t> a(32, 0);
  // Type 0x0101 is a successful Binding response, and the 12 below is the length of what follows
  // the header.
  a[0] = 0x01;
  a[1] = 0x01;
  a[3] = 12;
  // A client matches an answer to its request by the transaction id, so it has to come back
  // unchanged.
  memcpy(a.data() + 4, request.bytes.data() + 4, 16);  // cookie and transaction id
  // Attribute 0x0020 is XOR-MAPPED-ADDRESS: 8 bytes of value, of which family 1 means IPv4.
  a[21] = 0x20;
  a[23] = 8;
  a[25] = 1;
  // The port is mixed with the upper half of the magic cookie and the address with all of it. Port
  // 41000 is 0xA028, which goes out as 0x813A.
  const uint16_t port = mapped.port ^ 0x2112;
  const uint32_t ip = mapped.ip ^ 0x2112A442;
  a[26] = static_cast<uint8_t>(port >> 8);
  a[27] = static_cast<uint8_t>(port);
  for (int i = 0; i < 4; ++i) a[28 + i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
  return a;
}

TEST_F(Peer, StunAgainstAResponderOnLoopback) {
  RawPeer responder;
  const std::string server = "127.0.0.1:" + std::to_string(responder.port);
  const char* servers[] = {server.c_str()};
  // Set before hosting starts, as that is when the servers are looked up and asked. The list
  // points into `server`, which lives to the end of the test.
  NetplaySetStunServers(servers, 1);
  Host();
  // Server names are resolved in the background, so the count is settled only after this wait.
  NetplayStunWaitForResolver();
  ASSERT_EQ(NetplayStunServerCount(), 1);
  Datagram request;
  ASSERT_TRUE(responder.Expect(0, &request));
  // A bare Binding request is just the header, without attributes.
  ASSERT_EQ(request.bytes.size(), 20u);
  EXPECT_EQ(request.bytes[1], 1);
  const NetAddress mapped = {0xCB007107, 41000};
  const std::vector<uint8_t> answer = BindingAnswer(request, mapped);

  // Sends the right answer, transaction id included, from another port. Only the sender can give
  // it away.
  RawPeer impostor;
  impostor.SendTo(g_lobby.bound_port, answer);
  const uint32_t before = g_lobby_trace.stun_checked;
  // Waiting for the check itself shows that the answer was looked at and turned down, not that it
  // had yet to arrive.
  ASSERT_TRUE(TickUntil([&] { return g_lobby_trace.stun_checked > before; }));
  EXPECT_FALSE(g_lobby.public_known);

  responder.SendTo(g_lobby.bound_port, answer);
  ASSERT_TRUE(TickUntil([] { return g_lobby.public_known; }));
  EXPECT_EQ(g_lobby.public_address, mapped);
  NetplayStatus status;
  NetplayGetStatus(&status);
  char code[kNetplayJoinCodeSize];
  NetplayMakeJoinCode(mapped, code, sizeof(code));
  // The code shown to the player must be made from the public address the responder gave, not from
  // the local one.
  EXPECT_STREQ(status.own_join_code, code);
}

// Two programs on the real clock: lobby_driver as host and as joiner.
HANDLE StartDriver(const std::wstring& role, const std::wstring& folder) {
  // Both paths are quoted, as either may contain spaces. The string is not const because
  // CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + child::ExecutableFolder() + L"\\lobby_driver.exe\" " + role + L" \"" + folder + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) {
    return nullptr;
  }
  // Only the process handle is needed later. It passes to the caller, and Finish closes it.
  CloseHandle(info.hThread);
  return info.hProcess;
}

DWORD Finish(HANDLE process) {
  // A driver that hangs is ended after 60 s with code 98, and 99 stands if no code can be read.
  // The test expects 0, so either one fails it instead of holding it up.
  DWORD code = 99;
  if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) TerminateProcess(process, 98);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

TEST(LobbyDrivers, HostAndJoinerConnectByCodeAndPart) {
  // Set before the drivers start, because they inherit this process's environment when they are
  // created.
  _putenv_s("QRVNE_NETPLAY_LOCAL", "1");
  const std::wstring folder = child::MakeTempFolder(L"lobby_drivers");
  // Both drivers get the same folder. Each leaves its log there, host.txt and join.txt, which the
  // test reads once both have ended.
  HANDLE host = StartDriver(L"host", folder);
  ASSERT_TRUE(host);
  HANDLE joiner = StartDriver(L"join", folder);
  ASSERT_TRUE(joiner);
  const DWORD joiner_code = Finish(joiner);
  const DWORD host_code = Finish(host);
  _putenv_s("QRVNE_NETPLAY_LOCAL", "");
  const std::string host_log = child::ReadFile(folder + L"\\host.txt");
  const std::string joiner_log = child::ReadFile(folder + L"\\join.txt");
  EXPECT_EQ(host_code, 0u) << host_log;
  EXPECT_EQ(joiner_code, 0u) << joiner_log;
  EXPECT_NE(host_log.find("passed"), std::string::npos) << host_log;
  // The joiner must have been connected and then seen the host leave; an exit code alone would not
  // show how it went offline.
  EXPECT_NE(joiner_log.find("offline: The other player disconnected."), std::string::npos) << joiner_log;
  printf("%s%s", host_log.c_str(), joiner_log.c_str());
}

}  // namespace
