// Join codes and typed addresses, the rule on who may accept a join, and the STUN
// answer parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "tests/netplay/netplay_fakes.h"

namespace {

constexpr uint32_t kTenOneTwoThree = 0x0A010203;

std::string Code(NetAddress a) {
  char out[kJoinCodeBuffer];
  EXPECT_TRUE(NetplayEncodeJoinCode(&a, 1, out));
  return out;
}

struct Parsed {
  int count;
  NetAddress address;
};

// Gives the parser room for one result. The default port matters for a dotted address typed
// without a port; a code carries its own.
Parsed Parse(const std::string& text, uint16_t default_port = 7000) {
  NetAddress a = {};
  const int n = NetplayParseJoinText(text.c_str(), default_port, &a, 1);
  return {n, a};
}

// The code characters of a raw value before the scramble is undone.
std::string RawCode(uint64_t plain, int width) {
  // Scrambles forward, so that the parser, which undoes the scramble, gets exactly the plain value
  // back. The width is 36 or 48 bits, giving 6 or 8 characters.
  uint64_t v = NetplayScrambleJoinBits(plain, width, true);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s(width / 6, 'A');
  // Fills from the end, six bits a character: a scrambled value of 65 is 1 * 64 + 1 and ends in
  // "BB".
  for (int i = width / 6 - 1; i >= 0; --i, v >>= 6) s[i] = alphabet[v & 63];
  return s;
}

TEST(JoinCodes, BothWidthsRoundTrip) {
  const std::string narrow = Code({kTenOneTwoThree, 7003});
  // The narrow code has 36 bits: 32 for the address and 4 for the port counted from 7000, which
  // reaches 7015. Port 7016 is the first one above that range, so it needs the 48-bit form with a
  // full 16-bit port.
  const std::string wide = Code({kTenOneTwoThree, 7016});
  EXPECT_EQ(narrow.size(), 6u);
  EXPECT_EQ(wide.size(), 8u);
  for (const auto& [code, port] : {std::pair{narrow, 7003}, std::pair{wide, 7016}}) {
    // The default of 1234 matches neither port, so a parser that fell back on it would be caught.
    const Parsed p = Parse(code, 1234);
    ASSERT_EQ(p.count, 1) << code;
    EXPECT_EQ(p.address.ip, kTenOneTwoThree);
    EXPECT_EQ(p.address.port, port);
  }
  // Typed with blanks inside: the same code.
  const std::string spaced = " " + narrow.substr(0, 3) + " \t" + narrow.substr(3) + "\r\n";
  EXPECT_EQ(Parse(spaced).address.port, 7003);
  EXPECT_EQ(Parse(spaced).count, 1);
}

TEST(JoinCodes, NoCodeWithoutAnAddressOrPort) {
  // Starts non-empty, so the empty string checked below proves that a refused call clears the
  // buffer.
  char out[kJoinCodeBuffer] = "x";
  NetAddress a = {kTenOneTwoThree, 0};
  EXPECT_FALSE(NetplayEncodeJoinCode(&a, 1, out));
  EXPECT_STREQ(out, "");
  a.port = 7000;
  EXPECT_FALSE(NetplayEncodeJoinCode(&a, 0, out));
  EXPECT_STREQ(out, "");
}

// The refused rows sit at the edges of the rules. Port 70000 would become 4464 if cut to 16 bits,
// 256 is one above the largest octet, and 7 or 9 characters fit neither code width. Blanks around
// an address are accepted, but other text after it is not.
TEST(JoinCodes, TypedTexts) {
  struct Case {
    const char* text;
    int count;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {"10.1.2.3:7001", 1, kTenOneTwoThree, 7001},
      {"10.1.2.3", 1, kTenOneTwoThree, 7000},
      {"  10.1.2.3:65535  \t", 1, kTenOneTwoThree, 65535},
      {"10.1.2.3:0", 0, 0, 0},
      {"10.1.2.3:70000", 0, 0, 0},
      {"10.1.2.3:", 0, 0, 0},
      {"10.1.2.256", 0, 0, 0},
      {"10.1.2.0003", 0, 0, 0},
      {"0.0.0.0", 0, 0, 0},
      {"0.0.0.0:7001", 0, 0, 0},
      {"10.1.2.3 x", 0, 0, 0},
      {"10.1.2.3:7001abc", 0, 0, 0},
      {"ABCDEFG", 0, 0, 0},
      {"ABCDEFGHI", 0, 0, 0},
      {"ABCDE*", 0, 0, 0},
      {"ABC.DE", 0, 0, 0},
      {"", 0, 0, 0},
      {"   ", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text);
    EXPECT_EQ(p.count, c.count) << c.text;
    if (c.count) {
      EXPECT_EQ(p.address.ip, c.ip) << c.text;
      EXPECT_EQ(p.address.port, c.port) << c.text;
    }
  }
  NetAddress a = {};
  // A valid address still counts as zero results when the caller has room for none.
  EXPECT_EQ(NetplayParseJoinText("10.1.2.3", 7000, &a, 0), 0);
}

TEST(JoinCodes, CodesOfPortZeroOrNoAddressFail) {
  // 48 bits: address 10.1.2.3, port 0; address 0.0.0.0, port 7100.
  EXPECT_EQ(Parse(RawCode(static_cast<uint64_t>(kTenOneTwoThree) << 16, 48)).count, 0);
  EXPECT_EQ(Parse(RawCode(7100, 48)).count, 0);
  // 36 bits: address 0.0.0.0, port 7005.
  EXPECT_EQ(Parse(RawCode(5, 36)).count, 0);
  // The same builder with both parts set is accepted, which shows that the zero parts, and not
  // RawCode itself, caused the refusals above.
  EXPECT_EQ(Parse(RawCode(static_cast<uint64_t>(kTenOneTwoThree) << 16 | 7100, 48)).count, 1);
}

TEST(JoinCodes, TheScrambleIsABijectionThatMoves) {
  std::mt19937_64 random(12345);
  for (int width : {36, 48}) {
    // The one has to be 64 bits wide before the shift, as 36 and 48 are beyond a 32-bit int.
    const uint64_t mask = (uint64_t{1} << width) - 1;
    int moved = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t v = random() & mask;
      const uint64_t f = NetplayScrambleJoinBits(v, width, true);
      EXPECT_LE(f, mask);
      EXPECT_EQ(NetplayScrambleJoinBits(f, width, false), v);
      moved += f != v;
    }
    // A bijection may map a few values to themselves, so up to 9 of the 2000 may stay where they
    // are.
    EXPECT_GT(moved, 1990) << width;
  }
  // Neighbouring addresses give codes that differ in more than their last characters.
  const std::string a = Code({0xC0A80001, 7000});
  const std::string b = Code({0xC0A80002, 7000});
  // Without the scramble these two would differ only in the last character: in the 36-bit form the
  // addresses end in 0x10 and 0x20 once the four port bits are appended, and both changes lie in
  // the lowest six bits.
  EXPECT_NE(a.substr(0, 3), b.substr(0, 3));
}

