// Translated snippets in the native harness: differential against the same bytes
// run natively as 32-bit code, and the conventions' own cases (polls, indirect
// calls and jumps, jump tables, hooks, kernel calls, traps, reproducible output).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/translator/mock_runtime.h"
#include "tests/translator/snippet_cases.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kStackTop = 0x010BFFF0u;
constexpr uint32_t kSwitchTable = 0x14F00u;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint32_t Fnv(const uint8_t* p, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class TranslatedSnippets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock::MapGuestMemory()) << "no 128 MB-aligned base below 4 GB could be mapped";
    mock::ClearGuestMemory();
    const std::string file = ReadFile(SNIPPETS_XBE);
    xbe::Image image;
    std::string reason;
    ASSERT_TRUE(xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &image, &reason)) << reason;
    for (const xbe::Section& s : image.sections) memcpy(xbox_GuestPtr(s.virtual_address), s.data.data(), s.data.size());
    ResetRegisters();
  }
  static void ResetRegisters() {
    g_eax = g_ecx = g_edx = g_ebx = g_esi = g_edi = 0;
    g_esp = kStackTop;
    g_sehebp = 0x0107FF00u;
    g_yield_request = 0;
  }
  static void PrepareScratch(const SnippetCase& c) {
    for (uint32_t b = 0; b < SCRATCH_SIZE; ++b) xbox_WriteGuest8(SCRATCH_BASE + b, ScratchPattern(b));
    if (c.poke_address) xbox_WriteGuest32(c.poke_address, c.poke_value);
  }
  // Runs one case translated; the eight values the runner prints.
  static std::vector<uint32_t> RunTranslated(const SnippetCase& c) {
    ResetRegisters();
    PrepareScratch(c);
    g_eax = c.eax, g_ecx = c.ecx, g_edx = c.edx, g_ebx = c.ebx, g_esi = c.esi, g_edi = c.edi;
    const uint32_t delta = mock::CallGuest(c.entry, c.args, c.nargs);
    return {g_eax, g_ecx, g_edx, g_ebx, g_esi, g_edi, delta, Fnv(xbox_GuestPtr(SCRATCH_BASE), SCRATCH_SIZE)};
  }
  static uint32_t Run(uint32_t entry, uint32_t eax, uint32_t ecx = 0, uint32_t edx = 0, uint32_t esi = 0) {
    g_eax = eax, g_ecx = ecx, g_edx = edx, g_esi = esi;
    return mock::CallGuest(entry, nullptr, 0);
  }
};

TEST_F(TranslatedSnippets, MatchNativeRunsOfTheSameBytes) {
  FILE* pipe = popen(SNIPPET_RUNNER32 " " SNIPPETS_BIN, "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::vector<uint32_t>> native;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    std::vector<uint32_t> v(8);
    int index;
    ASSERT_EQ(sscanf(line, "%d %x %x %x %x %x %x %x %x", &index, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                     &v[7]),
              9);
    native.push_back(v);
  }
  ASSERT_EQ(pclose(pipe), 0);
  static SnippetCase cases[SNIPPET_CASE_CAPACITY];
  const int n = BuildSnippetCases(cases);
  ASSERT_EQ(static_cast<int>(native.size()), n);
  const char* names[] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "esp change", "scratch hash"};
  for (int i = 0; i < n; ++i) {
    const std::vector<uint32_t> got = RunTranslated(cases[i]);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(got[r], native[i][r]) << "case " << i << " (snippet at 0x" << std::hex << cases[i].entry << ", eax 0x"
                                      << cases[i].eax << ", edx 0x" << cases[i].edx << ", ecx 0x" << cases[i].ecx
                                      << "): " << names[r];
    }
  }
}

TEST_F(TranslatedSnippets, PollsOnTakenBackwardBranchesOnly) {
  struct Case {
    uint32_t entry, eax, ecx;
    int polls;
  } cases[] = {
      {SNIPPET(1), 0, 0, 2},         // bottom-tested, three iterations: two back edges
      {SNIPPET(2), 0, 0, 3},         // top-tested: every jmp back, also the last
      {SNIPPET(38), 5, 0, 4},        // a jump to its own entry is a backward branch
      {SNIPPET(40), 0, 1000, 0},     // a loop through transfers has no poll
      {SNIPPET(51), 0, 0, 3},        // loop instruction: taken three times
      {SNIPPET(29), 0, 0, 1},        // one indirect call
      {SNIPPET(30), 2, 0, 0},        // a jump-table dispatch
      {SNIPPET(25), 0, 4, 0},        // a string loop
      {SNIPPET(0), 0, 0, 0},         // nothing
  };
  for (const Case& c : cases) {
    ResetRegisters();
    mock::preemption_points = 0;
    g_yield_request = 1;
    g_esi = SCRATCH_BASE, g_edi = SCRATCH_BASE + 0x100;
    Run(c.entry, c.eax, c.ecx, 0, SCRATCH_BASE);
    EXPECT_EQ(mock::preemption_points, c.polls) << std::hex << c.entry;
  }
}

