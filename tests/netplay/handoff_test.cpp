// The hand-off record and its form, the host's and the joiner's flows over fake files,
// the diagnostics' rules and the RAM sweep's engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/diag.h"
#include "netplay/handoff.h"
#include "netplay/lobby.h"
#include "netplay/protocol.h"
#include "tests/netplay/native_host_fakes.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/translated/guest_ram.h"
#include "netplay/session.h"
#include <cstdio>
#include <unistd.h>

namespace {

// ---- The record.

TEST(HandoffNames, TheRulesOfASessionFileName) {
  // A name is one of two exact, case-sensitive folders followed by one or two parts. Device names
  // such as con, aux, nul and lpt1 are refused in either letter case, with an extension or
  // without, and in the second part too; COM0 is not one of them and passes.
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"UserData/COM0", true},
      {"TitleData/slot_1.dat", true},
      {"UserData/a/b", true},
      {"UserData/.hidden", true},  // stays inside the session folders
      {"UserData/a-b.c_d", true},
      {"UserData/a/b/c", false},
      {"TitleData/lpt1", false},
      {"UserData/con.sav", false},
      {"UserData/Aux", false},
      {"UserData/sub/nul.txt", false},
      {"UserData/x.", false},
      {"UserData/../x", false},
      {"UserData/./x", false},
      {"UserData/", false},
      {"UserData//x", false},
      {"UserData/x/", false},
      {"UserData", false},
      {"SaveData/x", false},
      {"userdata/x", false},
      {"UserData/a b", false},
      {"UserData/a\\b", false},
      {"UserData/a:b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HandoffCheckName(c.name), c.accepted) << c.name;
  EXPECT_FALSE(HandoffCheckName(nullptr));
  // "UserData/" is 9 characters, and 9 + 86 = 95. One more character makes 96, which is refused.
  const std::string longest = "UserData/" + std::string(86, 'a');  // 95 characters
  EXPECT_TRUE(HandoffCheckName(longest.c_str()));
  EXPECT_FALSE(HandoffCheckName((longest + "a").c_str()));
}

// Fills the fields with distinct values so that a swapped pair shows up in the byte checks. The
// record holds the two added files, so whoever receives it has to call HandoffFree.
HandoffRecord SampleRecord() {
  HandoffRecord r = {};
  r.build_id = 0x1234ABCD;
  r.role = 1;
  r.battle_type = 1;
  r.input_delay = 3;
  r.own_port = 7002;
  r.peer_ip[0] = 127;
  r.peer_ip[3] = 1;
  r.peer_port = 7000;
  r.session_id = 0xCAFEF00D;
  r.second_seed = 0x01020304;
  // A pattern instead of a constant shows a shifted layout: byte 5 is 15, which the form test
  // looks for at offset 29 + 5.
  for (int i = 0; i < kHandoffLayoutSize; ++i) r.layout[i] = static_cast<uint8_t>(i * 3);
  r.layout_byte = 9;
  r.language = 2;
  r.widescreen = 1;
  EXPECT_TRUE(HandoffAddFile(&r, "UserData/profile.dat", "abc", 3));
  // A file of no bytes may come with a null pointer; it still counts as a file and keeps its name.
  EXPECT_TRUE(HandoffAddFile(&r, "TitleData/sub/empty", nullptr, 0));
  return r;
}

// Serialises in two calls: a null buffer only asks for the length, then the same call fills a
// buffer of exactly that length and must report the same number.
std::vector<uint8_t> Serialised(const HandoffRecord& r) {
  std::vector<uint8_t> bytes(HandoffSerialize(&r, nullptr, 0));
  EXPECT_EQ(HandoffSerialize(&r, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  return bytes;
}

TEST(HandoffForm, TheFormByteForByteAndARoundTrip) {
  HandoffRecord r = SampleRecord();
  const std::vector<uint8_t> bytes = Serialised(r);
  // A fixed part of 52 bytes, then for each file a 2-byte name length, the name, a 4-byte size and
  // the data: 52 + 29 + 25 = 106. The empty file adds no data bytes.
  ASSERT_EQ(bytes.size(), 52u + (2 + 20 + 4 + 3) + (2 + 19 + 4));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QNH1");
  // Numbers of two and four bytes are stored low byte first, and nothing is aligned: the 32-bit
  // build id starts at offset 6.
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 2);
  EXPECT_EQ(LoadLe32(&bytes[6]), 0x1234ABCDu);
  EXPECT_EQ(bytes[10], 1);
  EXPECT_EQ(bytes[11], 1);
  EXPECT_EQ(bytes[12], 3);
  EXPECT_EQ(bytes[13] | bytes[14] << 8, 7002);
  EXPECT_EQ(bytes[15], 127);
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19] | bytes[20] << 8, 7000);
  EXPECT_EQ(LoadLe32(&bytes[21]), 0xCAFEF00Du);
  EXPECT_EQ(LoadLe32(&bytes[25]), 0x01020304u);
  EXPECT_EQ(bytes[29 + 5], 15);
  EXPECT_EQ(bytes[45], 9);
  EXPECT_EQ(bytes[46], 2);
  EXPECT_EQ(bytes[47], 1);
  EXPECT_EQ(LoadLe32(&bytes[48]), 2u);
  // The first file entry starts right after the fixed part: name length at 52, name at 54 to 73,
  // size at 74 and data from 78.
  EXPECT_EQ(bytes[52] | bytes[53] << 8, 20);
  EXPECT_EQ(std::string(bytes.begin() + 54, bytes.begin() + 74), "UserData/profile.dat");
  EXPECT_EQ(LoadLe32(&bytes[74]), 3u);
  EXPECT_EQ(std::string(bytes.begin() + 78, bytes.begin() + 81), "abc");

  // A buffer one byte short gives 0, so a caller can tell a failed write from a complete one by
  // the returned length.
  std::vector<uint8_t> small(bytes.size() - 1);
  EXPECT_EQ(HandoffSerialize(&r, small.data(), static_cast<uint32_t>(small.size())), 0u);
  EXPECT_EQ(HandoffSerialize(nullptr, nullptr, 0), 0u);

