// The banner's rules, the status snapshot and the messages, on the test's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netplay/lobby.h"
#include "tests/netplay/netplay_fakes.h"

namespace {

// Checks which banner text is stored and which is shown as time passes, how a status snapshot
// follows from the lobby's fields, and where messages end up. Each test starts from a reset lobby
// with the fake clock at 100000, sets the shared g_lobby directly or through the Netplay calls,
// advances the clock by hand and reads the outcome back. StoredBanner reads the text held in the
// lobby, while Banner asks for the text to display, and the two can differ for a while after an
// expiry or during a wait.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    NetplayResetLobby();
    fake::UseClock(100000);
    fake::UseRecordingSockets();
  }
  void TearDown() override {
    NetplayResetLobby();
    fake::UseHostClock();
  }
  static std::string Banner() {
    char out[kNetplayStatusTextSize];
    return NetplayGetBanner(out, sizeof(out)) ? out : "<none>";
  }
  static std::string StoredBanner() { return g_lobby.banner.text; }
};

TEST_F(Status, AYoungTimedBannerIsNotPushedAsideByAnotherTimedOne) {
  NetplaySetBanner("first", 8000);
  fake::Advance(2000);
  NetplaySetBanner("second", 6000);
  EXPECT_EQ(StoredBanner(), "first");
  // The first banner still has 3 s to run here, so its age decides, not the time it has left.
  fake::Advance(3000);  // 5 s after the first one's change
  const uint32_t expiry = NetplaySetBanner("second", 6000);
  EXPECT_EQ(StoredBanner(), "second");
  EXPECT_EQ(expiry, fake::Now() + 6000);
}

TEST_F(Status, AnUntimedBannerReplacesARunningTimedOneAtOnce) {
  NetplaySetBanner("timed", 8000);
  fake::Advance(100);
  // An untimed banner has no expiry and returns 0, where a timed one returns the clock value at
  // which it ends.
  EXPECT_EQ(NetplaySetBanner("untimed", 0), 0u);
  EXPECT_EQ(StoredBanner(), "untimed");
  fake::Advance(100);
  NetplaySetBanner("timed again", 3000);  // an untimed banner is no protection
  EXPECT_EQ(StoredBanner(), "timed again");
}

TEST_F(Status, TheBannerLogsANewText) {
  testing::internal::CaptureStderr();
  NetplaySetBanner("hello", 1000);
  // Neither repeating the same text nor clearing the banner may add a log line, so one line is
  // expected from three calls.
  NetplaySetBanner("hello", 1000);
  NetplaySetBanner("", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NETPLAY] banner: hello\n");
}

TEST_F(Status, AShownTextStaysFiveSeconds) {
  NetplaySetBanner("short", 1000);
  EXPECT_EQ(Banner(), "short");
  // The banner's own time ends at 101000, but the text is held until 105000: still there at
  // 104999, gone one millisecond later.
  fake::Advance(1500);  // expired, but shown for less than 5 s
  EXPECT_EQ(Banner(), "short");
  fake::Advance(3499);
  EXPECT_EQ(Banner(), "short");
  fake::Advance(1);
  EXPECT_EQ(Banner(), "<none>");
  EXPECT_EQ(StoredBanner(), "");  // the expired text is cleared too
  // One byte has room for the terminator only, so the call reports no banner although "x" is set.
  char tiny[1];
  NetplaySetBanner("x", 0);
  EXPECT_FALSE(NetplayGetBanner(tiny, sizeof(tiny)));
}

TEST_F(Status, TheWaitingTextTakesOverOnceTheShownTextHadItsTime) {
  g_lobby.state = LOBBY_IN_MATCH;
  NetplaySetBanner("Single Battle", 0);
  EXPECT_EQ(Banner(), "Single Battle");
  fake::Advance(1000);
  // Waiting begins 1 s into the shown text's five seconds, so the switch is due 4 s later and not
  // at once.
  g_lobby.waiting = true;
  fake::Advance(1500);
  EXPECT_EQ(Banner(), "Single Battle");
  fake::Advance(2500);
  EXPECT_EQ(Banner(), "Waiting for the other player...");
  g_lobby.state = LOBBY_CONNECTED;  // waiting counts only in a match
  // The waiting text gets its full five seconds as well. The stored banner then comes back, so the
  // waiting text only covered it.
  fake::Advance(5000);
  EXPECT_EQ(Banner(), "Single Battle");
}

