// The kernel log's line format, level names and threshold, and its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "kernel/kernel_log.h"
#include "tests/kernel/fake_runtime.h"

namespace {

// Checks the kernel log from its pure formatting helpers up to the file it writes. The first tests
// call the level name, threshold and prefix functions directly; the KernelLogFile tests then
// enable the log, start the kernel layer and read the file back. Those share the working
// directory, the XBOX_LOG_LEVEL variable and the log's enabled state, which the fixture sets up
// and undoes around each test.
TEST(KernelLogFormat, LevelNamesAreFiveCharacters) {
  const struct {
    int32_t level;
    const char* name;
  } cases[] = {{0, "ERROR"}, {1, "WARN "}, {2, "INFO "}, {3, "DEBUG"}, {4, "TRACE"}, {5, "?????"}, {-1, "?????"}};
  for (const auto& c : cases) EXPECT_STREQ(KernelLogLevelName(c.level), c.name) << c.level;
}

// Without text the threshold is 2. Numbers outside 0 to 4 move to the nearest end, text with no
// leading number counts as 0, and trailing characters are ignored, so "2x" gives 2.
TEST(KernelLogFormat, ThresholdIsClampedToTheLevels) {
  const struct {
    const char* text;
    int32_t threshold;
  } cases[] = {{nullptr, 2}, {"0", 0}, {"3", 3}, {"4", 4}, {"9", 4}, {"-3", 0}, {"junk", 0}, {"2x", 2}};
  for (const auto& c : cases) EXPECT_EQ(KernelLogParseLevel(c.text), c.threshold) << (c.text ? c.text : "null");
}

// The category is padded to six characters but never cut, so the eight of CATEGORY push the
// message to the right. The returned length leaves out the terminator.
TEST(KernelLogFormat, PrefixHasTimeLevelAndPaddedCategory) {
  char line[128];
  const struct {
    int32_t level;
    const char* category;
    const char* expected;
  } cases[] = {{1, "PATH", "[14:03:07.042] WARN  [PATH  ] "},
               {0, "THUNK", "[14:03:07.042] ERROR [THUNK ] "},
               {3, "CATEGORY", "[14:03:07.042] DEBUG [CATEGORY] "}};
  for (const auto& c : cases) {
    const int32_t n = KernelLogFormatPrefix(line, sizeof(line), 14, 3, 7, 42, c.level, c.category);
    EXPECT_STREQ(line, c.expected);
    EXPECT_EQ(n, static_cast<int32_t>(strlen(c.expected)));
  }
}

// A file that cannot be opened also gives an empty string, so a test for a missing file has to use
// access instead.
std::string ReadAll(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KernelLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/kernel_log_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // The log is opened by a bare file name, so the working directory decides where it lands.
    ASSERT_EQ(chdir(folder), 0);
  }
  void TearDown() override {
    xbox_KernelLogEnable(0);
    unsetenv("XBOX_LOG_LEVEL");
    // rmdir removes only an empty folder, so the log has to go first.
    remove((folder_ + "/xbox_kernel.log").c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

TEST_F(KernelLogFile, DisabledWritesNoFileAndEnablingStartsItEmpty) {
  xbox_KernelLogEnable(0);
  xbox_KernelInit();
  xbox_KernelLog(KERNEL_LOG_ERROR, "MEM", "lost");
  EXPECT_EQ(access("xbox_kernel.log", F_OK), -1);
  xbox_KernelLogEnable(1);
  // The message logged while disabled was dropped and not held back: enabling starts with an empty
  // file.
  EXPECT_EQ(ReadAll("xbox_kernel.log"), "");
  xbox_KernelLog(KERNEL_LOG_WARN, "PATH", "Unrecognized Xbox path: %s", "E:\\x");
  EXPECT_EQ(ReadAll("xbox_kernel.log"), "[14:03:07.042] WARN  [PATH  ] Unrecognized Xbox path: E:\\x\n");
}

TEST_F(KernelLogFile, StartUpReportAndThreshold) {
  xbox_KernelLogEnable(1);
  // Set before xbox_KernelInit, after which the threshold is in force; 9 is clamped to 4, which
  // lets the trace line through.
  setenv("XBOX_LOG_LEVEL", "9", 1);
  xbox_KernelInit();
  EXPECT_EQ(xbox_KernelLogThreshold(), 4);
  xbox_KernelLog(KERNEL_LOG_TRACE, "SYNC", "trace line");
  xbox_KernelShutdown();
  xbox_KernelLog(KERNEL_LOG_ERROR, "SYNC", "after shut-down");
  const std::string log = ReadAll("xbox_kernel.log");
  const char* expected[] = {
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer initializing ===\n",
      "INFO  [THUNK ] Kernel version: 1.0.5849.1 (emulated)\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 5\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 172\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 167\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 144\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 231\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 224\n",
      "ERROR [THUNK ] Unresolved kernel ordinal 91\n",
      "INFO  [THUNK ] Thunk table: 144/151 resolved, 7 unresolved\n",
      "WARN  [THUNK ] WARNING: 7 kernel imports are unresolved - game may crash!\n",
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer ready ===\n",
      "TRACE [SYNC  ] trace line\n",
      "INFO  [THUNK ] === Xbox Kernel Replacement Layer shutting down ===\n",
  };
  // Each search starts where the last match began, so the lines must appear in this order, though
  // others may stand between them.
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("after shut-down"), std::string::npos);
}

TEST_F(KernelLogFile, LowThresholdKeepsOnlyErrors) {
  xbox_KernelLogEnable(1);
  // Clamped to 0, which leaves only ERROR lines; the layer's own INFO start-up lines must be gone
  // too.
  setenv("XBOX_LOG_LEVEL", "-3", 1);
  xbox_KernelInit();
  xbox_KernelLog(KERNEL_LOG_WARN, "MEM", "warn");
  xbox_KernelLog(KERNEL_LOG_ERROR, "MEM", "error");
  const std::string log = ReadAll("xbox_kernel.log");
  EXPECT_EQ(log.find("INFO"), std::string::npos) << log;
  EXPECT_EQ(log.find("warn"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR [MEM   ] error\n"), std::string::npos) << log;
  xbox_KernelShutdown();
}

}  // namespace
