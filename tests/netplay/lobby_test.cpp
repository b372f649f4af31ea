// Online play on Winsock in test mode: the Online settings in a temporary file, the
// requests and the pump, shut-down, the pacing hint, and real datagrams on 127.0.0.1.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/netplay_win.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/netplay/poll_until.h"
#include "tests/netplay/raw_socket.h"
#include "tests/support/child_process.h"

namespace {

// An upper limit for real datagrams on loopback; a wait ends as soon as its condition holds.
constexpr DWORD kArriveMs = 3000;

std::string ReadText(const std::wstring& path) { return child::ReadFile(path); }

// Keeps the low byte of each wide character, so the path must be plain ASCII.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// Steps one character past each hit, so overlapping hits count too: "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The test's own socket, waiting up to kArriveMs for what it receives.
struct WaitingSocket : RawSocket {
  explicit WaitingSocket(uint16_t bind_port = 0, bool any = false) : RawSocket(bind_port, any) {
    SetReceiveTimeout(kArriveMs);
  }
  // -1 when nothing came within the time-out.
  int Receive(std::vector<uint8_t>* out) const {
    // The buffer must have its full size before recv writes to it. It is cut to the received
    // length afterwards; on failure it stays at full size, filled with zeros.
    out->assign(kLobbyReceiveBuffer, 0);
    const int n = recv(s, reinterpret_cast<char*>(out->data()), static_cast<int>(out->size()), 0);
    if (n >= 0) out->resize(static_cast<size_t>(n));
    return n;
  }
};

// Unlike a bare header, this one carries the payload length in bytes 6 and 7, low byte first: 64
// gives 64 and 0, 300 would give 44 and 1.
std::vector<uint8_t> LobbyDatagram(uint8_t kind, uint32_t payload) {
  std::vector<uint8_t> d(kLobbyHeaderSize + payload, 0);
  memcpy(d.data(), kLobbyMagic, 4);
  d[4] = kind;
  d[6] = static_cast<uint8_t>(payload);
  d[7] = static_cast<uint8_t>(payload >> 8);
  return d;
}

// Pumps the lobby's receive until `done` holds or the time is up.
template <typename F>
bool ReceiveUntil(F done) {
  // Runs LobbyReceive and not NetplayPump, so no requests or timed rules act between the datagrams
  // and the counters move through what arrives.
  return PollUntil(kArriveMs, LobbyReceive, done);
}

// Connected to `peer` with a GekkoNet session, so the peer's datagrams are queued.
void ConnectWithSession(NetAddress peer) {
  static int session;
  g_lobby.gekko_session = &session;
  g_lobby.connected = true;
  g_lobby.state = LOBBY_CONNECTED;
  g_lobby.peer = peer;
  NetFormatAddress(peer, g_lobby.peer_text, sizeof(g_lobby.peer_text));
}

// Runs the lobby on real sockets, with its settings in a temporary folder. SetUp does not call
// NetplayStartup: the settings tests work without it, and the others call Start when their file is
// ready.
class Lobby : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before NetplayStartup, which turns test mode on; it keeps these tests from
    // sending anything off the machine.
    _putenv_s("QRVNE_NETPLAY_LOCAL", "1");
    folder_ = child::MakeTempFolder(L"netplay_lobby");
    ini_ = Narrow(folder_) + "\\qrvne_settings.ini";
    NetplayUseSettingsFile(ini_.c_str());
    NetplayResetLobby();
    g_lobby_trace = {};
    WSADATA data;
    // The fixture holds its own Winsock reference. Winsock counts start-ups, so the tests' sockets
    // still work after NetplayShutdown, which ShutDownActsOnce depends on.
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void TearDown() override {
    NetplayShutdown();
    NetplayResetLobby();
    NetplayUseSettingsFile(nullptr);
    WSACleanup();
  }
  // Writes and reads the file directly, past the settings code, so the tests can tell what is on
  // disk from what is in memory.
  void WriteIni(const std::string& text) { child::WriteFile(folder_ + L"\\qrvne_settings.ini", text); }
  std::string Ini() { return ReadText(folder_ + L"\\qrvne_settings.ini"); }
  // Swallows the start-up log, so later captures hold just the lines a test is about. GoogleTest
  // allows one stderr capture at a time, so don't call this inside another.
  void Start() {
    testing::internal::CaptureStderr();
    NetplayStartup();
    testing::internal::GetCapturedStderr();
  }
  std::wstring folder_;
  std::string ini_;
};