  HandoffRecord back;
  ASSERT_EQ(HandoffParse(&back, bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
  // Comparing the bytes of the parsed record covers all serialised fields at once, files included,
  // without listing them again.
  EXPECT_EQ(Serialised(back), bytes);
  EXPECT_STREQ(back.files[1].name, "TitleData/sub/empty");
  EXPECT_EQ(back.files[1].size, 0u);
  HandoffFree(&back);
  HandoffFree(&r);
}

TEST(HandoffForm, ParseReasonsInOrder) {
  HandoffRecord r = SampleRecord();
  const std::vector<uint8_t> good = Serialised(r);
  HandoffFree(&r);
  // Returns the reason as text, or "accepted" for a null reason, so that both outcomes fit in one
  // table. The record is freed in either case.
  const auto parse = [](std::vector<uint8_t> bytes) {
    HandoffRecord out;
    // Filling the record with junk first means a file count of 0 after a refusal must come from
    // the parser. Without that clearing, the free below would work on junk counts and pointers.
    memset(&out, 0x5A, sizeof(out));
    const char* reason = HandoffParse(&out, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::string text = reason ? reason : "accepted";
    if (reason) {
      EXPECT_EQ(out.file_count, 0u) << text;  // cleared, nothing kept
    }
    HandoffFree(&out);
    return text;
  };
  // Gives a copy of the good form with one byte replaced, so each such row differs from an
  // accepted form in a single place.
  const auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  std::vector<uint8_t> extra = good;
  extra.push_back(0);
  std::vector<uint8_t> nul_name = good;
  // Offset 60 lies inside the first name, which starts at 54. The stored length still says 20, but
  // as a C string the name would end after "UserDa".
  nul_name[60] = 0;
  // The fixed part alone, with the low byte of the file count at offset 48 taken from 2 to 0, is a
  // complete hand-off.
  std::vector<uint8_t> no_files(good.begin(), good.begin() + 52);
  no_files[48] = 0;
  std::vector<uint8_t> too_large = good;
  // Offset 74 is the first file's size, set to one byte over 512 KiB. Far fewer bytes follow it,
  // yet the expected reason is the size, so the limit is checked before the length of what is
  // left.
  StoreLe32(&too_large[74], 524289);
  struct Case {
    std::vector<uint8_t> bytes;
    // Some rows stop inside a field: 5 bytes hold half the version, 53 hold half a name length and
    // 80 hold two of the first file's three data bytes. In the rows at 54 + 9 the first character
    // after "UserData/" is replaced: a dot gives an allowed hidden name, a slash gives an empty
    // part.
    const char* reason;
  } cases[] = {
      {std::vector<uint8_t>(good.begin(), good.begin() + 3), "not a session hand-off"},
      {with(0, 'X'), "not a session hand-off"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 5), "a different hand-off version"},
      {with(4, 3), "a different hand-off version"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 51), "the hand-off is cut short"},
      {with(10, 2), "an unknown role"},
      {with(48, 17), "too many files"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 53), "the hand-off is cut short"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 80), "the hand-off is cut short"},
      {with(52, 0), "a bad file name"},
      {with(52, 96), "a bad file name"},
      {nul_name, "a refused file name"},
      {with(54 + 9, '.'), "accepted"},
      {with(54 + 9, '/'), "a refused file name"},
      {too_large, "a file too large"},
      {extra, "extra bytes after the hand-off"},
      {no_files, "accepted"},
      {good, "accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.bytes), c.reason) << c.bytes.size();
  // A missing destination or missing data has its own reason, given before a byte of the form is
  // looked at.
  EXPECT_STREQ(HandoffParse(nullptr, good.data(), 10), "no destination");
  HandoffRecord out;
  EXPECT_STREQ(HandoffParse(&out, nullptr, 10), "no data");
}

TEST(HandoffForm, SixteenFilesOfAtMost512KiB) {
  HandoffRecord r = {};
  const std::string big(524289, 'x');
  EXPECT_FALSE(HandoffAddFile(&r, "UserData/big", big.data(), 524289));
  // 524288 is exactly 512 KiB and still allowed. The refused try just before took no place,
  // because this file and the fifteen below all fit into the sixteen.
  EXPECT_TRUE(HandoffAddFile(&r, "UserData/big", big.data(), 524288));
  for (int i = 1; i < 16; ++i) {
    EXPECT_TRUE(HandoffAddFile(&r, ("UserData/f" + std::to_string(i)).c_str(), "a", 1)) << i;
  }
  EXPECT_FALSE(HandoffAddFile(&r, "UserData/f16", "a", 1));
  EXPECT_FALSE(HandoffAddFile(&r, "UserData/a/b/c", "a", 1));
  EXPECT_EQ(r.file_count, 16u);
  HandoffFree(&r);
  EXPECT_EQ(r.file_count, 0u);
}

// The values in a received record are not used as they stand. Any battle type other than 0 reads
// as 1, and the delay is held within 1 to 8 frames: 0 becomes 1, 4 stays 4, and 9 and 200 become
// 8.
TEST(HandoffForm, APeerMadeRecordsBattleTypeAndDelayAreBounded) {
  struct Case {
    uint8_t battle, delay;
    int tag, frames;
  } cases[] = {{7, 200, 1, 8}, {0, 0, 0, 1}, {1, 4, 1, 4}, {255, 8, 1, 8}, {0, 9, 0, 8}};
  for (const Case& c : cases) {
    HandoffRecord r = {};
    r.battle_type = c.battle;
    r.input_delay = c.delay;
    EXPECT_EQ(HandoffBattleType(&r), c.tag) << int(c.battle);
    EXPECT_EQ(HandoffInputDelay(&r), c.frames) << int(c.delay);
  }
}

// ---- The flows, over the recording sockets and the fake files.

class HandoffFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    NetplayResetLobby();
    fake::UseClock(50000);
    fake::UseRecordingSockets();
    g_handoff_fake = HandoffHostFake();
    g_lobby.socket = 100;
    g_lobby.bound_port = 7001;
    g_lobby.state = LOBBY_CONNECTED;
    g_lobby.connected = true;
    g_lobby.peer = {0x7F000001, 7000};
    g_lobby.delay = 3;
  }
  // The hand-off record and the lobby are globals, and so is the clock; leaving any of them
  // changed would carry one test's state into the next.
  void TearDown() override {
    HandoffFreeRecord();
    NetplayResetLobby();
    fake::UseHostClock();
  }
  // Captures what one step writes to stderr, where the flows print their messages. It takes a
  // plain function pointer, so a lambda passed to it cannot capture anything.
  static std::string Run(void (*step)()) {
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
  }
  // The sample record in its serialised form, with a chosen build id and role; its session id
  // stays 0xCAFEF00D, which the answer checks rely on.
  static std::vector<uint8_t> Record(uint32_t build, uint8_t role) {
    HandoffRecord r = SampleRecord();
    r.build_id = build;
    r.role = role;
    std::vector<uint8_t> bytes = Serialised(r);
    HandoffFree(&r);
    return bytes;
  }
};

