// The hand-off and the RAM sweep in the program's setting: real folders (Unix folder
// links made by the test's wrapper script), real sockets on 127.0.0.1 against a scripted
// peer, the guest address space with a page the guest makes no-access, and QRVNE.exe
// started beside a hand-off file it cannot delete.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "netplay/diag.h"
#include "netplay/handoff.h"
#include "netplay/lobby.h"
#include "netplay/protocol.h"
#include "netplay/ticks.h"
#include "runtime/runtime.h"
#include "tests/netplay/netplay_fakes.h"
#include "tests/netplay/poll_until.h"
#include "tests/netplay/raw_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/synthetic_guest.h"
#include "tests/support/kernel_call.h"
#include "tests/support/xbe_fixture.h"

namespace {


// Each byte becomes one wide character with no code page applied, so only ASCII paths come through
// unchanged.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// True for folders as well as files; a failed query of whatever kind reads as "not there".
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The save root the start-up would form from QRVNE_SAVE_DIR (the wrapper sets it).
std::wstring SaveRoot() {
  // The static runs xbox_PathInit once for the whole process, whichever test asks first; later
  // calls reuse that result. A failed start or a missing root gives an empty string.
  static const bool initialised = xbox_PathInit(nullptr, getenv("QRVNE_SAVE_DIR"));
  return initialised && xbox_SaveRoot() ? xbox_SaveRoot() : L"";
}

// ---- Save folders that are links.

TEST(HandoffFolders, ASessionFolderThatIsALinkIsNeitherWrittenNorEmptied) {
  const char* links = getenv("QRVNE_HANDOFF_LINKS");
  if (!links) GTEST_SKIP() << "run through handoff_links.sh, which makes the folder links";
  const std::wstring fixture = Widen(links);
  const std::wstring root = SaveRoot();
  // The wipe further down deletes files under this root, so the test stops unless the root is the
  // wrapper's own folder.
  ASSERT_EQ(root, fixture + L"\\saves");
  const DWORD attributes = GetFileAttributesW((root + L"\\TitleData_netplay").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // GetFileAttributesW describes the link itself and not its target, which is how the test knows
  // that TitleData_netplay really is a link before relying on it.
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << std::hex << attributes;

  HandoffRecord record = {};
  // The record holds a file for each session folder. Only TitleData_netplay is required to be a
  // link, so the refusal has to come before the ordinary UserData_netplay is touched: old.txt
  // surviving below shows that.
  ASSERT_TRUE(HandoffAddFile(&record, "TitleData/new.dat", "new", 3));
  ASSERT_TRUE(HandoffAddFile(&record, "UserData/new.dat", "new", 3));
  EXPECT_FALSE(HandoffWriteSessionSaves(&record));
  HandoffFree(&record);
  EXPECT_TRUE(Exists(fixture + L"\\title_target\\keep.txt"));
  EXPECT_FALSE(Exists(fixture + L"\\title_target\\new.dat"));
  EXPECT_TRUE(Exists(root + L"\\UserData_netplay\\old.txt"));  // nothing emptied either

  // Emptying a real folder removes a link inside it, never what the link points at.
  HandoffWipeFolder((root + L"\\UserData_netplay").c_str());
  EXPECT_FALSE(Exists(root + L"\\UserData_netplay\\old.txt"));
  // The wipe is not total: .kept stays while old.txt goes.
  EXPECT_TRUE(Exists(root + L"\\UserData_netplay\\.kept"));
  EXPECT_TRUE(Exists(fixture + L"\\user_target\\keep.txt"));
}

// ---- A scripted peer on 127.0.0.1.

std::vector<uint8_t> JoinPayload() {
  // LobbyBuildJoin is given no length, so the buffer must already be kJoinSize bytes.
  std::vector<uint8_t> p(kJoinSize);
  LobbyBuildJoin(p.data());
  return p;
}

// The reply carries this process's own protocol number, build id and release version, so the
// joiner finds nothing to object to. The version takes at most 31 bytes from offset 105, and the
// zero fill supplies what follows it.
std::vector<uint8_t> AcceptingReply() {
  std::vector<uint8_t> p(kReplySize, 0);
  StoreLe32(p.data(), kLobbyProtocol);
  StoreLe32(p.data() + 4, NetplayGetBuildId());
  p[8] = 1;
  strncpy(reinterpret_cast<char*>(p.data() + 105), kNetplayReleaseVersion, 31);
  return p;
}

// Pumps the lobby on the test's clock until `done` holds, at most `wall_ms` of real time.
template <typename F>
bool PumpUntil(F done, uint32_t step_ms = 10, DWORD wall_ms = 3000) {
  // Two clocks run here: each poll moves the lobby's fake clock by step_ms, while wall_ms limits
  // the real wait. Fifteen seconds of lobby time at a step of 100 takes only 150 polls.
  return PollUntil(wall_ms, [&] { fake::Advance(step_ms); NetplayPump(); }, done);
}

// The lobby is one global, g_lobby, so the fixture resets it both before and after each test;
// otherwise state from one test would leak into the next.
class HandoffPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    NetplayResetLobby();
    fake::UseClock(100000);
    NetplaySetTestMode(true);
    NetplaySetSocketOps(NetplayWinsockOps());
    NetplaySetStunHostOps(NetplayWinStunOps());
    // An empty STUN list leaves the lobby no outside server to ask.
    NetplaySetStunServers(nullptr, 0);
    // SetUp has already called WSAStartup, so the lobby is told that Winsock is up. This and the
    // port are set after NetplayResetLobby, which works on the same global.
    g_lobby.winsock_started = true;
    g_lobby.lobby_port = 7000;
  }
  void TearDown() override {
    // The record and the connection are given up before the lobby is reset, and WSACleanup comes
    // last because sockets need Winsock to be closed. It balances the WSAStartup in SetUp.
    HandoffFreeRecord();
    LobbyLeave();
    NetplayResetLobby();
    fake::UseHostClock();
    NetplaySetTestMode(false);
    WSACleanup();
  }
  // Holds just the newest message, so a check on it also shows that nothing was reported
  // afterwards.
  std::string Log() { return g_lobby.last_message; }
};