TEST_F(Lobby, SettingsLoadRules) {
  struct Case {
    const char* ini;
    uint16_t port;
    int delay;
  };
  // Ports 7000 to 7015 and delays 1 to 8 are accepted. A value outside is replaced by the default,
  // not moved to the nearest limit: a delay of 9 loads as 2, and port 7016 as 7000. One bad value
  // leaves the other alone, as in the second and third cases.
  const Case cases[] = {{"[Online]\nPort=7016\nDelay=0\n", 7000, 2},
                        {"[Online]\nPort=7015\nDelay=9\n", 7015, 2},
                        {"[Online]\nPort=6999\nDelay=8\n", 7000, 8},
                        {"[Online]\nDelay=1\n", 7000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    EXPECT_TRUE(SettingsReloadOnline());
    EXPECT_EQ(SettingsGetPort(), c.port);
    EXPECT_EQ(SettingsGetDelay(), c.delay);
    // None of the files has a DelayAuto key, so this is its default.
    EXPECT_EQ(SettingsGetDelayAuto(), 1);
  }
  // Any non-zero number counts as on, even -1. The join text keeps 63 characters, which leaves
  // room for the terminator in 64 bytes.
  WriteIni("[Online]\nDelayAuto=5\nDiag=7\nShowStats=-1\nLastJoin=" + std::string(80, 'j') + "\n");
  SettingsReloadOnline();
  EXPECT_EQ(SettingsGetDelayAuto(), 1);
  EXPECT_EQ(SettingsGetDiag(), 1);
  EXPECT_EQ(SettingsGetShowStats(), 1);
  EXPECT_EQ(std::string(SettingsGetLastJoin()), std::string(63, 'j'));
  DeleteFileW((folder_ + L"\\qrvne_settings.ini").c_str());
  // False reports the missing file, and the values loaded before go back to their defaults: Diag
  // was 1 above and is 0 here.
  EXPECT_FALSE(SettingsReloadOnline());
  EXPECT_EQ(SettingsGetPort(), 7000);
  EXPECT_EQ(SettingsGetDiag(), 0);
}

TEST_F(Lobby, SettersAndSave) {
  // The settings outlive a test, so loading from the still missing file brings the defaults back
  // first.
  SettingsReloadOnline();
  // The first argument is the automatic flag, the second the delay. The setter moves a bad delay
  // to the nearest limit, 0 to 1 and 12 to 8, where loading would fall back to 2.
  SettingsSetDelay(1, 0);
  EXPECT_EQ(SettingsGetDelay(), 1);
  SettingsSetDelay(0, 12);
  EXPECT_EQ(SettingsGetDelay(), 8);
  EXPECT_EQ(SettingsGetDelayAuto(), 0);
  SettingsSetLastJoin(std::string(70, 'x').c_str());
  EXPECT_EQ(strlen(SettingsGetLastJoin()), 63u);
  SettingsSetLastJoin(nullptr);
  EXPECT_STREQ(SettingsGetLastJoin(), "");
  SettingsSetDiag(1);
  EXPECT_TRUE(Ini().empty());  // memory only
  EXPECT_TRUE(SettingsSaveOnline());
  const std::string saved = Ini();
  // The values are part of the search: "Delay=8" does not match the "DelayAuto=0" line, so a count
  // of 1 shows that each key was written once.
  for (const char* key : {"Port=7000", "DelayAuto=0", "Delay=8", "LastJoin=", "Diag=1"}) {
    EXPECT_EQ(Count(saved, key), 1) << key << " in " << saved;
  }
  // Saving leaves ShowStats out. Its setter writes it to the file at once, with no save call, as
  // the next two lines show.
  EXPECT_EQ(Count(saved, "ShowStats"), 0);
  SettingsSetShowStats(1);
  EXPECT_EQ(Count(Ini(), "ShowStats=1"), 1);
  LobbySetDelay(0, 5);
  EXPECT_EQ(LobbyGetDelay(), 5);
  EXPECT_EQ(LobbyGetDelayAuto(), 0);
}

TEST_F(Lobby, StartUpTakesTheSettings) {
  // No value here except Diag is a default, so one that start-up did not take over would show.
  WriteIni("[Online]\nPort=7012\nDelayAuto=0\nDelay=4\nLastJoin=127.0.0.1:7001\nDiag=0\n");
  Start();
  EXPECT_TRUE(g_lobby.winsock_started);
  EXPECT_TRUE(NetplayTestMode());
  EXPECT_EQ(LobbyGetPort(), 7012);
  EXPECT_EQ(LobbyGetDelay(), 4);
  EXPECT_EQ(LobbyGetDelayAuto(), 0);
  EXPECT_STREQ(LobbyGetLastJoin(), "127.0.0.1:7001");
  EXPECT_NE(NetplayGetBuildId(), 0u);
}

// A request does no work itself; it raises a flag that the next pump takes and clears. Two
// requests before one pump therefore host once, and the second pump finds nothing to do.
TEST_F(Lobby, TwoHostRequestsInOneFrameAreTakenOnce) {
  Start();
  LobbyRequestHost(7006);
  LobbyRequestHost(7006);
  testing::internal::CaptureStderr();
  NetplayPump();
  NetplayPump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "Hosting on UDP port"), 1) << log;
  EXPECT_EQ(g_lobby.state, LOBBY_HOSTING);
  EXPECT_TRUE(g_lobby.is_host);
  // Not an exact port: if 7006 is in use here, the lobby moves on to another. LobbyGetPort still
  // gives the port asked for, while the status and the join code must carry the bound one.
  EXPECT_GE(g_lobby.bound_port, 7006);
  EXPECT_EQ(LobbyGetPort(), 7006);
  EXPECT_STREQ(g_lobby.lan_address, "127.0.0.1");
  NetplayStatus s;
  NetplayGetStatus(&s);
  EXPECT_EQ(s.port, g_lobby.bound_port);
  NetAddress coded = {};
  // Reads the code back as a joiner would. The result is the number of addresses found, here one,
  // and it must lead to this very socket.
  ASSERT_EQ(NetplayParseJoinText(s.own_join_code, 7000, &coded, 1), 1) << s.own_join_code;
  EXPECT_EQ(coded, (NetAddress{kLoopback, g_lobby.bound_port}));

  LobbyRequestStartSession();
  LobbyRequestStartSession();
  testing::internal::CaptureStderr();
  NetplayPump();
  // The start request works the same way: two raised, one answer.
  EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "Connect to the other player first."), 1);
  LobbyRequestDisconnect();
  testing::internal::CaptureStderr();
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  EXPECT_STREQ(g_lobby.last_message, "Disconnected.");
}

