// Entry discovery and function bodies. Strong entries: the profile's seeds, the
// targets of direct calls, int 3 padding after code; heuristic ones: code pointers
// found in data and in immediates. A function's body is the code reached from its
// entry without passing another strong entry; code two bodies reach is in both.
#include <algorithm>
#include <deque>

#include "tools/translator/float_to_int_match.h"
#include "tools/translator/translator.h"

namespace translator {

Decoder::Decoder() { ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32); }

bool Decoder::Decode(const GuestImage& image, uint32_t address, Insn* out) const {
  const uint32_t available = image.Available(address);
  out->address = address;
  if (available == 0) return false;
  const ZyanStatus status = ZydisDecoderDecodeFull(&decoder_, image.At(address), std::min<uint32_t>(available, 15),
                                                   &out->zi, out->ops);
  return ZYAN_SUCCESS(status);
}

int ConditionOf(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_CMOVO: return 0;
    case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_CMOVNO: return 1;
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return 2;
    case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return 3;
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return 4;
    case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return 5;
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return 6;
    case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return 7;
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_CMOVS: return 8;
    case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_CMOVNS: return 9;
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_CMOVP: return 10;
    case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_CMOVNP: return 11;
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return 12;
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return 13;
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return 14;
    case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return 15;
    default: return -1;
  }
}

namespace {

bool IsJcc(ZydisMnemonic m) { return ConditionOf(m) >= 0 && ZydisMnemonicGetString(m)[0] == 'j'; }

bool IsLoopLike(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
         m == ZYDIS_MNEMONIC_JECXZ || m == ZYDIS_MNEMONIC_JCXZ;
}

}  // namespace

bool IsRelativeBranch(const Insn& in) {
  const ZydisMnemonic m = in.zi.mnemonic;
  if (!(m == ZYDIS_MNEMONIC_JMP || m == ZYDIS_MNEMONIC_CALL || IsJcc(m) || IsLoopLike(m))) return false;
  return in.visible() >= 1 && in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && in.ops[0].imm.is_relative;
}

uint32_t BranchTarget(const Insn& in) { return static_cast<uint32_t>(in.next() + in.ops[0].imm.value.s); }

