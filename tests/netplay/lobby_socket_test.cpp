// The lobby's socket over the recording fake: test mode, binding, sends, the receive
// pump's routing and GekkoNet's queue, and a transfer lost after 15 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/lockstep_transport.h"
#include "netplay/protocol.h"
#include "tests/netplay/netplay_fakes.h"

namespace {

// Addresses are held with the first octet in the highest byte: 0x7F000001 is 127.0.0.1.
constexpr NetAddress kPeer = {0x7F000001, 7100};

class LobbySocket : public ::testing::Test {
 protected:
  // Each test starts at tick 5000 with the trace counters at zero, so the expected ticks and
  // counts below are absolute. Test mode is off unless a test turns it on.
  void SetUp() override {
    NetplayResetLobby();
    g_lobby_trace = {};
    fake::UseClock(5000);
    fake::UseRecordingSockets();
    NetplaySetTestMode(false);
  }
  void TearDown() override {
    NetplaySetTestMode(false);
    NetplayResetLobby();
    fake::UseHostClock();
  }
  // Puts the lobby in the connected state by hand, with no handshake. Open the socket first, as
  // this does not. The peer counts as heard at the current fake tick.
  static void Connect() {
    g_lobby.connected = true;
    g_lobby.state = LOBBY_CONNECTED;
    g_lobby.peer = kPeer;
    g_lobby.last_heard_tick = fake::Now();
    NetFormatAddress(kPeer, g_lobby.peer_text, sizeof(g_lobby.peer_text));
  }
  // Puts a datagram in the fake's inbox; the lobby does not see it until LobbyReceive runs.
  static void Arrive(NetAddress from, std::vector<uint8_t> bytes) { fake::World().incoming.push_back({from, bytes}); }
  // Bytes 6 and 7, where a sent message carries its payload length, stay 0 here. The tests still
  // expect a length of 64 for a 64-byte payload, so the pump must take it from the datagram's
  // size.
  static std::vector<uint8_t> Lobby(uint8_t kind, uint32_t payload) {
    std::vector<uint8_t> d(kLobbyHeaderSize + payload, 0);
    memcpy(d.data(), kLobbyMagic, 4);
    d[4] = kind;
    return d;
  }
};

TEST_F(LobbySocket, TestModeNeverSendsOffTheMachine) {
  NetplaySetTestMode(true);
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  EXPECT_STREQ(g_lobby.lan_address, "127.0.0.1");
  EXPECT_EQ(fake::World().opened, 1);  // the probe opened no socket
  testing::internal::CaptureStderr();
  LobbySendTo({0x0A010203, 7000}, LOBBY_PROBE, nullptr, 0);
  LobbySendTo({0xFFFFFFFF, 7001}, LOBBY_JOIN, "x", 1);
  // Goes past LobbySendTo to the raw send, which must hold back the same addresses.
  NetplaySendDatagram(g_lobby.socket, "raw", 3, {0x08080808, 3478});
  LobbySendTo({0x7F000001, 7002}, LOBBY_PROBE, nullptr, 0);
  LobbySendTo({0x7F123456, 7003}, LOBBY_PROBE, nullptr, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[netplay] test mode: not sent to 10.1.2.3:7000\n"
            "[netplay] test mode: not sent to 255.255.255.255:7001\n"
            "[netplay] test mode: not sent to 8.8.8.8:3478\n");
  ASSERT_EQ(fake::World().sent.size(), 2u);
  EXPECT_EQ(fake::World().sent[0].to.ip, 0x7F000001u);
  EXPECT_EQ(fake::World().sent[1].to.ip, 0x7F123456u);
}

TEST_F(LobbySocket, OutsideTestModeTheLanProbeUsesASecondSocket) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  // Two opened and one closed: the probe's socket is gone again and the lobby's own remains.
  EXPECT_EQ(fake::World().opened, 2);
  EXPECT_EQ(fake::World().closed, 1);
  LobbySendTo({0x0A010203, 7000}, LOBBY_PROBE, nullptr, 0);
  EXPECT_EQ(fake::World().sent.size(), 1u);
}