TEST_F(Status, StatusTextAndPortByState) {
  g_lobby.lobby_port = 7004;
  // The two ports differ on purpose: offline the status reports lobby_port, while hosting it
  // reports bound_port.
  g_lobby.bound_port = 7009;
  g_lobby.delay = 3;
  g_lobby.rtt_ms = 41.6f;
  NetplayStatus s;
  // Filled with non-zero bytes so that a field the snapshot leaves unwritten would not pass for an
  // empty text or a zero.
  memset(&s, 0x7F, sizeof(s));
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.status_text, "Offline");
  EXPECT_EQ(s.port, 7004);
  EXPECT_STREQ(s.own_join_code, "");  // no socket
  EXPECT_STREQ(s.note, "");
  EXPECT_STREQ(s.hint, "");
  EXPECT_EQ(s.waiting, 0);

  g_lobby.state = LOBBY_HOSTING;
  g_lobby.is_host = true;
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.status_text, "Hosting - waiting for the other player to join");
  EXPECT_EQ(s.port, 7009);
  EXPECT_EQ(s.is_host, 1);

  g_lobby.state = LOBBY_CONNECTED;
  NetplayGetStatus(&s);
  // 41.6 ms is rounded to 42, not cut to 41, and the delay shown before a match is g_lobby.delay.
  EXPECT_STREQ(s.status_text, "Connected (ping 42 ms, input delay 3)");
  EXPECT_STREQ(s.hint, "Press Start online session: both games restart, then play anything from the title on.");
  g_lobby.is_host = false;
  // For the joining side a banner takes the place of the standard hint, which returns once the
  // banner is cleared.
  NetplaySetBanner("Connected! untimed", 0);
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.hint, "Connected! untimed");
  NetplaySetBanner("", 0);
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.hint, "Waiting for the host to start the online session; both games then restart.");

  g_lobby.state = LOBBY_IN_MATCH;
  // Differs from delay, which is still 3, so the text shows that a match reports input_delay
  // instead.
  g_lobby.input_delay = 2;
  g_lobby.match_battle_type = 1;
  g_lobby.waiting = true;
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.status_text, "In match: Tag Battle, input delay 2, ping 42 ms - waiting for the other side");
  EXPECT_STREQ(s.hint, "");
  EXPECT_EQ(s.input_delay, 2);
  NetplayGetStatus(nullptr);
}

TEST_F(Status, OwnJoinCodeAndTheLocalNetworkNote) {
  ASSERT_TRUE(LobbyOpenSocket(7000, 0));
  g_lobby.state = LOBBY_HOSTING;
  g_lobby.lan_ip = 0xC0A80105;
  NetplayStartStun();
  NetplayStatus s;
  NetplayGetStatus(&s);
  NetAddress parsed = {};
  // The code is parsed back instead of compared as text, which checks the address and port it
  // carries. Port 7000 fits in six characters here, the public address with port 40000 takes
  // eight.
  ASSERT_EQ(NetplayParseJoinText(s.own_join_code, 7000, &parsed, 1), 1);
  EXPECT_EQ(strlen(s.own_join_code), 6u);
  EXPECT_EQ(parsed, (NetAddress{0xC0A80105, 7000}));
  EXPECT_STREQ(s.note, "");
  // The note is held back at first and appears once four seconds have passed without a public
  // address.
  fake::Advance(4000);
  NetplayGetStatus(&s);
  EXPECT_STREQ(s.note, "Local network only");
  g_lobby.public_known = true;
  g_lobby.public_address = {0x05060708, 40000};
  NetplayGetStatus(&s);
  ASSERT_EQ(NetplayParseJoinText(s.own_join_code, 7000, &parsed, 1), 1);
  EXPECT_EQ(strlen(s.own_join_code), 8u);
  EXPECT_EQ(parsed, (NetAddress{0x05060708, 40000}));
  EXPECT_STREQ(s.note, "");
}

TEST_F(Status, MessagesAreKeptAndLogged) {
  testing::internal::CaptureStderr();
  NetplayPostMessage("Hosting on UDP port %u.", 7001u);
  NetplayLogEvent("line %d", 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NETPLAY] Hosting on UDP port 7001.\n[netplay] line 5\n");
  // The event logged after the message did not replace it: only posted messages are kept here.
  EXPECT_STREQ(g_lobby.last_message, "Hosting on UDP port 7001.");
  const std::string longer(400, 'm');
  testing::internal::CaptureStderr();
  NetplayPostMessage("%s", longer.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(strlen(g_lobby.last_message), 199u);
  testing::internal::CaptureStderr();
  NetplayPostMessage("again: %s", "x");
  // The kept message is also an argument, so the new text must be formatted in full before
  // last_message is overwritten.
  NetplayPostMessage("%s!", g_lobby.last_message);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NETPLAY] again: x\n[NETPLAY] again: x!\n");
}

TEST_F(Status, FormatIsBoundedAndCallersTerminate) {
  char out[8];
  memset(out, 'x', sizeof(out));
  // The return value is the full length of 10, as with snprintf, even though the buffer holds
  // less. The caller writes the last byte itself, leaving seven characters.
  EXPECT_EQ(NetplayFormat(out, sizeof(out), "%s", "0123456789"), 10);
  out[sizeof(out) - 1] = 0;
  EXPECT_STREQ(out, "0123456");
  EXPECT_EQ(NetplayFormat(nullptr, 4, "x"), -1);
}

TEST_F(Status, TheEventLogOnlyWithTheStartUpDiag) {
  remove("netplay_events.txt");
  testing::internal::CaptureStderr();
  // Posted while startup_diag is off, so the third fgets below must find the end of the file after
  // two lines.
  NetplayPostMessage("not kept");
  g_lobby.startup_diag = 1;
  g_lobby.is_host = true;
  g_lobby.state = LOBBY_IN_MATCH;
  g_lobby.next_frame = 77;
  NetplayPostMessage("kept");
  NetplayLogEvent("event");
  testing::internal::GetCapturedStderr();
  FILE* f = fopen("netplay_events.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  // A posted message carries the state word "match" before the frame, a logged event only the side
  // and the frame.
  EXPECT_STREQ(line + 12, " host match frame 77: kept\n");  // after "hh:mm:ss.mmm"
  EXPECT_EQ(line[2], ':');
  EXPECT_EQ(line[8], '.');
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line + 12, " host frame 77: event\n");
  EXPECT_EQ(fgets(line, sizeof(line), f), nullptr);
  fclose(f);
  remove("netplay_events.txt");
}

}  // namespace
