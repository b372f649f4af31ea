// Privileged instructions in translation: a fatal problem on a path from real code, a
// listed breakpoint in an entry that lies in data or at a site the profile allows.
#include <gtest/gtest.h>

#include "tools/translator/translator.h"

namespace {

using namespace translator;

constexpr uint32_t kCode = 0x00011000u;

struct Translation {
  Program program;
  std::string body;
};

// Translates one function made of the given bytes at kCode.
void Translate(const std::vector<uint8_t>& bytes, bool in_data, bool allowed, Translation* t) {
  xbe::Image image;
  xbe::Section section;
  section.virtual_address = kCode;
  section.data = bytes;
  image.sections.push_back(section);
  t->program.image.Load(image);
  t->program.entries[kCode] = in_data ? kOriginDataPointer : kOriginSeed;
  if (allowed) t->program.profile.allowed_privileged.insert(kCode);
  Function f;
  f.entry = kCode;
  f.in_data = in_data;
  const Decoder decoder;
  for (uint32_t a = kCode; a < kCode + bytes.size();) {
    Insn insn;
    ASSERT_TRUE(decoder.Decode(t->program.image, a, &insn));
    f.index[a] = static_cast<int>(f.insns.size());
    f.insns.push_back(&t->program.decoded.emplace(a, insn).first->second);
    a = insn.next();
  }
  FlagInfo flags;
  AnalyseFlags(t->program, f, &flags);
  Emitter e(t->program, f, flags, &t->body);
  e.EmitBody();
  t->program.problems = e.problems();
  t->program.notes = e.notes();
}

TEST(EmitSystem, PrivilegedInstructions) {
  const std::vector<std::vector<uint8_t>> privileged = {
      {0xFA, 0xC3},              // cli; ret
      {0xF4, 0xC3},              // hlt; ret
      {0xE6, 0x80, 0xC3},        // out 0x80, al; ret
      {0x0F, 0x30, 0xC3},        // wrmsr; ret
      {0x0F, 0xA2, 0xC3},        // cpuid; ret
      {0xCD, 0x2E, 0xC3},        // int 0x2E; ret
  };
  for (const std::vector<uint8_t>& code : privileged) {
    Translation real, data, allowed;
    Translate(code, false, false, &real);
    EXPECT_EQ(real.program.problems.size(), 1u) << std::hex << int(code[0]);  // fails the translation
    Translate(code, true, false, &data);
    EXPECT_TRUE(data.program.problems.empty());
    EXPECT_EQ(data.program.notes.size(), 1u);  // listed in the report
    EXPECT_NE(data.body.find("xbox_Breakpoint();"), std::string::npos);
    Translate(code, false, true, &allowed);
    EXPECT_TRUE(allowed.program.problems.empty());
    EXPECT_EQ(allowed.program.notes.size(), 1u);
    EXPECT_NE(allowed.body.find("xbox_Breakpoint();"), std::string::npos);
  }
}

// An allowed hlt and any ud2 (the compiler's trap) end their path like a trap: what
// follows them is not translated into it. pause is a spin hint and translates to
// nothing.
TEST(EmitSystem, AllowedHaltsEndThePathAndPauseTranslates) {
  for (const std::vector<uint8_t>& code : {std::vector<uint8_t>{0xF4, 0xC3}, std::vector<uint8_t>{0x0F, 0x0B, 0xC3}}) {
    Translation t;
    Translate(code, false, code[0] == 0xF4, &t);
    EXPECT_TRUE(t.program.problems.empty());
    const size_t trap = t.body.find("xbox_Breakpoint();");
    ASSERT_NE(trap, std::string::npos);
    EXPECT_NE(t.body.find("return;", trap), std::string::npos);
  }
  Translation pause;
  Translate({0xF3, 0x90, 0xC3}, false, false, &pause);  // pause; ret
  EXPECT_TRUE(pause.program.problems.empty());
  EXPECT_EQ(pause.body.find("xbox_Breakpoint"), std::string::npos);
}

TEST(EmitSystem, RdtscIsARuntimeCall) {
  Translation t;
  Translate({0x0F, 0x31, 0xC3}, false, false, &t);  // rdtsc; ret
  EXPECT_TRUE(t.program.problems.empty());
  EXPECT_NE(t.body.find("xbox_ReadGuestTsc()"), std::string::npos);
  EXPECT_EQ(t.body.find("xbox_Push32"), std::string::npos);  // no guest call
  EXPECT_EQ(t.body.find("xbox_PollYield"), std::string::npos);
}

}  // namespace
