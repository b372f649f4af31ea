// The native loader runs the synthetic guest's own machine code: the corpus in all
// four builds, and single guest functions called with arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "corpus.h"
#include "tests/guest/guest_files.h"

namespace {

// Starts the loader as a child process on the built XBE and judges it by exit code and printed
// text. RunLoader captures both; the corpus test compares printed digests with those computed in
// this process, and the call tests search for an expected piece of text. exit_code is -1 when the
// pipe could not be opened or the command did not exit normally.
struct Output {
  int exit_code;
  std::string text;
};

Output RunLoader(const std::string& arguments) {
  // The shell splits the arguments at spaces. Error output joins the captured text, so failure
  // messages show it.
  const std::string command = std::string(QRVNE_LOADER32) + " " + guest_files::XbePath() + " " + arguments + " 2>&1";
  Output out{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  // The output is read to its end first; closing the pipe early could end the child with SIGPIPE
  // and lose its exit code.
  const int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Loader, RunsEveryBuildOfTheCorpusWithTheNativeAnswers) {
  const Output out = RunLoader("corpus");
  ASSERT_EQ(out.exit_code, 0) << out.text;
  // The same sources compiled for this host give the same digests.
  const corpus_variant& native = corpus_variant_native;
  std::map<std::string, uint32_t> expected;
  for (uint32_t i = 0; i < native.count; ++i) {
    const uint32_t value = native.entries[i].run();
    EXPECT_EQ(value, native.entries[i].expected) << native.entries[i].name;
    expected[native.entries[i].name] = value;
  }
  std::map<std::string, int> seen;
  size_t at = 0;
  while (at < out.text.size()) {
    const size_t end = out.text.find('\n', at);
    const std::string line = out.text.substr(at, end - at);
    // A last line without a newline gives npos, and npos + 1 would wrap to 0 and start the text
    // over.
    at = end == std::string::npos ? out.text.size() : end + 1;
    char build[32], name[64], verdict[16];
    unsigned value = 0;
    // Lines of another shape are passed over, such as the summary "corpus: 0 of 112 wrong", which
    // fails at the 0x.
    if (sscanf(line.c_str(), "%31s %63s 0x%x %15s", build, name, &value, verdict) != 4) continue;
    ASSERT_TRUE(expected.count(name)) << line;
    EXPECT_EQ(value, expected[name]) << line;
    EXPECT_STREQ(verdict, "ok") << line;
    ++seen[build];
  }
  // Counting lines per build catches one that printed too few, even if each was right.
  for (const char* build : {"x87_O0", "x87_O2", "sse_O0", "sse_O2"})
    EXPECT_EQ(seen[build], static_cast<int>(native.count)) << build;
  EXPECT_NE(out.text.find("corpus: 0 of 112 wrong"), std::string::npos) << out.text;
}

TEST(Loader, CallsGuestFunctionsOnTheGuestStack) {
  const std::map<std::string, uint32_t> symbols = guest_files::Symbols();
  auto address = [&](const char* name) {
    char text[16];
    // A name missing from the listing becomes 0x0.
    snprintf(text, sizeof text, "0x%X", symbols.count(name) ? symbols.at(name) : 0);
    return std::string(text);
  };
  struct Call {
    std::string arguments;
    const char* expect;
    bool uses_fs;
  };
  // Registers print in hex, so 77 returns as 4D. popped=12 means the callee removed three 4-byte
  // arguments. For shape_ret64, edx is the high half, here the complement of eax.
  const Call calls[] = {
      {"call 0x11000 77", "eax=0000004D edx=00000000 popped=0", false},
      {"call 0x200B7 21", "eax=0000002A", false},
      {"call " + address("shape_stdcall3") + " 2 3 4", "eax=00000014 edx=00000000 popped=12", false},
      {"call " + address("shape_ret64") + " 0x12345678", "eax=12345678 edx=EDCBA987", false},
      {"call " + address("scene_jump_tables"), "eax=00000000", false},
      {"call " + address("shape_fastcall2") + " --ecx=5 --edx=6", "eax=00000011", false},
      {"call " + address("shape_call_reg") + " 0x200B7 9", "eax=00000012", false},
      {"fcall " + address("shape_half") + " 7", "st0=3.5", false},
      {"call 0x335A80 0x01000000 0x01000002 3 --dump=0x01000000:4", "eax=01000000", false},
      {"call 0x338901", "eax=01074000", true},  // fs: reaches the current thread's record
      {"call 0x3352A4", "eax=00000026", true},  // rand() from a zero seed
      {"call " + address("shape_seh_frame") + " 5", "eax=0000000F", true},
      {"call " + address("shape_eh_frame") + " 21", "eax=0000002A", true},
      {"call " + address("scene_calls"), "eax=00000000", true},
      {"call " + address("scene_cpu"), "eax=00000000", true},
  };
  // Where the host refuses a local descriptor table there is no fs: segment.
  const bool have_fs = RunLoader("call 0x11000 0").text.find("no fs: segment") == std::string::npos;
  for (const Call& c : calls) {
    if (c.uses_fs && !have_fs) continue;
    const Output out = RunLoader(c.arguments);
    EXPECT_EQ(out.exit_code, 0) << c.arguments << ": " << out.text;
    EXPECT_NE(out.text.find(c.expect), std::string::npos) << c.arguments << ": " << out.text;
  }
  // Skipping comes last so that the calls without fs: are still checked.
  if (!have_fs) GTEST_SKIP() << "no fs: segment on this host: the calls through fs: were not run";
}

TEST(Loader, RefusesBadRequests) {
  const char* bad[] = {"call 0x5", "call 0x11000 notanumber", "walk", "corpus extra", "call 0x11000 --dump=0x10:4",
                       "call 0x11000 --dump=0x01000000", "call 0x11000 --ecx=x"};
  for (const char* arguments : bad) {
    const Output out = RunLoader(arguments);
    EXPECT_EQ(out.exit_code, 2) << arguments << ": " << out.text;
  }
  // RunLoader always passes the built XBE, so this case builds its own command. Code 1 sets an
  // unreadable XBE apart from a bad request, 2.
  const std::string missing = std::string(QRVNE_LOADER32) + " /nonexistent.xbe corpus 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(system(missing.c_str())), 1);
}

}  // namespace
