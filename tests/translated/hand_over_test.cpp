// The flags handed between functions: only where code on the other side may read
// them (at a callee's entry, through its own transfers, after a call returns).
#include <gtest/gtest.h>

#include "tools/translator/translator.h"

namespace {

using namespace translator;

constexpr uint32_t kFirst = 0x00011000u;
constexpr uint32_t kSecond = 0x00011010u;
constexpr uint32_t kThird = 0x00011020u;
constexpr uint32_t kSpacing = kSecond - kFirst;
constexpr char kHandOver[] = "g_flags_a = fa;";

// x86 pieces the cases are made of.
constexpr uint8_t kCmpEax1[] = {0x83, 0xF8, 0x01};
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kJzPlus1[] = {0x74, 0x01};

void Rel32(std::vector<uint8_t>* code, uint8_t opcode, uint32_t at, uint32_t target) {
  const uint32_t rel = target - (at + 5);
  code->push_back(opcode);
  for (int k = 0; k < 4; ++k) code->push_back(static_cast<uint8_t>(rel >> (8 * k)));
}
void Call(std::vector<uint8_t>* code, uint32_t at, uint32_t target) { Rel32(code, 0xE8, at, target); }
void Jmp(std::vector<uint8_t>* code, uint32_t at, uint32_t target) { Rel32(code, 0xE9, at, target); }
void Append(std::vector<uint8_t>* code, const uint8_t* bytes, size_t n) { code->insert(code->end(), bytes, bytes + n); }

// Functions laid out kSpacing bytes apart from kFirst (int3 between them), each an
// entry, translated with the program-wide hand-over needs.
struct Translation {
  Program program;
  HandOverNeeds needs;
  std::vector<std::string> bodies;
};

void Translate(const std::vector<std::vector<uint8_t>>& functions, Translation* t) {
  xbe::Image image;
  xbe::Section section;
  section.virtual_address = kFirst;
  section.data.assign(functions.size() * kSpacing, 0xCC);
  for (size_t k = 0; k < functions.size(); ++k) {
    ASSERT_LE(functions[k].size(), kSpacing);
    std::copy(functions[k].begin(), functions[k].end(), section.data.begin() + k * kSpacing);
  }
  image.sections.push_back(section);
  Program& p = t->program;
  p.image.Load(image);
  const Decoder decoder;
  for (size_t k = 0; k < functions.size(); ++k) {
    const uint32_t entry = kFirst + static_cast<uint32_t>(k * kSpacing);
    p.entries[entry] = k == 0 ? kOriginSeed : kOriginCall;
    Function& f = p.functions[entry];
    f.entry = entry;
    for (uint32_t a = entry; a < entry + functions[k].size();) {
      Insn insn;
      ASSERT_TRUE(decoder.Decode(p.image, a, &insn));
      f.index[a] = static_cast<int>(f.insns.size());
      f.insns.push_back(&p.decoded.emplace(a, insn).first->second);
      a = insn.next();
    }
  }
  t->needs = AnalyseHandOvers(p);
  for (const auto& [entry, f] : p.functions) {
    FlagInfo flags;
    AnalyseFlags(p, f, &flags, &t->needs);
    std::string body;
    Emitter e(p, f, flags, &body);
    e.EmitBody();
    EXPECT_TRUE(e.problems().empty()) << e.problems().front();
    t->bodies.push_back(body);
  }
}

std::vector<uint8_t> CompareThenCall(uint32_t at, uint32_t target) {
  std::vector<uint8_t> code(kCmpEax1, kCmpEax1 + sizeof kCmpEax1);
  Call(&code, at + sizeof kCmpEax1, target);
  code.push_back(kRet);
  return code;
}

TEST(HandOver, NothingIsHandedWhereNoCodeReadsIt) {
  Translation t;
  std::vector<uint8_t> second(kCmpEax1, kCmpEax1 + sizeof kCmpEax1);
  second.push_back(kRet);
  Translate({CompareThenCall(kFirst, kSecond), second}, &t);
  EXPECT_EQ(t.needs.at_entry[kFirst], 0u);
  EXPECT_EQ(t.needs.at_entry[kSecond], 0u);
  EXPECT_EQ(t.needs.after_return, 0u);
  EXPECT_EQ(t.needs.anywhere, 0u);
  for (const std::string& body : t.bodies) EXPECT_EQ(body.find(kHandOver), std::string::npos) << body;
}

TEST(HandOver, ACalleeThatReadsItsCallersFlagsGetsThem) {
  Translation t;
  std::vector<uint8_t> second(kJzPlus1, kJzPlus1 + sizeof kJzPlus1);
  second.push_back(kRet);
  second.push_back(kRet);
  Translate({CompareThenCall(kFirst, kSecond), second}, &t);
  EXPECT_NE(t.needs.at_entry[kSecond] & ZYDIS_CPUFLAG_ZF, 0u);
  EXPECT_NE(t.needs.anywhere, 0u);  // an indirect call may reach it
  EXPECT_NE(t.bodies[0].find(kHandOver), std::string::npos) << t.bodies[0];
}

TEST(HandOver, ATransferPassesOnWhatItsTargetReads) {
  // first: cmp; call second. second: jmp third. third: jz; ret; ret.
  Translation t;
  std::vector<uint8_t> second;
  Jmp(&second, kSecond, kThird);
  std::vector<uint8_t> third(kJzPlus1, kJzPlus1 + sizeof kJzPlus1);
  third.push_back(kRet);
  third.push_back(kRet);
  Translate({CompareThenCall(kFirst, kSecond), second, third}, &t);
  EXPECT_NE(t.needs.at_entry[kSecond] & ZYDIS_CPUFLAG_ZF, 0u);
  EXPECT_NE(t.bodies[0].find(kHandOver), std::string::npos) << t.bodies[0];
}

TEST(HandOver, FlagsReadAfterACallAreReturned) {
  // first: call second; jz +1; ret; ret. second: cmp; ret.
  Translation t;
  std::vector<uint8_t> first;
  Call(&first, kFirst, kSecond);
  Append(&first, kJzPlus1, sizeof kJzPlus1);
  first.push_back(kRet);
  first.push_back(kRet);
  std::vector<uint8_t> second(kCmpEax1, kCmpEax1 + sizeof kCmpEax1);
  second.push_back(kRet);
  Translate({first, second}, &t);
  EXPECT_NE(t.needs.after_return & ZYDIS_CPUFLAG_ZF, 0u);
  EXPECT_NE(t.bodies[1].find(kHandOver), std::string::npos) << t.bodies[1];
}

}  // namespace
