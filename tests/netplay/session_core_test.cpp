// The session core over test guest RAM, fake clocks and audio, and a fake match driver:
// starts, transitions, the extra record on leaving, the ring, recording and replaying.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/lobby.h"
#include "netplay/netplay.h"
#include "netplay/protocol.h"
#include "netplay/session.h"
#include "runtime/guest_access.h"
#include "runtime/runtime.h"
#include "tests/netplay/session_fakes.h"
#include "tests/translated/guest_ram.h"

namespace {

uint8_t* Guest(uint32_t a) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + a)); }

struct FakeDriver {
  int start_calls = 0;
  int start_when_ready_after = 0;  // ready calls before start answers 1
  int ready_calls = 0;
  int exchanges = 0;
  int end_after = -1;  // exchange answers 0 on this exchange
  std::vector<std::pair<uint32_t, uint64_t>> reports;
  std::vector<uint32_t> transitions;
  int ends = 0;
  bool capture = true;  // fills the start record as the host's driver does
} g_driver;

int DriverStart(int ready, int) {
  ++g_driver.start_calls;
  if (ready) ++g_driver.ready_calls;
  if (!ready || g_driver.ready_calls <= g_driver.start_when_ready_after) return 0;
  if (g_driver.capture) {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (!SessionCaptureMatchStart(&block, &size, nullptr, 0)) return -1;
  }
  return 1;
}
int DriverExchange(const XboxPadState* local, XboxPadState* out) {
  if (g_driver.exchanges++ == g_driver.end_after) return 0;
  out[0] = *local;
  out[1] = {};
  out[1].buttons = static_cast<uint16_t>(g_driver.exchanges);
  return 1;
}
uint32_t DriverReport(uint32_t frame, uint64_t digest) {
  g_driver.reports.push_back({frame, digest});
  return frame + 1;
}
void DriverEnd(int) { ++g_driver.ends; }
int DriverTransition(uint32_t n) {
  g_driver.transitions.push_back(n);
  return 1;
}
constexpr SessionDriver kDriver = {DriverStart, DriverExchange, DriverReport, DriverEnd, DriverTransition};

class Core : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    SessionResetCore();
    g_fake = {};
    g_driver = {};
    g_esp = 0x00F00000;
    memset(Guest(0x800000), 0, 0x100000);  // the game's variables in the tests' range
    memset(Guest(0x6E0000), 0, 0x10000);
    memset(Guest(0xA94000), 0, 0x1000);
    memset(Guest(0x7EF8E0), 0, kSessionProfileSize);
    memset(Guest(0x83D37C), 0, 16532);
    SessionReadyAtCharacterSelect();  // away from the select: takes the file-call count as it is
    snprintf(folder_, sizeof(folder_), "/tmp/qrvne_session_XXXXXX");
    ASSERT_NE(mkdtemp(folder_), nullptr);
    ASSERT_EQ(getcwd(old_, sizeof(old_)) != nullptr, true);
    ASSERT_EQ(chdir(folder_), 0);
  }
  void TearDown() override {
    SessionResetCore();
    ASSERT_EQ(chdir(old_), 0);
    std::string cmd = std::string("rm -rf ") + folder_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Select() {
    Guest(0x878392)[0] = 5;
    Guest(0x878391)[0] = 2;
    Guest(0x852F9F)[0] = 1;
    Guest(0x85300F)[0] = 1;
    GuestStore32(0x875C5C, 1);
    GuestStore32(0x87645C, 1);
  }
  void Fight() {
    Guest(0x878391)[0] = 0;
    Guest(0x852F9F)[0] = 0;
    Guest(0x8783C8)[0] = 1;
  }
  void Leave() { Guest(0x878392)[0] = 1; }
  // One pad-builder call, then the game's step: a fight byte follows the pads.
  void Frame(uint16_t buttons) {
    XboxPadState pad = {};
    pad.buttons = buttons;
    SessionWriteGuestPad(0, &pad, 1);
    SessionRunFrame();
    XboxPadState seen;
    SessionReadGuestPad(0, &seen);
    Guest(0x855C10)[g_session_frame % 64] += static_cast<uint8_t>(seen.buttons);
  }
  std::vector<std::string> Files(const char* prefix) {
    std::vector<std::string> out;
    char names[16][kReplayNameSize];
    if (std::string(prefix) == "netplay_replay_") {
      const int n = ReplayListFiles(names, 16);
      for (int i = 0; i < n; ++i) out.push_back(names[i]);
      return out;
    }
    FILE* p = popen((std::string("ls ") + prefix + "* 2>/dev/null").c_str(), "r");
    char line[256];
    while (fgets(line, sizeof(line), p)) out.push_back(std::string(line, strcspn(line, "\n")));
    pclose(p);
    return out;
  }
  std::string Status() {
    SessionStatus s;
    SessionGetStatus(&s);
    return s.status_text;
  }
  char folder_[64];
  char old_[512];
};

