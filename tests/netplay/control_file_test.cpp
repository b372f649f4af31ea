// The control files beside the executable: every command of netplay_ctl.on, the boot
// file's lines, taking a file, the 32-call check; and the match driver's pure rules
// (automatic delay, transition hashes, differing regions).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/session.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/netplay/session_fakes.h"
#include "tests/translated/guest_ram.h"

namespace {

// Drives the game's file-based controls inside a temporary folder and reads their effect back from
// session state, lobby request flags, diagnostic fields or captured stderr. A test writes a file,
// calls the function that consumes it and then checks both the effect and whether the file is
// gone. Session, lobby and fakes are global, so Fresh puts them back before each test and between
// the rows of a table. The MatchRules tests at the end need no folder and call the match driver's
// calculations directly.
class ControlFiles : public ::testing::Test {
 protected:
  // Guest RAM is mapped once for the whole suite, and not again when something has already set
  // g_guest_base.
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    Fresh();
    fake::UseClock(1000);
    snprintf(folder_, sizeof(folder_), "/tmp/qrvne_ctl_XXXXXX");
    ASSERT_NE(mkdtemp(folder_), nullptr);
    // PathOf joins folder and name without a separator, so the slash has to be part of the folder.
    // mkdtemp has already replaced the X characters in place by then.
    strcat(folder_, "/");
    NetplaySetControlFolder(folder_);
  }
  void TearDown() override {
    SessionResetCore();
    NetplayResetLobby();
    NetplaySetControlFolder(nullptr);
    fake::UseHostClock();
    ASSERT_EQ(system((std::string("rm -rf ") + folder_).c_str()), 0);
  }
  // Between the cases of a table: a fresh session, lobby and flags in the same folder.
  void Fresh() {
    SessionResetCore();
    NetplayResetLobby();
    // Starts the count of NetplayDiagTick calls again, on which the 32-call test relies.
    NetplayResetDiagCalls();
    g_netplay_diag = {};
    g_fake = {};
  }
  std::string PathOf(const char* name) { return std::string(folder_) + name; }
  // Binary mode keeps the \r\n of a text as written. A failed assertion leaves only this helper,
  // not the test that called it.
  void Write(const char* name, const std::string& text) {
    FILE* f = fopen(PathOf(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  bool Exists(const char* name) { return access(PathOf(name).c_str(), F_OK) == 0; }
  std::string Status() {
    SessionStatus s;
    SessionGetStatus(&s);
    return s.status_text;
  }
  char folder_[64];
};

struct CommandCase {
  const char* lines;
  std::function<bool()> effect;
};

// Lines act in order, so "arm 1" followed by "arm 0" ends unarmed. The screens field uses -1 for
// off and 1 for any other number tried here, which keeps both apart from the 0 of an untouched
// field. "host" without a number takes the lobby's current port, and a fixed delay switches the
// automatic one off. Blank and unknown lines are passed over without stopping the lines after
// them.
TEST_F(ControlFiles, EveryCommandOfTheControlFileActsAndTheFileGoes) {
  const CommandCase cases[] = {
      {"arm 1\n", [] { return SessionIsArmed() == 1; }},
      {"arm 1 joiner\n",
       [] {
         SessionStatus s;
         SessionGetStatus(&s);
         return SessionIsArmed() && s.role == 1;
       }},
      {"arm 1\narm 0\n", [] { return SessionIsArmed() == 0; }},
      {"mirror 1\n", [] { return SessionGetMirror() == 1; }},
      {"record 1\r\n", [] { return SessionGetRecordReplays() == 1; }},
      {"screens 0\n", [] { return g_netplay_diag.screens_override == -1; }},
      {"screens 5\n", [] { return g_netplay_diag.screens_override == 1; }},
      {"p2neutral 1\n", [] { return g_netplay_diag.p2neutral == 1; }},
      {"host\n", [] { return g_lobby.request_host.load() == 1 && g_lobby.requested_host_port == LobbyGetPort(); }},
      {"host 7005\n", [] { return g_lobby.request_host.load() == 1 && g_lobby.requested_host_port == 7005; }},
      {"join 127.0.0.1:7001\n",
       [] { return g_lobby.request_join.load() == 1 && strcmp(g_lobby.join_request, "127.0.0.1:7001") == 0; }},
      {"disconnect\n", [] { return g_lobby.request_disconnect.load() == 1; }},
      {"start\n", [] { return g_lobby.request_start_session.load() == 1; }},
      {"battle 1\n", [] { return g_lobby.battle_type == 1; }},
      {"delay 4\n", [] { return LobbyGetDelayAuto() == 0 && LobbyGetDelay() == 4; }},
      {"delay 4\ndelay auto\n", [] { return LobbyGetDelayAuto() == 1; }},
      {"\n\nbogus 1\n   \nrecord 1\n", [] { return SessionGetRecordReplays() == 1; }},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.lines);
    // Without this a row could pass on the state an earlier one left, as several rows check the
    // same flag.
    Fresh();
    Write("netplay_ctl.on", c.lines);
    NetplayRunControlFile();
    EXPECT_TRUE(c.effect());
    EXPECT_FALSE(Exists("netplay_ctl.on"));
  }
}

// The replay command only leaves a request: the load is tried in the next SessionRunFrame, and its
// failure then shows at the start of the status text. rfind with position 0 compares just that
// prefix.
TEST_F(ControlFiles, ReplayAsksForALoadAndStatusLogsTheLobbyLine) {
  Write("netplay_ctl.on", "replay missing.qnr\nstatus\n");
  g_fake.diag = 1;
  testing::internal::CaptureStderr();
  NetplayRunControlFile();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[netplay] ctl: replay missing.qnr \n"), std::string::npos) << log;
  EXPECT_NE(log.find("[netplay] lobby: state 0, joiner, port "), std::string::npos) << log;
  SessionRunFrame();  // takes the load request
  EXPECT_EQ(Status().rfind("Replay not loaded: ", 0), 0u) << Status();
}

// The rest of the file is lost with it: "second" is never returned. A missing file gives false,
// but an empty one gives true with an empty line, so a file's mere presence can serve as the
// signal.
TEST_F(ControlFiles, TakingAFileGivesItsFirstLineAndDeletesIt) {
  char line[64] = "x";
  EXPECT_FALSE(NetplayTakeControlFile("netplay_dump.on", line, sizeof(line)));
  Write("netplay_dump.on", "tag_one\r\nsecond\n");
  EXPECT_TRUE(NetplayControlFileExists("netplay_dump.on"));
  EXPECT_TRUE(NetplayTakeControlFile("netplay_dump.on", line, sizeof(line)));
  EXPECT_STREQ(line, "tag_one");
  EXPECT_FALSE(NetplayControlFileExists("netplay_dump.on"));
  Write("netplay_shot.on", "");
  EXPECT_TRUE(NetplayTakeControlFile("netplay_shot.on", line, sizeof(line)));
  EXPECT_STREQ(line, "");
}

TEST_F(ControlFiles, TheControlFileIsReadOnlyEveryThirtySecondCall) {
  Write("netplay_ctl.on", "record 1\n");
  // Calls 1 to 31 leave the file alone and call 32 reads it, so a command can wait up to 32 calls
  // before it acts.
  for (int i = 0; i < 31; ++i) NetplayDiagTick();
  EXPECT_TRUE(Exists("netplay_ctl.on"));
  EXPECT_EQ(SessionGetRecordReplays(), 0);
  NetplayDiagTick();
  EXPECT_FALSE(Exists("netplay_ctl.on"));
  EXPECT_EQ(SessionGetRecordReplays(), 1);
  EXPECT_EQ(NetplayDiagCallCount(), 32u);
}

// The seed is read as hexadecimal: "1A2B" is logged as 00001A2B and "ff" as 000000FF. The mirror
// line counts only together with a line that starts a session; alone it leaves both the session
// and the mirror setting off. The boot file is deleted in each case, even when nothing in it could
// be used.
TEST_F(ControlFiles, TheBootFileStartsARecordingOrNothing) {
  struct BootCase {
    const char* text;
    bool running;
    uint32_t seed;
    int mirror;
  };
  const BootCase cases[] = {
      {"record 1A2B\n", true, 0x1A2B, 0},
      {"mirror\nrecord ff\n", true, 0xFF, 1},
      {"mirror\n", false, 0, 0},
      {"replay old.qnr\nrecord 7\n", true, 7, 0},  // the last line wins
      {"garbage\n\n", false, 0, 0},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    g_fake.diag = 1;
    Write("netplay_boot.on", c.text);
    testing::internal::CaptureStderr();
    NetplayReadBootFile();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Exists("netplay_boot.on"));
    EXPECT_EQ(SessionIsRunningOrBoot() != 0, c.running);
    EXPECT_EQ(SessionGetMirror(), c.mirror);
    // A row that starts nothing has no seed to look for, so its seed of 0 is only a filler.
    if (c.running) {
      char expected[96];
      snprintf(expected, sizeof(expected), "boot session started (live, seed %08X)", c.seed);
      EXPECT_NE(log.find(expected), std::string::npos) << log;
      EXPECT_EQ(SessionGetRecordReplays(), 1);
    }
  }
}

// The replay's name is looked up in the control folder, which is why the log is expected to hold
// the joined path. The failure is reported twice, in the log and in the status text, and no
// session is left running.
TEST_F(ControlFiles, ABootReplayThatDoesNotReadIsReportedWithItsPath) {
  Write("netplay_boot.on", "replay nothing_here.qnr\n");
  testing::internal::CaptureStderr();
  NetplayReadBootFile();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[netplay] boot session NOT started (" + PathOf("nothing_here.qnr") + ")"), std::string::npos)
      << log;
  EXPECT_FALSE(SessionIsRunningOrBoot());
  EXPECT_EQ(Status().rfind("Boot replay not loaded: ", 0), 0u) << Status();
}

// Without a round-trip sample the delay handed over before the restart is used, or 2 when that is
// 0. One sample is enough to override it: with 1 ms measured, a handed-over 6 gives way to 2. The
// results run from 1 at 0 ms to 8 at 300 ms.
TEST(MatchRules, TheAutomaticDelayFollowsTheRoundTrip) {
  struct DelayCase {
    uint32_t samples;
    float rtt;
    int handoff;
    int expected;
  };
  const DelayCase cases[] = {
      {0, 0, 0, 2}, {0, 0, 5, 5}, {1, 40, 0, 3}, {1, 300, 0, 8}, {3, 1, 6, 2}, {1, 0, 0, 1},
  };
  for (const DelayCase& c : cases) {
    NetplayResetLobby();
    g_lobby.rtt_samples = c.samples;
    g_lobby.rtt_ms = c.rtt;
    g_lobby.handoff_input_delay = c.handoff;
    EXPECT_EQ(NetplayAutoInputDelay(), c.expected) << c.rtt << " ms";
  }
  // These tests have no fixture to clean up after them, so the global lobby is put back by hand.
  NetplayResetLobby();
}

// Three hashes need 8 bytes of header and 3 * 4 of data, 20 in all. A buffer of 19 is one byte
// short, and packing then returns 0 instead of a cut-off message. Unpacking wants the size to
// match the count exactly, so 24 bytes with a count of 3 are refused too.
TEST(MatchRules, TransitionHashesPackAndUnpackExactly) {
  const uint32_t hashes[3] = {0x11111111, 0x22222222, 0xDEADBEEF};
  uint8_t packed[32];
  EXPECT_EQ(NetplayPackTransitionHashes(7, hashes, 3, packed, 19), 0u);
  EXPECT_EQ(NetplayPackTransitionHashes(7, hashes, 3, packed, 4), 0u);
  ASSERT_EQ(NetplayPackTransitionHashes(7, hashes, 3, packed, 20), 20u);
  uint32_t number = 0, out[4] = {}, count = 0;
  ASSERT_TRUE(NetplayUnpackTransitionHashes(packed, 20, &number, out, 4, &count));
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[2], 0xDEADBEEFu);
  EXPECT_FALSE(NetplayUnpackTransitionHashes(packed, 7, &number, out, 4, &count));   // below the header
  EXPECT_FALSE(NetplayUnpackTransitionHashes(packed, 20, &number, out, 2, &count));  // above the maximum
  EXPECT_FALSE(NetplayUnpackTransitionHashes(packed, 24, &number, out, 4, &count));  // a size that does not fit
  packed[4] = 0xFF;
  packed[7] = 0x3F;  // a count whose size overflows 32 bits
  EXPECT_FALSE(NetplayUnpackTransitionHashes(packed, 20, &number, out, 0xFFFFFFFFu, &count));
}

// The arrays differ at 1, 3 and 4. The result is the full count of 3 although the list has room
// for two, so index 4 is counted but not written; a caller must not take the result as the number
// of entries filled.
TEST(MatchRules, DifferingRegionsAreCountedAndTheFirstOnesListed) {
  const uint32_t a[6] = {1, 2, 3, 4, 5, 6};
  const uint32_t b[6] = {1, 9, 3, 9, 9, 6};
  int out[2] = {-1, -1};
  EXPECT_EQ(NetplayListDifferingRegions(a, b, 6, out, 2), 3);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(NetplayListDifferingRegions(a, a, 6, out, 2), 0);
}

}  // namespace
