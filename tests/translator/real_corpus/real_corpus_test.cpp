// The corpus of real C (Lua 5.4, the corpus's C library, the driver) translated and
// run in the native harness, against the same image run natively by the 32-bit
// loader: every call gives the same EAX and EDX (the kernel's result, and a hash of
// the heap arena and the output buffer), the same stack effect and the same output
// bytes. The translation itself has no problem and lists every heuristic entry it
// left out with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/translator/real_corpus/corpus_files.h"
#include "tests/translator/mock_runtime.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kStackTop = 0x010BFFF0u;
constexpr uint32_t kOutputBytes = 256;
constexpr uint32_t kLuaScripts = 9;
constexpr uint32_t kLibcKernels = 3;

using corpus::ReadFile;
std::map<std::string, uint32_t> Symbols() { return corpus::Symbols(CORPUS_SYMS); }

struct Outcome {
  uint32_t eax = 0, edx = 0, popped = 0;
  std::vector<uint8_t> output;
  bool operator==(const Outcome& o) const {
    return eax == o.eax && edx == o.edx && popped == o.popped && output == o.output;
  }
};

std::string Describe(const Outcome& o) {
  char text[64];
  snprintf(text, sizeof text, "eax=%08X edx=%08X popped=%u output=", o.eax, o.edx, o.popped);
  std::string s = text;
  for (uint8_t b : o.output) s += (b >= 32 && b < 127) ? static_cast<char>(b) : '.';
  return s;
}

Outcome Native(uint32_t function, uint32_t index, uint32_t arg, uint32_t output) {
  char command[512];
  snprintf(command, sizeof command, "%s %s call 0x%X %u %u --dump=0x%X:%u", LOADER32, CORPUS_XBE, function, index,
           arg, output, kOutputBytes);
  Outcome o;
  FILE* pipe = popen(command, "r");
  if (!pipe) return o;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    if (sscanf(line, "eax=%x edx=%x popped=%u", &o.eax, &o.edx, &o.popped) == 3) continue;
    if (!strncmp(line, "dump ", 5)) {
      std::istringstream bytes(strchr(line, ':') + 1);
      for (unsigned b; bytes >> std::hex >> b;) o.output.push_back(static_cast<uint8_t>(b));
    }
  }
  pclose(pipe);
  return o;
}

class RealCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock::MapGuestMemory());
    const std::string file = ReadFile(CORPUS_XBE);
    std::string reason;
    ASSERT_TRUE(xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &image_, &reason)) << reason;
    symbols_ = Symbols();
    for (const char* name : {"corpus_lua", "corpus_libc", "corpus_output"})
      ASSERT_TRUE(symbols_.count(name)) << name;
  }

  // A fresh image for every call, as the loader gives each of its runs.
  Outcome Translated(uint32_t function, uint32_t index, uint32_t arg) {
    mock::ClearGuestMemory();
    for (const xbe::Section& s : image_.sections) memcpy(xbox_GuestPtr(s.virtual_address), s.data.data(), s.data.size());
    g_eax = g_ecx = g_edx = g_ebx = g_esi = g_edi = 0;
    g_esp = kStackTop;
    g_sehebp = 0;
    g_yield_request = 0;
    g_fpu_control = 0x037F;  // the processor's own start word; the driver sets its own
    const uint32_t args[2] = {index, arg};
    Outcome o;
    o.popped = mock::CallGuest(function, args, 2);
    o.eax = g_eax;
    o.edx = g_edx;
    const uint8_t* out = xbox_GuestPtr(symbols_["corpus_output"]);
    o.output.assign(out, out + kOutputBytes);
    return o;
  }

  xbe::Image image_;
  std::map<std::string, uint32_t> symbols_;
};

TEST_F(RealCorpus, EveryCallMatchesTheNativeRun) {
  struct Call {
    const char* function;
    uint32_t index, arg;
  };
  std::vector<Call> calls;
  for (uint32_t s = 0; s < kLuaScripts; ++s) {
    for (uint32_t arg : {0u, 1u, 2u, 5u, 9u}) calls.push_back({"corpus_lua", s, arg});
  }
  for (uint32_t k = 0; k < kLibcKernels; ++k) {
    for (uint32_t arg = 0; arg < 7; ++arg) calls.push_back({"corpus_libc", k, arg * 37u + k});
  }
  int differ = 0;
  for (const Call& c : calls) {
    const uint32_t f = symbols_[c.function];
    const Outcome native = Native(f, c.index, c.arg, symbols_["corpus_output"]);
    ASSERT_EQ(native.output.size(), kOutputBytes) << "the loader gave no answer for " << c.function;
    const Outcome translated = Translated(f, c.index, c.arg);
    if (!(translated == native)) ++differ;
    EXPECT_EQ(Describe(translated), Describe(native)) << c.function << "(" << c.index << ", " << c.arg << ")";
    // No kernel stops early: a Lua error or an empty run would show here.
    if (!strcmp(c.function, "corpus_lua")) EXPECT_NE(native.eax >> 16, 0xDEADu) << c.index << " " << c.arg;
  }
  EXPECT_EQ(differ, 0) << "of " << calls.size() << " calls";
}

// The translation of real compiled code: no problem, and every heuristic entry left
// out has its reason.
TEST(RealCorpusTranslation, ReportHasNoProblemAndGivesReasons) {
  const std::string report = ReadFile(CORPUS_REPORT);
  ASSERT_NE(report.find("[dropped]"), std::string::npos);
  EXPECT_EQ(report.substr(report.find("[problems]")), "[problems]\n");
  const size_t start = report.find('\n', report.find("[dropped]")) + 1;
  const std::string dropped = report.substr(start, report.find("\n[notes]") - start);
  std::istringstream lines(dropped);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++count;
    EXPECT_NE(line.find(": "), std::string::npos) << line;
  }
  EXPECT_GT(count, 0);  // real code has jump tables whose case labels are data words
}

}  // namespace