TEST_F(LobbySocket, BindingFallsBackThroughTheLobbyPorts) {
  // From 7003 the search passes the taken 7003 and 7004 and stops at 7005. From 7015, the last
  // lobby port, there is no next one, so it asks for port 0 and gets the fake's 50000.
  fake::World().taken = {7003, 7004, 7015};
  ASSERT_TRUE(LobbyOpenSocket(7003, 0));
  EXPECT_EQ(g_lobby.bound_port, 7005);
  fake::World().bind_attempts.clear();
  // Opening again while a socket is open is allowed; the new port replaces the old one.
  ASSERT_TRUE(LobbyOpenSocket(7015, 0));
  EXPECT_EQ(g_lobby.bound_port, 50000);
  EXPECT_EQ(fake::World().bind_attempts, (std::vector<uint16_t>{7015, 0}));
  EXPECT_FALSE(LobbyOpenSocket(7003, 1));  // a hand-off's port is fixed
  EXPECT_EQ(g_lobby.socket, kNetInvalidSocket);
}

// The limit is a 1500-byte datagram: 1492 bytes of payload and the 8-byte header. The refused
// 1493-byte send goes first, so the one datagram recorded must be the second.
TEST_F(LobbySocket, PayloadsAbove1492BytesAreNotSent) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  std::vector<uint8_t> payload(1493, 1);
  LobbySendTo(kPeer, LOBBY_CHUNK, payload.data(), 1493);
  LobbySendTo(kPeer, LOBBY_CHUNK, payload.data(), 1492);
  LobbySendToPeer(LOBBY_LEAVE, nullptr, 0);  // not connected
  ASSERT_EQ(fake::World().sent.size(), 1u);
  const std::vector<uint8_t>& d = fake::World().sent[0].bytes;
  ASSERT_EQ(d.size(), 1500u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "QRVN");
  EXPECT_EQ(d[4], LOBBY_CHUNK);
  // The length is stored low byte first: 1492 is 212 + 5 * 256, so byte 6 is 212 and byte 7 is 5.
  EXPECT_EQ(d[6] | d[7] << 8, 1492);
}

TEST_F(LobbySocket, TheReceivePumpRoutesByMagicThenStunThenQueue) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  Arrive({0x7F000001, 9999}, Lobby(LOBBY_JOIN, 64));
  // Has the magic but is one byte short of the 8-byte header, so it is no lobby message and falls
  // through to the STUN check and then to the queue.
  std::vector<uint8_t> seven = {'Q', 'R', 'V', 'N', 1, 0, 0};
  Arrive(kPeer, seven);
  LobbyReceive();
  EXPECT_EQ(g_lobby_trace.dispatched, 1u);
  EXPECT_EQ(g_lobby_trace.last_kind, LOBBY_JOIN);
  EXPECT_EQ(g_lobby_trace.last_length, 64u);
  EXPECT_EQ(g_lobby_trace.stun_checked, 1u);
  EXPECT_EQ(g_lobby.peer_queue_count, 0u);  // no GekkoNet session: nowhere

  Connect();
  g_lobby.gekko_session = LockstepCreate();  // freed by the lobby with its queue
  Arrive(kPeer, seven);
  Arrive({0x7F000001, 7101}, seven);  // not the peer
  LobbyReceive();
  ASSERT_EQ(g_lobby.peer_queue_count, 1u);
  const PeerDatagram* q = g_lobby.peer_queue[0];
  // The text is taken by its stored length, not up to a terminator.
  EXPECT_EQ(std::string(q->peer_text, q->peer_text_length), "127.0.0.1:7100");
  EXPECT_EQ(std::vector<uint8_t>(q->bytes, q->bytes + q->length), seven);
  // Destroying the session must empty the queue as well, as the queued datagrams were meant for
  // it.
  NetplayDestroyGekkoSession();
  EXPECT_EQ(g_lobby.peer_queue_count, 0u);
}

