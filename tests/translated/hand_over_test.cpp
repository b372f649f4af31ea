// The flags handed between functions: only where code on the other side may read
// them (at a callee's entry, through its own transfers, after a call returns).
#include <gtest/gtest.h>

#include "tests/translated/translation_fixture.h"

namespace {

using namespace translation_fixture;

constexpr char kHandOver[] = "g_flags_a = fa;";

// x86 pieces the cases are made of.
constexpr uint8_t kCmpEax1[] = {0x83, 0xF8, 0x01};
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kJzPlus1[] = {0x74, 0x01};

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