TEST_F(Lobby, JoinRequests) {
  Start();
  testing::internal::CaptureStderr();
  // A null text must be harmless. It is followed by a bad one before the pump, so the message
  // checked belongs to the last request.
  LobbyRequestJoin(nullptr);
  LobbyRequestJoin("not a code!");
  NetplayPump();
  EXPECT_STREQ(g_lobby.last_message, "That is not a join code (6 or 8 characters, or an address).");
  LobbyRequestJoin("127.0.0.1:7002");
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTING);
  EXPECT_STREQ(g_lobby.last_message, "Connecting to the other player (1 address)...");
  EXPECT_STREQ(LobbyGetLastJoin(), "127.0.0.1:7002");
  // Both the lobby and the settings must remember the text, as the lobby's copy is what the caller
  // reads back and the settings' copy is what gets saved.
  EXPECT_STREQ(SettingsGetLastJoin(), "127.0.0.1:7002");
  // Connected by hand, as no one answers on port 7002. The peer counts as heard just now, so the
  // pump has no silence to act on and just answers the request.
  g_lobby.state = LOBBY_CONNECTED;
  g_lobby.connected = true;
  g_lobby.last_heard_tick = NetplayNowMs();
  testing::internal::CaptureStderr();
  LobbyRequestJoin("127.0.0.1:7003");
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lobby.last_message, "Already connected. Disconnect first to connect to someone else.");
}