TEST(JoinCodes, DottedHelpers) {
  uint32_t ip = 0;
  const char* end = nullptr;
  ASSERT_TRUE(NetplayParseDottedIpv4("192.168.1.20 rest", &ip, &end));
  EXPECT_EQ(ip, 0xC0A80114u);
  EXPECT_STREQ(end, " rest");
  EXPECT_FALSE(NetplayParseDottedIpv4("192.168.1", &ip, nullptr));
  EXPECT_FALSE(NetplayParseDottedIpv4("192.168..1", &ip, nullptr));
  NetAddress a = {};
  // Text after the fourth octet is ignored here, while the join text parser refuses it.
  ASSERT_TRUE(NetplayAddressFromText("127.0.0.1%garbage", 7002, &a));
  EXPECT_EQ(a.ip, 0x7F000001u);
  EXPECT_EQ(a.port, 7002);
  char out[kNetplayJoinCodeSize];
  NetplayMakeJoinCode({kTenOneTwoThree, 7003}, out, sizeof(out));
  EXPECT_EQ(std::string(out), Code({kTenOneTwoThree, 7003}));
}

class ReplySources : public ::testing::Test {
 protected:
  void SetUp() override { NetplayResetLobby(); }
  void TearDown() override { NetplayResetLobby(); }
};