TEST_F(Core, AnOfflineSessionStartsAfterTenReadyCallsAndKeepsOneMoreRecordOnLeaving) {
  Select();
  ASSERT_EQ(SessionArm(1, 0), 1);
  SessionSetRecordReplays(1);
  for (int i = 0; i < 9; ++i) Frame(0);
  EXPECT_FALSE(SessionIsRunning());
  Frame(0);
  ASSERT_TRUE(SessionIsRunning());
  EXPECT_EQ(SessionGetFrame(), 1u);  // frame 0 ran in the starting call
  EXPECT_EQ(g_fake.redirect, 1);
  EXPECT_EQ(GuestLoad32(0xA94851), 4096u);  // port 0's packet number: frame + 4096
  EXPECT_EQ(GuestLoad32(0xA00014) != 0, true);
  Fight();
  for (int i = 0; i < 40; ++i) Frame(static_cast<uint16_t>(i * 3));
  EXPECT_EQ(GuestLoad32(0xA94851), 4096u + 40);
  Leave();
  Frame(0);
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_EQ(g_fake.redirect, 0);
  const auto replays = Files("netplay_replay_");
  ASSERT_EQ(replays.size(), 1u);
  EXPECT_EQ(Status(), "Recorded " + replays[0]);
  EXPECT_EQ(Files("netplay_digest_").size(), 1u);
  FILE* f = fopen(replays[0].c_str(), "rb");
  ReplayFile r = {};
  ASSERT_EQ(ReplayReadFile(f, &r, kSessionProfileSize, kSessionMainRegionBytes, 62), nullptr);
  fclose(f);
  EXPECT_EQ(r.frame_count, 42u);  // 41 frames and the one that did not run
  EXPECT_EQ(r.build_id, NetplayGetBuildId());
  EXPECT_EQ(r.pads[2 * 41].buttons, 0);
  EXPECT_EQ(r.pads[2 * 20].buttons, 19 * 3);
  ReplayFree(&r);
}

TEST_F(Core, AReplayMatchesAndAPokeDivergesOnceInItsRegion) {
  Select();
  SessionArm(1, 0);
  SessionSetRecordReplays(1);
  for (int i = 0; i < 10; ++i) Frame(0);
  Fight();
  for (int i = 0; i < 30; ++i) Frame(static_cast<uint16_t>(i + 1));
  Leave();
  Frame(0);
  const std::string recording = Files("netplay_replay_").at(0);
  ASSERT_EQ(rename(recording.c_str(), "recorded.qnr"), 0);
  SessionSetRecordReplays(0);

  for (int poke = 0; poke < 2; ++poke) {
    SCOPED_TRACE(poke);
    memset(Guest(0x855C10), 0, 64);
    Guest(0x8783C8)[0] = 0;
    Select();
    ReplayRequestLoad("recorded.qnr");
    SessionRunFrame();  // takes the request and arms
    EXPECT_NE(Status().find("Replay ready (Single Battle, 32 frames) - go to that Versus character select"),
              std::string::npos)
        << Status();
    for (int i = 0; i < 9; ++i) Frame(0);
    ASSERT_TRUE(SessionIsRunning());
    Fight();
    for (int i = 0; i < 30; ++i) {
      if (poke && i == 12) Guest(0x855C10)[60] ^= 0x40;
      if (poke && i == 20) Guest(0x855C10)[61] ^= 0x40;  // a later difference moves nothing
      Frame(0);  // the replay's pads, not these
    }
    EXPECT_TRUE(SessionIsRunning());
    Leave();  // as in the recording: its last record is the frame that did not run
    Frame(0);
    EXPECT_FALSE(SessionIsRunning());
    SessionStatus s;
    SessionGetStatus(&s);
    if (poke) {
      EXPECT_EQ(s.divergence_frame, 13u);
      EXPECT_NE(Status().find("Replay DIVERGED at frame 13 (fightA: recorded"), std::string::npos) << Status();
    } else {
      EXPECT_EQ(Status(), "Replay matched the recording for all 32 frames");
    }
    EXPECT_FALSE(SessionIsArmed());
  }
}