// In a hand-off the other player already knows the port, so the lobby may not move to another one.
// It tries the same port again at each pump until 5 s after resume_tick.
TEST_F(Lobby, AHandOffsPortIsRetriedForFiveSeconds) {
  Start();
  fake::UseClock(20000);
  // A real socket holds the port, so the lobby's bind really fails.
  WaitingSocket taken(7013, true);
  ASSERT_EQ(taken.port, 7013) << "port 7013 is in use on this machine";
  g_lobby.online_session_mode = true;
  g_lobby.resume_tick = fake::Now();
  LobbyRequestHost(7013);
  testing::internal::CaptureStderr();
  NetplayPump();
  fake::Advance(4999);
  NetplayPump();
  EXPECT_EQ(g_lobby.request_host.load(), 1u);  // raised again for the next pump
  // The failed tries are silent: at 4999 ms the request is still raised and nothing is logged. At
  // exactly 5000 ms it gives up.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  fake::Advance(1);
  testing::internal::CaptureStderr();
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lobby.request_host.load(), 0u);
  EXPECT_STREQ(g_lobby.last_message, "UDP port 7013 is in use, so the other player cannot reach this game.");
  EXPECT_TRUE(g_lobby.online_boot_failed);
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  // The fixture does not put the clock back, so a test that fakes it has to.
  fake::UseHostClock();
}

TEST_F(Lobby, ThePumpsTimedRules) {
  Start();
  fake::UseClock(50000);
  WaitingSocket peer;
  ASSERT_TRUE(LobbyOpenSocket(7014, 0));
  g_lobby.state = LOBBY_CONNECTED;
  g_lobby.connected = true;
  g_lobby.peer = peer.Address();
  g_lobby.last_heard_tick = fake::Now();
  g_lobby.heartbeat_tick = fake::Now();  // no heartbeat among the answers
  // The joiner's session answer, repeated every 100 ms.
  g_lobby.answer_session_id = 0x11223344;
  g_lobby.answer_ok = 1;
  // The first pump answers at once, the one at 99 ms sends nothing, and the one at 100 ms repeats
  // the answer. That makes two datagrams.
  NetplayPump();
  fake::Advance(99);
  NetplayPump();
  fake::Advance(1);
  NetplayPump();
  std::vector<uint8_t> got;
  for (int i = 0; i < 2; ++i) {
    // 16 bytes are the 8-byte header and 8 of payload: the session id at 8, the yes or no at 12.
    ASSERT_EQ(peer.Receive(&got), 16);
    EXPECT_EQ(got[4], LOBBY_SESSION_ANSWER);
    EXPECT_EQ(LoadLe32(got.data() + 8), 0x11223344u);
    EXPECT_EQ(got[12], 1);
  }
  // Made non-blocking so that checking for a third answer returns at once and does not wait 3 s.
  u_long non_blocking = 1;
  ioctlsocket(peer.s, FIONBIO, &non_blocking);
  EXPECT_EQ(peer.Receive(&got), -1);
  // Stops the repeats before the clock jumps ahead for the next rule.
  g_lobby.answer_session_id = 0;

  // A hand-off the other side never answers.
  g_lobby.handoff_pending = true;
  g_lobby.handoff_send_tick = fake::Now();
  // Still pending after exactly 15000 ms, given up at 15001. The connection itself is kept, so the
  // player can try again.
  fake::Advance(15000);
  NetplayPump();
  EXPECT_TRUE(g_lobby.handoff_pending);
  fake::Advance(1);
  testing::internal::CaptureStderr();
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g_lobby.handoff_pending);
  EXPECT_STREQ(g_lobby.last_message,
               "The other player's game did not answer the session. Try Start online session again.");

  // The match exchange runs the lobby itself: the pump leaves everything alone.
  g_lobby.exchange_waiting = true;
  LobbyRequestDisconnect();
  NetplayPump();
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTED);
  g_lobby.exchange_waiting = false;
  // The pump did not take the request, so it is still raised and is cleared by hand. With
  // `connected` cleared too, the shut-down in TearDown has no peer to send a Leave to.
  g_lobby.request_disconnect = 0;
  g_lobby.connected = false;
  fake::UseHostClock();
}

TEST_F(Lobby, WithoutWinsockRequestsOnlyAnswer) {
  Start();
  // Winsock is in fact running; the flag alone makes the lobby refuse. It is set back at the end
  // so that shut-down finds what start-up left.
  g_lobby.winsock_started = false;
  LobbyRequestHost(0);
  testing::internal::CaptureStderr();
  NetplayPump();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lobby.last_message, "Networking is not available (winsock failed to start).");
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  g_lobby.winsock_started = true;
}