namespace {

constexpr uint32_t kMaxTableCases = 4096;
constexpr int kMaxLoadDistance = 8;  // instructions between a table load and its jmp reg

uint32_t MaskOfWidth(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

struct Walker {
  Program* p;
  const Decoder* decoder;
  std::set<uint32_t> undecodable;
  std::vector<uint8_t> cover;  // per code byte: 0 none, 1 start, 2 inside
  std::set<uint32_t> immediates;  // code addresses seen as instruction immediates

  bool InCode(uint32_t a) const { return a >= p->profile.code_start && a <= p->profile.code_end; }

  const Insn* Get(uint32_t a) {
    auto it = p->decoded.find(a);
    if (it != p->decoded.end()) return &it->second;
    if (undecodable.count(a) || !InCode(a)) return nullptr;
    Insn in;
    if (!decoder->Decode(p->image, a, &in)) {
      undecodable.insert(a);
      return nullptr;
    }
    for (uint32_t i = 0; i < in.zi.length; ++i) {
      const uint64_t off = static_cast<uint64_t>(a) + i - p->profile.code_start;
      if (off < cover.size()) cover[off] = std::max<uint8_t>(cover[off], i == 0 ? 1 : 2);
    }
    return &p->decoded.emplace(a, in).first->second;
  }

  // The instruction that ends exactly at a, if any was decoded.
  const Insn* Before(uint32_t a) {
    for (uint32_t back = 1; back <= 15 && back <= a; ++back) {
      auto it = p->decoded.find(a - back);
      if (it != p->decoded.end() && it->second.next() == a) return &it->second;
    }
    return nullptr;
  }

  static ZydisRegister Parent(ZydisRegister r) { return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, r); }

  static bool Writes(const Insn& in, ZydisRegister reg) {
    for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
      const ZydisDecodedOperand& o = in.ops[i];
      if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
          Parent(o.reg.value) == reg)
        return true;
    }
    return false;
  }

  static bool TransfersControl(const Insn& in) {
    const ZydisMnemonic m = in.zi.mnemonic;
    return m == ZYDIS_MNEMONIC_JMP || m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET || IsJcc(m) ||
           IsLoopLike(m) || m == ZYDIS_MNEMONIC_INT3;
  }

  // The load of a jmp reg from a table: mov reg, [index * 4 + table] earlier on the
  // straight line before the jmp, with nothing writing reg between (a computed-goto
  // dispatch). The emitter compares the value jumped to with each word, so a path
  // joining between the two stays exact.
  const Insn* TableLoadBefore(const Insn& jmp) {
    const ZydisRegister reg = jmp.ops[0].reg.value;
    if (jmp.ops[0].size != 32) return nullptr;
    const Insn* prev = Before(jmp.address);
    for (int step = 0; prev && step < kMaxLoadDistance; ++step, prev = Before(prev->address)) {
      if (TransfersControl(*prev)) return nullptr;
      if (!Writes(*prev, reg)) continue;
      const bool load = prev->zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                        prev->ops[0].reg.value == reg && prev->ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
                        prev->ops[1].size == 32 && prev->ops[1].mem.segment == ZYDIS_REGISTER_DS;
      return load ? prev : nullptr;
    }
    return nullptr;
  }

  // A jmp [table + index * 4], or a jmp reg loaded from such a table, read as a
  // switch: the words the table holds now.
  bool JumpTableOf(const Insn& in, JumpTable* out) {
    if (in.zi.mnemonic != ZYDIS_MNEMONIC_JMP) return false;
    const Insn* read = &in;  // the instruction that reads the table
    int table_operand = 0;
    if (in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER) {
      read = TableLoadBefore(in);
      if (!read) return false;
      table_operand = 1;
    } else if (in.ops[0].type != ZYDIS_OPERAND_TYPE_MEMORY) {
      return false;
    }
    const ZydisDecodedOperandMem& m = read->ops[table_operand].mem;
    if (m.base != ZYDIS_REGISTER_NONE || m.index == ZYDIS_REGISTER_NONE || m.scale != 4) return false;
    const uint32_t table = static_cast<uint32_t>(m.disp.value);
    uint32_t count = 0;
    uint32_t masked = kMaxTableCases;  // an and reg, mask on the index: at most mask + 1 words
    // The guest's bound check: cmp index, n then ja (n + 1 cases) or jae (n cases),
    // directly or on the byte table's own index. Any other write of the index ends
    // the search: a compare before it bounds another value.
    const Insn* prev = Before(read->address);
    ZydisRegister index = Parent(m.index);
    uint32_t byte_table = 0;
    bool inclusive = true;
    for (int step = 0; prev && step < 10; ++step, prev = Before(prev->address)) {
      const ZydisMnemonic pm = prev->zi.mnemonic;
      if (pm == ZYDIS_MNEMONIC_JNB && IsRelativeBranch(*prev)) inclusive = false;
      if (pm == ZYDIS_MNEMONIC_JNBE && IsRelativeBranch(*prev)) inclusive = true;
      if (pm == ZYDIS_MNEMONIC_MOVZX && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
          Parent(prev->ops[0].reg.value) == index && prev->ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
          prev->ops[1].size == 8 && prev->ops[1].mem.base != ZYDIS_REGISTER_NONE &&
          prev->ops[1].mem.index == ZYDIS_REGISTER_NONE && byte_table == 0) {
        byte_table = static_cast<uint32_t>(prev->ops[1].mem.disp.value);
        index = Parent(prev->ops[1].mem.base);
        continue;
      }
      if (pm == ZYDIS_MNEMONIC_AND && !byte_table && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
          Parent(prev->ops[0].reg.value) == index && prev->ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const uint32_t mask = static_cast<uint32_t>(prev->ops[1].imm.value.u) & MaskOfWidth(prev->ops[0].size);
        masked = std::min<uint64_t>(kMaxTableCases, uint64_t{mask} + 1);
        break;
      }
      if (pm == ZYDIS_MNEMONIC_CMP && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
          Parent(prev->ops[0].reg.value) == index && prev->ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const uint32_t limit = static_cast<uint32_t>(prev->ops[1].imm.value.u);
        if (limit >= kMaxTableCases) break;
        const uint32_t cases = inclusive ? limit + 1 : limit;
        if (byte_table) {
          uint32_t most = 0;
          for (uint32_t i = 0; i < cases; ++i) {
            if (!p->image.Available(byte_table + i)) return false;
            most = std::max<uint32_t>(most, *p->image.At(byte_table + i));
          }
          count = cases ? most + 1 : 0;
        } else {
          count = cases;
        }
        break;
      }
      // Zero-extending the compared low part keeps its bound.
      const bool widens = pm == ZYDIS_MNEMONIC_MOVZX && prev->ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                          Parent(prev->ops[1].reg.value) == index;
      if (!widens && Writes(*prev, index)) break;
    }
    out->table = table;
    out->words.clear();
    // Without a bound check only what the image proves is read: words that name code,
    // none of them lying in decoded code or past the section.
    const uint32_t maximum = count ? count : masked;
    for (uint32_t i = 0; i < maximum; ++i) {
      uint32_t word;
      const uint32_t at = table + 4 * i;
      if (!p->image.Read32(at, &word)) break;
      if (!count && (!InCode(word) || (InCode(at) && cover[at - p->profile.code_start] != 0))) break;
      out->words.push_back(word);
    }
    return !out->words.empty();
  }

  bool ZeroFill(uint32_t a) const {
    return p->image.Available(a) >= 2 && p->image.At(a)[0] == 0 && p->image.At(a)[1] == 0;
  }

  // True unless a is int 3 fill longer than padding (15 bytes) or not ending at
  // known code (an entry or a decoded instruction).
  bool PaddingEndsAtCode(uint32_t a) const {
    uint32_t end = a;
    while (end - a < 16 && p->image.Available(end) && *p->image.At(end) == 0xCC) ++end;
    if (end == a) return true;
    return end - a < 16 && InCode(end) && (p->entries.count(end) || cover[end - p->profile.code_start] == 1);
  }

  // Successors inside a body (call targets are not followed; the caller collects them).
  void Successors(const Insn& in, std::vector<uint32_t>* next, JumpTable* table, bool* has_table) {
    const ZydisMnemonic m = in.zi.mnemonic;
    *has_table = false;
    if (m == ZYDIS_MNEMONIC_RET) return;
    if (m == ZYDIS_MNEMONIC_JMP) {
      if (IsRelativeBranch(in)) {
        next->push_back(BranchTarget(in));
      } else if (JumpTableOf(in, table)) {
        *has_table = true;
        for (uint32_t w : table->words) {
          if (InCode(w)) next->push_back(w);
        }
      }
      return;
    }
    if (m == ZYDIS_MNEMONIC_CALL && p->profile.garbage_calls.count(in.address)) return;
    if ((IsJcc(m) || IsLoopLike(m)) && IsRelativeBranch(in)) next->push_back(BranchTarget(in));
    if (m == ZYDIS_MNEMONIC_HLT || m == ZYDIS_MNEMONIC_UD2) return;
    // After a trap or a call that does not come back, zero fill is no code: the
    // path ends there.
    if ((m == ZYDIS_MNEMONIC_INT3 || m == ZYDIS_MNEMONIC_CALL) && ZeroFill(in.next())) return;
    next->push_back(in.next());
  }

  void AddEntry(uint32_t a, uint32_t origin, std::deque<uint32_t>* work) {
    if (p->profile.excluded_entries.count(a)) return;
    auto it = p->entries.find(a);
    if (it == p->entries.end()) {
      p->entries[a] = origin;
      work->push_back(a);
    } else {
      it->second |= origin;
    }
  }

  // Recursive descent from every entry in the work list. Calls found while descending
  // from heuristic entries are heuristic too: garbage decoded as code names no function.
  void Descend(std::deque<uint32_t>* work, uint32_t call_origin) {
    std::set<uint32_t> seen;
    while (!work->empty()) {
      const uint32_t entry = work->front();
      work->pop_front();
      auto hook = p->hooks.find(entry);
      if (hook != p->hooks.end() && hook->second->body == HookBody::kNone) continue;
      std::deque<uint32_t> todo{entry};
      while (!todo.empty()) {
        const uint32_t a = todo.front();
        todo.pop_front();
        if (!seen.insert(a).second) continue;
        const Insn* in = Get(a);
        if (!in) continue;
        // Immediates that name code (thread routines, callbacks pushed or stored)
        // are code pointers too; they are weighed with the data pointers.
        for (uint32_t o = 0; o < in->visible(); ++o) {
          const ZydisDecodedOperand& op = in->ops[o];
          if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !op.imm.is_relative && op.size == 32 &&
              InCode(static_cast<uint32_t>(op.imm.value.u)))
            immediates.insert(static_cast<uint32_t>(op.imm.value.u));
        }
        if (in->zi.mnemonic == ZYDIS_MNEMONIC_CALL && IsRelativeBranch(*in) && !p->profile.garbage_calls.count(a)) {
          const uint32_t target = BranchTarget(*in);
          if (InCode(target)) AddEntry(target, call_origin, work);
        }
        std::vector<uint32_t> next;
        JumpTable table;
        bool has_table;
        Successors(*in, &next, &table, &has_table);
        for (uint32_t n : next) {
          if (InCode(n)) todo.push_back(n);
        }
      }
    }
  }
};

