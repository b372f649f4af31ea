// Versus sessions of QRVNE.exe on the synthetic guest, driven by its control files: a
// recording replayed to the same digests, a poke that makes the replay diverge, and two
// programs on 127.0.0.1 playing one online match frame by frame alike.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/netplay/digest_lines.h"
#include "tests/support/synthetic_guest.h"

namespace {

// Plays versus sessions in separate processes and judges them by their output, their scene log and
// the digest files they leave behind. A recorded run yields a digest and a replay file; Replay
// carries the latter into a fresh folder, and the digest written there says whether the frames
// matched. The online test runs a host and a joiner side by side, steering each by rewriting its
// netplay_ctl.on and following its log with WaitForLine. Each step there depends on a line logged
// by the one before: hosting, the join code, the connection, then arming.
constexpr char kExitLine[] = "[EXIT] HalReturnToFirmware(1073741824)";
constexpr unsigned kRunMs = 180000;

// Converts one character at a time, like Narrow below, so both suit plain ASCII file names only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

// The one file in `folder` whose name matches `pattern` ("" when none).
std::string FindFile(const std::wstring& folder, const wchar_t* pattern) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return "";
  FindClose(h);
  return Narrow(data.cFileName);
}

using digest_file::Digests;

// The scene's PASS alone would not show that the program also came to its normal end, so the exit
// line and the time limit are checked as well. None of the three stops the test, so one failed run
// can report them all.
void ExpectPassed(const synthetic::GuestRun& run) {
  EXPECT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.result.output.find(kExitLine), std::string::npos) << run.result.output;
  EXPECT_NE(run.scenes.find("versus PASS"), std::string::npos) << run.scenes;
}

// Puts the program's commands and the versus script in place before the start, with Diag=1 for the
// diagnostic files. Further files, such as a replay, are added through `more`.
synthetic::GuestRun RunWith(const wchar_t* tag, const std::string& control, const std::string& versus,
                            const std::vector<synthetic::ExtraFile>& more = {}) {
  std::vector<synthetic::ExtraFile> files = {{L"netplay_ctl.on", control}, {L"assets\\qrvne_versus.txt", versus}};
  files.insert(files.end(), more.begin(), more.end());
  return synthetic::Run(tag, "[Online]\nDiag=1\n", files);
}

// The command names the replay without a folder, so the file is copied into the new run's folder
// under the same name. The recorded run's folder must still exist at this point.
synthetic::GuestRun Replay(const wchar_t* tag, const synthetic::GuestRun& recorded, const std::string& replay,
                           const std::string& versus) {
  return RunWith(tag, "replay " + replay + "\n", versus,
                 {{Wide(replay), child::ReadFile(recorded.folder + L"\\" + Wide(replay))}});
}

TEST(VersusSession, ARecordingReplaysAlikeAndAPokeInTheFightDiverges) {
  const synthetic::GuestRun recorded = RunWith(L"versus_record", "record 1\narm 1\n", "wait 20\n");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(recorded);
  ExpectPassed(recorded);
  const std::string digest = FindFile(recorded.folder, L"netplay_digest_*_host.txt");
  const std::string replay = FindFile(recorded.folder, L"netplay_replay_*_single.qnr");
  ASSERT_FALSE(digest.empty()) << recorded.result.output;
  ASSERT_FALSE(replay.empty()) << recorded.result.output;
  const std::map<unsigned, std::string> frames = Digests(child::ReadFile(recorded.folder + L"\\" + Wide(digest)));
  // Keeps a recording of only a few frames from passing the comparisons below.
  EXPECT_GT(frames.size(), 120u);

  const synthetic::GuestRun same = Replay(L"versus_replay", recorded, replay, "wait 20\n");
  ExpectPassed(same);
  const std::string same_digest = FindFile(same.folder, L"netplay_digest_*.txt");
  ASSERT_FALSE(same_digest.empty()) << same.result.output;
  char matched[96];
  // The frame count comes from the recording's own digest, so the replay has to report a match
  // over that whole length and not just over its beginning.
  snprintf(matched, sizeof(matched), "# replay matched the recording for all %u frames",
           static_cast<unsigned>(frames.size()));
  EXPECT_NE(child::ReadFile(same.folder + L"\\" + Wide(same_digest)).find(matched), std::string::npos)
      << same.result.output;

  // The same recording and script with one poke added. The session itself must still pass; only
  // the digest may tell the difference.
  const synthetic::GuestRun poked = Replay(L"versus_poked", recorded, replay, "wait 20\npoke 30 0x855C10 7\n");
  ExpectPassed(poked);
  const std::string poked_digest = FindFile(poked.folder, L"netplay_digest_*.txt");
  ASSERT_FALSE(poked_digest.empty()) << poked.result.output;
  const std::string text = child::ReadFile(poked.folder + L"\\" + Wide(poked_digest));
  const size_t at = text.find("# replay DIVERGED at frame ");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
  // Searched from the report onwards, so the same words earlier in the file don't count.
  EXPECT_NE(text.find(" in fightA", at), std::string::npos) << text.substr(at, 120);
}