TEST_F(Core, TheDriverStartsExchangesReportsAndSeesTransitions) {
  SessionSetDriver(&kDriver);
  g_driver.start_when_ready_after = 2;
  Select();
  SessionArm(1, 1);
  for (int i = 0; i < 11; ++i) Frame(0);
  EXPECT_FALSE(SessionIsRunning());  // ready from the 10th call; the driver said not yet
  Frame(0);
  Frame(0);
  ASSERT_TRUE(SessionIsRunning());
  EXPECT_EQ(Status(), "Online session started (joiner)");
  ASSERT_EQ(g_driver.reports.size(), 2u);
  EXPECT_EQ(g_driver.reports[0].first, 0u);
  Fight();
  Frame(5);
  EXPECT_EQ(g_driver.transitions, std::vector<uint32_t>{1});
  Frame(5);
  Guest(0x878391)[0] = 3;  // two changes in two frames: two transitions
  Frame(5);
  Guest(0x878391)[0] = 0;
  Frame(5);
  EXPECT_EQ(g_driver.transitions, (std::vector<uint32_t>{1, 2, 3}));
  XboxPadState port1;
  SessionReadGuestPad(1, &port1);
  EXPECT_EQ(port1.buttons, g_driver.exchanges);
  const FrameRecord* last = SessionFindFrameRecord(SessionGetFrame() - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->digest, g_driver.reports.back().second);
  g_driver.end_after = g_driver.exchanges;
  Frame(5);
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_EQ(g_driver.ends, 1);
  EXPECT_TRUE(SessionIsArmed());  // still armed: ready for the next match
}

// Both sides see a desync at about the same time; the one whose match ended first gets
// the other's account of the regions afterwards and still compares them with its own.
TEST_F(Core, AFinishedMatchsFramesAnswerTheOtherSidesDesyncAccountUntilTheNextStarts) {
  SessionSetDriver(&kDriver);
  Select();
  SessionArm(1, 0);
  for (int i = 0; i < 10; ++i) Frame(0);
  ASSERT_TRUE(SessionIsRunning());
  Fight();
  for (int i = 0; i < 20; ++i) Frame(static_cast<uint16_t>(i));
  const uint32_t frame = SessionGetFrame() - 1;
  uint32_t own[kSessionUsedHashes];
  ASSERT_EQ(SessionGetFrameHashes(frame, own, kSessionUsedHashes), kSessionUsedHashes);
  g_driver.end_after = g_driver.exchanges;
  Frame(5);
  ASSERT_FALSE(SessionIsRunning());

  int fight_a = -1;
  for (int i = 0; i < kSessionUsedHashes; ++i) {
    if (std::string(SessionRegionName(i)) == "fightA") fight_a = i;
  }
  ASSERT_GE(fight_a, 0);
  std::vector<uint8_t> payload(8 + 4 * kSessionUsedHashes);
  const auto put = [&](size_t at, uint32_t v) { memcpy(payload.data() + at, &v, 4); };
  put(0, frame);
  put(4, kSessionUsedHashes);
  for (int i = 0; i < kSessionUsedHashes; ++i) put(8 + 4 * i, own[i] ^ (i == fight_a ? 0x10u : 0u));
  uint8_t header[kLobbyHeaderSize] = {'Q', 'R', 'V', 'N', LOBBY_DESYNC_REGIONS};
  char expected[160];
  snprintf(expected, sizeof(expected), "Desync at frame %u, regions that differ: fightA(%08X/%08X)", frame,
           own[fight_a], own[fight_a] ^ 0x10u);
  // Only a match still running takes the account as its end reason.
  for (const LobbyState state : {LOBBY_CONNECTED, LOBBY_IN_MATCH}) {
    NetplayResetLobby();
    g_lobby.connected = true;
    g_lobby.peer = {0x7F000001, 7000};
    g_lobby.startup_diag = 1;
    g_lobby.state = state;
    SessionSetEndReason("");
    LobbyDispatch(g_lobby.peer, header, payload.data(), static_cast<uint32_t>(payload.size()));
    EXPECT_STREQ(g_lobby.last_message, expected) << state;
    EXPECT_STREQ(SessionEndReason(), state == LOBBY_IN_MATCH ? expected : "") << state;
  }
  NetplayResetLobby();
  SessionSetEndReason("");

  // The next match starts with no records of the last.
  Select();
  for (int i = 0; i < 10; ++i) Frame(0);
  ASSERT_TRUE(SessionIsRunning());
  EXPECT_EQ(SessionGetFrameHashes(frame, own, kSessionUsedHashes), 0);
}

