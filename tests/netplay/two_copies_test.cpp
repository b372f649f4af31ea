// Two installed copies of the program in two folders agree on both identities.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

// Runs the synthetic guest in two folders and compares the build and game-file lines that each
// copy logs. Line cuts the first match of a pattern out of a log and gives an empty string when
// there is none, so each line is checked for presence before the copies are compared. Only the
// second copy runs with Diag=1, which must add its listing and event files without changing either
// identity.
std::string Line(const std::string& log, const std::regex& pattern) {
  std::smatch m;
  return std::regex_search(log, m, pattern) ? m[0].str() : std::string();
}

TEST(TwoCopies, LogTheSameBuildAndGameFiles) {
  _putenv_s("QRVNE_NETPLAY_LOCAL", "1");
  const synthetic::GuestRun a = synthetic::Run(L"netplay_copy_a");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(a);
  // The second copy lists its files and events.
  const synthetic::GuestRun b = synthetic::Run(L"netplay_copy_b", "[Online]\nDiag=1\n");
  ASSERT_NE(a.folder, b.folder);
  const std::regex build(R"(\[netplay\] build [0-9A-F]{8} \(source tree [0-9a-f]{40}, code [0-9A-F]{8}\))");
  // Stops before the elapsed time, which may differ from run to run; the next pattern checks that
  // part for one copy.
  const std::regex files(R"(\[netplay\] game files [0-9A-F]{8} )");
  const std::regex timed(R"(\[netplay\] game files [0-9A-F]{8} \(\d+ ms\))");
  const std::string build_a = Line(a.result.output, build);
  const std::string files_a = Line(a.result.output, files);
  ASSERT_FALSE(build_a.empty()) << a.result.output;
  ASSERT_FALSE(files_a.empty()) << a.result.output;
  EXPECT_FALSE(Line(a.result.output, timed).empty());
  EXPECT_EQ(files_a.find("game files 00000000"), std::string::npos);
  EXPECT_EQ(Line(b.result.output, build), build_a);
  EXPECT_EQ(Line(b.result.output, files), files_a);
  EXPECT_NE(a.result.output.find("[netplay] test mode"), std::string::npos);

  // The first copy ran without Diag=1 and must leave no listing.
  EXPECT_TRUE(child::ReadFile(a.folder + L"\\netplay_files.txt").empty());
  const std::string listing = child::ReadFile(b.folder + L"\\netplay_files.txt");
  EXPECT_NE(listing.find("qrvn.xbe "), std::string::npos) << listing;
  EXPECT_NE(listing.find("qrvn/synthetic.dat "), std::string::npos) << listing;
  const std::string events = child::ReadFile(b.folder + L"\\netplay_events.txt");
  EXPECT_NE(events.find(" joiner frame 0: test mode"), std::string::npos) << events;
}

}  // namespace
