// Translated snippets in the native harness: differential against the same bytes
// run natively as 32-bit code, and the conventions' own cases (polls, indirect
// calls and jumps, jump tables, hooks, kernel calls, traps, reproducible output).
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <csignal>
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

// Flags each condition (x86 encoding order, by pairs) reads.
constexpr uint32_t kConditionFlags[8] = {
    ZYDIS_CPUFLAG_OF, ZYDIS_CPUFLAG_CF, ZYDIS_CPUFLAG_ZF, ZYDIS_CPUFLAG_CF | ZYDIS_CPUFLAG_ZF,
    ZYDIS_CPUFLAG_SF, ZYDIS_CPUFLAG_PF, ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_OF,
    ZYDIS_CPUFLAG_ZF | ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_OF};

bool IsShiftOrRotate(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_SHL || m == ZYDIS_MNEMONIC_SHR || m == ZYDIS_MNEMONIC_SAR || m == ZYDIS_MNEMONIC_ROL ||
         m == ZYDIS_MNEMONIC_ROR || m == ZYDIS_MNEMONIC_RCL || m == ZYDIS_MNEMONIC_RCR || m == ZYDIS_MNEMONIC_SHLD ||
         m == ZYDIS_MNEMONIC_SHRD;
}

// The bytes at the case's EDI written by a setcc whose condition reads a flag the
// processor leaves undefined there, along the snippet's straight run, from the
// instructions' own flag table (Zydis). A shift or rotate by 0 changes no flag; by 1
// it defines OF.
uint32_t UndefinedConditionBytes(const SnippetCase& c) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  uint32_t undefined = 0, bytes = 0, at = c.entry;
  for (int n = 0; n < 64; ++n) {
    ZydisDecodedInstruction in;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, xbox_GuestPtr(at), 15, &in, ops))) break;
    at += in.length;
    if (in.cpu_flags) {
      const ZydisAccessedFlags& f = *in.cpu_flags;
      uint32_t left_undefined = f.undefined;
      bool changes = true;
      if (IsShiftOrRotate(in.mnemonic)) {
        const int count_op = in.mnemonic == ZYDIS_MNEMONIC_SHLD || in.mnemonic == ZYDIS_MNEMONIC_SHRD ? 2 : 1;
        uint32_t count = 1;
        if (in.operand_count_visible > count_op)
          count = ops[count_op].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? static_cast<uint32_t>(ops[count_op].imm.value.u)
                                                                     : c.ecx;
        count &= 0x1F;
        changes = count != 0;
        if (count == 1) left_undefined &= ~ZYDIS_CPUFLAG_OF;
      }
      if (changes) undefined = (undefined & ~(f.modified | f.set_0 | f.set_1 | f.undefined)) | left_undefined;
    }
    const bool setcc = in.mnemonic >= ZYDIS_MNEMONIC_SETB && in.mnemonic <= ZYDIS_MNEMONIC_SETZ;
    if (setcc && ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[0].mem.base == ZYDIS_REGISTER_EDI &&
        ops[0].mem.index == ZYDIS_REGISTER_NONE && ops[0].mem.disp.value >= 0 &&
        ops[0].mem.disp.value < static_cast<int64_t>(FLAG_BYTES)) {
      static const ZydisMnemonic kByCondition[16] = {
          ZYDIS_MNEMONIC_SETO, ZYDIS_MNEMONIC_SETNO, ZYDIS_MNEMONIC_SETB, ZYDIS_MNEMONIC_SETNB,
          ZYDIS_MNEMONIC_SETZ, ZYDIS_MNEMONIC_SETNZ, ZYDIS_MNEMONIC_SETBE, ZYDIS_MNEMONIC_SETNBE,
          ZYDIS_MNEMONIC_SETS, ZYDIS_MNEMONIC_SETNS, ZYDIS_MNEMONIC_SETP, ZYDIS_MNEMONIC_SETNP,
          ZYDIS_MNEMONIC_SETL, ZYDIS_MNEMONIC_SETNL, ZYDIS_MNEMONIC_SETLE, ZYDIS_MNEMONIC_SETNLE};
      for (int cc = 0; cc < 16; ++cc) {
        if (kByCondition[cc] == in.mnemonic && (kConditionFlags[cc / 2] & undefined))
          bytes |= 1u << ops[0].mem.disp.value;
      }
    }
    if (in.mnemonic == ZYDIS_MNEMONIC_RET || in.meta.category == ZYDIS_CATEGORY_COND_BR ||
        in.meta.category == ZYDIS_CATEGORY_UNCOND_BR || in.meta.category == ZYDIS_CATEGORY_CALL)
      break;
  }
  return bytes;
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
  // Runs one case translated; the twelve values the runner prints.
  static std::vector<uint32_t> RunTranslated(const SnippetCase& c) {
    ResetRegisters();
    PrepareScratch(c);
    g_eax = c.eax, g_ecx = c.ecx, g_edx = c.edx, g_ebx = c.ebx, g_esi = c.esi, g_edi = c.edi;
    const uint32_t delta = mock::CallGuest(c.entry, c.args, c.nargs);
    std::vector<uint32_t> out = {g_eax, g_ecx, g_edx, g_ebx, g_esi, g_edi, delta, 0, 0, 0, 0, 0};
    const uint32_t at = FlagBytesOffset(&c);
    if (at < SCRATCH_SIZE) {
      for (uint32_t w = 0; w < FLAG_BYTES / 4; ++w) out[8 + w] = xbox_ReadGuest32(SCRATCH_BASE + at + 4 * w);
      memset(xbox_GuestPtr(SCRATCH_BASE + at), 0, FLAG_BYTES);
    }
    out[7] = Fnv(xbox_GuestPtr(SCRATCH_BASE), SCRATCH_SIZE);
    return out;
  }
  static uint32_t Run(uint32_t entry, uint32_t eax, uint32_t ecx = 0, uint32_t edx = 0, uint32_t esi = 0) {
    g_eax = eax, g_ecx = ecx, g_edx = edx, g_esi = esi;
    return mock::CallGuest(entry, nullptr, 0);
  }
};

