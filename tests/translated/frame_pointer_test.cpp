// A frame pointer set from ESP: accesses through it skip the window test while no
// other write of EBP can reach them, and keep it everywhere else.
#include <gtest/gtest.h>

#include "tools/translator/translator.h"

namespace {

using namespace translator;

constexpr uint32_t kCode = 0x00011000u;
// The gap of 0x100 bytes is the room for a case's code.
constexpr uint32_t kSetter = 0x00011100u;  // a routine that sets EBP (a frame routine)

// on_stack describes EBP just before each instruction runs, so the mov ebp, esp itself is still
// false and the one after it is true. stack_loads counts the places in the emitted text that use
// the stack form.
struct Case {
  const char* what;
  std::vector<uint8_t> bytes;
  std::vector<bool> on_stack;  // per instruction
  size_t stack_loads;
  bool setter_is_frame_routine = false;
};

std::vector<uint8_t> CallTo(uint32_t at, uint32_t target) {
  // The displacement counts from the end of the five-byte call: from kCode + 2 to kSetter it is
  // 0x11100 - 0x11007 = 0xF9.
  const uint32_t rel = target - (at + 5);
  return {0xE8, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
          static_cast<uint8_t>(rel >> 24)};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Decodes and translates the case at kCode; kSetter holds a ret.
void Translate(const Case& c, std::vector<bool>* on_stack, std::string* body) {
  Program p;
  xbe::Image image;
  xbe::Section section;
  section.virtual_address = kCode;
  // The section runs from kCode up to and including kSetter, so its last byte is the setter's ret.
  // Unused bytes are int3.
  section.data.assign(kSetter - kCode + 1, 0xCC);
  std::copy(c.bytes.begin(), c.bytes.end(), section.data.begin());
  section.data.back() = 0xC3;
  image.sections.push_back(section);
  p.image.Load(image);
  p.entries[kCode] = kOriginSeed;
  p.entries[kSetter] = kOriginCall;
  // The code at kSetter is a bare ret in every case; only this profile entry makes the analysis
  // treat a call to it as a write of EBP.
  if (c.setter_is_frame_routine) p.profile.frame_routines[kSetter] = FrameRoutine::kSets;
  Function& f = p.functions[kCode];
  f.entry = kCode;
  const Decoder decoder;
  // Decodes straight through without following branches, so a case must be instructions end to
  // end. The function keeps pointers into p.decoded, which therefore has to outlive the analysis
  // and the emitter.
  for (uint32_t a = kCode; a < kCode + c.bytes.size();) {
    Insn insn;
    // A failed assertion leaves only this helper; the caller still goes on to compare the empty
    // outputs.
    ASSERT_TRUE(decoder.Decode(p.image, a, &insn));
    f.index[a] = static_cast<int>(f.insns.size());
    f.insns.push_back(&p.decoded.emplace(a, insn).first->second);
    a = insn.next();
  }
  *on_stack = EbpFromEsp(p, f);
  FlagInfo flags;
  AnalyseFlags(p, f, &flags);
  Emitter e(p, f, flags, body);
  e.EmitBody();
  EXPECT_TRUE(e.problems().empty()) << c.what;
}

TEST(FramePointer, OnTheStackOnlyWhereEveryPathSetItFromEsp) {
  // jz_2 jumps over exactly the two bytes of mov_ebp_eax, so the load after it is reached both
  // with EBP from ESP and with EBP from EAX. One such path is enough to make it false there.
  const std::vector<uint8_t> push_ebp = {0x55}, mov_ebp_esp = {0x89, 0xE5}, load_ebp8 = {0x8B, 0x45, 0x08},
                             pop_ebp = {0x5D}, ret = {0xC3}, test_eax = {0x85, 0xC0}, jz_2 = {0x74, 0x02},
                             mov_ebp_eax = {0x89, 0xC5}, load_ebp0 = {0x8B, 0x45, 0x00}, leave = {0xC9};
  const Case cases[] = {
      {"prologue, load, epilogue", Concat({push_ebp, mov_ebp_esp, load_ebp8, pop_ebp, ret}),
       {false, false, true, true, false}, 1},
      {"the caller's EBP", Concat({load_ebp8, ret}), {false, false}, 0},
      {"one path overwrites it", Concat({mov_ebp_esp, test_eax, jz_2, mov_ebp_eax, load_ebp0, ret}),
       {false, true, true, true, false, false}, 0},
      {"a call leaves it", Concat({mov_ebp_esp, CallTo(kCode + 2, kSetter), load_ebp0, leave, ret}),
       {false, true, true, true, false}, 1},
      {"a frame routine sets it", Concat({mov_ebp_esp, CallTo(kCode + 2, kSetter), load_ebp0, ret}),
       {false, true, false, false}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<bool> on_stack;
    std::string body;
    Translate(c, &on_stack, &body);
    EXPECT_EQ(on_stack, c.on_stack) << c.what;
    // The loads through EBP take the stack form exactly where the analysis allows it.
    size_t stack_loads = 0;
    // The text stops right after ebp so that it matches a load with or without a displacement.
    const std::string form = "xbox_StackAddress(static_cast<uint32_t>(ebp";
    for (size_t i = body.find(form); i != std::string::npos; i = body.find(form, i + 1)) ++stack_loads;
    EXPECT_EQ(stack_loads, c.stack_loads) << c.what << "\n" << body;
  }
}

}  // namespace
