// Discovery on small images written here: jump-table bounds from the guest's own
// check, and the heuristic entries' outcomes (never a cut body, never a fatal stop,
// a report line for every one left out).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/translator/translator.h"

namespace {

using namespace translator;

constexpr uint32_t kCode = 0x00011000u;
constexpr uint32_t kData = 0x00030000u;

struct Image {
  std::vector<uint8_t> code, data;
};

void Put32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  if (v->size() < at + 4) v->resize(at + 4, 0xCC);
  for (int i = 0; i < 4; ++i) (*v)[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void Discover(const Image& in, Program* p, const std::set<uint32_t>& extra_entries = {}) {
  xbe::Image image;
  xbe::Section text, data;
  text.name = ".text";
  text.virtual_address = kCode;
  text.data = in.code;
  text.data.resize(0x400, 0xCC);
  data.name = ".data";
  data.virtual_address = kData;
  data.data = in.data;
  data.data.resize(0x100, 0);
  image.sections = {text, data};
  p->image.Load(image);
  p->profile.code_start = kCode;
  p->profile.code_end = kCode + 0x3FF;
  p->profile.entry_point = kCode;
  p->profile.scan_data_pointers = true;
  p->profile.padding_entries = false;
  p->profile.extra_entries = extra_entries;
  const Decoder decoder;
  DiscoverProgram(p, decoder);
}

bool Dropped(const Program& p, const std::string& line) {
  for (const std::string& d : p.dropped) {
    if (d.find(line) != std::string::npos) return true;
  }
  return false;
}

// cmp eax, 3; ja/jae default; jmp [table + eax * 4]: four case words in the table,
// then a fifth code word that only an unbounded read would take.
Image SwitchImage(uint8_t bound_jcc) {
  Image im;
  im.code.assign(0x400, 0xCC);
  const uint8_t head[] = {0x83, 0xF8, 0x03,                          // cmp eax, 3
                          0x0F, bound_jcc, 0x20, 0x00, 0x00, 0x00,  // ja/jae 0x11029
                          0xFF, 0x24, 0x85};                         // jmp [eax * 4 + table]
  std::copy(std::begin(head), std::end(head), im.code.begin());
  Put32(&im.code, sizeof head, kCode + 0x300);
  im.code[0x29] = 0xC3;  // the default: ret
  for (uint32_t k = 0; k < 5; ++k) {
    im.code[0x100 + 0x10 * k] = 0xB8;  // mov eax, k; ret
    Put32(&im.code, 0x101 + 0x10 * k, k);
    im.code[0x105 + 0x10 * k] = 0xC3;
    Put32(&im.code, 0x300 + 4 * k, kCode + 0x100 + 0x10 * k);
  }
  return im;
}

TEST(Discovery, JumpTableBoundsFollowTheGuestsCheck) {
  struct Case {
    uint8_t jcc;
    size_t cases;
  } cases[] = {{0x87, 4}, {0x83, 3}};  // ja: limit + 1 cases; jae: limit
  for (const Case& c : cases) {
    Program p;
    Discover(SwitchImage(c.jcc), &p);
    ASSERT_TRUE(p.functions.count(kCode));
    const Function& f = p.functions.at(kCode);
    ASSERT_EQ(f.jump_tables.size(), 1u);
    EXPECT_EQ(f.jump_tables.begin()->second.words.size(), c.cases) << std::hex << int(c.jcc);
    EXPECT_TRUE(p.problems.empty());
  }
}

// A strong function with a loop, and data words naming its loop head (aligned), the
// middle of an instruction, and bytes that do not decode: the loop head gets its own
// copy and the function keeps its back edge; the other two are dropped with reasons.
TEST(Discovery, HeuristicEntriesNeverCutABody) {
  Image im;
  im.code = {0xB9, 0x03, 0x00, 0x00, 0x00,  // 0x11000 mov ecx, 3
             0x05, 0x04, 0x03, 0x02, 0x01,  // 0x11005 add eax, 0x01020304
             0x49,                          // 0x1100A dec ecx
             0x75, 0xF8,                    // 0x1100B jnz 0x11005
             0xC3};                         // 0x1100D ret
  im.code.resize(0x80, 0xCC);
  im.code.insert(im.code.end(), {0x0F, 0x04});  // 0x11080: 0F 04 does not decode
  Put32(&im.data, 0, kCode + 0x05);
  Put32(&im.data, 4, kCode + 0x07);
  Put32(&im.data, 8, kCode + 0x80);
  Program p;
  Discover(im, &p);
  EXPECT_TRUE(p.problems.empty());
  ASSERT_TRUE(p.functions.count(kCode));
  const Function& f = p.functions.at(kCode);
  EXPECT_TRUE(f.index.count(kCode + 0x05));  // the loop stays in the function
  EXPECT_TRUE(p.split_loops.empty());
  EXPECT_TRUE(p.entries.count(kCode + 0x05));  // kept, with its own copy
  EXPECT_TRUE(p.functions.count(kCode + 0x05));
  EXPECT_TRUE(Dropped(p, "data word 0x00011007: inside the instruction at 0x00011005"));
  EXPECT_TRUE(Dropped(p, "data word 0x00011080: decodes badly at 0x00011080"));
  EXPECT_FALSE(p.entries.count(kCode + 0x07));
  EXPECT_FALSE(p.entries.count(kCode + 0x80));
}

// An immediate naming code that a later-decoded body covers differently: whichever
// was decoded first, the heuristic entry whose path runs into the middle of an
// accepted instruction is the one left out.
TEST(Discovery, OverlapsAreResolvedAfterDiscovery) {
  Image im;
  im.code = {0x68, 0x41, 0x10, 0x01, 0x00,  // 0x11000 push 0x11041 (an immediate)
             0x58,                          // pop eax
             0xC3};
  im.code.resize(0x40, 0xCC);
  // 0x11040: B8 90 90 90 90 C3 = mov eax, 0x90909090; ret. From 0x11041: nop nop nop nop ret.
  im.code.insert(im.code.end(), {0xB8, 0x90, 0x90, 0x90, 0x90, 0xC3});
  Put32(&im.data, 0, kCode + 0x40);  // a data word: the function at 0x11040
  Program p;
  Discover(im, &p);
  EXPECT_TRUE(p.problems.empty());
  EXPECT_TRUE(p.entries.count(kCode + 0x40));
  EXPECT_FALSE(p.entries.count(kCode + 0x41));
  EXPECT_TRUE(Dropped(p, "immediate 0x00011041: its instruction at 0x00011041 cuts into the instruction at 0x00011040"));
}

// A switch in a function only a data word names, its table in data: the table's words
// name its cases, which belong to it and are no entries of their own.
TEST(Discovery, CaseLabelsOfAHeuristicBodyAreNoEntries) {
  Image im = SwitchImage(0x87);
  std::vector<uint8_t> code(0x40, 0xCC);
  code[0] = 0xC3;  // the entry point: ret
  code.insert(code.end(), im.code.begin(), im.code.begin() + 0x2A);  // the switch at 0x11040
  Put32(&code, 0x40 + 12, kData + 0x10);                              // its table, in data
  code[0x40 + 9 + 0x20] = 0x90;  // the bound's target moved with the switch: nop, then the ret
  code[0x40 + 9 + 0x21] = 0xC3;
  code.resize(0x100, 0xCC);
  code.insert(code.end(), im.code.begin() + 0x100, im.code.begin() + 0x150);
  im.code = code;
  Put32(&im.data, 0, kCode + 0x40);
  for (uint32_t k = 0; k < 4; ++k) Put32(&im.data, 0x10 + 4 * k, kCode + 0x100 + 0x10 * k);
  Program p;
  Discover(im, &p);
  EXPECT_TRUE(p.problems.empty());
  ASSERT_TRUE(p.functions.count(kCode + 0x40));
  EXPECT_EQ(p.functions.at(kCode + 0x40).jump_tables.size(), 1u);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_FALSE(p.functions.count(kCode + 0x100 + 0x10 * k)) << k;
    EXPECT_TRUE(Dropped(p, "data word 0x000111" + std::to_string(k) + "0: case label of the jump table at 0x00011049"))
        << k;
  }
}

// A computed-goto dispatch: mov eax, [eax * 4 + table] ... jmp eax, its table in data
// naming five handlers (mov eax, k; ret), the first of them also called from another
// function. The register form is a switch when nothing writes the register or leaves
// the straight line between load and jump; its bound is the guest's compare, an and
// mask on the index, or else the words that name code.
TEST(Discovery, JumpThroughARegisterLoadedFromATable) {
  constexpr uint32_t kTable = kData + 0x10;
  constexpr uint32_t kHandlers = 5;
  const std::vector<uint8_t> load = {0x8B, 0x04, 0x85};        // mov eax, [eax * 4 + table]
  const std::vector<uint8_t> based_load = {0x8B, 0x04, 0x83};  // mov eax, [ebx + eax * 4 + table]
  struct Case {
    const char* name;
    std::vector<uint8_t> before, load, between;
    size_t words;  // 0: no table
  };
  const Case cases[] = {
      {"words that name code", {}, load, {0x8D, 0x51, 0x30}, 5},     // lea edx, [ecx + 0x30] between
      {"and mask", {0x83, 0xE0, 0x03}, load, {}, 4},                 // and eax, 3
      {"compare and ja", {0x83, 0xF8, 0x02, 0x77, 0x5B}, load, {}, 3},  // cmp eax, 2; ja 0x11060
      {"mask of another value", {0x83, 0xE0, 0x01, 0x89, 0xD8}, load, {}, 5},  // and eax, 1; mov eax, ebx
      {"register rewritten", {}, load, {0x89, 0xD8}, 0},             // mov eax, ebx between
      {"low byte rewritten", {}, load, {0xB0, 0x01}, 0},             // mov al, 1 between
      {"branch between", {}, load, {0x74, 0x00}, 0},                 // jz to the jmp
      {"base register", {}, based_load, {}, 0},
  };
  for (const Case& c : cases) {
    Image im;
    im.code = c.before;
    im.code.insert(im.code.end(), c.load.begin(), c.load.end());
    Put32(&im.code, im.code.size(), kTable);
    im.code.insert(im.code.end(), c.between.begin(), c.between.end());
    const uint32_t jmp = kCode + static_cast<uint32_t>(im.code.size());
    im.code.insert(im.code.end(), {0xFF, 0xE0});  // jmp eax
    im.code.resize(0x60, 0xCC);
    im.code.push_back(0xC3);  // the compare's default
    im.code.resize(0x80, 0xCC);
    im.code.insert(im.code.end(), {0xE8, 0x7B, 0x00, 0x00, 0x00, 0xC3});  // 0x11080: call 0x11100; ret
    for (uint32_t k = 0; k < kHandlers; ++k) {
      im.code.resize(0x100 + 0x10 * k, 0xCC);
      im.code.push_back(0xB8);
      Put32(&im.code, im.code.size(), k);
      im.code.push_back(0xC3);
      Put32(&im.data, kTable - kData + 4 * k, kCode + 0x100 + 0x10 * k);
    }
    Program p;
    Discover(im, &p, {kCode + 0x80});
    EXPECT_TRUE(p.problems.empty()) << c.name;
    ASSERT_TRUE(p.functions.count(kCode)) << c.name;
    const Function& f = p.functions.at(kCode);
    if (!c.words) {
      EXPECT_TRUE(f.jump_tables.empty()) << c.name;
      for (uint32_t k = 0; k < kHandlers; ++k) EXPECT_TRUE(p.functions.count(kCode + 0x100 + 0x10 * k)) << c.name << k;
      continue;
    }
    ASSERT_EQ(f.jump_tables.count(jmp), 1u) << c.name;
    EXPECT_EQ(f.jump_tables.at(jmp).table, kTable) << c.name;
    EXPECT_EQ(f.jump_tables.at(jmp).words.size(), c.words) << c.name;
    // The called handler stays a function of its own, out of the dispatching body.
    EXPECT_TRUE(p.functions.count(kCode + 0x100)) << c.name;
    EXPECT_FALSE(f.index.count(kCode + 0x100)) << c.name;
    for (uint32_t k = 1; k < kHandlers; ++k) {
      const uint32_t handler = kCode + 0x100 + 0x10 * k;
      const bool label = k < c.words;
      EXPECT_EQ(f.index.count(handler), label ? 1u : 0u) << c.name << k;
      EXPECT_EQ(p.functions.count(handler), label ? 0u : 1u) << c.name << k;
      EXPECT_EQ(Dropped(p, "data word 0x" + Hex8(handler) + ": case label of the jump table at 0x" + Hex8(jmp)), label)
          << c.name << k;
    }
  }
}

// The run-time's float-to-int routine, reached only through heuristic entries, and a
// stray data word naming the last byte of its fistp (F4: a hlt on its own). The word
// was scanned first, but it lands inside an instruction of the routine's body: it is
// the one left out, and the routine stays whole and recognised, however it is reached.
TEST(Discovery, AWordInsideAnInstructionNeverCostsTheFunction) {
  // push ebp; mov ebp, esp; add esp, -12; wait; fnstcw [ebp-2]; wait; mov ax, [ebp-2];
  // or ah, 0x0C; mov [ebp-4], ax; fldcw [ebp-4]; fistp qword [ebp-12] (at +0x19);
  // fldcw [ebp-2]; mov eax, [ebp-12]; mov edx, [ebp-8]; leave; ret
  const std::vector<uint8_t> routine = {0x55, 0x89, 0xE5, 0x83, 0xC4, 0xF4, 0x9B, 0xD9, 0x7D, 0xFE, 0x9B, 0x66, 0x8B,
                                        0x45, 0xFE, 0x80, 0xCC, 0x0C, 0x66, 0x89, 0x45, 0xFC, 0xD9, 0x6D, 0xFC, 0xDF,
                                        0x7D, 0xF4, 0xD9, 0x6D, 0xFE, 0x8B, 0x45, 0xF4, 0x8B, 0x55, 0xF8, 0xC9, 0xC3};
  constexpr uint32_t kRoutine = kCode + 0x100;
  constexpr uint32_t kStray = kRoutine + 0x1B;
  constexpr uint32_t kCaller = kCode + 0x40;
  struct Case {
    const char* name;
    std::vector<uint8_t> caller;  // at kCaller, named by a data word
    uint32_t stray_at;            // where the stray word lies: a data word or an immediate
  };
  const Case cases[] = {
      // call kRoutine; ret: the routine is a call from heuristic code
      {"heuristic call", {0xE8, 0xBB, 0x00, 0x00, 0x00, 0xC3}, kData + 4},
      // mov eax, kRoutine; ret: the routine is an immediate
      {"immediate", {0xB8, 0x00, 0x11, 0x01, 0x00, 0xC3}, kData + 4},
      // the stray as an immediate (mov ecx, kStray), the routine a heuristic call
      {"stray immediate", {0xB9, 0x1B, 0x11, 0x01, 0x00, 0xE8, 0xB6, 0x00, 0x00, 0x00, 0xC3}, 0},
  };
  for (const Case& c : cases) {
    Image im;
    im.code = {0xC3};
    im.code.resize(kCaller - kCode, 0xCC);
    im.code.insert(im.code.end(), c.caller.begin(), c.caller.end());
    im.code.resize(kRoutine - kCode, 0xCC);
    im.code.insert(im.code.end(), routine.begin(), routine.end());
    Put32(&im.data, 0, kCaller);
    if (c.stray_at) Put32(&im.data, c.stray_at - kData, kStray);
    Program p;
    Discover(im, &p);
    EXPECT_TRUE(p.problems.empty()) << c.name;
    if (!p.functions.count(kRoutine)) {
      ADD_FAILURE() << c.name << ": the routine was left out";
      continue;
    }
    EXPECT_TRUE(p.functions.count(kCaller)) << c.name;
    EXPECT_EQ(p.functions.at(kRoutine).insns.size(), 16u) << c.name;
    EXPECT_FALSE(p.functions.count(kStray)) << c.name;
    EXPECT_FALSE(p.entries.count(kStray)) << c.name;
    EXPECT_TRUE(Dropped(p, "0x0001111B: its instruction at 0x0001111B cuts into the instruction at 0x00011119")) << c.name;
    EXPECT_EQ(p.float_to_int_recognised, std::set<uint32_t>{kRoutine}) << c.name;
  }
}

}  // namespace
