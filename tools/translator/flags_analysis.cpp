// Which flags are live after each instruction, and which producers reach each
// consumer. Zydis's flag information says what each instruction tests and writes.
#include "tools/translator/translator.h"

namespace translator {
namespace {

// Works out, by iterating to a fixed point, which flags are still needed after each instruction
// and which instructions may have set them. GraphOf links the instructions of a function, Liveness
// runs backwards over those links, and HandOverUse supplies what other guest code may read where
// control leaves. AnalyseHandOvers repeats this over the whole program to find what each entry
// needs; its result can be passed to AnalyseFlags, which otherwise assumes that everything is
// needed. AnalyseFlags then follows producers forwards and marks those whose kind must be stored
// at run time.
constexpr uint32_t kCF = ZYDIS_CPUFLAG_CF;

bool IsShiftOrRotate(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t FlagsTested(const Insn& in) {
  // An instruction without flag information counts as testing nothing.
  if (!in.zi.cpu_flags || in.zi.mnemonic == ZYDIS_MNEMONIC_INVALID) return 0;
  return in.zi.cpu_flags->tested & kFlagsModelled;
}

uint32_t FlagsWritten(const Insn& in) {
  if (in.zi.mnemonic == ZYDIS_MNEMONIC_CALL) return kFlagsModelled;  // the callee's flags mean nothing
  if (!in.zi.cpu_flags || in.zi.mnemonic == ZYDIS_MNEMONIC_INVALID) return 0;
  const ZydisAccessedFlags& f = *in.zi.cpu_flags;
  // Undefined flags count as written, since the old value cannot be relied on afterwards.
  return (f.modified | f.set_0 | f.set_1 | f.undefined) & kFlagsModelled;
}

// The count of a shift known at translation (-1 when it is CL).
int ShiftCount(const Insn& in) {
  // shld and shrd have the count as their third operand, the others as their second.
  const int op = in.zi.mnemonic == ZYDIS_MNEMONIC_SHLD || in.zi.mnemonic == ZYDIS_MNEMONIC_SHRD ? 2 : 1;
  // No visible count operand means the shift-by-one form.
  if (in.visible() <= static_cast<uint32_t>(op)) return 1;
  // Masked to five bits as the processor does: a count of 0x21 becomes 1, and 0x20 becomes 0,
  // which leaves the flags alone.
  if (in.ops[op].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) return static_cast<int>(in.ops[op].imm.value.u & 0x1F);
  return -1;
}

// A count in CL may be zero at run time, so such a shift may or may not replace the flags.
bool IsConditionalProducer(const Insn& in) { return IsShiftOrRotate(in.zi.mnemonic) && ShiftCount(in) < 0; }
bool IsNoProducer(const Insn& in) { return IsShiftOrRotate(in.zi.mnemonic) && ShiftCount(in) == 0; }
bool IsIncDec(const Insn& in) { return in.zi.mnemonic == ZYDIS_MNEMONIC_INC || in.zi.mnemonic == ZYDIS_MNEMONIC_DEC; }

// A kind is the group shifted left by two, plus a width code of 0, 1 or 2 for 8, 16 or 32 bits. A
// 16-bit cmp gives 0 << 2 | 1 = 1 and a 32-bit add gives 1 << 2 | 2 = 6.
uint32_t StaticKind(const Insn& in) {
  const uint32_t w = in.zi.operand_width == 8 ? 0 : in.zi.operand_width == 16 ? 1 : 2;
  switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_CMPXCHG:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_SCASB:
    case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
      return 0u << 2 | w;
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_XADD:
      return 1u << 2 | w;
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST:
      return 2u << 2 | w;
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL: case ZYDIS_MNEMONIC_BSF:
    case ZYDIS_MNEMONIC_BSR:
      return 3u << 2 | w;
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
    case ZYDIS_MNEMONIC_CLC: case ZYDIS_MNEMONIC_STC: case ZYDIS_MNEMONIC_CMC: case ZYDIS_MNEMONIC_SAHF:
    case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_COMISS: case ZYDIS_MNEMONIC_UCOMISS: case ZYDIS_MNEMONIC_FCOMI:
    case ZYDIS_MNEMONIC_FCOMIP: case ZYDIS_MNEMONIC_FUCOMI: case ZYDIS_MNEMONIC_FUCOMIP:
      // This group has one fixed kind, 18, whatever the operand width.
      return 4u << 2 | 2;
    default:
      return kKindUnknown;  // an extension family may still model it
  }
}

// Intra-function successors by index; -1 ends nothing (exits are simply absent).
std::vector<int> SuccessorIndices(const Program& p, const Function& f, int i) {
  std::vector<int> out;
  const Insn& in = f.insns[i];
  auto add = [&](uint32_t a) {
    // Another entry ends this body even if its address is in the index, but a branch back to the
    // function's own entry is an ordinary loop edge.
    if (a != f.entry && p.StopsBodies(a)) return;
    auto it = f.index.find(a);
    if (it != f.index.end()) out.push_back(it->second);
  };
  const ZydisMnemonic m = in.zi.mnemonic;
  if (m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_INVALID || m == ZYDIS_MNEMONIC_HLT || m == ZYDIS_MNEMONIC_UD2)
    return out;
  if (m == ZYDIS_MNEMONIC_JMP) {
    if (IsRelativeBranch(in)) add(BranchTarget(in));
    auto t = f.jump_tables.find(in.address);
    if (t != f.jump_tables.end()) {
      // Table words may repeat, so a successor can be listed twice. The users only OR masks or
      // merge sets, where repeats change nothing.
      for (uint32_t w : t->second.words) add(w);
    }
    return out;
  }
  // The profile lists calls after which the path does not go on, so the next instruction is not a
  // successor.
  if (m == ZYDIS_MNEMONIC_CALL && p.profile.garbage_calls.count(in.address)) return out;
  // A call's target is not an edge here; the callee is handled as a hand-over.
  if (IsRelativeBranch(in) && m != ZYDIS_MNEMONIC_CALL) add(BranchTarget(in));
  add(in.next());
  return out;
}

// Control leaves for other guest code here, taking the flags along: a call, a
// return, an indirect jump, or a branch or fall-through into another entry.
static bool HandsOver(const Program& p, const Function& f, const Insn& in) {
  const ZydisMnemonic m = in.zi.mnemonic;
  if (m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET) return true;
  // True even when a jump table gives targets inside the function.
  if (m == ZYDIS_MNEMONIC_JMP && !IsRelativeBranch(in)) return true;
  // The exact opposite of the test in SuccessorIndices, so a direct branch target is either an
  // edge or a hand-over. Change both together.
  auto leaves = [&](uint32_t a) { return a != f.entry && (p.StopsBodies(a) || !f.index.count(a)); };
  if (IsRelativeBranch(in) && leaves(BranchTarget(in))) return true;
  return m != ZYDIS_MNEMONIC_JMP && m != ZYDIS_MNEMONIC_INVALID && m != ZYDIS_MNEMONIC_HLT &&
         m != ZYDIS_MNEMONIC_UD2 && m != ZYDIS_MNEMONIC_INT3 && p.StopsBodies(in.next()) && in.next() != f.entry;
}

// The flags the code control leaves for at this instruction may read: everything
// without the program-wide needs, else what the targets' needs say.
static uint32_t HandOverUse(const Program& p, const Function& f, const Insn& in, const HandOverNeeds* needs) {
  if (!HandsOver(p, f, in)) return 0;
  // Without program-wide needs the other side must be assumed to read every modelled flag.
  if (!needs) return kFlagsModelled;
  const ZydisMnemonic m = in.zi.mnemonic;
  if (m == ZYDIS_MNEMONIC_RET) return needs->after_return;
  if (m == ZYDIS_MNEMONIC_CALL) return IsRelativeBranch(in) ? needs->At(p, BranchTarget(in)) : needs->anywhere;
  if (m == ZYDIS_MNEMONIC_JMP && !IsRelativeBranch(in)) return needs->anywhere;
  auto leaves = [&](uint32_t a) { return a != f.entry && (p.StopsBodies(a) || !f.index.count(a)); };
  // A conditional branch can leave by its target and by falling through, so both needs are merged.
  uint32_t use = 0;
  if (IsRelativeBranch(in) && leaves(BranchTarget(in))) use |= needs->At(p, BranchTarget(in));
  if (m != ZYDIS_MNEMONIC_JMP && p.StopsBodies(in.next()) && in.next() != f.entry) use |= needs->At(p, in.next());
  return use;
}

uint32_t HandOverNeeds::At(const Program& p, uint32_t target) const {
  if (p.hooks.count(target)) return kFlagsModelled;  // host code stands there
  auto it = at_entry.find(target);
  // Each analysed function has an entry in the map from the start, so a target not found was not
  // analysed and may need everything.
  return it == at_entry.end() ? kFlagsModelled : it->second;
}

namespace {

// Both lists are indexed by position in the function's instruction list.
struct FlagGraph {
  std::vector<std::vector<int>> succ, pred;
};

FlagGraph GraphOf(const Program& p, const Function& f) {
  const int n = static_cast<int>(f.insns.size());
  FlagGraph g;
  g.succ.resize(n);
  g.pred.resize(n);
  for (int i = 0; i < n; ++i) {
    g.succ[i] = SuccessorIndices(p, f, i);
    for (int s : g.succ[i]) g.pred[s].push_back(i);
  }
  return g;
}

// Liveness, backwards. |use_at| adds the flags read where control leaves the function.
template <typename UseAt>
void Liveness(const Function& f, const FlagGraph& g, UseAt use_at, std::vector<uint32_t>* live_out,
              std::vector<uint32_t>* live_in) {
  const int n = static_cast<int>(f.insns.size());
  live_in->assign(n, 0);
  live_out->assign(n, 0);
  for (bool changed = true; changed;) {
    changed = false;
    // Going from last to first settles straight-line code in one pass; backward branches are what
    // need more rounds.
    for (int i = n - 1; i >= 0; --i) {
      const Insn& in = f.insns[i];
      uint32_t out = 0;
      for (int s : g.succ[i]) out |= (*live_in)[s];
      uint32_t kill = FlagsWritten(in);
      const uint32_t use = FlagsTested(in) | use_at(i);
      // The old flags can survive these shifts, so they must stay live above them.
      if (IsConditionalProducer(in) || IsNoProducer(in)) kill = 0;
      // inc and dec keep CF, so an adc after an inc still needs the carry set before it.
      if (IsIncDec(in)) kill = kFlagsModelled & ~kCF;
      // Uses are added after the kill: adc both reads and writes CF, and CF must be live before
      // it.
      const uint32_t live = use | (out & ~kill);
      if (out != (*live_out)[i] || live != (*live_in)[i]) changed = true;
      (*live_out)[i] = out;
      (*live_in)[i] = live;
    }
  }
}

bool Analysed(const Function& f) { return !f.trap_body && !f.tail_stub; }

}  // namespace

HandOverNeeds AnalyseHandOvers(const Program& p) {
  HandOverNeeds needs;
  std::vector<const Function*> functions;
  // Parallel to functions. The graphs do not depend on the needs, so they are built once.
  std::vector<FlagGraph> graphs;
  for (const auto& [entry, f] : p.functions) {
    if (!Analysed(f)) continue;
    functions.push_back(&f);
    graphs.push_back(GraphOf(p, f));
    needs.at_entry[entry] = 0;
  }
  // Grows from nothing until no entry, return or indirect target needs more.
  std::vector<uint32_t> live_out, live_in;
  // Bits are only ever added to the needs, so the loop must end.
  for (bool changed = true; changed;) {
    changed = false;
    uint32_t after_return = needs.after_return, anywhere = needs.anywhere;
    for (size_t k = 0; k < functions.size(); ++k) {
      const Function& f = *functions[k];
      Liveness(f, graphs[k], [&](int i) { return HandOverUse(p, f, f.insns[i], &needs); }, &live_out, &live_in);
      for (size_t i = 0; i < f.insns.size(); ++i) {
        // A return may go back to whichever call reached it, so the flags live after each call are
        // merged into one set.
        if (f.insns[i].zi.mnemonic == ZYDIS_MNEMONIC_CALL) after_return |= live_out[i];
      }
      auto entry_it = f.index.find(f.entry);
      const uint32_t at_entry = entry_it == f.index.end() ? kFlagsModelled : live_in[entry_it->second];
      uint32_t& known = needs.at_entry[f.entry];
      if ((at_entry | known) != known) {
        // Later functions see this larger need in the same round, while the return and indirect
        // needs are held back until its end.
        known |= at_entry;
        changed = true;
      }
      // An indirect transfer may land on any analysed entry, so it takes the union of their needs.
      anywhere |= known;
    }
    if (after_return != needs.after_return || anywhere != needs.anywhere) changed = true;
    needs.after_return = after_return;
    needs.anywhere = anywhere;
  }
  return needs;
}

bool AnalyseFlags(const Program& p, const Function& f, FlagInfo* info, const HandOverNeeds* needs) {
  const int n = static_cast<int>(f.insns.size());
  const FlagGraph graph = GraphOf(p, f);
  const std::vector<std::vector<int>>& pred = graph.pred;
  // Liveness, backwards: once for the function's own readers, once with the flags
  // handed over where control leaves for other guest code (a call, a return, a
  // transfer), since the code there may read them.
  info->handed_over.assign(n, 0);
  for (int i = 0; i < n; ++i) info->handed_over[i] = HandOverUse(p, f, f.insns[i], needs);
  std::vector<uint32_t> live_in, read_live_in;
  Liveness(f, graph, [&](int i) { return info->handed_over[i]; }, &info->live_out, &live_in);
  Liveness(f, graph, [](int) { return 0u; }, &info->read_live_out, &read_live_in);
  auto entry_it = f.index.find(f.entry);
  // Uses the pass without hand-overs: only flags that the function itself may read before writing
  // them.
  info->live_at_entry = entry_it == f.index.end() ? 0 : read_live_in[entry_it->second];
  // Reaching producers, forwards.
  std::vector<std::set<int>> out_set(n);
  info->reaching.assign(n, {});
  std::vector<int> order(n);
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < n; ++i) {
      std::set<int> in_set;
      // -1 stands for flags that come from outside the function.
      if (f.insns[i].address == f.entry) in_set.insert(-1);
      for (int q : pred[i]) in_set.insert(out_set[q].begin(), out_set[q].end());
      const Insn& in = f.insns[i];
      std::set<int> o;
      if (in.zi.mnemonic == ZYDIS_MNEMONIC_CALL) {
        // After a call the flags come from the callee, so no producer before it reaches further.
        o = {-1};
      } else if (IsNoProducer(in) || FlagsWritten(in) == 0) {
        o = in_set;
      } else if (IsConditionalProducer(in)) {
        o = in_set;
        // Both the shift and the earlier producers reach on. With cmp at 3, shl by CL at 4 and jz
        // at 5, the jz is reached by {3, 4}.
        o.insert(i);
      } else {
        // inc and dec also replace the whole set; their need for the old CF is covered by the
        // reads test below.
        o = {i};
      }
      if (in_set != info->reaching[i] || o != out_set[i]) changed = true;
      info->reaching[i] = std::move(in_set);
      out_set[i] = std::move(o);
    }
  }
  info->kind.assign(n, kKindUnknown);
  info->store_kind.assign(n, false);
  for (int i = 0; i < n; ++i) info->kind[i] = StaticKind(f.insns[i]);
  // A consumer whose producers differ in kind reads the kind at run time.
  for (int i = 0; i < n; ++i) {
    const Insn& in = f.insns[i];
    // Besides plain tests, an instruction reads the old flags when it must carry some of them
    // through: CF for inc and dec, and for group 4 the live flags it does not write itself.
    const bool reads = FlagsTested(in) != 0 || (IsIncDec(in) && (info->live_out[i] & kCF)) ||
                       (StaticKind(in) >> 2 == 4 && (info->live_out[i] & ~FlagsWritten(in))) ||
                       in.zi.mnemonic == ZYDIS_MNEMONIC_PUSHFD || in.zi.mnemonic == ZYDIS_MNEMONIC_LAHF;
    if (!reads) continue;
    uint32_t k = kKindUnknown;
    bool uniform = true;
    for (int q : info->reaching[i]) {
      const uint32_t qk = q < 0 ? kKindUnknown : info->kind[q];
      // An unknown kind or flags from outside make the set mixed at once. Two 32-bit cmps agree on
      // kind 2, but a 32-bit cmp and a 32-bit add give 2 and 6.
      if (qk == kKindUnknown || (k != kKindUnknown && qk != k)) uniform = false;
      k = qk;
    }
    if (!uniform) {
      for (int q : info->reaching[i]) {
        // Each producer in the mixed set must record its kind, including those that agree with
        // each other; -1 has no instruction to mark.
        if (q >= 0) info->store_kind[q] = true;
      }
    }
  }
  return true;
}

}  // namespace translator