TEST_F(Core, AStartWithoutAWholeStartRecordFails) {
  SessionSetDriver(&kDriver);
  g_driver.capture = false;
  Select();
  SessionArm(1, 0);
  for (int i = 0; i < 10; ++i) Frame(0);
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_EQ(g_driver.exchanges, 0);
  EXPECT_EQ(g_driver.ends, 1);  // the driver hears that the match did not start
  EXPECT_EQ(Status(), "The session could not start: its start record is incomplete");
}

TEST_F(Core, WithoutRecordingOnlyARingIsKept) {
  Select();
  SessionArm(1, 0);
  for (int i = 0; i < 10; ++i) Frame(0);
  for (int i = 0; i < 300; ++i) Frame(1);
  uint32_t hashes[96];
  EXPECT_EQ(SessionGetFrameHashes(10, hashes, 96), 0);
  EXPECT_EQ(SessionGetFrameHashes(299, hashes, 96), 62);
  EXPECT_EQ(SessionGetFrameHashes(299, hashes, 5), 5);
  EXPECT_EQ(SessionGetFrameHashes(301, hashes, 96), 0);
  SessionArm(0, 0);
  Frame(0);
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_TRUE(Files("netplay_digest_").empty());
  EXPECT_TRUE(Files("netplay_replay_").empty());
}

TEST_F(Core, AReplayTakesPrecedenceOverTheDriver) {
  Select();
  SessionArm(1, 0);
  SessionSetRecordReplays(1);
  for (int i = 0; i < 15; ++i) Frame(0);
  Leave();
  Frame(0);
  SessionSetRecordReplays(0);
  const std::string recording = Files("netplay_replay_").at(0);
  SessionSetDriver(&kDriver);
  Select();
  ReplayRequestLoad(recording.c_str());
  for (int i = 0; i < 11; ++i) Frame(0);
  EXPECT_TRUE(SessionIsRunning());
  EXPECT_EQ(g_driver.start_calls, 0);
  EXPECT_EQ(g_driver.exchanges, 0);
}

TEST_F(Core, AReplayOfTheOtherBattleTypeWaitsForIt) {
  Select();
  SessionArm(1, 0);
  SessionSetRecordReplays(1);
  for (int i = 0; i < 12; ++i) Frame(0);
  Leave();
  Frame(0);
  SessionSetRecordReplays(0);
  const std::string recording = Files("netplay_replay_").at(0);
  Select();
  Guest(0x87D49D)[0] = 1;  // Tag chosen now
  ReplayRequestLoad(recording.c_str());
  for (int i = 0; i < 12; ++i) Frame(0);
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_EQ(Status(), "This replay is a Single Battle recording - pick Single Battle");
  ReplayRequestLoad("missing.qnr");
  SessionArm(0, 0);
  Frame(0);
  Frame(0);
  EXPECT_EQ(Status(), "Replay not loaded: cannot open the replay file");
}

}  // namespace