TEST_F(Lobby, ShutDownActsOnce) {
  Start();
  WaitingSocket peer;
  ASSERT_TRUE(LobbyOpenSocket(7008, 0));
  g_lobby.state = LOBBY_CONNECTED;
  g_lobby.connected = true;
  g_lobby.peer = peer.Address();
  NetplayShutdown();
  std::vector<uint8_t> got;
  // A Leave is a bare 8-byte header, and it is sent twice. Both copies are read here, so that the
  // check at the end sees an empty socket and a further datagram could come only from the second
  // call.
  ASSERT_EQ(peer.Receive(&got), 8);
  EXPECT_EQ(got[4], LOBBY_LEAVE);
  ASSERT_EQ(peer.Receive(&got), 8);
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  EXPECT_EQ(g_lobby.socket, kNetInvalidSocket);
  g_lobby.connected = true;  // a second call must not look at anything
  NetplayShutdown();
  u_long non_blocking = 1;
  ioctlsocket(peer.s, FIONBIO, &non_blocking);
  EXPECT_EQ(peer.Receive(&got), -1);
  g_lobby.connected = false;
}

// The hint needs three things at once: a session, the LOBBY_IN_MATCH state and a large enough
// lead. A lead of 3 frames gives 1000, a lead of 1 gives 0.
TEST_F(Lobby, PacingHintOnlyInAMatchAhead) {
  int session;
  g_lobby.gekko_session = &session;
  g_lobby.frames_ahead = 3.0f;
  for (int state : {LOBBY_OFFLINE, LOBBY_HOSTING, LOBBY_CONNECTING, LOBBY_CONNECTED}) {
    g_lobby.state = state;
    EXPECT_EQ(NetplayGetPacingHint(), 0) << state;
  }
  g_lobby.state = LOBBY_IN_MATCH;
  EXPECT_EQ(NetplayGetPacingHint(), 1000);
  g_lobby.frames_ahead = 1.0f;
  EXPECT_EQ(NetplayGetPacingHint(), 0);
  g_lobby.frames_ahead = 2.0f;
  // Tests the missing session, and also takes the pointer to the local `session` out of g_lobby
  // before TearDown uses it.
  g_lobby.gekko_session = nullptr;
  EXPECT_EQ(NetplayGetPacingHint(), 0);
}

TEST_F(Lobby, DatagramsOnLoopbackReachTheirHandlers) {
  Start();
  ASSERT_TRUE(LobbyOpenSocket(7010, 0));
  const uint16_t port = g_lobby.bound_port;
  WaitingSocket raw;
  // The sender is a stranger at this point: lobby messages are dispatched whoever sends them,
  // while the queue below takes datagrams from the peer alone.
  raw.SendTo(port, LobbyDatagram(LOBBY_JOIN, 64));
  ASSERT_TRUE(ReceiveUntil([] { return g_lobby_trace.dispatched == 1; }));
  EXPECT_EQ(g_lobby_trace.last_kind, LOBBY_JOIN);
  EXPECT_EQ(g_lobby_trace.last_length, 64u);

  const std::vector<uint8_t> seven = {'Q', 'R', 'V', 'N', 1, 0, 0};
  raw.SendTo(port, seven);
  ASSERT_TRUE(ReceiveUntil([] { return g_lobby_trace.stun_checked == 1; }));
  // Still 1: the seven bytes begin with the magic but are too short for a header, so they were not
  // dispatched.
  EXPECT_EQ(g_lobby_trace.dispatched, 1u);
  EXPECT_EQ(g_lobby.peer_queue_count, 0u);  // no GekkoNet session: nowhere

  ConnectWithSession(raw.Address());
  raw.SendTo(port, seven);
  ASSERT_TRUE(ReceiveUntil([] { return g_lobby.peer_queue_count == 1; }));
  EXPECT_EQ(g_lobby.peer_queue[0]->length, 7u);

  // A datagram larger than the receive buffer is skipped, and the pump goes on.
  raw.SendTo(port, std::vector<uint8_t>(3000, 1));
  // Sent after the large one, so its dispatch shows that the pump got past it. The queue stays at
  // 1, so no cut-off part of the large datagram was queued.
  raw.SendTo(port, LobbyDatagram(LOBBY_PROBE, 0));
  ASSERT_TRUE(ReceiveUntil([] { return g_lobby_trace.dispatched == 2; }));
  EXPECT_EQ(g_lobby.peer_queue_count, 1u);
}