TEST_F(HandoffPeer, AJoinerGivenABadRecordKeepsAnsweringWithSessionIdOne) {
  RawSocket host;
  LobbyRequestJoin(("127.0.0.1:" + std::to_string(host.port)).c_str());
  testing::internal::CaptureStderr();
  NetplayPump();
  ASSERT_TRUE(PumpUntil([&] { return !host.Take(LOBBY_JOIN).empty(); }));
  host.Send(LOBBY_JOIN_REPLY, AcceptingReply());
  ASSERT_TRUE(PumpUntil([] { return g_lobby.state == LOBBY_CONNECTED; }));
  // Nine bytes that open like a record and then stop. They go straight to HandoffOnSessionRecord,
  // so no chunk transfer is involved.
  const uint8_t cut[] = {'Q', 'N', 'H', '1', 2, 0, 1, 2, 3};
  HandoffOnSessionRecord(cut, sizeof(cut));
  std::vector<std::vector<uint8_t>> answers;
  // One answer would not show that the joiner keeps repeating itself, so answers are gathered
  // across polls until there are three.
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& a : host.Take(LOBBY_SESSION_ANSWER)) answers.push_back(a);
    return answers.size() >= 3;
  }, 20));
  testing::internal::GetCapturedStderr();
  for (const auto& a : answers) {
    // After the lobby header come a little-endian session id of four bytes and then a byte that is
    // 0 in a refusal.
    EXPECT_EQ(LoadLe32(a.data() + kLobbyHeaderSize), 1u);
    EXPECT_EQ(a[kLobbyHeaderSize + 4], 0);
  }
  EXPECT_EQ(Log(), "The session from the host was refused (the hand-off is cut short).");
  EXPECT_FALSE(g_lobby.restart_scheduled);
}