bool EndsPath(const Insn& in) {
  const ZydisMnemonic m = in.zi.mnemonic;
  return m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_JMP;
}

bool NoEffect(const Insn& in) {
  const ZydisMnemonic m = in.zi.mnemonic;
  if (m == ZYDIS_MNEMONIC_NOP) return true;
  if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_XCHG) && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      in.ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER && in.ops[0].reg.value == in.ops[1].reg.value &&
      in.ops[0].size == 32)
    return true;
  if (m == ZYDIS_MNEMONIC_LEA && in.ops[1].mem.index == ZYDIS_REGISTER_NONE && in.ops[1].mem.disp.value == 0 &&
      in.ops[0].reg.value == in.ops[1].mem.base && in.ops[0].size == 32)
    return true;
  return false;
}


bool SetsX87Status(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_FCOM: case ZYDIS_MNEMONIC_FCOMP: case ZYDIS_MNEMONIC_FCOMPP: case ZYDIS_MNEMONIC_FUCOM:
    case ZYDIS_MNEMONIC_FUCOMP: case ZYDIS_MNEMONIC_FUCOMPP: case ZYDIS_MNEMONIC_FTST: case ZYDIS_MNEMONIC_FXAM:
    case ZYDIS_MNEMONIC_FPREM: case ZYDIS_MNEMONIC_FPREM1: case ZYDIS_MNEMONIC_FICOM: case ZYDIS_MNEMONIC_FICOMP:
    case ZYDIS_MNEMONIC_CALL:
      return true;
    default:
      return false;
  }
}