// The queue holds 256. The clock stands still while it fills, so last_heard_tick is 5000; a
// refresh by the 257th would make it 5700.
TEST_F(LobbySocket, The257thQueuedDatagramIsDroppedWithoutRefreshingLastHeard) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  Connect();
  g_lobby.gekko_session = LockstepCreate();  // freed by the lobby with its queue
  for (int i = 0; i < 256; ++i) Arrive(kPeer, {1, 2, 3});
  LobbyReceive();
  ASSERT_EQ(g_lobby.peer_queue_count, 256u);
  EXPECT_EQ(g_lobby.last_heard_tick, 5000u);
  fake::Advance(700);
  Arrive(kPeer, {4});
  LobbyReceive();
  EXPECT_EQ(g_lobby.peer_queue_count, 256u);
  EXPECT_EQ(g_lobby.last_heard_tick, 5000u);
}

TEST_F(LobbySocket, ErrorsSkippedOrEndThePump) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  Arrive(kPeer, std::vector<uint8_t>(3000, 0));  // larger than the buffer: skipped
  Arrive(kPeer, Lobby(LOBBY_PROBE, 0));
  LobbyReceive();
  EXPECT_EQ(g_lobby_trace.dispatched, 1u);
  // An empty inbox shows that the pump went on past the oversized datagram and read to the end.
  EXPECT_TRUE(fake::World().incoming.empty());
}

// The limit is exclusive: after exactly 15000 ms the peer is kept, at 15001 it is dropped. The
// peer has been silent for the same time, so the message is what shows that the transfer's rule
// acted.
TEST_F(LobbySocket, ATransferUnacknowledgedFor15SecondsDropsThePeer) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  Connect();
  std::vector<uint8_t> data(2500, 9);
  ASSERT_TRUE(LobbyStartTransfer(TRANSFER_MATCH_START_DATA, data.data(), 2500));
  testing::internal::CaptureStderr();
  LobbyTick();
  EXPECT_EQ(fake::World().sent.size(), 4u);  // a heartbeat and three chunks
  fake::Advance(15000);
  LobbyTick();
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTED);
  fake::Advance(1);
  LobbyTick();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lobby.last_message, "Connection lost while sending the match start data.");
  EXPECT_FALSE(g_lobby.connected);
  EXPECT_FALSE(g_lobby.outgoing.active);
}

TEST_F(LobbySocket, CompletedTransfersReachTheirConsumers) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  Connect();
  // The ten bytes after the chunk header are the match start data: battle type at 8, input delay
  // at 9, match id at 10 to 13 with the low byte first, then the block itself at 14 to 17. That is
  // why start_block.size is 4 and its first byte is 'P'.
  std::vector<uint8_t> chunk(kChunkHeader + 10, 0);
  StoreLe32(chunk.data(), 4);
  chunk[4] = TRANSFER_MATCH_START_DATA;
  chunk[5] = 1;
  chunk[8] = 1;   // Tag
  chunk[9] = 3;   // input delay
  StoreLe32(chunk.data() + 10, 0xABCD0001);
  chunk[14] = 'P';
  std::vector<uint8_t> d = Lobby(LOBBY_CHUNK, 0);
  d.insert(d.end(), chunk.begin(), chunk.end());
  Arrive(kPeer, d);
  Arrive(kPeer, d);  // a repeat is acknowledged, not taken again
  LobbyReceive();
  EXPECT_TRUE(g_lobby.start_block.received);
  EXPECT_EQ(g_lobby.start_battle_type, 1);
  EXPECT_EQ(g_lobby.start_input_delay, 3);
  EXPECT_EQ(g_lobby.start_match_id, 0xABCD0001u);
  ASSERT_EQ(g_lobby.start_block.size, 4u);
  EXPECT_EQ(g_lobby.start_block.bytes[0], 'P');
  // One acknowledgement for each arrival. A sender whose first acknowledgement was lost would
  // otherwise keep repeating the chunk. No heartbeat is among them, since LobbyTick is not run
  // here.
  ASSERT_EQ(fake::World().sent.size(), 2u);
  EXPECT_EQ(fake::World().sent[1].bytes[4], LOBBY_CHUNK_ACK);
}

}  // namespace