TEST_F(ReplySources, OnlyCandidatesAndLocalNetworksMayAccept) {
  g_lobby.candidates[0] = {0xCB007109, 7000};  // 203.0.113.9
  g_lobby.candidate_count = 1;
  struct Case {
    uint32_t ip;
    uint16_t port;
    bool accepted;
  } cases[] = {
      {0xCB007109, 7005, true},   // the candidate on another port
      {0x7F000002, 7000, true},   // 127.0.0.2
      {0x0A000001, 7000, true},   // 10.0.0.1
      {0xAC1F0001, 7000, true},   // 172.31.0.1
      {0xC0A80101, 7000, true},   // 192.168.1.1
      {0xA9FE0101, 7000, true},   // 169.254.1.1
      {0xCB007105, 7000, false},  // 203.0.113.5
      {0xAC200001, 7000, false},  // 172.32.0.1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LobbyIsAcceptableReplySource({c.ip, c.port}), c.accepted) << std::hex << c.ip;
  }
}

// ---- STUN answers.
constexpr uint32_t kCookie = 0x2112A442;
constexpr NetAddress kServer = {0x7F000001, 3478};
const uint8_t kTransaction[kStunTransactionSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x >> 16));
  Put16(v, static_cast<uint16_t>(x));
}

// A STUN message writer: header, then attributes; the length field is set at the end.
struct StunMessage {
  std::vector<uint8_t> bytes;
  // Writes the 20-byte header: type, a zero length that Done fills in, the cookie and the 12-byte
  // transaction id. The default type 0x0101 is a binding success answer.
  explicit StunMessage(uint16_t type = 0x0101, const uint8_t* transaction = kTransaction) {
    Put16(bytes, type);
    Put16(bytes, 0);
    Put32(bytes, kCookie);
    bytes.insert(bytes.end(), transaction, transaction + kStunTransactionSize);
  }
  // Type 0x0020 is XOR-MAPPED-ADDRESS: the port is mixed with the cookie's upper half and the
  // address with all of it, so port 7001 (0x1B59) goes out as 0x3A4B. Other types are written
  // plain. The declared 8 bytes are the zero byte, family, port and address.
  StunMessage& Address(uint16_t type, uint32_t ip, uint16_t port, uint8_t family = 1) {
    const bool x = type == 0x0020;
    Put16(bytes, type);
    Put16(bytes, 8);
    bytes.push_back(0);
    bytes.push_back(family);
    Put16(bytes, x ? port ^ 0x2112 : port);
    Put32(bytes, x ? ip ^ kCookie : ip);
    return *this;
  }
  // Declared and actual sizes are separate so that a test can build an attribute that claims more
  // bytes than it has.
  StunMessage& Raw(uint16_t type, uint16_t declared, size_t actual) {
    Put16(bytes, type);
    Put16(bytes, declared);
    bytes.insert(bytes.end(), actual, 0xEE);
    return *this;
  }
  // The length field leaves out the 20-byte header: a message with one address attribute is 32
  // bytes long and declares 12.
  std::vector<uint8_t> Done() {
    const size_t length = bytes.size() - 20;
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
    return bytes;
  }
};

std::vector<uint8_t> Shorter(std::vector<uint8_t> v, size_t size) {
  v.resize(size);
  return v;
}

// Hands out the known id in place of random bytes, so the tests can build matching answers. The
// size must not exceed the 12 bytes of kTransaction.
bool RandomFixed(uint8_t* out, uint32_t size) {
  memcpy(out, kTransaction, size);
  return true;
}
bool ResolveLoopback(const char*, uint16_t port, NetAddress* out) {
  *out = {0x7F000001, port};
  return true;
}
constexpr StunHostOps kHost = {ResolveLoopback, RandomFixed};

class StunAnswers : public ::testing::Test {
 protected:
  // The order counts: the host functions and the server list have to be in place before the STUN
  // start, and the resolver has to finish before a request can go to the resolved address. The one
  // recorded request is what the answers fed later refer to.
  void SetUp() override {
    NetplayResetLobby();
    fake::UseClock(1000);
    fake::UseRecordingSockets();
    NetplaySetTestMode(true);
    NetplaySetStunHostOps(&kHost);
    const char* servers[] = {"localhost:3478"};
    NetplaySetStunServers(servers, 1);
    ASSERT_TRUE(LobbyOpenSocket(7000, 0));
    NetplayStartStun();
    NetplayStunWaitForResolver();
    ASSERT_EQ(NetplayStunServerCount(), 1);
    NetplaySendStunRequests();
    ASSERT_EQ(fake::World().sent.size(), 1u);
  }
  void TearDown() override {
    NetplaySetStunServers(nullptr, 0);
    NetplaySetStunHostOps(nullptr);
    NetplaySetTestMode(false);
    NetplayResetLobby();
    fake::UseHostClock();
  }
  bool Feed(const std::vector<uint8_t>& d, NetAddress from = kServer) {
    return NetplayParseStunResponse(d.data(), static_cast<uint32_t>(d.size()), from);
  }
};