// Decodes the body of one entry along every path, stopping at the strong entries.
// With `reason` (a heuristic entry) bad bytes or a path out of the code range refuse
// the body; for a strong entry they stay in it and are reported.
bool BuildBody(Walker& w, uint32_t entry, Function* f, std::string* reason) {
  Program& p = *w.p;
  f->entry = entry;
  std::deque<uint32_t> todo{entry};
  std::set<uint32_t> body;
  while (!todo.empty()) {
    const uint32_t a = todo.front();
    todo.pop_front();
    if (a != entry && p.StopsBodies(a)) continue;
    if (!body.insert(a).second) continue;
    const Insn* in = w.Get(a);
    if (!in) {
      if (reason) {
        *reason = "decodes badly at 0x" + Hex8(a);
        return false;
      }
      Insn& bad = p.undecodable[a];
      bad.address = a;
      bad.zi.mnemonic = ZYDIS_MNEMONIC_INVALID;
      bad.zi.length = 1;
      f->insns.push_back(&bad);
      continue;
    }
    f->insns.push_back(in);
    std::vector<uint32_t> next;
    JumpTable table;
    bool has_table;
    w.Successors(*in, &next, &table, &has_table);
    if (has_table) f->jump_tables[a] = table;
    for (uint32_t n : next) {
      if (w.InCode(n)) {
        todo.push_back(n);
      } else if (reason) {
        *reason = "control leaves the code range at 0x" + Hex8(a);
        return false;
      } else {
        p.problems.push_back("0x" + Hex8(a) + ": control leaves the code range to 0x" + Hex8(n));
      }
    }
  }
  std::sort(f->insns.items().begin(), f->insns.items().end(),
            [](const Insn* x, const Insn* y) { return x->address < y->address; });
  for (size_t i = 0; i < f->insns.size(); ++i) f->index[f->insns[i].address] = static_cast<int>(i);
  return true;
}