TEST_F(HandoffPeer, AHostDropsAHandoffAnsweredForAnotherSessionAfter15Seconds) {
  const std::wstring user = SaveRoot() + L"\\UserData";
  CreateDirectoryW(SaveRoot().c_str(), nullptr);
  CreateDirectoryW(user.c_str(), nullptr);
  CreateDirectoryW((user + L"\\slot").c_str(), nullptr);
  CreateDirectoryW((user + L"\\slot\\deeper").c_str(), nullptr);
  // Two of these files belong in the record: profile.dat at the top and one.sav one folder down.
  // The dot name and the file two folders down must be left out.
  child::WriteFile(user + L"\\profile.dat", "profile");
  child::WriteFile(user + L"\\.hidden", "skipped");
  child::WriteFile(user + L"\\slot\\one.sav", "one");
  child::WriteFile(user + L"\\slot\\deeper\\two.sav", "not entered");

  RawSocket joiner;
  LobbyRequestHost(7000);
  testing::internal::CaptureStderr();
  NetplayPump();
  ASSERT_EQ(g_lobby.state, LOBBY_HOSTING);
  joiner.Send(LOBBY_JOIN, JoinPayload());
  ASSERT_TRUE(PumpUntil([] { return g_lobby.state == LOBBY_CONNECTED; }));
  LobbyRequestStartSession();
  NetplayPump();
  ASSERT_TRUE(g_lobby.handoff_pending) << Log();
  EXPECT_EQ(Log().rfind("Starting the online session (", 0), 0u) << Log();
  HandoffRecord sent;
  // HandoffParse returns null on success. Reading the outgoing buffer back checks the very bytes
  // being sent; the parsed copy is freed separately below.
  ASSERT_EQ(HandoffParse(&sent, g_lobby.outgoing.data, g_lobby.outgoing.size), nullptr);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < sent.file_count; ++i) names.push_back(sent.files[i].name);
  EXPECT_NE(std::find(names.begin(), names.end(), "UserData/profile.dat"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "UserData/slot/one.sav"), names.end());
  for (const std::string& n : names) {
    EXPECT_EQ(n.find("hidden"), std::string::npos);
    EXPECT_EQ(n.find("deeper"), std::string::npos);
  }
  EXPECT_EQ(sent.build_id, NetplayGetBuildId());
  HandoffFree(&sent);

  // The joiner takes every chunk, could not parse the record, and answers for session 1.
  std::vector<std::vector<uint8_t>> chunks;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& c : joiner.Take(LOBBY_CHUNK)) chunks.push_back(c);
    return !chunks.empty();
  }));
  std::vector<uint8_t> ack(kChunkAckSize, 0);
  // The acknowledgement repeats the chunk's first four payload bytes, then sets one bit for each
  // chunk, using payload byte 5 as the count. Ten chunks give 0xFF in ack[4] and 0x03 in ack[5],
  // so a single received chunk is enough to acknowledge the whole transfer.
  memcpy(ack.data(), chunks[0].data() + kLobbyHeaderSize, 4);
  for (uint32_t i = 0; i < chunks[0][kLobbyHeaderSize + 5]; ++i) ack[4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  joiner.Send(LOBBY_CHUNK_ACK, ack);
  // The transfer is finished here, but handoff_pending stays set until the session is answered or
  // the wait runs out.
  ASSERT_TRUE(PumpUntil([] { return !g_lobby.outgoing.active; }));
  std::vector<uint8_t> refusal(8, 0);
  StoreLe32(refusal.data(), 1);
  const uint32_t started = g_lobby.handoff_send_tick;
  // The test looks one step ahead so that the loop ends inside the limit: at 14950 ms elapsed it
  // sees 15050 and stops, with the hand-off still pending.
  while (NetplayMsSince(fake::Now() + 100, started) <= 15000) {
    joiner.Send(LOBBY_SESSION_ANSWER, refusal);
    // The fake clock does not deliver packets; this real millisecond lets the loopback socket do
    // so.
    Sleep(1);
    fake::Advance(100);
    NetplayPump();
    // Heartbeats keep the peer alive through the long wait, so it is the hand-off that times out
    // and not the connection.
    joiner.Send(LOBBY_HEARTBEAT, std::vector<uint8_t>(kHeartbeatSize, 0));
    if (!g_lobby.handoff_pending) break;
  }
  EXPECT_TRUE(g_lobby.handoff_pending);
  ASSERT_TRUE(PumpUntil([] { return !g_lobby.handoff_pending; }, 100));
  testing::internal::GetCapturedStderr();
  EXPECT_GT(NetplayMsSince(fake::Now(), started), 15000u);
  EXPECT_EQ(Log(), "The other player's game did not answer the session. Try Start online session again.");
  EXPECT_EQ(g_lobby.state, LOBBY_CONNECTED);
}

