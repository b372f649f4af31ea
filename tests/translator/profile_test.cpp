// The profile reader: every key, and bad lines refused with the line named.
#include <gtest/gtest.h>

#include "tools/translator/translator.h"

namespace {

// Puts every key into one text so that their parsing is tested together; the expectations then
// sample the results.
TEST(Profile, ReadsEveryKey) {
  translator::Profile p;
  std::string error;
  ASSERT_TRUE(translator::ParseProfile(
      "# comment\ncode_range 0x11000 0x3C146C\nentry_point 0x2BBB93\nthunk_table 0x3C14C0 151\n"
      "hook 0x15A80 xbox_NoOp\nhook 0xF9A10 xbox_HookGameMovieStop replaced\nframe_routine 0x33720C sets\n"
      "frame_routine 0x337247 restores\nfloat_to_int 0x336000\ngarbage_call 0xCFF10 0x02888C16\n"
      "initializer_table 0x3C2000 0x3C2010\nentry 0x11000\nexclude 0x34DF64\nallow_privileged 0x12000\n"
      "data_pointers off\npadding_entries off\nshards 64\n",
      &p, &error))
      << error;
  EXPECT_EQ(p.code_start, 0x11000u);
  EXPECT_EQ(p.code_end, 0x3C146Cu);
  EXPECT_EQ(p.entry_point, 0x2BBB93u);
  ASSERT_EQ(p.hooks.size(), 2u);
  // Hooks keep the order of their lines, so index 1 is the one marked replaced.
  EXPECT_EQ(p.hooks[1].body, translator::HookBody::kReplaced);
  EXPECT_EQ(p.frame_routines.at(0x33720C), translator::FrameRoutine::kSets);
  // The garbage call's address is the key and its second number the value.
  EXPECT_EQ(p.garbage_calls.at(0xCFF10), 0x02888C16u);
  EXPECT_FALSE(p.scan_data_pointers);
  EXPECT_EQ(p.shards, 64u);
}

// Each text is meant to break one rule, so a refusal can be traced to it.
TEST(Profile, RefusesBadLines) {
  const char* bad[] = {
      "code_range 0x11000\nentry_point 1\n",            // missing value
      "code_range 0x11000 0x10000\nentry_point 1\n",    // reversed range
      "code_range 1 2\nentry_point 1\nhook 0x10 Foo\n",  // not a host hook name
      "code_range 1 2\nentry_point 1\nshards 0\n",
      "code_range 1 2\nentry_point 1\nmystery 3\n",
      "entry_point 0x2BBB93\n",                          // no code range
      "code_range 1 2\nentry_point 0x1_0000_0000\n",
  };
  for (const char* text : bad) {
    // Fresh for each text, so nothing read from an earlier one can affect the verdict.
    translator::Profile p;
    std::string error;
    EXPECT_FALSE(translator::ParseProfile(text, &p, &error)) << text;
    // A refusal must also give a reason; the wording is not checked here.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