// True when an x87 status reader runs before anything in the body sets the status.
bool ReadsX87StatusFirst(const Program& p, const Function& f) {
  std::set<uint32_t> seen;
  std::deque<uint32_t> todo{f.entry};
  while (!todo.empty()) {
    const uint32_t a = todo.front();
    todo.pop_front();
    auto it = f.index.find(a);
    if (it == f.index.end() || !seen.insert(a).second) continue;
    const Insn& in = f.insns[it->second];
    if (in.zi.mnemonic == ZYDIS_MNEMONIC_FNSTSW) return true;
    if (SetsX87Status(in.zi.mnemonic) || in.zi.mnemonic == ZYDIS_MNEMONIC_RET) continue;
    if (IsRelativeBranch(in) && in.zi.mnemonic != ZYDIS_MNEMONIC_CALL) todo.push_back(BranchTarget(in));
    if (in.zi.mnemonic != ZYDIS_MNEMONIC_JMP) todo.push_back(in.next());
    (void)p;
  }
  return false;
}

// Per code byte, the start of the instruction of an accepted body that covers it.
struct Coverage {
  uint32_t start;
  std::vector<uint32_t> owner;
  // The instruction an overlapping one cuts into, or 0.
  uint32_t Conflict(const Insn& in) const {
    for (uint32_t i = 0; i < in.zi.length; ++i) {
      const uint64_t off = static_cast<uint64_t>(in.address) + i - start;
      if (off >= owner.size()) break;
      const uint32_t o = owner[off];
      if (o != 0 && o != in.address + 1) return o - 1;
    }
    return 0;
  }
  void Mark(const Insn& in) {
    for (uint32_t i = 0; i < in.zi.length; ++i) {
      const uint64_t off = static_cast<uint64_t>(in.address) + i - start;
      if (off < owner.size() && owner[off] == 0) owner[off] = in.address + 1;
    }
  }
};

// The start of the body's instruction that holds a past its first byte, or 0.
uint32_t InstructionCovering(const Function& f, uint32_t a) {
  for (const Insn& in : f.insns) {
    if (in.address < a && a < in.next()) return in.address;
  }
  return 0;
}

const char* HeuristicName(uint32_t origin) {
  if (origin & kOriginDataPointer) return "data word";
  if (origin & kOriginImmediate) return "immediate";
  return "heuristic call";
}

