// The whole program on the synthetic guest: its file scene reads a file of the disc
// folder through the kernel's file services, and its results file lands in the
// title's folder under the save root.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/synthetic_guest.h"

TEST(SyntheticGuestFiles, ReadsTheDiscFolderAndWritesIntoTheSaveRoot) {
  const synthetic::GuestRun run = synthetic::Run(L"kguest");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.result.output.find("[FILE] open D:\\QRVN\\synthetic.dat\n"), std::string::npos) << run.result.output;
  EXPECT_NE(run.result.output.find("[FILE] open T:\\qrvn_scenes.txt\n"), std::string::npos) << run.result.output;
  EXPECT_NE(run.scenes.find("files PASS\r\n"), std::string::npos) << run.scenes << run.result.output;
}
