// Numbered names of the kept logs.
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"

// Checks how LogNumberedName builds a kept log's name: the number goes before the last dot of the
// final path component, or at the end if that component has no dot, and the result is cut to fit
// the buffer.
TEST(LogNumberedName, NumberGoesBeforeTheExtension) {
  struct Case {
    const char* name;
    int32_t number;
    const char* expected;
  };
  const Case cases[] = {
      {"qrvne_log.txt", 3, "qrvne_log.3.txt"},
      {"qrvne_log.txt", 1, "qrvne_log.1.txt"},
      {"run", 3, "run.3"},
      {"logs.d\\run", 1, "logs.d\\run.1"},
      {"logs.d/run", 2, "logs.d/run.2"},
      {"C:\\a.b\\log.txt", 5, "C:\\a.b\\log.5.txt"},
      {"archive.tar.gz", 4, "archive.tar.4.gz"},
      {".hidden", 2, ".2.hidden"},
      {"", 1, ".1"},
  };
  for (const Case& c : cases) {
    char out[260];
    LogNumberedName(out, sizeof(out), c.name, c.number);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
}

TEST(LogNumberedName, LongResultsAreCutAndTerminated) {
  const std::string name = std::string(300, 'a') + ".txt";
  char out[260];
  LogNumberedName(out, sizeof(out), name.c_str(), 1);
  // 260 bytes hold 259 characters and the terminator, so the cut falls among the a's and the
  // number and extension are lost.
  EXPECT_EQ(std::string(out), std::string(259, 'a'));
  char tiny[6];
  LogNumberedName(tiny, sizeof(tiny), "qrvne_log.txt", 2);
  EXPECT_STREQ(tiny, "qrvne");
}
