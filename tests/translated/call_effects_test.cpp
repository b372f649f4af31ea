// The registers handed over at direct calls: a caller stores before a call only what
// the callee (or anything it reaches) may read and re-reads after it only what it may
// write; unknown code reads and writes everything.
#include <gtest/gtest.h>

#include "tests/translated/translation_fixture.h"

namespace {

using namespace translation_fixture;

constexpr uint32_t kEax = 1u << 0, kEcx = 1u << 1, kEbx = 1u << 3, kEsi = 1u << 4;
constexpr uint32_t kAllWritten = kEveryRegister & ~kEbpEffect;

constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kMovEsi1[] = {0xBE, 0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kMovEbx1[] = {0xBB, 0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kMovEcx2[] = {0xB9, 0x02, 0x00, 0x00, 0x00};
constexpr uint8_t kMovEaxEcx[] = {0x89, 0xC8};
constexpr uint8_t kPushPopEsi[] = {0x56, 0x5E};
constexpr uint8_t kLoadEbp8[] = {0x8B, 0x45, 0x08};  // mov eax, [ebp+8]
constexpr uint8_t kCallEax[] = {0xFF, 0xD0};

std::vector<uint8_t> Bytes(std::initializer_list<std::pair<const uint8_t*, size_t>> pieces) {
  std::vector<uint8_t> code;
  for (const auto& [bytes, n] : pieces) Append(&code, bytes, n);
  return code;
}
#define PIECE(x) std::make_pair(x, sizeof x)

// What the caller emits for its call of |target|: the lines up to the call itself,
// and the line after it.
struct CallSite {
  std::string before, after;
};
CallSite SiteIn(const std::string& body, uint32_t target) {
  const std::string call = "@F" + Hex8(target) + "@();";
  const size_t at = body.find(call);
  EXPECT_NE(at, std::string::npos) << body;
  if (at == std::string::npos) return {};
  const size_t start = body.rfind(" call ", at);
  const size_t after = body.find('\n', at) + 1;
  return {body.substr(start, at - start), body.substr(after, body.find('\n', after) - after)};
}

// first: mov ebx, 1; mov ecx, 2; call each target; ret.
std::vector<uint8_t> Caller(std::initializer_list<uint32_t> targets) {
  std::vector<uint8_t> code = Bytes({PIECE(kMovEbx1), PIECE(kMovEcx2)});
  for (uint32_t target : targets) Call(&code, kFirst + static_cast<uint32_t>(code.size()), target);
  code.push_back(kRet);
  return code;
}

TEST(CallEffects, ACalleeThatNamesNoRegisterGetsAndGivesNothing) {
  Translation t;
  Translate({Caller({kSecond}), {kRet}}, &t);
  EXPECT_EQ(t.effects.by_entry[kSecond].reads, 0u);
  EXPECT_EQ(t.effects.by_entry[kSecond].writes, 0u);
  const CallSite site = SiteIn(t.bodies[0], kSecond);
  EXPECT_EQ(site.before.find("::g_"), std::string::npos) << site.before;
  EXPECT_EQ(site.before.find("g_sehebp"), std::string::npos) << site.before;
  EXPECT_EQ(site.after.find("::g_"), std::string::npos) << site.after;
  // The caller's own writes still reach the globals when it returns.
  EXPECT_NE(t.bodies[0].find("::g_ebx = g_ebx;"), std::string::npos) << t.bodies[0];
}

TEST(CallEffects, WhatACalleeReachesCountsAsItsOwn) {
  // second: mov eax, ecx; call third; ret. third: push esi; pop esi; mov esi, 1; ret.
  Translation t;
  std::vector<uint8_t> second = Bytes({PIECE(kMovEaxEcx)});
  Call(&second, kSecond + static_cast<uint32_t>(second.size()), kThird);
  second.push_back(kRet);
  std::vector<uint8_t> third = Bytes({PIECE(kPushPopEsi), PIECE(kMovEsi1)});
  third.push_back(kRet);
  Translate({Caller({kSecond}), second, third}, &t);
  EXPECT_EQ(t.effects.by_entry[kThird].writes, kEsi);  // a pop after a push is a write
  EXPECT_EQ(t.effects.by_entry[kSecond].writes, kEax | kEsi);
  EXPECT_EQ(t.effects.by_entry[kSecond].reads, kEax | kEcx | kEsi);
  const CallSite site = SiteIn(t.bodies[0], kSecond);
  EXPECT_NE(site.before.find("::g_ecx = g_ecx;"), std::string::npos) << site.before;
  EXPECT_EQ(site.before.find("::g_ebx"), std::string::npos) << site.before;
  EXPECT_NE(site.after.find("g_eax = ::g_eax;"), std::string::npos) << site.after;
  EXPECT_NE(site.after.find("g_esi = ::g_esi;"), std::string::npos) << site.after;
  EXPECT_EQ(site.after.find("g_ebx = ::g_ebx;"), std::string::npos) << site.after;
}

TEST(CallEffects, ATransferPassesOnWhatItsTargetDoes) {
  // second: jmp third. third: mov esi, 1; ret.
  Translation t;
  std::vector<uint8_t> second;
  Jmp(&second, kSecond, kThird);
  std::vector<uint8_t> third = Bytes({PIECE(kMovEsi1)});
  third.push_back(kRet);
  Translate({Caller({kSecond}), second, third}, &t);
  EXPECT_EQ(t.effects.by_entry[kSecond].writes, kEsi);
  EXPECT_NE(SiteIn(t.bodies[0], kSecond).after.find("g_esi = ::g_esi;"), std::string::npos);
}

TEST(CallEffects, UnknownCodeReadsAndWritesEverything) {
  // second: call eax; ret (an indirect call). third: a hook.
  Translation t;
  std::vector<uint8_t> second = Bytes({PIECE(kCallEax)});
  second.push_back(kRet);
  Translate({Caller({kSecond, kThird}), second, {kRet}}, &t, {kThird});
  EXPECT_EQ(t.effects.by_entry[kSecond].writes, kAllWritten);
  EXPECT_EQ(t.effects.At(t.program, kThird).writes, kAllWritten);
  for (uint32_t target : {kSecond, kThird}) {
    const CallSite site = SiteIn(t.bodies[0], target);
    EXPECT_NE(site.before.find("g_sehebp = ebp;"), std::string::npos) << site.before;
    EXPECT_NE(site.before.find("::g_ebx = g_ebx;"), std::string::npos) << site.before;
    EXPECT_NE(site.after.find("g_edi = ::g_edi;"), std::string::npos) << site.after;
  }
}

TEST(CallEffects, EbpIsHandedOnlyToACalleeThatMayReadIt) {
  // second: mov eax, [ebp+8]; ret.
  Translation t;
  std::vector<uint8_t> second = Bytes({PIECE(kLoadEbp8)});
  second.push_back(kRet);
  Translate({Caller({kSecond}), second}, &t);
  EXPECT_NE(t.effects.by_entry[kSecond].reads & kEbpEffect, 0u);
  EXPECT_NE(SiteIn(t.bodies[0], kSecond).before.find("g_sehebp = ebp;"), std::string::npos);
}

}  // namespace