TEST_F(Lobby, The257thQueuedDatagramIsDropped) {
  Start();
  ASSERT_TRUE(LobbyOpenSocket(7011, 0));
  const uint16_t port = g_lobby.bound_port;
  WaitingSocket raw;
  ConnectWithSession(raw.Address());
  for (uint32_t i = 0; i < kPeerQueueCapacity; ++i) {
    raw.SendTo(port, {static_cast<uint8_t>(i), 2, 3});
    // Waits for each datagram before the next is sent, so the system's receive buffer cannot
    // overflow and lose one; a loss there would look like a drop by the lobby.
    ASSERT_TRUE(ReceiveUntil([i] { return g_lobby.peer_queue_count == i + 1; }));
  }
  // A made-up tick that the real clock would overwrite if the dropped datagram counted as a sign
  // of life.
  g_lobby.last_heard_tick = 12345;
  raw.SendTo(port, {9, 9});
  WaitingSocket other;
  other.SendTo(port, LobbyDatagram(LOBBY_PROBE, 0));  // a marker behind it, not from the peer
  // A dropped datagram leaves nothing to wait for. Once the marker sent after it is dispatched, it
  // must have been read as well, and the checks below mean something.
  ASSERT_TRUE(ReceiveUntil([] { return g_lobby_trace.dispatched == 1; }));
  EXPECT_EQ(g_lobby.peer_queue_count, kPeerQueueCapacity);
  EXPECT_EQ(g_lobby.last_heard_tick, 12345u);
}

TEST_F(Lobby, PayloadsAbove1492BytesAreNotSent) {
  Start();
  ASSERT_TRUE(LobbyOpenSocket(7009, 0));
  WaitingSocket raw;
  std::vector<uint8_t> payload(1493, 0xAB);
  // The oversized payload goes first: if it were sent, it would arrive as 1501 bytes and fail the
  // check for 1500.
  LobbySendTo(raw.Address(), LOBBY_CHUNK, payload.data(), 1493);
  LobbySendTo(raw.Address(), LOBBY_CHUNK, payload.data(), 1492);
  std::vector<uint8_t> got;
  ASSERT_EQ(raw.Receive(&got), 1500);
  u_long non_blocking = 1;
  ioctlsocket(raw.s, FIONBIO, &non_blocking);
  EXPECT_EQ(raw.Receive(&got), -1);
}

TEST_F(Lobby, BindingTakenPorts) {
  Start();
  WaitingSocket taken_7015(7015, true);
  ASSERT_EQ(taken_7015.port, 7015) << "port 7015 is in use on this machine";
  ASSERT_TRUE(LobbyOpenSocket(7015, 0));
  // 7015 is the last lobby port, so the system picks one. The lobby must read back the real
  // number, as 0 would be of no use in a join code.
  EXPECT_NE(g_lobby.bound_port, 7015);
  EXPECT_NE(g_lobby.bound_port, 0);
  EXPECT_STREQ(g_lobby.lan_address, "127.0.0.1");
  WaitingSocket taken_7003(7003, true);
  ASSERT_EQ(taken_7003.port, 7003) << "port 7003 is in use on this machine";
  // The second argument 1 fixes the port: the open fails, and no socket is left, not even the one
  // opened above.
  EXPECT_FALSE(LobbyOpenSocket(7003, 1));
  EXPECT_EQ(g_lobby.socket, kNetInvalidSocket);
  ASSERT_TRUE(LobbyOpenSocket(7003, 0));
  // Just greater, as 7004 and those after it may be in use on this machine too.
  EXPECT_GT(g_lobby.bound_port, 7003);
}

TEST_F(Lobby, TestModeDropsSendsOffTheMachine) {
  Start();
  ASSERT_TRUE(LobbyOpenSocket(7007, 0));
  // Starts after the socket is open, so the refused send's line must be the whole log.
  testing::internal::CaptureStderr();
  LobbySendTo({0x0A010203, 7000}, LOBBY_PROBE, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[netplay] test mode: not sent to 10.1.2.3:7000\n");
}

}  // namespace
