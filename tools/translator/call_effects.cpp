// Which guest registers each function may read and write, together with everything
// it calls or transfers to, over the whole program. A caller then stores before a
// direct call only what the callee may read and re-reads after it only what the
// callee may write. Anything the translator cannot see through (an indirect call or
// jump, a hook, a body it did not translate) reads and writes everything.
#include "tools/translator/translator.h"

namespace translator {

int CachedIndex(ZydisRegister reg) {
  switch (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg)) {
    case ZYDIS_REGISTER_EAX: return 0;
    case ZYDIS_REGISTER_ECX: return 1;
    case ZYDIS_REGISTER_EDX: return 2;
    case ZYDIS_REGISTER_EBX: return 3;
    case ZYDIS_REGISTER_ESI: return 4;
    case ZYDIS_REGISTER_EDI: return 5;
    default: return -1;
  }
}

uint32_t RegistersWritten(const Function& f) {
  uint32_t written = 0;
  for (const Insn& in : f.insns) {
    for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
      const ZydisDecodedOperand& o = in.ops[i];
      if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) continue;
      const int k = CachedIndex(o.reg.value);
      if (k >= 0) written |= 1u << k;
    }
  }
  return written;
}

namespace {

constexpr uint32_t kStringRegisters = 1u << 1 | 1u << 4 | 1u << 5;  // ECX, ESI, EDI
constexpr uint32_t kFloatToIntResult = 1u << 0 | 1u << 2;         // EDX:EAX

uint32_t RegisterBit(ZydisRegister reg) {
  if (reg == ZYDIS_REGISTER_NONE) return 0;
  if (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg) == ZYDIS_REGISTER_EBP) return kEbpEffect;
  const int k = CachedIndex(reg);
  return k < 0 ? 0 : 1u << k;
}

bool IsString(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSB:
    case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW:
    case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
      return true;
    default:
      return false;
  }
}

// Every register an instruction names in any role counts as read (a write-only use
// reads nothing, but over-counting only costs a store).
uint32_t RegistersNamed(const Insn& in) {
  uint32_t named = 0;
  for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
    const ZydisDecodedOperand& o = in.ops[i];
    if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) named |= RegisterBit(o.reg.value);
    if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) named |= RegisterBit(o.mem.base) | RegisterBit(o.mem.index);
  }
  return named;
}

// What a function does itself, and where control goes on to other guest code.
struct Local {
  CallEffect own;
  bool opaque = false;            // reaches code the analysis cannot see
  std::vector<uint32_t> targets;  // entries it calls or transfers to
};

Local LocalEffects(const Program& p, const Function& f) {
  Local l;
  if (f.trap_body) {
    l.opaque = true;
    return l;
  }
  if (f.tail_stub) {
    l.targets.push_back(f.tail_target);
    return l;
  }
  if (!f.index.count(f.entry) || p.profile.frame_routines.count(f.entry)) l.opaque = true;
  l.own.writes = RegistersWritten(f);
  // Where control leaves the body for another address: an entry runs on, anything
  // else is a translation failure, so it counts as unknown code.
  auto leave_to = [&](uint32_t a) {
    if (a == f.entry || (f.index.count(a) && !p.StopsBodies(a))) return;
    if (p.StopsBodies(a)) {
      l.targets.push_back(a);
    } else {
      l.opaque = true;
    }
  };
  for (const Insn& in : f.insns) {
    const ZydisMnemonic m = in.zi.mnemonic;
    l.own.reads |= RegistersNamed(in);
    if (m == ZYDIS_MNEMONIC_PUSHAD || m == ZYDIS_MNEMONIC_PUSHA || m == ZYDIS_MNEMONIC_POPAD ||
        m == ZYDIS_MNEMONIC_POPA) {
      l.own.reads |= kEveryRegister;
      l.own.writes |= kEveryRegister & ~kEbpEffect;
    }
    if (IsString(m)) {
      l.own.reads |= kStringRegisters;
      l.own.writes |= kStringRegisters;
    }
    if (m == ZYDIS_MNEMONIC_CALL) {
      if (p.profile.garbage_calls.count(in.address) || !IsRelativeBranch(in)) {
        l.opaque = true;
      } else {
        const uint32_t target = BranchTarget(in);
        if (target != 0 && (target == p.profile.float_to_int || p.float_to_int_recognised.count(target))) {
          l.own.writes |= kFloatToIntResult;  // the runtime routine that stands for it
        } else {
          l.targets.push_back(target);
        }
      }
      // Runs on into an entry that follows; anything else after it is never reached.
      if (in.next() != f.entry && p.StopsBodies(in.next())) l.targets.push_back(in.next());
      continue;
    }
    if (m == ZYDIS_MNEMONIC_JMP && !IsRelativeBranch(in)) {
      l.opaque = true;  // a jump table's unforeseen word goes anywhere too
    } else if (IsRelativeBranch(in)) {
      leave_to(BranchTarget(in));
    }
    // These never run on: a trap returns where no code of the function follows.
    const bool ends = m == ZYDIS_MNEMONIC_JMP || m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_INVALID ||
                      m == ZYDIS_MNEMONIC_HLT || m == ZYDIS_MNEMONIC_UD2 || m == ZYDIS_MNEMONIC_INT3;
    if (!ends) leave_to(in.next());
  }
  return l;
}

}  // namespace

CallEffect CallEffects::At(const Program& p, uint32_t target) const {
  if (p.hooks.count(target)) return CallEffect::All();  // host code stands there
  auto it = by_entry.find(target);
  return it == by_entry.end() ? CallEffect::All() : it->second;
}

CallEffects AnalyseCallEffects(const Program& p) {
  CallEffects effects;
  std::vector<std::pair<uint32_t, Local>> locals;
  for (const auto& [entry, f] : p.functions) {
    locals.emplace_back(entry, LocalEffects(p, f));
    effects.by_entry[entry] = locals.back().second.opaque ? CallEffect::All() : locals.back().second.own;
  }
  // Grows until no function reaches more than it already holds.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [entry, l] : locals) {
      CallEffect& known = effects.by_entry[entry];
      CallEffect grown = known;
      for (uint32_t t : l.targets) {
        const CallEffect e = effects.At(p, t);
        grown.reads |= e.reads;
        grown.writes |= e.writes;
      }
      if (grown.reads != known.reads || grown.writes != known.writes) {
        known = grown;
        changed = true;
      }
    }
  }
  return effects;
}

}  // namespace translator