// Polls a running program's log for `needle`; the text after it up to the line end.
bool WaitForLine(const std::wstring& folder, const std::string& needle, std::string* rest, unsigned timeout_ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeout_ms) {
    // The whole log is read again on every round, so a line written before the call is found too.
    const std::string log = child::ReadFile(folder + L"\\child_output.txt");
    const size_t at = log.find(needle);
    if (at != std::string::npos) {
      // If the line has no end yet, the length becomes larger than the text and substr returns
      // what has been written so far.
      if (rest) *rest = log.substr(at + needle.size(), log.find('\n', at) - at - needle.size());
      return true;
    }
    Sleep(100);
  }
  return false;
}

TEST(VersusSession, TwoProgramsPlayOneOnlineMatchWithTheSameDigests) {
  _putenv_s("QRVNE_NETPLAY_LOCAL", "1");
  const std::string versus = "wait 90\n";
  // Stage only prepares the folder and Start launches the program, so the two programs can
  // overlap. They share one machine, hence different ports, 7000 and 7004.
  synthetic::GuestRun host = synthetic::Stage(L"versus_host", "[Online]\nPort=7000\nDiag=1\n",
                                              {{L"netplay_ctl.on", "host\nrecord 1\n"},
                                               {L"assets\\qrvne_versus.txt", versus}});
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(host);
  child::Running host_run = synthetic::Start(host);
  ASSERT_TRUE(WaitForLine(host.folder, "[NETPLAY] Hosting on UDP port", nullptr, 60000));
  // Sent only after the hosting line, when the first commands have taken effect and a join code
  // can be asked for.
  child::WriteFile(host.folder + L"\\netplay_ctl.on", "status\n");
  std::string rest;
  ASSERT_TRUE(WaitForLine(host.folder, "code '", &rest, 20000));
  // The needle ends with the opening quote, so the code is everything up to the closing one.
  const std::string code = rest.substr(0, rest.find('\''));
  ASSERT_FALSE(code.empty()) << rest;

  // Can't be prepared earlier, because its first command contains the host's code.
  synthetic::GuestRun joiner = synthetic::Stage(L"versus_joiner", "[Online]\nPort=7004\nDiag=1\n",
                                                {{L"netplay_ctl.on", "join " + code + "\nrecord 1\n"},
                                                 {L"assets\\qrvne_versus.txt", versus}});
  child::Running joiner_run = synthetic::Start(joiner);
  const bool connected = WaitForLine(host.folder, "[NETPLAY] Connected to the other player.", nullptr, 60000) &&
                         WaitForLine(joiner.folder, "[NETPLAY] Connected to the other player.", nullptr, 20000);
  // Both programs are armed only once each has logged the connection.
  if (connected) {
    child::WriteFile(host.folder + L"\\netplay_ctl.on", "arm 1\n");
    child::WriteFile(joiner.folder + L"\\netplay_ctl.on", "arm 1 joiner\n");
  }
  // Both are finished even when they never connected, so that neither is left running and the
  // check below can print both logs.
  synthetic::Finish(&host, &host_run, kRunMs);
  synthetic::Finish(&joiner, &joiner_run, kRunMs);
  ASSERT_TRUE(connected) << host.result.output << "\n----\n" << joiner.result.output;
  ExpectPassed(host);
  ExpectPassed(joiner);
  EXPECT_NE(host.result.output.find("Battle started online (input delay"), std::string::npos) << host.result.output;

  const std::string host_digest = FindFile(host.folder, L"netplay_digest_*_host.txt");
  const std::string joiner_digest = FindFile(joiner.folder, L"netplay_digest_*_joiner.txt");
  ASSERT_FALSE(host_digest.empty()) << host.result.output;
  ASSERT_FALSE(joiner_digest.empty()) << joiner.result.output;
  const auto a = Digests(child::ReadFile(host.folder + L"\\" + Wide(host_digest)));
  const auto b = Digests(child::ReadFile(joiner.folder + L"\\" + Wide(joiner_digest)));
  // Both sides must have a fair number of frames, or the comparison below would prove little.
  ASSERT_GT(a.size(), 100u);
  ASSERT_GT(b.size(), 100u);
  // Each side's last record is its own end record (neutral pads): every frame both ran agrees.
  const unsigned common = static_cast<unsigned>((a.size() < b.size() ? a.size() : b.size()) - 1);
  // Stops at the first difference, which is the frame worth looking at.
  for (unsigned f = 0; f < common; ++f) ASSERT_EQ(a.at(f), b.at(f)) << "frame " << f;

  const std::string replay = FindFile(host.folder, L"netplay_replay_*_single.qnr");
  ASSERT_FALSE(replay.empty()) << host.result.output;
  // The host's recording of the online match must also replay in a single program, without the
  // other side.
  const synthetic::GuestRun third = Replay(L"versus_third", host, replay, "wait 20\n");
  ExpectPassed(third);
  const std::string third_digest = FindFile(third.folder, L"netplay_digest_*.txt");
  ASSERT_FALSE(third_digest.empty()) << third.result.output;
  EXPECT_NE(child::ReadFile(third.folder + L"\\" + Wide(third_digest)).find("# replay matched the recording"),
            std::string::npos)
      << third.result.output;
  // The variable belongs to the whole test process; an empty value removes it, so later tests
  // don't inherit it.
  _putenv_s("QRVNE_NETPLAY_LOCAL", "");
}

}  // namespace