// Bodies once everything is decoded: the strong entries' bodies first, whole; then
// the heuristic entries in a fixed order (data words, immediates, calls from their
// code; by address), each kept with a copy of its own only when it decodes cleanly,
// lies inside no instruction of another such body, cuts into no accepted instruction,
// is no case label and sees the producers of the flags and x87 status it reads first.
// Every entry left out gets a report line.
void ResolveBodies(Walker* walker) {
  Walker& w = *walker;
  Program& p = *w.p;
  p.functions.clear();
  Coverage cover{p.profile.code_start, std::vector<uint32_t>(w.cover.size(), 0)};
  std::map<uint32_t, uint32_t> case_labels;  // label -> jmp of its table
  auto note_tables = [&](const Function& f) {
    for (const auto& [site, table] : f.jump_tables) {
      for (uint32_t word : table.words) case_labels.emplace(word, site);
    }
  };
  for (const auto& [entry, origin] : p.entries) {
    if (!(origin & kOriginsStrong)) continue;
    auto hook = p.hooks.find(entry);
    if (hook != p.hooks.end() && hook->second->body == HookBody::kNone) continue;
    Function f;
    BuildBody(w, entry, &f, nullptr);
    for (const Insn& in : f.insns) {
      if (in.zi.mnemonic == ZYDIS_MNEMONIC_INVALID) continue;
      const uint32_t other = cover.Conflict(in);
      if (other) p.notes.push_back("entry 0x" + Hex8(entry) + ": instruction at 0x" + Hex8(in.address) +
                                   " overlaps the instruction at 0x" + Hex8(other));
    }
    for (const Insn& in : f.insns) {
      if (in.zi.mnemonic != ZYDIS_MNEMONIC_INVALID) cover.Mark(in);
    }
    note_tables(f);
    p.functions.emplace(entry, std::move(f));
  }
  std::vector<std::pair<int, uint32_t>> heuristic;
  for (const auto& [entry, origin] : p.entries) {
    if (origin & kOriginsStrong) continue;
    const int rank = (origin & kOriginDataPointer) ? 0 : (origin & kOriginImmediate) ? 1 : 2;
    heuristic.push_back({rank, entry});
  }
  std::sort(heuristic.begin(), heuristic.end());
  std::set<uint32_t> dropped;
  auto drop = [&](uint32_t entry, const std::string& why) {
    dropped.insert(entry);
    p.dropped.push_back(std::string(HeuristicName(p.entries[entry])) + " 0x" + Hex8(entry) + ": " + why);
  };
  // First what each entry says of itself; then, with every surviving body known, the
  // overlaps, so that which body happened to be decoded or ranked first decides nothing.
  std::vector<Function> candidates;
  for (const auto& [rank, entry] : heuristic) {
    Function f;
    std::string reason;
    if (!BuildBody(w, entry, &f, &reason)) {
      drop(entry, reason);
      continue;
    }
    FlagInfo flags;
    AnalyseFlags(p, f, &flags);
    if (flags.live_at_entry) {
      drop(entry, "reads flags that code before it sets");
      continue;
    }
    if (ReadsX87StatusFirst(p, f)) {
      drop(entry, "reads the x87 status that code before it sets");
      continue;
    }
    candidates.push_back(std::move(f));
  }
  // Per code byte past the first of an instruction, the first surviving body holding it.
  std::vector<uint32_t> inside(w.cover.size(), 0);
  for (size_t i = 0; i < candidates.size(); ++i) {
    for (const Insn& in : candidates[i].insns) {
      for (uint32_t k = 1; k < in.zi.length; ++k) {
        const uint64_t off = static_cast<uint64_t>(in.address) + k - p.profile.code_start;
        if (off < inside.size() && inside[off] == 0) inside[off] = static_cast<uint32_t>(i + 1);
      }
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    Function& f = candidates[i];
    const uint32_t entry = f.entry;
    // Labels of the tables of the bodies kept so far, strong or heuristic.
    auto label = case_labels.find(entry);
    if (label != case_labels.end()) {
      drop(entry, "case label of the jump table at 0x" + Hex8(label->second));
      continue;
    }
    // An entry inside another body's instruction is the one left out, unless that
    // body's entry lies inside one of its own in turn: then order decides, below.
    const uint32_t holder = inside[entry - p.profile.code_start];
    if (holder && holder - 1 != i) {
      const Function& other = candidates[holder - 1];
      const uint32_t held = InstructionCovering(other, entry);
      if (held && !InstructionCovering(f, other.entry)) {
        drop(entry, "its instruction at 0x" + Hex8(entry) + " cuts into the instruction at 0x" + Hex8(held));
        continue;
      }
    }
    uint32_t cut = 0, at = 0;
    for (const Insn& in : f.insns) {
      cut = cover.Conflict(in);
      if (cut) {
        at = in.address;
        break;
      }
    }
    if (cut) {
      drop(entry, "its instruction at 0x" + Hex8(at) + " cuts into the instruction at 0x" + Hex8(cut));
      continue;
    }
    for (const Insn& in : f.insns) cover.Mark(in);
    note_tables(f);
    f.in_data = true;
    p.functions.emplace(entry, std::move(f));
  }
  // A kept heuristic body that calls a dropped one goes too, until none does.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = p.functions.begin(); it != p.functions.end();) {
      uint32_t gone = 0;
      if (it->second.in_data) {
        for (const Insn& in : it->second.insns) {
          if (in.zi.mnemonic == ZYDIS_MNEMONIC_CALL && IsRelativeBranch(in) && dropped.count(BranchTarget(in)))
            gone = BranchTarget(in);
        }
      }
      if (gone) {
        drop(it->first, "calls 0x" + Hex8(gone) + ", which was left out");
        it = p.functions.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
  for (uint32_t a : dropped) p.entries.erase(a);
}

}  // namespace

bool DiscoverProgram(Program* program, const Decoder& decoder) {
  Program& p = *program;
  Walker w{program, &decoder, {}, {}, {}};
  w.cover.assign(static_cast<size_t>(p.profile.code_end - p.profile.code_start) + 16, 0);
  for (const HookSpec& h : p.profile.hooks) p.hooks[h.address] = &h;

  std::deque<uint32_t> work;
  w.AddEntry(p.profile.entry_point, kOriginSeed, &work);
  for (const HookSpec& h : p.profile.hooks) w.AddEntry(h.address, kOriginHook, &work);
  for (const auto& [a, kind] : p.profile.frame_routines) w.AddEntry(a, kOriginSeed, &work);
  for (uint32_t a : p.profile.extra_entries) w.AddEntry(a, kOriginSeed, &work);
  if (p.profile.float_to_int) w.AddEntry(p.profile.float_to_int, kOriginSeed, &work);
  for (const auto& [start, end] : p.profile.initializer_tables) {
    for (uint32_t a = start; a + 4 <= end; a += 4) {
      uint32_t v;
      if (p.image.Read32(a, &v) && w.InCode(v)) w.AddEntry(v, kOriginSeed, &work);
    }
  }
  for (uint32_t a : std::set<uint32_t>(p.profile.extra_entries)) {
    if (!w.InCode(a)) p.problems.push_back("profile entry 0x" + Hex8(a) + " lies outside the code range");
  }
  w.Descend(&work, kOriginCall);
  // What the strong entries decoded: heuristic candidates inside it are left out here.
  const std::vector<uint8_t> strong_cover = w.cover;
  auto inside_strong = [&](uint32_t v, const char* what) {
    if (strong_cover[v - p.profile.code_start] != 2) return false;
    uint32_t start = v;
    while (start > p.profile.code_start && strong_cover[start - p.profile.code_start] == 2) --start;
    p.dropped.push_back(std::string(what) + " 0x" + Hex8(v) + ": inside the instruction at 0x" + Hex8(start));
    return true;
  };

  // Code pointers in data: words of the non-code sections that name a code address
  // not inside an instruction already decoded.
  if (p.profile.scan_data_pointers) {
    for (const xbe::Section& s : p.image.sections()) {
      const bool code = s.virtual_address <= p.profile.code_start &&
                        p.profile.code_start < s.virtual_address + s.data.size();
      if (code) continue;
      for (size_t off = 0; off + 4 <= s.data.size(); off += 4) {
        const uint32_t v = xbe::Load32(s.data.data() + off);
        if (!w.InCode(v) || p.entries.count(v)) continue;
        if (w.ZeroFill(v) || !w.PaddingEndsAtCode(v) || inside_strong(v, "data word")) continue;
        w.AddEntry(v, kOriginDataPointer, &work);
      }
    }
    w.Descend(&work, kOriginHeuristicCall);
  }
  if (p.profile.scan_data_pointers) {
    for (int round = 0; round < 8 && !w.immediates.empty(); ++round) {
      const std::set<uint32_t> candidates = std::move(w.immediates);
      w.immediates.clear();
      for (uint32_t v : candidates) {
        if (p.entries.count(v) || w.ZeroFill(v) || !w.PaddingEndsAtCode(v) || inside_strong(v, "immediate")) continue;
        w.AddEntry(v, kOriginImmediate, &work);
      }
      w.Descend(&work, kOriginHeuristicCall);
    }
  }

  // int 3 padding right after the end of decoded code.
  if (p.profile.padding_entries) {
    std::vector<uint32_t> found;
    for (const auto& [a, in] : p.decoded) {
      if (!EndsPath(in)) continue;
      const uint32_t n = in.next();
      if (!w.InCode(n) || w.cover[n - p.profile.code_start] != 0) continue;
      const uint8_t* b = p.image.At(n);
      if (b && *b == 0xCC && w.PaddingEndsAtCode(n)) found.push_back(n);
    }
    for (uint32_t n : found) w.AddEntry(n, kOriginPadding, &work);
    w.Descend(&work, kOriginCall);
  }

  ResolveBodies(&w);

  // Shapes: trap bodies, tail stubs; loops that a transfer split.
  for (auto& [entry, f] : p.functions) {
    bool traps = !f.insns.empty();
    for (const Insn& in : f.insns) traps = traps && in.zi.mnemonic == ZYDIS_MNEMONIC_INT3;
    f.trap_body = traps;
    size_t i = 0;
    while (i < f.insns.size() && NoEffect(f.insns[i]) && f.insns[i].address == entry + 0) {
      // a run of no-effect instructions from the entry, in order
      if (i + 1 < f.insns.size() && f.insns[i + 1].address != f.insns[i].next()) break;
      ++i;
    }
    bool linear = true;
    for (size_t k = 0; k < i; ++k) linear = linear && (k == 0 ? f.insns[k].address == entry : f.insns[k].address == f.insns[k - 1].next());
    if (linear && f.insns.size() == i + 1 && f.insns[i].zi.mnemonic == ZYDIS_MNEMONIC_JMP &&
        IsRelativeBranch(f.insns[i]) && (i == 0 || f.insns[i].address == f.insns[i - 1].next())) {
      const uint32_t t = BranchTarget(f.insns[i]);
      if (t != entry && p.StopsBodies(t)) f.tail_stub = true, f.tail_target = t;
    } else if (linear && i > 0 && f.insns.size() == i && p.StopsBodies(f.insns[i - 1].next())) {
      f.tail_stub = true;
      f.tail_target = f.insns[i - 1].next();
    }
    for (const Insn& in : f.insns) {
      if (!IsRelativeBranch(in) || in.zi.mnemonic == ZYDIS_MNEMONIC_CALL) continue;
      const uint32_t t = BranchTarget(in);
      if (t != entry && t <= in.address && p.StopsBodies(t)) p.split_loops.push_back({entry, in.address, t});
    }
  }
  for (const auto& [a, in] : p.undecodable) p.notes.push_back("undecodable bytes at 0x" + Hex8(a));
  // A named routine wins; without one, its calls are found by the routine's shape.
  if (!p.profile.float_to_int && p.profile.float_to_int_shape) RecogniseFloatToInt(&p);
  return true;
}

}  // namespace translator