TEST_F(HandoffFlow, TheHostsStartRefusesWhatCannotBeSent) {
  g_lobby.is_host = false;
  EXPECT_NE(Run(HandoffStart).find("Connect to the other player first."), std::string::npos);
  g_lobby.is_host = true;
  // One save more than the sixteen a record can hold. The whole start is refused rather than the
  // surplus being dropped.
  for (int i = 0; i < 17; ++i) g_handoff_fake.saves.push_back({"UserData/s" + std::to_string(i), "x"});
  EXPECT_NE(Run(HandoffStart).find("A save file could not be read or is not allowed in a session (at most 16 files)."),
            std::string::npos);
  EXPECT_FALSE(g_lobby.handoff_pending);
  // Three files of 120,000 bytes fit the rules but not one transfer.
  g_handoff_fake.saves.clear();
  for (int i = 0; i < 3; ++i) g_handoff_fake.saves.push_back({"UserData/s" + std::to_string(i), std::string(120000, 'a')});
  EXPECT_NE(Run(HandoffStart).find("The session data is too large to send."), std::string::npos);
  // A refused start must leave nothing pending, or the next try would be turned away as already in
  // progress.
  EXPECT_FALSE(g_lobby.handoff_pending);

  // Other/x lies outside the two session folders. It is passed over and does not stop the start,
  // which is why the message counts 2 files and not 3.
  g_handoff_fake.saves = {{"UserData/a", "1"}, {"TitleData/b/c", "22"}, {"Other/x", "3"}};
  EXPECT_NE(Run(HandoffStart).find("Starting the online session (2 save files): both games restart..."),
            std::string::npos);
  EXPECT_TRUE(g_lobby.handoff_pending);
  EXPECT_TRUE(g_lobby.outgoing.active);
  // The first start is still waiting for its answer, so a second one changes nothing and only says
  // so.
  EXPECT_NE(Run(HandoffStart).find("A session start is already in progress."), std::string::npos);
}

TEST_F(HandoffFlow, TheHostRestartsOnlyOnAnAnswerWithItsSessionId) {
  g_lobby.is_host = true;
  Run(HandoffStart);
  ASSERT_TRUE(g_lobby.handoff_pending);
  HandoffRecord pending;
  // The outgoing transfer holds the serialised record, and reading it back is how the test learns
  // the session id that the start chose.
  ASSERT_EQ(HandoffParse(&pending, g_lobby.outgoing.data, g_lobby.outgoing.size), nullptr);
  uint8_t answer[8] = {};
  // An answer carries the session id in its first four bytes, low byte first, and the verdict in
  // byte 4. One more than the real id is an answer that belongs to no pending session.
  StoreLe32(answer, pending.session_id + 1);
  answer[4] = 1;
  HandoffOnSessionAnswer(answer, sizeof(answer));
  EXPECT_TRUE(g_lobby.handoff_pending);  // another session's answer
  // The matching answer has to be built inside the lambda, because Run accepts no captures; so it
  // parses the outgoing record again. The copy is freed before the call, which ends the pending
  // hand-off.
  const std::string log = Run([] {
    uint8_t a[8] = {};
    HandoffRecord p;
    HandoffParse(&p, g_lobby.outgoing.data, g_lobby.outgoing.size);
    StoreLe32(a, p.session_id);
    a[4] = 1;
    HandoffFree(&p);
    HandoffOnSessionAnswer(a, sizeof(a));
  });
  EXPECT_FALSE(g_lobby.handoff_pending);
  ASSERT_EQ(g_handoff_fake.written.size(), 1u);
  HandoffRecord file;
  const std::string& w = g_handoff_fake.written[0];
  ASSERT_EQ(HandoffParse(&file, reinterpret_cast<const uint8_t*>(w.data()), static_cast<uint32_t>(w.size())), nullptr);
  // The host's own file is written from its side of the link: role 0, its bound port 7001 as own
  // port and the joiner's address as peer. The session id is the one that was sent.
  EXPECT_EQ(file.role, 0);
  EXPECT_EQ(file.own_port, 7001);
  EXPECT_EQ(file.peer_port, 7000);
  EXPECT_EQ(file.peer_ip[0], 127);
  EXPECT_EQ(file.session_id, pending.session_id);
  HandoffFree(&file);
  HandoffFree(&pending);
  // One restart was tried. The fake host reports it as failed, so the log has both the restart
  // line and the error, and the lobby's socket is already given up by then.
  EXPECT_EQ(g_handoff_fake.spawns, 1);
  EXPECT_NE(log.find("[NETPLAY] restarting into the online session"), std::string::npos);
  EXPECT_NE(log.find("Could not restart the game (error 2)."), std::string::npos);
  EXPECT_EQ(g_lobby.socket, kNetInvalidSocket);
}

