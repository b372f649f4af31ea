/*
 * Checks the decisions and texts behind the Online tab and its Testing section without a window or
 * a network. Each test fills a NetplayStatus, SessionStatus or OverlayTestingState by hand, passes
 * it to a rule function and compares the resulting layout, line or state. Replay listing goes
 * through a function pointer, so FakeList stands in for the disk and its two globals set the file
 * count and record the calls. The replay test is one sequence, in which each step builds on the
 * state left by the one before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/overlay_online_rules.h"

namespace {

// Starts from a zeroed status, so the waiting and desync flags are off and match values are 0
// until a test sets them.
NetplayStatus Lobby(LobbyState state, bool host) {
  NetplayStatus s{};
  s.state = state;
  s.is_host = host ? 1 : 0;
  return s;
}

// One row per lobby state and side: what the tab shows and what it lets the user change.
TEST(OnlineTab, SectionsAndDisabledRulesByLobbyState) {
  // Rows are filled by position, so a field added or moved here means changing every row in step.
  struct Row {
    LobbyState state;
    bool host;
    bool your_code, joiner_field, join_section, start_session, joiner_note, disconnect;
    bool battle_disabled, host_picks, delay_disabled, match_line, testing_disabled;
  };
  // The two connected rows show the split between the sides: the host may start the session and
  // still change the battle type, while the joiner gets a note and a locked battle type. The delay
  // locks only in a match, for both sides.
  const Row rows[] = {
      {LOBBY_OFFLINE, false, false, false, true, false, false, false, false, false, false, false, false},
      {LOBBY_HOSTING, true, true, true, false, false, false, true, false, false, false, false, true},
      {LOBBY_CONNECTING, false, false, false, false, false, false, true, true, true, false, false, true},
      {LOBBY_CONNECTED, true, true, false, false, true, false, true, false, false, false, false, true},
      {LOBBY_CONNECTED, false, false, false, false, false, true, true, true, true, false, false, true},
      {LOBBY_IN_MATCH, true, false, false, false, false, false, true, true, false, true, true, true},
      {LOBBY_IN_MATCH, false, false, false, false, false, false, true, true, true, true, true, true},
  };
  for (const Row& r : rows) {
    // Names the failing row in the output, since the checks below are the same lines for all of
    // them.
    SCOPED_TRACE(testing::Message() << "state " << r.state << (r.host ? " host" : " joiner"));
    const OverlayOnlineLayout l = OverlayOnlineLayoutFor(Lobby(r.state, r.host));
    EXPECT_EQ(l.your_code, r.your_code);
    EXPECT_EQ(l.joiner_field, r.joiner_field);
    EXPECT_EQ(l.join_section, r.join_section);
    EXPECT_EQ(l.start_session, r.start_session);
    EXPECT_EQ(l.joiner_note, r.joiner_note);
    EXPECT_EQ(l.disconnect, r.disconnect);
    EXPECT_EQ(l.battle_disabled, r.battle_disabled);
    EXPECT_EQ(l.host_picks, r.host_picks);
    EXPECT_EQ(l.delay_disabled, r.delay_disabled);
    EXPECT_EQ(l.match_line, r.match_line);
    EXPECT_EQ(l.testing_disabled, r.testing_disabled);
    // No row sets waiting or desync, so the lobby state by itself must never colour the status.
    EXPECT_EQ(l.tone, OVERLAY_TONE_PLAIN);
  }
}

// With both flags set, waiting wins; the desync tone appears once waiting is cleared.
TEST(OnlineTab, StatusToneWaitingOnlyInAMatchAndBeforeADesync) {
  NetplayStatus s = Lobby(LOBBY_IN_MATCH, true);
  s.waiting = 1;
  EXPECT_EQ(OverlayOnlineLayoutFor(s).tone, OVERLAY_TONE_WAITING);
  s.desync = 1;
  EXPECT_EQ(OverlayOnlineLayoutFor(s).tone, OVERLAY_TONE_WAITING);
  s.waiting = 0;
  EXPECT_EQ(OverlayOnlineLayoutFor(s).tone, OVERLAY_TONE_DESYNC);
  // A waiting flag left over outside a match is not shown as waiting.
  s = Lobby(LOBBY_CONNECTED, true);
  s.waiting = 1;
  EXPECT_EQ(OverlayOnlineLayoutFor(s).tone, OVERLAY_TONE_PLAIN);
}

TEST(OnlineTab, TextsOfTheMatchTheBuildAndTheVersion) {
  char line[160];
  NetplayStatus s = Lobby(LOBBY_IN_MATCH, false);
  s.match_battle_type = 1;
  s.battle_type = 0;  // the lobby's next choice does not name the running match
  // The lead is printed with one decimal and keeps its sign, so a side that is behind reads as a
  // negative number of frames ahead.
  s.frames_ahead = 1.3f;
  OverlayMatchLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Tag Battle online, 1.3 frames ahead of the other side");
  s.match_battle_type = 0;
  s.frames_ahead = -0.5f;
  OverlayMatchLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Single Battle online, -0.5 frames ahead of the other side");
  // The id is padded to eight upper-case hex digits; without the padding this one would read
  // C0FFEE.
  OverlayBuildLine(0x00C0FFEEu, line, sizeof(line));
  EXPECT_STREQ(line, "(build 00C0FFEE)");
  EXPECT_STREQ(OverlayVersionAdvice(true),
               "Self-built: only the same build (same code and compiler) can join. Others use the release.");
  EXPECT_STREQ(OverlayVersionAdvice(false), "Both players need the same release; Check for Updates fetches the newest.");
  EXPECT_STREQ(OVERLAY_NETPLAY_RELEASE, "netplay-v1.0.1");
}

// Values outside the range go to the nearer end: -3 and 0 become 1, while 9 and 200 become 8.
TEST(OnlineTab, DelaySliderStaysInOneToEight) {
  const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {5, 5}, {8, 8}, {9, 8}, {200, 8}};
  for (const auto& c : cases) EXPECT_EQ(OverlayDelaySliderValue(c[0]), c[1]) << c[0];
}

TEST(OnlineTab, LastCodeFillsTheFieldCutToItsSize) {
  char field[OVERLAY_JOIN_TEXT_SIZE];
  // Filled without a terminator, so strlen below gives the right length only if the function
  // writes one itself.
  std::memset(field, 'x', sizeof(field));
  const std::string long_code(100, '7');
  OverlayTakeLastJoin(long_code.c_str(), field, sizeof(field));
  EXPECT_EQ(std::strlen(field), OVERLAY_JOIN_TEXT_SIZE - 1);
  // No last code empties the field, so the text from the call before must not remain.
  OverlayTakeLastJoin(nullptr, field, sizeof(field));
  EXPECT_STREQ(field, "");
}

// ---- Testing section.

int g_list_calls = 0;
// How many replays the pretend folder holds; it may be more than the caller has room for.
int g_files = 0;

// Numbers the names downwards: with 3 files, entry 0 starts as 03 and entry 2 is 01.
int FakeList(char (*out)[kReplayNameSize], int max) {
  ++g_list_calls;
  int n = g_files < max ? g_files : max;
  for (int i = 0; i < n; ++i) {
    std::memset(out[i], 'r', kReplayNameSize);  // unterminated: the section terminates the names
    std::snprintf(out[i], 32, "netplay_replay_%02d.qnr", n - i);
  }
  // Overwrites the first name after the loop, leaving it with no terminator at all. The test then
  // expects the section to cut it to kReplayNameSize - 1 characters.
  if (n > 0) std::memset(out[0], 'r', kReplayNameSize);
  // With 40 files and room for 32 it copies 32 but answers 40, so a caller that trusted the answer
  // would index past its array.
  return g_files > max ? g_files : n;  // a lister answering more than it copied
}

TEST(TestingSection, ReplayListReadAtFirstDrawAndOnRefreshOnly) {
  OverlayTestingState s;
  OverlayTestingReset(&s);
  // -1 means not listed yet, as opposed to 0 for listed and empty. That difference is what makes
  // the first draw read the folder and later ones not.
  EXPECT_EQ(s.replay_count, -1);
  EXPECT_EQ(OverlaySelectedReplay(&s), nullptr);
  g_list_calls = 0;
  g_files = 0;
  EXPECT_TRUE(OverlayReplayRefresh(&s, FakeList, false));  // the first draw lists
  EXPECT_EQ(s.replay_count, 0);
  EXPECT_EQ(OverlaySelectedReplay(&s), nullptr);
  g_files = 3;
  // The last argument forces a new listing. Without it the three new files go unnoticed and the
  // lister isn't called.
  EXPECT_FALSE(OverlayReplayRefresh(&s, FakeList, false));  // later frames do not
  EXPECT_EQ(g_list_calls, 1);
  EXPECT_EQ(s.replay_count, 0);
  EXPECT_TRUE(OverlayReplayRefresh(&s, FakeList, true));
  EXPECT_EQ(g_list_calls, 2);
  ASSERT_EQ(s.replay_count, 3);
  EXPECT_EQ(std::strlen(s.replays[0]), kReplayNameSize - 1u);
  EXPECT_STREQ(s.replays[2], "netplay_replay_01.qnr");
  s.selected = 2;
  EXPECT_STREQ(OverlaySelectedReplay(&s), "netplay_replay_01.qnr");
  // A selection past the new count goes back to the first entry; one inside it stays.
  g_files = 2;
  OverlayReplayRefresh(&s, FakeList, true);
  EXPECT_EQ(s.selected, 0);
  s.selected = 1;
  // The list grows from 2 to 5 entries, so index 1 is still valid and must not be reset.
  g_files = 5;
  OverlayReplayRefresh(&s, FakeList, true);
  EXPECT_EQ(s.selected, 1);
  // At most 32 names, whatever the lister answers.
  g_files = 40;
  OverlayReplayRefresh(&s, FakeList, true);
  EXPECT_EQ(s.replay_count, OVERLAY_REPLAY_CAPACITY);
  // A failing lister counts as no files.
  OverlayReplayRefresh(&s, [](char (*)[kReplayNameSize], int) { return -1; }, true);
  EXPECT_EQ(s.replay_count, 0);
  EXPECT_EQ(OverlaySelectedReplay(&s), nullptr);
}

// The role is stored in both cases; the result only says whether an armed session has to be armed
// again with the new role.
TEST(TestingSection, RoleReArmsOnlyAnArmedSession) {
  OverlayTestingState s;
  OverlayTestingReset(&s);
  EXPECT_EQ(s.role, 0);
  EXPECT_FALSE(OverlayTestingChooseRole(&s, 1, false));
  EXPECT_EQ(s.role, 1);
  EXPECT_TRUE(OverlayTestingChooseRole(&s, 0, true));
  EXPECT_EQ(s.role, 0);
  EXPECT_EQ(sizeof(s.dump_tag), 33u);  // the 32-character dump tag and its terminator
}

TEST(TestingSection, StateLinesAndLocks) {
  SessionStatus s{};
  char line[200];
  // 7 and -1 are no known states and must read as off, with the controls left unlocked.
  const std::pair<int, const char*> states[] = {
      {SESSION_OFF, "State: Off"},
      {SESSION_ARMED, "State: Armed - waiting for the Versus character select"},
      {SESSION_RUNNING, "State: Session running"},
      {7, "State: Off"},
      {-1, "State: Off"},
  };
  for (const auto& [state, text] : states) {
    s.state = state;
    OverlayTestingStateLine(s, line, sizeof(line));
    EXPECT_STREQ(line, text);
    const OverlayTestingLayout l = OverlayTestingLayoutFor(s);
    // Only a running session locks the controls; an armed one can still be changed.
    EXPECT_EQ(l.running, state == SESSION_RUNNING);
    EXPECT_EQ(l.controls_locked, state == SESSION_RUNNING);
  }
  s.state = SESSION_RUNNING;
  s.tag = 1;
  s.role = 1;
  s.frame = 4321;
  // The leading zeros are deliberate: the digest must print as 16 digits, not shortened to
  // A0B0C0D0E0F.
  s.last_digest = 0x00000A0B0C0D0E0Full;
  OverlayTestingSessionLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Tag Battle, joiner path, frame 4321");
  s.tag = 0;
  s.role = 0;
  OverlayTestingSessionLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Single Battle, host path, frame 4321");
  OverlayTestingDigestLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Digest 00000A0B0C0D0E0F");
}

TEST(TestingSection, ReplayProgressMatchingOrDiverged) {
  SessionStatus s{};
  s.state = SESSION_RUNNING;
  s.replaying = 0;
  EXPECT_FALSE(OverlayTestingLayoutFor(s).replay_progress);
  s.replaying = 1;
  s.frame = 120;
  s.replay_frames = 600;
  // The "no divergence" marker has to be a value other than 0, because a replay can differ from
  // its very first frame.
  s.divergence_frame = kSessionNoDivergence;
  OverlayTestingLayout l = OverlayTestingLayoutFor(s);
  EXPECT_TRUE(l.replay_progress);
  EXPECT_FALSE(l.diverged);
  char line[200];
  OverlayReplayProgressLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Replay frame 120 / 600 - matching");
  s.divergence_frame = 0;  // frame 0 is a real divergence
  l = OverlayTestingLayoutFor(s);
  EXPECT_TRUE(l.diverged);
  OverlayReplayProgressLine(s, line, sizeof(line));
  EXPECT_STREQ(line, "Replay frame 120 / 600 - diverged at frame 0");
  // A replay loaded but not running shows no progress.
  s.state = SESSION_ARMED;
  EXPECT_FALSE(OverlayTestingLayoutFor(s).replay_progress);
}

}  // namespace