struct CallCase {
  uint32_t target;
  uint32_t eax_after;
  const char* report;  // substring of stderr, "" for none
};

void RunIndirect(void* context) {
  auto* c = static_cast<CallCase*>(context);
  g_eax = c->target;
  const uint32_t delta = mock::CallGuest(SNIPPET(57), nullptr, 0);
  EXPECT_EQ(delta, 0u) << std::hex << c->target;  // the skip or the callee restored ESP
}

TEST_F(TranslatedSnippets, IndirectCallsResolveOrSkip) {
  const uint32_t b = static_cast<uint32_t>(g_guest_base);
  CallCase cases[] = {
      {0x00000000u, 0, "[ICALL] unresolved target 0x00000000"},
      {0x3F800000u, 0, ""},                                    // the float 1.0: dropped silently
      {0x19000000u, 0, ""},
      {0x00011001u, 0, "[ICALL] unresolved target 0x00011001"},  // inside a function
      {0x00014E00u, 0x00014E00u, ""},                           // a no-op row: EAX kept
      {0xFE000004u, 0x1001u, ""},                               // kernel slot 1 through the gateway
      {0xFE00025Cu, 0, "[ICALL] unresolved target 0xFE00025C"},  // past the last slot
      {SNIPPET(48), SNIPPET(48) * 3, ""},                       // a hook through the table
  };
  for (CallCase& c : cases) {
    ResetRegisters();
    const std::string err = mock::CaptureStderr(RunIndirect, &c);
    EXPECT_EQ(g_eax, c.eax_after) << std::hex << c.target;
    if (*c.report) {
      EXPECT_NE(err.find(c.report), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << std::hex << c.target;
    }
  }
  EXPECT_EQ(mock::last_gateway_index, 1);
  EXPECT_EQ(mock::hook_calls, 1);
  // Reported once per target.
  CallCase again = {0, 0, ""};
  EXPECT_EQ(mock::CaptureStderr(RunIndirect, &again), "");
  // A host pointer into the image resolves as the guest address when the base allows it.
  if (b == 0x10000000u || b == 0x70000000u) {
    CallCase host = {b + SNIPPET(43), b + SNIPPET(43) + 100, ""};
    ResetRegisters();
    EXPECT_EQ(mock::CaptureStderr(RunIndirect, &host), "");
    EXPECT_EQ(g_eax, host.eax_after);
  }
}

void RunSwitch(void* context) {
  g_eax = *static_cast<uint32_t*>(context);
  *static_cast<uint32_t*>(context) = mock::CallGuest(SNIPPET(30), nullptr, 0);
}

TEST_F(TranslatedSnippets, JumpTableWordsAreReadAtRunTime) {
  const uint32_t case3 = xbox_ReadGuest32(kSwitchTable + 12);
  struct Case {
    uint32_t word;
    uint32_t eax_after, esp_change;
    const char* report;
  } cases[] = {
      {case3, 40, 0, ""},                                        // another case label
      {SNIPPET(43), 101, 0, ""},                                 // another entry: a transfer
      {0x00012345u, 1, 0, "[ITAILF] unresolved tail target 0x00012345"},  // garbage: as if ret
  };
  for (const Case& c : cases) {
    ResetRegisters();
    xbox_WriteGuest32(kSwitchTable + 4, c.word);
    uint32_t io = 1;
    const std::string err = mock::CaptureStderr(RunSwitch, &io);
    EXPECT_EQ(g_eax, c.eax_after) << std::hex << c.word;
    EXPECT_EQ(io, c.esp_change);
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
  }
}

void RunJumpThroughZero(void* context) {
  xbox_WriteGuest32(SCRATCH_BASE + 0x400, 0);
  g_eax = 1;
  g_esi = SCRATCH_BASE + 0x400;
  *static_cast<uint32_t*>(context) = mock::CallGuest(SNIPPET(50), nullptr, 0);
}

TEST_F(TranslatedSnippets, UnresolvedIndirectJumpReturnsWithEaxKept) {
  uint32_t delta = 0;
  const std::string err = mock::CaptureStderr(RunJumpThroughZero, &delta);
  EXPECT_NE(err.find("[ITAILF] unresolved tail target 0x00000000"), std::string::npos) << err;
  EXPECT_EQ(delta, 0u);  // the return address dropped, as a ret would
  EXPECT_EQ(g_eax, 1u);
}

TEST_F(TranslatedSnippets, HooksAreReachedByCallJumpAndTable) {
  Run(SNIPPET(49), 7);  // calls the hooked address, then jumps to it
  EXPECT_EQ(mock::hook_calls, 2);
  EXPECT_EQ(g_eax, 63u);
  EXPECT_EQ(xbox_LookupGuestFunction(SNIPPET(48)), &xbox_HookTriple);
  EXPECT_EQ(xbox_LookupGuestFunction(0x14E00u), &xbox_NoOp);
}

TEST_F(TranslatedSnippets, ModelledCasesStayAsDocumented) {
  // repe cmps with ECX = 0 reads as equal.
  g_esi = SCRATCH_BASE, g_edi = SCRATCH_BASE + 1;
  Run(SNIPPET(26), 0, 0, 0, SCRATCH_BASE);
  EXPECT_EQ(xbox_ReadGuest8(0x20F02), 1u);
  EXPECT_EQ(xbox_ReadGuest8(0x20F00), 0u);
  EXPECT_EQ(g_esi, SCRATCH_BASE);
  // After dec of 0x80000000, jg is not taken: OF is set.
  Run(SNIPPET(39), 0x80000000u);
  EXPECT_EQ(g_eax, 0u);
  // fs: reaches FakeKpcr.
  xbox_WriteGuest32(GUEST_FAKE_KPCR + 0x24, 0xA1B2C3D4u);
  Run(SNIPPET(56), 0);
  EXPECT_EQ(g_eax, 0xA1B2C3D4u);
}

TEST_F(TranslatedSnippets, TransferLoopDoesNotGrowTheHostStack) {
  // Ten million transfers between two entries: sibling calls, or the stack overflows.
  Run(SNIPPET(40), 0, 10000000);
  EXPECT_EQ(g_eax, 9999999u);
}

TEST(TranslatorOutput, ReportListsShapesAndGeneratedCodeKeepsTraps) {
  const std::string report = ReadFile(std::string(SNIPPETS_GENERATED) + "/translation_report.txt");
  for (const char* section : {"[entries]", "[folded]", "[trap bodies]", "[tail stubs]", "[split loops]"})
    EXPECT_NE(report.find(section), std::string::npos) << section;
  EXPECT_NE(report.find("00013A09 seed"), std::string::npos);
  EXPECT_EQ(report.substr(report.find("[problems]")), "[problems]\n");
  std::string code;
  for (const char* f : {"/guest_000.cpp", "/guest_001.cpp"}) code += ReadFile(std::string(SNIPPETS_GENERATED) + f);
  // Snippet 45: the trap sits between two adds and the path goes on.
  const size_t body = code.find("void sub_00013D00(void)");
  ASSERT_NE(body, std::string::npos);
  const std::string text = code.substr(body, code.find("\n}\n", body) - body);
  const size_t trap = text.find("xbox_Breakpoint();");
  ASSERT_NE(trap, std::string::npos);
  EXPECT_NE(text.find("g_esp += 4u;", trap), std::string::npos);
  // Snippet 44: padding after a call is a trap, then a plain return.
  const size_t padded = code.find("void sub_00013C00(void)");
  ASSERT_NE(padded, std::string::npos);
  const std::string p = code.substr(padded, code.find("\n}\n", padded) - padded);
  EXPECT_NE(p.find("xbox_Breakpoint();\n  return;"), std::string::npos) << p;
}

TEST(TranslatorOutput, BadInputIsRefusedWithAReason) {
  const std::string dir = std::string(SNIPPETS_GENERATED) + "_bad";
  const std::string junk = dir + "_junk.xbe";
  {
    std::ofstream out(junk, std::ios::binary);
    out << "XBEH but not an executable";
  }
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--xbe " + junk + " --profile " SNIPPETS_PROFILE, "translator: " + junk + ": "},
      {"--xbe /nonexistent/QRVN.xbe --profile " SNIPPETS_PROFILE, "translator: cannot read /nonexistent/QRVN.xbe"},
      {"--xbe " SNIPPETS_XBE " --profile " + junk, "translator: profile line 1: cannot read"},
      {"--xbe " SNIPPETS_XBE, "usage: translator"},
  };
  for (const Case& c : cases) {
    const std::string cmd = std::string(TRANSLATOR) + " " + c.args + " --out " + dir + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    EXPECT_NE(status, 0) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

TEST(TranslatorOutput, SameInputGivesIdenticalFiles) {
  const std::string a = std::string(SNIPPETS_GENERATED) + "_again_a", b = std::string(SNIPPETS_GENERATED) + "_again_b";
  for (const std::string& d : {a, b}) {
    const std::string cmd = std::string(TRANSLATOR) + " --xbe " SNIPPETS_XBE " --profile " SNIPPETS_PROFILE " --out " + d +
                            " > /dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  for (const char* f : {"/guest_000.cpp", "/guest_001.cpp", "/function_table.cpp", "/function_table.h",
                        "/generated_declarations.h", "/translation_report.txt"}) {
    EXPECT_EQ(ReadFile(a + f), ReadFile(b + f)) << f;
    EXPECT_EQ(ReadFile(a + f), ReadFile(std::string(SNIPPETS_GENERATED) + f)) << f;
  }
}

}  // namespace