TEST_F(HandoffFlow, TheJoinersAnswers) {
  const std::vector<uint8_t> ours = Record(NetplayGetBuildId(), 0);
  // The record is good except for one extra byte, so the parser refuses it before its build id can
  // matter.
  std::vector<uint8_t> bad = ours;
  bad.push_back(1);
  testing::internal::CaptureStderr();
  HandoffOnSessionRecord(bad.data(), static_cast<uint32_t>(bad.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "The session from the host was refused (extra bytes after the hand-off)."),
            std::string::npos);
  // A record that does not parse has no session id to quote, so the refusal goes out under id 1
  // with the verdict 0.
  EXPECT_EQ(g_lobby.answer_session_id, 1u);
  EXPECT_EQ(g_lobby.answer_ok, 0);
  EXPECT_FALSE(g_lobby.restart_scheduled);

  // This record parses, so the refusal can name its real session id; only the build id stands in
  // the way.
  const std::vector<uint8_t> other = Record(0x99, 0);
  testing::internal::CaptureStderr();
  HandoffOnSessionRecord(other.data(), static_cast<uint32_t>(other.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("The host runs a different build"), std::string::npos);
  EXPECT_EQ(g_lobby.answer_session_id, 0xCAFEF00Du);
  EXPECT_EQ(g_lobby.answer_ok, 0);

  g_handoff_fake.write_ok = false;
  testing::internal::CaptureStderr();
  HandoffOnSessionRecord(ours.data(), static_cast<uint32_t>(ours.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not write the session hand-off next to the game"),
            std::string::npos);
  // The answer is yes only once the file is on disk. After a failed write the host has to hear a
  // refusal, or it would restart into a session the joiner cannot enter.
  EXPECT_EQ(g_lobby.answer_ok, 0);

  g_handoff_fake.write_ok = true;
  testing::internal::CaptureStderr();
  HandoffOnSessionRecord(ours.data(), static_cast<uint32_t>(ours.size()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lobby.answer_session_id, 0xCAFEF00Du);
  EXPECT_EQ(g_lobby.answer_ok, 1);
  EXPECT_TRUE(g_lobby.restart_scheduled);
  // The clock is the fake one and stands still during the call, so the due tick can be checked
  // exactly: 700 after the record came in.
  EXPECT_EQ(g_lobby.restart_due_tick, fake::Now() + 700);
  // Only the last of the four records reached the disk; the failed write left no entry in the
  // fake.
  ASSERT_EQ(g_handoff_fake.written.size(), 1u);
  // Byte 10 of the form is the role. The record arrived with role 0 and was written with 1, so the
  // joiner replaces it before saving.
  EXPECT_EQ(static_cast<uint8_t>(g_handoff_fake.written[0][10]), 1);  // the reader is the joiner
}

TEST_F(HandoffFlow, AFileThatCannotBeDeletedIsNotResumed) {
  const std::vector<uint8_t> ours = Record(NetplayGetBuildId(), 1);
  // The record matches this build and would otherwise do, so the failed deletion alone is the
  // reason. A file left behind could be picked up again at the next start.
  g_handoff_fake.file.assign(ours.begin(), ours.end());
  g_handoff_fake.deletable = false;
  EXPECT_EQ(Run(HandoffResume), "[NETPLAY] session hand-off ignored (it could not be deleted)\n");
  EXPECT_FALSE(g_lobby.online_session_mode);
  g_handoff_fake.deletable = true;
  const std::vector<uint8_t> other = Record(0x99, 1);
  g_handoff_fake.file.assign(other.begin(), other.end());
  EXPECT_EQ(Run(HandoffResume), "[NETPLAY] session hand-off ignored (a different build)\n");
  // Four bytes are enough for the opening mark but leave no version to read, which counts as a
  // different version and not as a file cut short.
  g_handoff_fake.file = "QNH1";
  EXPECT_EQ(Run(HandoffResume), "[NETPLAY] session hand-off ignored (a different hand-off version)\n");
  // None of the three refused files got as far as switching to the session's saves.
  EXPECT_EQ(g_handoff_fake.session_saves_calls, 0);
}

TEST_F(HandoffFlow, TheBootWaitGivesUpAfterAMinuteAndRestartsFiveSecondsLater) {
  g_lobby.online_session_mode = true;
  g_lobby.resume_tick = fake::Now();
  g_lobby.is_host = true;
  // The limit is inclusive: at exactly 60000 the wait goes on and returns 0, and one tick later it
  // gives up and returns -1.
  fake::Advance(60000);
  EXPECT_EQ(HandoffBootWait(), 0);
  // The call that kept waiting also let the boot do one pass of its work.
  EXPECT_EQ(g_handoff_fake.boot_passes, 1);
  fake::Advance(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(HandoffBootWait(), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lobby.last_message, "The other player's game did not come back.");
  // The banner is the last message with a sentence about the restart added, so the cause stays
  // readable on screen.
  EXPECT_STREQ(g_lobby.banner.text, "The other player's game did not come back. The game restarts on your own profile.");
  EXPECT_FALSE(g_lobby.online_session_mode);
  EXPECT_TRUE(g_lobby.restart_scheduled);
  // Counted from the moment of giving up, not from the resume: 60001 + 5000 ticks after the resume
  // tick.
  EXPECT_EQ(g_lobby.restart_due_tick, fake::Now() + 5000);

  // A boot already failed gives up at once with the message it has.
  g_lobby.online_session_mode = true;
  // No time has passed since the new resume tick, so the timeout cannot be what ends this wait;
  // only this flag can.
  g_lobby.online_boot_failed = true;
  g_lobby.resume_tick = fake::Now();
  NetplayPostMessage("UDP port 7000 is in use, so the other player cannot reach this game.");
  testing::internal::CaptureStderr();
  EXPECT_EQ(HandoffBootWait(), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lobby.banner.text,
               "UDP port 7000 is in use, so the other player cannot reach this game. The game restarts on your own "
               "profile.");
}

// ---- The diagnostics' rules.

TEST(DiagRules, PadScriptLines) {
  PadScriptStep s;
  // The fields are the hold count in decimal, the buttons in hexadecimal (1f is 0x1F), four analog
  // values and two stick values. Values out of range are clamped: 300 becomes 255 and 40000
  // becomes 32767. Inputs the line does not give come out as 0, although s was never initialised.
  ASSERT_TRUE(NetplayParsePadScriptLine("30 1f 255 0 12 300 -32768 40000", &s));
  EXPECT_EQ(s.hold, 30u);
  EXPECT_EQ(s.pad.buttons, 0x1F);
  EXPECT_EQ(s.pad.analog[0], 255);
  EXPECT_EQ(s.pad.analog[2], 12);
  EXPECT_EQ(s.pad.analog[3], 255);  // out of range, kept within the byte
  EXPECT_EQ(s.pad.analog[4], 0);
  EXPECT_EQ(s.pad.lx, -32768);
  EXPECT_EQ(s.pad.ly, 32767);
  EXPECT_EQ(s.pad.rx, 0);
  // Seven fields are one too few, and the line is refused as a whole instead of being filled up
  // with zeros.
  EXPECT_FALSE(NetplayParsePadScriptLine("30 1f 255 0 12 3 4", &s));
  EXPECT_FALSE(NetplayParsePadScriptLine("# comment", &s));
  EXPECT_FALSE(NetplayParsePadScriptLine("", &s));
}

TEST(DiagRules, DumpSpecsAndTheScheduleLine) {
  struct Case {
    const char* spec;
    // One 32-bit entry holds both the kind and the number. A c sets bit 30, so c10 is 0x4000000A.
    // An f sets bit 31 and stores the number plus one, so f-1 is 0x80000000 and f5 is 0x80000006;
    // anything below -1 counts as -1. A bare number is kept as it is, and text that is no number
    // gives 0.
    uint32_t entry;
  } cases[] = {
      {"c10", 0x4000000A},       {"C0", 0x40000000},        {"c1073741825", 0x40000001},
      {"f-1", 0x80000000},       {"F0", 0x80000001},        {"f-7", 0x80000000},
      {"f5", 0x80000006},        {"120", 120},              {"x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NetplayParseDumpSpec(c.spec), c.entry) << c.spec;
  uint32_t entries[kDumpSchedule];
  char tag[kDumpTagSize];
  // The entries end at the first space and the rest is the tag, which may contain a space itself.
  // The return value is the number of entries.
  EXPECT_EQ(NetplayParseDumpAtLine("c5,f-1,300 my tag", entries, tag), 3);
  EXPECT_EQ(entries[0], 0x40000005u);
  EXPECT_EQ(entries[1], 0x80000000u);
  EXPECT_EQ(entries[2], 300u);
  EXPECT_STREQ(tag, "my tag");
  // Ten entries are given but the schedule takes eight, and the rest are dropped without an error.
  // The tag is emptied too, so "my tag" from the call before does not linger.
  EXPECT_EQ(NetplayParseDumpAtLine("1,2,3,4,5,6,7,8,9,10", entries, tag), 8);
  EXPECT_STREQ(tag, "");
  // Of forty characters the tag keeps 32, with room left for the terminator.
  EXPECT_EQ(NetplayParseDumpAtLine(("f0 " + std::string(40, 't')).c_str(), entries, tag), 1);
  EXPECT_EQ(strlen(tag), 32u);
}

TEST(DiagRules, TagsKeepOnlyLettersDigitsAndDashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"fight-1", "fight-1"},
      {"..\\..\\evil", "______evil"},
      {"a/b:c d.e", "a_b_c_d_e"},
      {"", ""},
  };
  char out[kDumpTagSize];
  for (const Case& c : cases) {
    NetplaySanitiseTag(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  NetplaySanitiseTag(std::string(50, 'z').c_str(), out);
  EXPECT_EQ(std::string(out), std::string(32, 'z'));
}

TEST(DiagRules, TheDumpHeaderAndSize) {
  // The guest memory up to 0x5000000 is 83886080 bytes, and the 64-byte header makes 83886144.
  EXPECT_EQ(kDumpFileSize, 83886144u);
  MemoryDumpHeader h = {};
  h.first_offset = 0;
  h.end_offset = kDumpGuestEnd;
  h.session_frame = 0xFFFFFFFF;
  h.call = 77;
  snprintf(h.tag, sizeof(h.tag), "%s", std::string(32, 'q').c_str());
  uint8_t b[kDumpHeaderSize];
  // The buffer starts as 0xEE, so the zeros expected in bytes 60 to 63 show that the encoder
  // writes the whole header and leaves no stale bytes at its end.
  memset(b, 0xEE, sizeof(b));
  NetplayEncodeDumpHeader(&h, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), "QRVNDMP1");
  EXPECT_EQ(LoadLe32(b + 8), 1u);
  EXPECT_EQ(LoadLe32(b + 12), 0u);
  EXPECT_EQ(LoadLe32(b + 16), 0x5000000u);
  EXPECT_EQ(LoadLe32(b + 20), 0xFFFFFFFFu);
  EXPECT_EQ(LoadLe32(b + 24), 77u);
  // The tag field runs from 28 to 59. A tag of 32 characters fills it completely, so a reader
  // cannot count on a terminator in the file.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 28), 32), std::string(32, 'q'));
  for (int i = 60; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(DiagRules, DirtyPagesCountInTheFirstAreaHoldingTheirStart) {
  std::vector<uint8_t> a(kDumpGuestEnd, 0), b(kDumpGuestEnd, 0);
  const uint32_t touched[] = {0x0, 0x106D000, 0x106E000, 0x107F000, 0x1080000, 0x10BF000, 0x10C0000,
                              0x2090000, 0x3060FFF, 0x4030000, 0x4FFF000};
  // The offset of 5 puts the change inside a page rather than on its first byte. For 0x3060FFF it
  // crosses into the next page: the byte changed is 0x3061004.
  for (uint32_t at : touched) b[at + 5] = 1;
  uint32_t counts[kDirtyAreas];
  EXPECT_EQ(NetplayCountDirtyPages(a.data(), b.data(), kDumpGuestEnd, 0, kDirtyAreaBounds, kDirtyAreas, counts),
            11u);
  // The seven counts add up to 11, the total returned above, so each page is counted once even
  // where it touches two areas.
  const uint32_t expected[kDirtyAreas] = {2, 2, 2, 1, 1, 1, 2};
  for (int i = 0; i < kDirtyAreas; ++i) EXPECT_EQ(counts[i], expected[i]) << i;
}

// ---- The tick: the pad script and the dump request.

class DiagTick : public ::testing::Test {
 protected:
  // The guest memory is mapped once for the whole suite, and not at all if an earlier test has
  // already set its base.
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    NetplayResetDiag();
    NetplayResetLobby();
    g_handoff_fake = HandoffHostFake();
  }
  void TearDown() override { NetplayResetDiag(); }
  // Reads the packet number back from guest memory, where the game would find it.
  static uint32_t Packet() {
    uint8_t b[4];
    SessionReadGuest(kGuestPadPacket, b, 4);
    return LoadLe32(b);
  }
  static XboxPadState Pad() {
    XboxPadState p;
    SessionReadGuestPad(0, &p);
    return p;
  }
};

TEST_F(DiagTick, APadScriptHoldsEachStepAndSkipsStepsHeldForNothing) {
  PadScriptStep steps[3] = {};
  // Two calls, none and one: three ticks give buttons 0x1, 0x1 and 0x4, and 0x2 is never seen.
  steps[0].hold = 2;
  steps[0].pad.buttons = 0x1;
  steps[1].hold = 0;
  steps[1].pad.buttons = 0x2;
  steps[2].hold = 1;
  steps[2].pad.buttons = 0x4;
  steps[2].pad.lx = -5;
  NetplaySetPadScript(steps, 3);
  const XboxPadState neutral = {};
  // Starts the packet number at 0, so the ticks can be followed exactly: 8193, 8194 and 8195. It
  // has to change even when the pad does not, as in the first two calls.
  SessionWriteGuestPad(0, &neutral, 0);
  const uint16_t expected[] = {0x1, 0x1, 0x4};
  for (int call = 1; call <= 3; ++call) {
    NetplayDiagTick();
    EXPECT_EQ(Pad().buttons, expected[call - 1]) << call;
    EXPECT_EQ(Packet(), static_cast<uint32_t>(call) + 8192) << call;
  }
  EXPECT_EQ(Pad().lx, -5);
  // A packet number of 7 is the marker here: had the tick written a pad, the number would have
  // moved on.
  SessionWriteGuestPad(0, &neutral, 7);
  NetplayDiagTick();  // past the last step: the script is emptied and writes nothing
  EXPECT_EQ(Packet(), 7u);
  EXPECT_EQ(NetplayPadScriptRemaining(), 0);
}

TEST_F(DiagTick, TheScriptFileGivesAtMost512StepsAndIsDeleted) {
  char folder[] = "/tmp/qrvne_pad_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  g_handoff_fake.exe_folder = folder;
  NetplaySetControlFolder((std::string(folder) + "/").c_str());
  const std::string path = std::string(folder) + "/netplay_pad.on";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Both lines fail to parse, the second because it has only seven fields. They are skipped and do
  // not use up any of the 512 steps.
  fputs("not a step\n1 10 0 0 0 0 0\n", f);
  for (int i = 0; i < 600; ++i) fprintf(f, "%d 1 0 0 0 0 0 0\n", i + 1);
  fclose(f);
  NetplayLoadPadScript();
  EXPECT_EQ(NetplayPadScriptRemaining(), 512);
  // The file is gone although 88 of its 600 steps were never taken, so the same script is not
  // loaded a second time. It also leaves the folder empty, which rmdir needs.
  EXPECT_EQ(access(path.c_str(), 0), -1);
  rmdir(folder);
  // The control folder is a global setting and would otherwise point later tests at a removed
  // folder.
  NetplaySetControlFolder(nullptr);
}

TEST_F(DiagTick, ADumpRequestIsTakenOnceWithItsTagMadeSafe) {
  // The request only leaves a note; the dump itself is made by the next tick. The second tick
  // finds nothing left, hence one dump and not two.
  NetplayRequestDump("..\\x/y");
  NetplayDiagTick();
  NetplayDiagTick();
  ASSERT_EQ(g_handoff_fake.dumps.size(), 1u);
  EXPECT_EQ(g_handoff_fake.dumps[0], 0xFFFFFFFFu);  // outside a session
  EXPECT_EQ(g_handoff_fake.dump_tags[0], "___x_y");
  // A null tag is allowed and gives an empty one, not the tag of the request before.
  NetplayRequestDump(nullptr);
  NetplayDiagTick();
  ASSERT_EQ(g_handoff_fake.dump_tags.size(), 2u);
  EXPECT_EQ(g_handoff_fake.dump_tags[1], "");
}

// ---- The RAM sweep.

std::vector<uint8_t> g_ram;
// Both sweeps read this one memory. A test makes the sides differ by changing g_ram after one side
// has hashed and before the other does, so the order of those lines matters.
const uint8_t* Block(uint32_t guest) {
  if (guest == 0x30000) return nullptr;  // unreadable on both sides
  return g_ram.data() + guest;
}

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ram.assign(0x100000, 0);
    // From 0x10000 to 0x100000 in steps of 0x10000 there are 15 blocks, four to a frame. Block 0
    // is at 0x10000, so block n starts at (n + 1) * 0x10000.
    ASSERT_TRUE(NetplaySweepInit(&a, 0x10000, 0x100000, 0x10000, 4, Block));
    ASSERT_TRUE(NetplaySweepInit(&b, 0x10000, 0x100000, 0x10000, 4, Block));
  }
  void TearDown() override {
    NetplaySweepFree(&a);
    NetplaySweepFree(&b);
  }
  // Side b's hashes of a frame, as the peer would send them.
  std::vector<uint32_t> PeerBatch(uint32_t frame, uint32_t* first) {
    std::vector<uint32_t> h(4);
    // Hashes g_ram as it is at this moment, so a change meant for side b has to be in place before
    // the call.
    NetplaySweepHashFrame(&b, frame, first, h.data());
    return h;
  }
  RamSweep a;
  RamSweep b;
};

TEST(SweepSetUp, RefusesShapesItCannotSweep) {
  RamSweep s;
  // In order: a block size of 0, an end before the start, a range of one and a half blocks, no
  // blocks per frame, 33 per frame where 32 is the most, and 3 per frame where only two blocks
  // exist.
  EXPECT_FALSE(NetplaySweepInit(&s, 0, 0x10000, 0, 1, Block));
  EXPECT_FALSE(NetplaySweepInit(&s, 0x20000, 0x10000, 0x10000, 1, Block));
  EXPECT_FALSE(NetplaySweepInit(&s, 0, 0x18000, 0x10000, 1, Block));
  EXPECT_FALSE(NetplaySweepInit(&s, 0, 0x100000, 0x10000, 0, Block));
  EXPECT_FALSE(NetplaySweepInit(&s, 0, 0x100000, 0x10000, 33, Block));
  EXPECT_FALSE(NetplaySweepInit(&s, 0, 0x20000, 0x10000, 3, Block));
  ASSERT_TRUE(NetplaySweepInit(&s, kSweepAreaStart, kSweepAreaEnd, kSweepBlockSize, kSweepBlocksPerFrame, Block));
  EXPECT_EQ(s.block_count, 2047u);
  NetplaySweepFree(&s);
}

TEST(SweepHash, TheBlockHashAsGiven) {
  // Worked by hand from the mix: the empty block, and one word of 1.
  EXPECT_EQ(NetplaySweepHashBlock(nullptr, 0x10000), 0u);
  std::vector<uint8_t> zeros(16, 0);
  const uint32_t z = NetplaySweepHashBlock(zeros.data(), 16);
  std::vector<uint8_t> one = zeros;
  one[0] = 1;
  EXPECT_NE(NetplaySweepHashBlock(one.data(), 16), z);
  std::vector<uint8_t> tail(17, 0);
  tail[16] = 0xFF;  // bytes past the last whole word are not hashed, the size is
  EXPECT_EQ(NetplaySweepHashBlock(tail.data(), 17), NetplaySweepHashBlock(zeros.data(), 17));
  // A reference computed step by step for one word.
  uint64_t h = 8 ^ 0x27D4EB2F165667C5ull;
  // The size, 8, was mixed into the start value; each 8-byte word is then added times a constant,
  // rotated left by 31 and multiplied again. The first byte is 1, so the word read low byte first
  // is also 1.
  h += 1 * 0xC2B2AE3D27D4EB4Full;
  h = h << 31 | h >> 33;
  h *= 0x9E3779B185EBCA87ull;
  const uint64_t d = (h ^ (h >> 33)) * 0xC2B2AE3D27D4EB4Full;
  const uint64_t e = d ^ (d >> 29);
  // The 64-bit result is folded into 32 bits by combining its two halves.
  EXPECT_EQ(NetplaySweepHashBlock(one.data(), 8), static_cast<uint32_t>(e ^ (e >> 32)));
}

TEST_F(Sweep, BatchesRotateAndEqualBlocksMakeNoEvent) {
  // A value no batch could start at, so the check below shows that the call really wrote it.
  uint32_t first = 99;
  std::vector<uint32_t> own(4);
  EXPECT_EQ(NetplaySweepHashFrame(&a, 3, &first, own.data()), 4);
  // Frame 3 starts at block 12. Only 12, 13 and 14 are left before the end, so the fourth hash
  // wraps round to block 0.
  EXPECT_EQ(first, (3u * 4) % 15);
  const std::vector<uint32_t> peer = PeerBatch(3, &first);
  SweepEvent events[8];
  // The return value is the number of events written. Equal blocks give none, but the batch still
  // counts as compared and the state goes to the same.
  EXPECT_EQ(NetplaySweepOffer(&a, 3, first, 4, peer.data(), events, 8), 0);
  EXPECT_EQ(a.compared, 1u);
  EXPECT_EQ(a.state[first], kSweepSame);
  // Another shape is counted and changes nothing.
  EXPECT_EQ(NetplaySweepOffer(&a, 3, first + 1, 4, peer.data(), events, 8), 0);
  EXPECT_EQ(NetplaySweepOffer(&a, 3, first, 3, peer.data(), events, 8), 0);
  EXPECT_EQ(a.other_batch, 2u);
}

TEST_F(Sweep, ADifferenceIsAnEventAndSoIsTheReturn) {
  uint32_t first = 0;
  NetplaySweepHashFrame(&a, 0, &first, nullptr);  // blocks 0..3: 0x10000..0x40000
  // Side a has already hashed its zeros, so this byte reaches only the hashes taken for side b.
  g_ram[0x20000 + 8] = 1;                         // side b differs in block 1
  std::vector<uint32_t> peer = PeerBatch(0, &first);
  SweepEvent events[8];
  ASSERT_EQ(NetplaySweepOffer(&a, 0, first, 4, peer.data(), events, 8), 1);
  EXPECT_EQ(events[0].address, 0x20000u);
  EXPECT_EQ(events[0].frame, 0u);
  EXPECT_EQ(events[0].differs, 1u);
  EXPECT_EQ(a.state[2], kSweepSame);  // the unreadable block: 0 on both sides
  g_ram[0x20000 + 8] = 0;
  // Frame 15 starts at 15 * 4 % 15 = 0, so the rotation is back at the same four blocks and can
  // report that block 1 agrees again.
  NetplaySweepHashFrame(&a, 15, &first, nullptr);  // the same blocks again
  peer = PeerBatch(15, &first);
  ASSERT_EQ(NetplaySweepOffer(&a, 15, first, 4, peer.data(), events, 8), 1);
  EXPECT_EQ(events[0].differs, 0u);
  EXPECT_EQ(events[0].frame, 15u);
}

TEST_F(Sweep, ALateBatchNeverUndoesANewerFinding) {
  uint32_t first = 0;
  SweepEvent events[8];
  // Frames 0, 15 and 30 all start at block 0, and side a keeps its hashes for each of them, so
  // batches can be offered later and in any order.
  for (uint32_t frame : {0u, 15u, 30u}) NetplaySweepHashFrame(&a, frame, &first, nullptr);  // all the same blocks
  g_ram[0x10000] = 7;
  const std::vector<uint32_t> peer30 = PeerBatch(30, &first);
  g_ram[0x10000] = 0;
  const std::vector<uint32_t> peer15 = PeerBatch(15, &first);
  ASSERT_EQ(NetplaySweepOffer(&a, 30, first, 4, peer30.data(), events, 8), 1);
  EXPECT_EQ(events[0].differs, 1u);
  // The hashes of frame 15 are equal and would set the block back to the same. The change recorded
  // at frame 30 is newer, so the old result is ignored.
  EXPECT_EQ(NetplaySweepOffer(&a, 15, first, 4, peer15.data(), events, 8), 0);  // older than the finding
  EXPECT_EQ(a.state[0], kSweepDiffers);
  EXPECT_EQ(a.change_frame[0], 30u);
  // Without room the event is lost but the state still changes.
  NetplaySweepHashFrame(&a, 45, &first, nullptr);
  const std::vector<uint32_t> peer45 = PeerBatch(45, &first);
  // The last argument is the room for events, here 0. The return value counts only what was
  // stored, so a caller must not take 0 to mean that no state changed.
  EXPECT_EQ(NetplaySweepOffer(&a, 45, first, 4, peer45.data(), events, 0), 0);
  EXPECT_EQ(a.state[0], kSweepSame);
  EXPECT_EQ(a.change_frame[0], 45u);
}

TEST_F(Sweep, EarlyBatchesParkAndLateOnesAreDropped) {
  uint32_t first = 0;
  SweepEvent events[8];
  g_ram[0x50000] = 1;  // block 4, in frame 1's batch
  const std::vector<uint32_t> peer1 = PeerBatch(1, &first);
  g_ram[0x50000] = 0;
  // Side a has no hashes for frame 1 yet, so the peer's batch is put aside instead of being
  // compared or dropped.
  EXPECT_EQ(NetplaySweepOffer(&a, 1, first, 4, peer1.data(), events, 8), 0);
  EXPECT_EQ(a.parked, 1u);
  // Asking too early must leave the batch parked, or the comparison after the next line would find
  // nothing.
  EXPECT_EQ(NetplaySweepComparePending(&a, 1, events, 8), 0);  // ours not hashed yet
  NetplaySweepHashFrame(&a, 1, nullptr, nullptr);
  ASSERT_EQ(NetplaySweepComparePending(&a, 1, events, 8), 1);
  EXPECT_EQ(events[0].address, 0x50000u);
  EXPECT_EQ(NetplaySweepComparePending(&a, 1, events, 8), 0);  // taken once

  NetplaySweepHashFrame(&a, 5, nullptr, nullptr);
  NetplaySweepHashFrame(&a, 5 + 512, nullptr, nullptr);  // the ring slot of frame 5 now holds 517
  const std::vector<uint32_t> peer5 = PeerBatch(5, &first);
  EXPECT_EQ(NetplaySweepOffer(&a, 5, first, 4, peer5.data(), events, 8), 0);
  EXPECT_EQ(a.too_late, 1u);
  // Frame 1029 is 512 ahead of 517, the newest frame hashed here, a full ring away. It is too far
  // ahead to park and is counted together with the late ones.
  const std::vector<uint32_t> far = PeerBatch(517 + 512, &first);
  EXPECT_EQ(NetplaySweepOffer(&a, 517 + 512, first, 4, far.data(), events, 8), 0);
  EXPECT_EQ(a.too_late, 2u);
  // Frame 600 is near enough to be parked, but a batch of 33 is over the limit of 32, and it lands
  // in the same counter.
  EXPECT_EQ(NetplaySweepOffer(&a, 600, first, 33, far.data(), events, 8), 0);
  EXPECT_EQ(a.too_late, 3u);
  // The count is a running total: the one parked batch was taken long ago and still shows, while
  // the refused ones were never added.
  EXPECT_EQ(a.parked, 1u);
}

TEST(SweepLogRules, ThreeLinesABlockFourHundredInAllOneDumpABlock) {
  // Static, like the lines below, so that the lambda can reach the lines without a capture and be
  // passed as a plain function. Statics outlive a run of the test, which is why both are cleared
  // first.
  static SweepLog log;
  memset(&log, 0, sizeof(log));
  static std::vector<std::string> lines;
  lines.clear();
  auto keep = [](const char* text) { lines.push_back(text); };
  std::vector<SweepEvent> events;
  // Frames 10 to 14 of one block, differing at 10, 12 and 14 and equal again at 11 and 13. The
  // first three give lines; the last two are only counted.
  for (uint32_t i = 0; i < 5; ++i) events.push_back({0x20000, 10 + i, (i + 1) % 2});
  NetplaySweepLogInto(&log, events.data(), static_cast<int>(events.size()), 11, keep);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "RAM sweep: 00020000..0002FFFF DIFFERS from the other side at frame 10 (both write it out)");
  EXPECT_EQ(lines[1], "RAM sweep: 00020000..0002FFFF is the same again at frame 11");
  EXPECT_EQ(lines[2],
            "RAM sweep: 00020000..0002FFFF DIFFERS from the other side at frame 12 (both write it out) (it keeps "
            "changing: no more lines for it)");
  ASSERT_EQ(log.dump_count, 1);  // the second difference schedules no second dump
  EXPECT_EQ(log.dumps[0].address, 0x20000u);
  // The dump is due 120 frames after the first difference, 10 + 120 = 130, far enough ahead of
  // frame 11 for both sides to write it.
  EXPECT_EQ(log.dumps[0].due_frame, 130u);
  EXPECT_EQ(log.total_events, 5u);

  // A dump already past the driver's next report frame is not promised.
  SweepEvent old = {0x40000, 10, 1};
  // This one would also be due at 130, but the driver is at 130 already. The line is still logged,
  // without the words about writing it out, and nothing is scheduled.
  NetplaySweepLogInto(&log, &old, 1, 130, keep);
  EXPECT_EQ(lines.back(), "RAM sweep: 00040000..0004FFFF DIFFERS from the other side at frame 10");
  EXPECT_EQ(log.dump_count, 1);

  lines.clear();
  for (uint32_t i = 0; i < 500; ++i) {
    // A new block each time, so the limit of three lines for one block never applies and only the
    // overall limits can act.
    SweepEvent e = {0x1000000 + i * 0x10000, 200, 1};
    NetplaySweepLogInto(&log, &e, 1, 200, keep);
  }
  EXPECT_EQ(log.total_events, 506u);
  // The six earlier events use up part of the 400 even though they gave only four lines, so 394
  // are left, not 396.
  EXPECT_EQ(lines.size(), 400u - 6u);
  // Blocks past this limit still get their lines, but no dump. The one scheduled at the start of
  // the test takes one of the places.
  EXPECT_EQ(log.dump_count, kSweepMaxDumps);
}

// ---- The readability cache and the protection change.

int g_queries;
bool g_readable = true;
// Stands in for the real query and counts its calls, so the test can tell a cached answer from a
// fresh one.
bool CountingQuery(const void*, uint32_t) {
  ++g_queries;
  return g_readable;
}

TEST(SweepBlocks, ReadabilityIsAskedOnceUntilTheProtectionChanges) {
  NetplaySetSweepReadableQuery(CountingQuery);
  g_queries = 0;
  g_readable = true;
  // An address that is not the start of a block, and one at the end of the range, are refused
  // before the query is asked, so the count stays 0.
  EXPECT_EQ(SessionGuestSweepBlock(0x10001), nullptr);
  EXPECT_EQ(SessionGuestSweepBlock(0x8000000), nullptr);
  EXPECT_EQ(g_queries, 0);
  EXPECT_NE(SessionGuestSweepBlock(0x20000), nullptr);
  // The second call for the same block is answered from the cache, which is why the count stops at
  // 1.
  EXPECT_NE(SessionGuestSweepBlock(0x20000), nullptr);
  EXPECT_EQ(g_queries, 1);
  // The changed answer alone has no effect while the old one is cached; the block has to be
  // forgotten first.
  g_readable = false;
  // The range 0x2F000 to 0x30FFF touches two blocks, and a block is forgotten even when only one
  // of its pages changed.
  NetplayForgetSweepReadability(0x2F000, 0x2000);  // the last page of 0x20000 and the first of 0x30000
  EXPECT_EQ(SessionGuestSweepBlock(0x20000), nullptr);
  EXPECT_EQ(g_queries, 2);
  // The range starts in the last block, 0x7FF0000, and runs far beyond the memory. The part inside
  // still has to be forgotten, without touching entries past the end.
  NetplayForgetSweepReadability(0x7FFF000, 0x10000000);  // past the end: clipped
  EXPECT_EQ(SessionGuestSweepBlock(0x7FF0000), nullptr);
  // The query is global, so the counting one is taken out again before other tests run.
  NetplaySetSweepReadableQuery(nullptr);
}

}  // namespace