TEST_F(StunAnswers, TheRequestIsABindingRequestWithOurId) {
  const std::vector<uint8_t>& r = fake::World().sent[0].bytes;
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r[0] << 8 | r[1], 1);
  EXPECT_EQ(r[2] << 8 | r[3], 0);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.end()), std::vector<uint8_t>(kTransaction, kTransaction + 12));
  EXPECT_EQ(fake::World().sent[0].to, kServer);
}

// The return value tells whether the datagram is STUN at all, and public_known whether it gave an
// address, so an error answer or a foreign id is true and then false. The first row puts plain
// addresses on both sides of the XOR one to show that order doesn't decide. The last is cut to 19
// bytes, one short of a header.
TEST_F(StunAnswers, WhatTheAnswersGive) {
  const uint8_t other_id[kStunTransactionSize] = {9};
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    NetAddress from;
    bool stun;
    bool known;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {"xor wins over mapped",
       StunMessage().Address(0x0001, 0x01020304, 1111).Address(0x0020, 0xCB007107, 40000).Address(0x0001, 0x05060708, 2222).Done(),
       kServer, true, true, 0xCB007107, 40000},
      {"mapped alone", StunMessage().Address(0x0001, 0x01020304, 1111).Done(), kServer, true, true, 0x01020304, 1111},
      {"another transaction", StunMessage(0x0101, other_id).Address(0x0020, 0x01020304, 1).Done(), kServer, true, false, 0, 0},
      {"an error answer", StunMessage(0x0111).Address(0x0020, 0x01020304, 1).Done(), kServer, true, false, 0, 0},
      {"an attribute past the end", StunMessage().Raw(0x0020, 40, 8).Done(), kServer, true, false, 0, 0},
      {"ipv6", StunMessage().Address(0x0020, 0x01020304, 1, 2).Done(), kServer, true, false, 0, 0},
      {"not from a resolved server", StunMessage().Address(0x0020, 0x01020304, 1).Done(), {0x7F000001, 3479}, true,
       false, 0, 0},
      {"not stun", std::vector<uint8_t>(40, 0x55), kServer, false, false, 0, 0},
      {"too short", Shorter(StunMessage().Address(0x0020, 0x01020304, 1).Done(), 19), kServer, false, false, 0, 0},
  };
  for (Case& c : cases) {
    // Cleared for each row, or an address learnt from an earlier one would pass for this row's
    // result.
    g_lobby.public_known = false;
    g_lobby.public_address = {};
    EXPECT_EQ(Feed(c.datagram, c.from), c.stun) << c.name;
    EXPECT_EQ(g_lobby.public_known, c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(g_lobby.public_address.ip, c.ip) << c.name;
      EXPECT_EQ(g_lobby.public_address.port, c.port) << c.name;
    }
  }
}

TEST_F(StunAnswers, TheLengthFieldCutsTheWalkToTheDatagram) {
  // The header declares more than came: the attribute that did come still counts.
  std::vector<uint8_t> d = StunMessage().Address(0x0020, 0x0A000005, 7001).Done();
  // Turns the length 0x000C into 0x040C: 1036 bytes declared, 12 present.
  d[2] = 0x04;
  EXPECT_TRUE(Feed(d));
  EXPECT_TRUE(g_lobby.public_known);
  EXPECT_EQ(g_lobby.public_address.port, 7001);
  // An attribute after the declared length is not looked at.
  g_lobby.public_known = false;
  d = StunMessage().Address(0x0020, 0x0A000005, 7001).Done();
  // Declares 4 bytes, which covers the attribute's own type and length but none of its 8-byte
  // value.
  d[2] = 0;
  d[3] = 4;
  EXPECT_TRUE(Feed(d));
  EXPECT_FALSE(g_lobby.public_known);
}

TEST_F(StunAnswers, NoServersNoRequestsAndTheBuiltInListIsEmptyInTestMode) {
  NetplaySetStunServers(nullptr, 0);
  // Drops the request that SetUp sent, so the final check sees only what this test sends.
  fake::World().sent.clear();
  NetplayStartStun();
  NetplayStunWaitForResolver();
  EXPECT_EQ(NetplayStunServerCount(), 0);
  NetplaySendStunRequests();
  EXPECT_TRUE(fake::World().sent.empty());
}

}  // namespace