// Every case against the native run of the same bytes; the conditions of flags the
// processor leaves undefined are left out (they differ between processor makers).
TEST_F(TranslatedSnippets, MatchNativeRunsOfTheSameBytes) {
  FILE* pipe = popen(SNIPPET_RUNNER32 " " SNIPPETS_BIN, "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::vector<uint32_t>> native;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    std::vector<uint32_t> v(12);
    int index;
    ASSERT_EQ(sscanf(line, "%d %x %x %x %x %x %x %x %x %x %x %x %x", &index, &v[0], &v[1], &v[2], &v[3], &v[4],
                     &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]),
              13);
    native.push_back(v);
  }
  ASSERT_EQ(pclose(pipe), 0);
  static SnippetCase cases[SNIPPET_CASE_CAPACITY];
  const int n = BuildSnippetCases(cases);
  ASSERT_EQ(static_cast<int>(native.size()), n);
  const char* names[] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "esp change", "scratch hash"};
  int masked = 0;
  for (int i = 0; i < n; ++i) {
    const std::vector<uint32_t> got = RunTranslated(cases[i]);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(got[r], native[i][r]) << "case " << i << " (snippet at 0x" << std::hex << cases[i].entry << ", eax 0x"
                                      << cases[i].eax << ", edx 0x" << cases[i].edx << ", ecx 0x" << cases[i].ecx
                                      << "): " << names[r];
    }
    const uint32_t undefined = UndefinedConditionBytes(cases[i]);
    masked += undefined != 0;
    for (uint32_t b = 0; b < FLAG_BYTES; ++b) {
      if (undefined & (1u << b)) continue;
      const uint32_t mine = (got[8 + b / 4] >> (8 * (b % 4))) & 0xFF, theirs = (native[i][8 + b / 4] >> (8 * (b % 4))) & 0xFF;
      EXPECT_EQ(mine, theirs) << "case " << i << " (snippet at 0x" << std::hex << cases[i].entry << ", eax 0x"
                              << cases[i].eax << ", edx 0x" << cases[i].edx << ", ecx 0x" << cases[i].ecx
                              << "): condition byte " << std::dec << b;
    }
  }
  EXPECT_GT(masked, 0);  // the shifts by CL above 1 leave OF undefined
}

// The model's own choice where the processor leaves a flag undefined, one fixed value
// on every machine: after shl by more than 1, OF is the top bit of the result xor CF
// (as for a shift by 1).
TEST_F(TranslatedSnippets, UndefinedFlagsFollowTheModelsChoice) {
  for (uint32_t b = 0; b < SCRATCH_SIZE; ++b) xbox_WriteGuest8(SCRATCH_BASE + b, 0);
  g_edi = SCRATCH_BASE + 0x100;
  Run(SNIPPET(13), 0x04000000u, 5, 0);  // cmp; shl eax, cl; the sixteen conditions
  EXPECT_EQ(g_eax, 0x80000000u);
  EXPECT_EQ(xbox_ReadGuest8(SCRATCH_BASE + 0x100), 1u);      // seto: top bit 1, CF 0
  EXPECT_EQ(xbox_ReadGuest8(SCRATCH_BASE + 0x100 + 2), 0u);  // setb
  g_edi = SCRATCH_BASE + 0x100;
  Run(SNIPPET(13), 0x0C000000u, 5, 0);
  EXPECT_EQ(xbox_ReadGuest8(SCRATCH_BASE + 0x100), 0u);      // top bit 1, CF 1
  EXPECT_EQ(xbox_ReadGuest8(SCRATCH_BASE + 0x100 + 2), 1u);
}

// 32-bit idiv of 0x80000000:00000000 by -1 takes the modelled divide error (a trap),
// not the host's own overflow fault.
TEST_F(TranslatedSnippets, SignedDivideOverflowIsTheDivideError) {
  Run(SNIPPET(61), 7, 2, 0);
  EXPECT_EQ(g_eax, 3u);
  EXPECT_EXIT(Run(SNIPPET(61), 0, 0xFFFFFFFFu, 0x80000000u), ::testing::KilledBySignal(SIGTRAP), "");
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
      {SNIPPET(60), 0, 0, 2},        // a data word names the loop head: the loop keeps its polls
      {SNIPPET(61) + 0x80, 0, 3, 5},  // a computed-goto loop: each dispatch from a handler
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
  // Heuristic entries: one that reads its producer's flags and one inside an
  // instruction are left out with their reasons; the loop head keeps a copy of its own.
  EXPECT_NE(report.find("data word 0x00014B02: reads flags that code before it sets"), std::string::npos) << report;
  EXPECT_NE(report.find("data word 0x00014C08: inside the instruction at 0x00014C07"), std::string::npos) << report;
  EXPECT_NE(report.find("00014C07 data"), std::string::npos);
  EXPECT_EQ(report.find("00014B02 "), std::string::npos);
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