namespace {

int g_boot_waits;
int g_boot_give_up_after;  // the wait answers -1 from this call on (0: never)
int BootWait() {
  ++g_boot_waits;
  return g_boot_give_up_after && g_boot_waits >= g_boot_give_up_after ? -1 : 0;
}

// The host's driver at boot: a start record with the joiner's layout for port 1.
int BootStart(int ready, int tag) {
  ++g_driver.start_calls;
  if (!ready || tag || g_driver.start_calls <= g_driver.start_when_ready_after) return 0;
  const uint8_t joiner_layout[kSessionLayoutSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
  return SessionCaptureMatchStart(nullptr, nullptr, joiner_layout, 0x42) ? 1 : -1;
}
constexpr SessionDriver kBootDriver = {BootStart, DriverExchange, DriverReport, DriverEnd, nullptr};

}  // namespace

TEST_F(Core, AnOnlineBootSessionWaitsForTheDriverThenRunsFromItsStartRecord) {
  g_boot_waits = 0;
  g_boot_give_up_after = 0;
  g_fake.diag = 1;
  SessionSetDriver(&kBootDriver);
  SessionSetBootWait(BootWait);
  g_driver.start_when_ready_after = 3;
  Guest(0x855C10)[0] = 0x77;  // captured into the start record, written back at frame 0
  ASSERT_TRUE(SessionStartOnlineBoot(0, 0));
  EXPECT_EQ(Status(), "Waiting for the other player's game");
  EXPECT_FALSE(SessionIsRunning());
  EXPECT_TRUE(SessionIsRunningOrBoot());
  Frame(0);
  ASSERT_TRUE(SessionIsRunning());
  EXPECT_EQ(g_boot_waits, 4);  // the loop blocked until the driver's fourth answer
  EXPECT_EQ(SessionGetFrame(), 1u);
  EXPECT_EQ(g_driver.reports.size(), 1u);
  // The game loads a profile from its saves: the session's copy goes in with the
  // joiner's layout on port 1.
  Guest(0x7EF8E0)[100] ^= 0xFF;
  Frame(0);
  EXPECT_EQ(Guest(0x7EF8E0)[62002], 9);
  EXPECT_EQ(Guest(0x7EF8E0)[62017], 16);
  EXPECT_EQ(Guest(0x7EF8E0)[62018], 0x42);
  // A boot session does not end by leaving Versus; disarming ends it and its arming.
  Leave();
  Frame(0);
  EXPECT_TRUE(SessionIsRunning());
  SessionArm(0, 0);
  Frame(0);
  EXPECT_FALSE(SessionIsRunningOrBoot());
  EXPECT_FALSE(SessionIsArmed());
}

TEST_F(Core, AnOnlineBootSessionWhoseWaitGivesUpPlaysOffline) {
  g_boot_waits = 0;
  g_boot_give_up_after = 2;
  g_fake.diag = 1;
  SessionSetDriver(&kBootDriver);
  SessionSetBootWait(BootWait);
  g_driver.start_when_ready_after = 100;
  ASSERT_TRUE(SessionStartOnlineBoot(1, 0));
  testing::internal::CaptureStderr();
  Frame(0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[netplay] online boot session abandoned before frame 0"), std::string::npos) << log;
  EXPECT_EQ(Status(), "The online session could not start; playing offline");
  EXPECT_FALSE(SessionIsArmed());
  EXPECT_FALSE(SessionIsRunningOrBoot());
  SessionSetBootWait(nullptr);  // without a wait it gives up at once
  ASSERT_TRUE(SessionStartOnlineBoot(1, 0));
  Frame(0);
  EXPECT_EQ(Status(), "The online session could not start; playing offline");
}
