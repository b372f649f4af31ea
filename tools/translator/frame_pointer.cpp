// Where a function's EBP is a frame pointer it set from ESP: accesses through it lie
// on the guest stack, in guest RAM, like accesses at ESP plus a constant.
#include "tools/translator/translator.h"

namespace translator {
namespace {

bool SetsEbpFromEsp(const Insn& in) {
  return in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && in.visible() == 2 && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
         in.ops[0].reg.value == ZYDIS_REGISTER_EBP && in.ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
         in.ops[1].reg.value == ZYDIS_REGISTER_ESP;
}

bool WritesEbp(const Program& p, const Insn& in) {
  if (in.zi.mnemonic == ZYDIS_MNEMONIC_CALL) {
    // The function's EBP copy survives a call, except one to a routine that sets it.
    if (!IsRelativeBranch(in)) return false;
    auto frame = p.profile.frame_routines.find(BranchTarget(in));
    return frame != p.profile.frame_routines.end() && frame->second == FrameRoutine::kSets;
  }
  for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
    const ZydisDecodedOperand& o = in.ops[i];
    if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
        ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, o.reg.value) == ZYDIS_REGISTER_EBP)
      return true;
  }
  return false;
}

}  // namespace

std::vector<bool> EbpFromEsp(const Program& p, const Function& f) {
  const int n = static_cast<int>(f.insns.size());
  std::vector<std::vector<int>> pred(n);
  for (int i = 0; i < n; ++i) {
    for (int s : SuccessorIndices(p, f, i)) pred[s].push_back(i);
  }
  // A must-analysis: everything holds until a path shows otherwise; the entry holds
  // the caller's EBP.
  std::vector<bool> in(n, true), out(n, true);
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < n; ++i) {
      bool v = f.insns[i].address != f.entry;
      for (int q : pred[i]) v = v && out[q];
      const Insn& insn = f.insns[i];
      const bool o = SetsEbpFromEsp(insn) || (v && !WritesEbp(p, insn));
      if (v != in[i] || o != out[i]) changed = true;
      in[i] = v;
      out[i] = o;
    }
  }
  return in;
}

}  // namespace translator
