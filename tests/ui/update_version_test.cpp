/*
 * Checks how release tags are parsed, ordered and turned into advice for two players, and whether
 * a byte buffer counts as a Windows x64 program. The tag tests are mostly tables of inputs and
 * expected results. The image test builds one minimal header that passes, then changes copies of
 * it so that a refusal points to the altered bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/update.h"

namespace {

TEST(ReleaseTags, ParseTable) {
  struct Case {
    const char* tag;
    bool parses;
    // Compared only when parses is true; rows that must be refused leave it empty.
    ReleaseVersion version;
  } cases[] = {
      {"netplay-v1.0.1", true, {1, 0, 1}},
      {"netplay-v1.0.10", true, {1, 0, 10}},
      {"v2.3.4", true, {2, 3, 4}},
      {"7.8.9", true, {7, 8, 9}},
      {"netplay-v999999999.0.0", true, {999999999, 0, 0}},
      {"netplay-v1000000000.0.0", false, {}},
      {"netplay-v1.0", false, {}},
      {"netplay-v1.0.1-beta", false, {}},
      {"netplay-v1.0.1beta", false, {}},
      {"netplay-v1..1", false, {}},
      {"netplay-vv1.0.1", false, {}},
      {"netplay-v1.0.1.", false, {}},
      {"netplay-v", false, {}},
      {"", false, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    ReleaseVersion v{};
    EXPECT_EQ(UpdateParseVersionTag(c.tag, &v), c.parses) << (c.tag ? c.tag : "(null)");
    if (c.parses) {
      EXPECT_EQ(v.major, c.version.major);
      EXPECT_EQ(v.minor, c.version.minor);
      EXPECT_EQ(v.patch, c.version.patch);
    }
  }
}

TEST(ReleaseTags, CompareAndSelfBuilt) {
  // Parts compare as numbers: 10 beats 9 here, although "10" sorts before "9" as text.
  EXPECT_EQ(UpdateCompareVersions("netplay-v1.0.10", "netplay-v1.0.9"), 1);
  EXPECT_EQ(UpdateCompareVersions("netplay-v1.0.9", "netplay-v1.0.10"), -1);
  EXPECT_EQ(UpdateCompareVersions("netplay-v1.2.0", "netplay-v1.10.0"), -1);
  // The text before the version plays no part in the order.
  EXPECT_EQ(UpdateCompareVersions("netplay-v1.0.1", "other-v1.0.1"), 0);
  // A tag that does not parse ranks below one that does, and two such tags, null included, tie at
  // 0.
  EXPECT_EQ(UpdateCompareVersions("junk", "netplay-v0.0.1"), -1);
  EXPECT_EQ(UpdateCompareVersions("netplay-v0.0.1", "junk"), 1);
  EXPECT_EQ(UpdateCompareVersions("junk", nullptr), 0);
  // Just 2.0.0 counts as self-built: the next patch does not, nor does a tag with a part missing.
  EXPECT_TRUE(UpdateIsSelfBuilt("netplay-v2.0.0"));
  EXPECT_FALSE(UpdateIsSelfBuilt("netplay-v2.0.1"));
  EXPECT_FALSE(UpdateIsSelfBuilt("netplay-v2.0"));
  EXPECT_STREQ(UpdateVersionSuffix("netplay-v1.0.1"), "v1.0.1");
  EXPECT_STREQ(UpdateVersionSuffix("1.0.1"), "1.0.1");
}

TEST(ReleaseTags, AdviceTable) {
  struct Case {
    const char* own;
    const char* peer;
    const char* starts;
  } cases[] = {
      {"netplay-v1.0.1", "garbage", "The other player has an older game:"},
      {"netplay-v1.0.1", nullptr, "The other player has an older game:"},
      {"netplay-v1.1.0", "netplay-v1.0.1", "You run a self-built exe:"},
      {"netplay-v1.0.1", "netplay-v2.0.0", "The other player runs a self-built exe:"},
      {"netplay-v1.0.1", "netplay-v1.0.2", "You have an older release (v1.0.1, the other player v1.0.2)"},
      {"netplay-v1.0.3", "netplay-v1.0.3", "Both games say the same version (v1.0.3) but"},
      {"netplay-v1.0.9", "netplay-v1.0.3", "The other player has an older release (v1.0.3, you v1.0.9)"},
  };
  for (const Case& c : cases) {
    char out[256];
    UpdateVersionAdvice(c.own, c.peer, out, sizeof(out));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
    // on a match, npos otherwise.
    EXPECT_EQ(std::string(out).rfind(c.starts, 0), 0u) << out;
  }
  // 2.0.0 is newer than this build, yet it is a self-built one in the advice.
  EXPECT_GT(UpdateCompareVersions("netplay-v2.0.0", UPDATE_OWN_TAG), 0);
  char small[8];
  // The filler makes a missing terminator visible. Eight bytes leave room for seven characters,
  // "The oth", and the final zero.
  std::memset(small, 'x', sizeof(small));
  UpdateVersionAdvice("netplay-v1.0.1", "x", small, sizeof(small));
  EXPECT_STREQ(small, "The oth");
  // A null buffer or a capacity of 0 must end without a write.
  UpdateVersionAdvice("a", "b", nullptr, 10);
  char untouched = 'u';
  UpdateVersionAdvice("a", "b", &untouched, 0);
  EXPECT_EQ(untouched, 'u');
}

TEST(ReleaseTags, WindowsX64ImageCheck) {
  std::string image(0x40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 0x3C holds the position of the PE signature, here right after the 64-byte DOS header.
  image[0x3C] = 0x40;
  image += std::string("PE\0\0", 4);
  // Little-endian header fields: machine 0x8664 at 0x44, optional header size 0xF0 at 0x54,
  // characteristics 0x0022 at 0x56 and the PE32+ magic 0x020B at 0x58. The explicit lengths keep
  // the embedded zero bytes.
  image += std::string("\x64\x86\0\0", 4) + std::string(12, '\0') + std::string("\xF0\0\x22\0", 4) +
           std::string("\x0B\x02", 2);
  auto ok = [](const std::string& bytes) {
    return UpdateIsWindowsX64Executable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  EXPECT_TRUE(ok(image));
  std::string i386 = image;
  // Machine becomes 0x014C, 32-bit x86.
  i386[0x44] = 0x4C;
  i386[0x45] = 0x01;
  EXPECT_FALSE(ok(i386));
  std::string dll_only = image;
  // Clears the low characteristics byte and with it the executable-image bit, 0x0002.
  dll_only[0x56] = 0x00;
  EXPECT_FALSE(ok(dll_only));
  std::string pe32 = image;
  // Magic 0x010B means PE32, the 32-bit optional header.
  pe32[0x58] = 0x0B;
  pe32[0x59] = 0x01;
  EXPECT_FALSE(ok(pe32));
  std::string far = image;
  // Raises the signature offset to 0x7F000040, far beyond the buffer.
  far[0x3F] = 0x7F;
  EXPECT_FALSE(ok(far));
  EXPECT_FALSE(ok("MZ"));
  // The cut falls inside the file header, after a valid signature and machine field.
  EXPECT_FALSE(ok(image.substr(0, 0x50)));
  EXPECT_FALSE(ok("#!/bin/sh\necho not a program\n" + std::string(0x40, ' ')));
}

}  // namespace
