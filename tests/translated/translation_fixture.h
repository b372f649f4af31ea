// Small programs for the whole-program analyses' tests: functions laid out a fixed
// distance apart (int 3 between them), each an entry, translated as the output does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/translator/translator.h"

namespace translation_fixture {

using namespace translator;

// Tests write these addresses into their call and jump bytes, so they must match the layout
// Translate builds: function k starts at kFirst + k * kSpacing.
constexpr uint32_t kFirst = 0x00011000u;
constexpr uint32_t kSecond = 0x00011020u;
constexpr uint32_t kThird = 0x00011040u;
constexpr uint32_t kSpacing = kSecond - kFirst;

// The displacement counts from the end of the five-byte instruction. A call at 0x11000 to 0x11020
// stores 0x1B, low byte first. Backward targets work through unsigned wraparound. |at| must be the
// guest address where the opcode byte will lie; it is not derived from the size of |code|.
inline void Rel32(std::vector<uint8_t>* code, uint8_t opcode, uint32_t at, uint32_t target) {
  const uint32_t rel = target - (at + 5);
  code->push_back(opcode);
  for (int k = 0; k < 4; ++k) code->push_back(static_cast<uint8_t>(rel >> (8 * k)));
}
inline void Call(std::vector<uint8_t>* code, uint32_t at, uint32_t target) { Rel32(code, 0xE8, at, target); }
inline void Jmp(std::vector<uint8_t>* code, uint32_t at, uint32_t target) { Rel32(code, 0xE9, at, target); }
inline void Append(std::vector<uint8_t>* code, const uint8_t* bytes, size_t n) {
  code->insert(code->end(), bytes, bytes + n);
}

struct Translation {
  Program program;
  HandOverNeeds needs;
  CallEffects effects;
  std::vector<std::string> bodies;  // in address order
};

// |hooks| are entries that host code stands for.
inline void Translate(const std::vector<std::vector<uint8_t>>& functions, Translation* t,
                      const std::vector<uint32_t>& hooks = {}) {
  xbe::Image image;
  xbe::Section section;
  section.virtual_address = kFirst;
  section.data.assign(functions.size() * kSpacing, 0xCC);
  for (size_t k = 0; k < functions.size(); ++k) {
    // A longer function would overwrite the start of its neighbour. A failed ASSERT returns from
    // Translate alone, so the caller carries on with an incomplete Translation.
    ASSERT_LE(functions[k].size(), kSpacing);
    std::copy(functions[k].begin(), functions[k].end(), section.data.begin() + k * kSpacing);
  }
  image.sections.push_back(section);
  Program& p = t->program;
  p.image.Load(image);
  // Static because p.hooks keeps its address after this function returns.
  static const HookSpec kHook{0, "hook", HookBody::kReplaced};
  for (uint32_t h : hooks) p.hooks[h] = &kHook;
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
      // The pointer refers to the element kept in p.decoded, since the local insn ends with this
      // pass. p.decoded must therefore outlive the function lists and keep its elements in place.
      f.insns.push_back(&p.decoded.emplace(a, insn).first->second);
      a = insn.next();
    }
  }
  // Both analyses take the whole program, so they run after the last function is decoded and
  // before any body is emitted.
  t->needs = AnalyseHandOvers(p);
  t->effects = AnalyseCallEffects(p);
  for (const auto& [entry, f] : p.functions) {
    FlagInfo flags;
    AnalyseFlags(p, f, &flags, &t->needs);
    std::string body;
    Emitter e(p, f, flags, &body, &t->effects);
    e.EmitBody();
    // The message is evaluated just on failure, so front() is not called on an empty list.
    EXPECT_TRUE(e.problems().empty()) << e.problems().front();
    t->bodies.push_back(body);
  }
}

}  // namespace translation_fixture