TEST_F(HandoffPeer, AResumedHostWhosePortIsTakenRetriesFiveSecondsThenGivesUp) {
  // Holding the port for the whole test makes the lobby's own attempts to open it fail.
  RawSocket taken(7009);
  ASSERT_EQ(taken.port, 7009);
  // These fields put the lobby in the state of a game that has just resumed a session, with the
  // retry period counted from now.
  g_lobby.online_session_mode = true;
  g_lobby.resume_tick = fake::Now();
  g_lobby.lobby_port = 7009;
  LobbyRequestHost(7009);
  LobbyRequestJoin("127.0.0.1:7010");
  testing::internal::CaptureStderr();
  // The loop makes 49 rounds and leaves the clock at 4900 ms, still inside the five seconds.
  // HandoffBootWait gives 0 while the outcome is open and -1 once the start has failed.
  for (uint32_t t = 0; t < 4900; t += 100) {
    NetplayPump();
    ASSERT_EQ(g_lobby.state, LOBBY_OFFLINE);  // no joining while the host retries its port
    ASSERT_FALSE(g_lobby.online_boot_failed);
    EXPECT_EQ(HandoffBootWait(), 0);
    fake::Advance(100);
  }
  ASSERT_TRUE(PumpUntil([] { return g_lobby.online_boot_failed; }, 100));
  EXPECT_EQ(Log(), "UDP port 7009 is in use, so the other player cannot reach this game.");
  EXPECT_EQ(g_lobby.state, LOBBY_OFFLINE);
  EXPECT_EQ(HandoffBootWait(), -1);  // at once, without waiting out the minute
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_lobby.restart_scheduled);
  // The exact comparison works because the fake clock has not moved since the pump that gave up.
  EXPECT_EQ(g_lobby.restart_due_tick, fake::Now() + 5000);
  EXPECT_FALSE(g_lobby.online_session_mode);
  char banner[kNetplayStatusTextSize];
  ASSERT_TRUE(NetplayGetBanner(banner, sizeof(banner)));
  EXPECT_STREQ(banner,
               "UDP port 7009 is in use, so the other player cannot reach this game. The game restarts on your own "
               "profile.");
  g_lobby.restart_scheduled = false;  // this process is the test: it must not restart
}

// ---- A block the guest makes no-access after the sweep first read it.

TEST(SweepOnGuestMemory, ABlockMadeNoAccessAfterItsFirstQueryIsSkippedNotRead) {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  ASSERT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 1);
  for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
    // Each slot gets its ordinal with the high bit set, the form of an import not yet resolved:
    // ordinal 182 becomes 0x800000B6. This has to precede xbox_InstallKernelImports.
    xbox_WriteGuest32(KERNEL_THUNK_TABLE + 4 * i, 0x80000000u | g_kernel_import_ordinals[i]);
  }
  xbox_KernelInit();
  xbox_InstallKernelImports();
  xbox_FiberInitPrimary();
  // The sweep remembers whether a block is readable. This observer makes it forget when the guest
  // changes protection; otherwise the answer from the first query would outlive the change.
  xbox_SetGuestProtectObserver(NetplayForgetSweepReadability);

  constexpr uint32_t kBlock = 0x00600000;
  constexpr uint32_t kMmSetAddressProtect = 182, kNoAccess = 0x01, kReadWrite = 0x04;
  RamSweep sweep;
  // The range of 0x20000 bytes splits into two blocks of 0x10000, and both are hashed in each
  // frame.
  ASSERT_TRUE(NetplaySweepInit(&sweep, kBlock, kBlock + 0x20000, 0x10000, 2, SessionGuestSweepBlock));
  xbox_WriteGuest32(kBlock + 0x100, 0x12345678);
  uint32_t first = 0, hashes[2];
  ASSERT_EQ(NetplaySweepHashFrame(&sweep, 0, &first, hashes), 2);
  EXPECT_NE(hashes[0], 0u);
  ASSERT_NE(SessionGuestSweepBlock(kBlock), nullptr);
  // Only the page from 0x00603000 to 0x00603FFF changes, yet the whole first block must be
  // reported unreadable.
  KernelCall(SlotOf(kMmSetAddressProtect), {kBlock + 0x3000, 0x1000, kNoAccess});
  EXPECT_EQ(SessionGuestSweepBlock(kBlock), nullptr);
  // A read that faulted and was skipped would raise this count, so an equal count afterwards shows
  // that the page was never touched.
  const uint64_t skips = xbox_FaultSkipCount();
  ASSERT_EQ(NetplaySweepHashFrame(&sweep, 1, &first, hashes), 2);  // would fault reading the page
  // A hash of 0 marks a skipped block; its neighbour is still hashed as usual.
  EXPECT_EQ(hashes[0], 0u);
  EXPECT_NE(hashes[1], 0u);
  EXPECT_EQ(xbox_FaultSkipCount(), skips);
  KernelCall(SlotOf(kMmSetAddressProtect), {kBlock + 0x3000, 0x1000, kReadWrite});
  EXPECT_NE(SessionGuestSweepBlock(kBlock), nullptr);
  NetplaySweepFree(&sweep);
}

// ---- QRVNE.exe beside a hand-off file it cannot delete.

TEST(HandoffProgram, AReadOnlyHandoffFileIsIgnoredAndTheGameStartsAsUsual) {
  HandoffRecord record = {};
  record.build_id = 0x01020304;  // any: the file is refused before its build is compared
  record.role = 1;
  // The first call has no buffer and returns the size needed; the second fills a buffer of that
  // size.
  std::vector<uint8_t> bytes(HandoffSerialize(&record, nullptr, 0));
  HandoffSerialize(&record, bytes.data(), static_cast<uint32_t>(bytes.size()));
  synthetic::GuestRun run = synthetic::Stage(L"handoff_read_only", "[Online]\nDiag=1\n",
                                             {{L"netplay_session.qnh", std::string(bytes.begin(), bytes.end())}});
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  // Windows refuses to delete a read-only file. The attribute is set after Stage, which has to
  // write the file first.
  SetFileAttributesW((run.folder + L"\\netplay_session.qnh").c_str(), FILE_ATTRIBUTE_READONLY);
  child::Running running = synthetic::Start(run);
  synthetic::Finish(&run, &running, 120000);
  const std::string& log = run.result.output;
  EXPECT_NE(log.find("[NETPLAY] session hand-off ignored (it could not be deleted)"), std::string::npos) << log;
  EXPECT_EQ(log.find("resumed the online session"), std::string::npos);
  EXPECT_NE(log.find("[EXIT] HalReturnToFirmware(1073741824)"), std::string::npos) << log;
  EXPECT_EQ(run.result.exit_code, 0u);
  const std::wstring file = run.folder + L"\\netplay_session.qnh";
  EXPECT_TRUE(Exists(file));
  // The attribute must be cleared first or DeleteFileW would fail and leave the file for the next
  // run.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(file.c_str());
}

}  // namespace
