// The form checker's data flow over one function: host addresses in registers and in
// stack slots, per path, met at joins.
#include "tools/translator/form_check_flow.h"

#include <map>
#include <set>

namespace formcheck {
namespace {

constexpr int kRegisters = 16;
constexpr int kRsp = 4;
constexpr int64_t kHomeArea = 0x20;       // the callee's to write: the caller's lowest 32 bytes
constexpr int kVectorBytes = 16;          // a store of unknown width covers at least this much
constexpr int kStateSaveBytes = 512;      // fxsave, the largest save area
constexpr int kArgumentRegisters[] = {1, 2, 8, 9};           // RCX, RDX, R8, R9
constexpr int kCallClobbered[] = {0, 1, 2, 8, 9, 10, 11};    // RAX, RCX, RDX, R8-R11

bool Starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What a register or stack slot holds.
struct Value {
  bool host = false;   // a host address on every path
  bool stack = false;  // may point into this function's frame on some path
  bool has_offset = false;
  int64_t offset = 0;  // exactly RSP + offset on every path
  bool has_constant = false;
  int64_t constant = 0;

  bool operator==(const Value& o) const {
    return host == o.host && stack == o.stack && has_offset == o.has_offset && offset == o.offset &&
           has_constant == o.has_constant && constant == o.constant;
  }
  bool operator!=(const Value& o) const { return !(*this == o); }
};

Value Constant(int64_t c) {
  Value v;
  v.has_constant = true;
  v.constant = c;
  return v;
}

Value StackAt(int64_t offset) {
  Value v;
  v.host = v.stack = v.has_offset = true;
  v.offset = offset;
  return v;
}

Value MeetValues(const Value& a, const Value& b) {
  Value v;
  v.host = a.host && b.host;
  v.stack = a.stack || b.stack;
  if (a.has_offset && b.has_offset && a.offset == b.offset) {
    v.has_offset = true;
    v.offset = a.offset;
  }
  if (a.has_constant && b.has_constant && a.constant == b.constant) {
    v.has_constant = true;
    v.constant = a.constant;
  }
  return v;
}

// A value that may point into the frame but holds nothing else known.
Value MaybeStack(bool stack) {
  Value v;
  v.stack = stack;
  return v;
}

struct Slot {
  int width = 0;
  Value value;
  bool operator==(const Slot& o) const { return width == o.width && value == o.value; }
};

struct State {
  Value regs[kRegisters];
  std::map<int64_t, Slot> slots;  // by offset from the current RSP
  bool escaped = false;           // a frame address was stored where a callee may find it
  bool depth_known = true;
  int64_t depth = 0;  // RSP's distance from its value at entry

  bool operator==(const State& o) const {
    for (int i = 0; i < kRegisters; ++i)
      if (regs[i] != o.regs[i]) return false;
    return escaped == o.escaped && depth_known == o.depth_known && depth == o.depth && slots == o.slots;
  }
  bool operator!=(const State& o) const { return !(*this == o); }
};

State Meet(const State& a, const State& b) {
  State out;
  for (int i = 0; i < kRegisters; ++i) out.regs[i] = MeetValues(a.regs[i], b.regs[i]);
  out.escaped = a.escaped || b.escaped;
  out.regs[kRsp] = StackAt(0);
  if (!a.depth_known || !b.depth_known || a.depth != b.depth) {
    // The paths left RSP in different places: offsets from it name different bytes.
    out.depth_known = false;
    for (Value& v : out.regs) v.has_offset = false;
    out.regs[kRsp] = StackAt(0);
    return out;
  }
  out.depth = a.depth;
  // A slot holds something known only if both paths stored the same width there. A
  // frame address kept on one path only still counts as "may point into the frame".
  for (const auto& [offset, slot] : a.slots) {
    auto it = b.slots.find(offset);
    if (it != b.slots.end() && it->second.width == slot.width) {
      out.slots[offset] = {slot.width, MeetValues(slot.value, it->second.value)};
    } else if (slot.value.stack) {
      out.slots[offset] = {slot.width, MaybeStack(true)};
    }
  }
  for (const auto& [offset, slot] : b.slots) {
    if (slot.value.stack && !out.slots.count(offset)) out.slots[offset] = {slot.width, MaybeStack(true)};
  }
  return out;
}

void Kill(State* s, int64_t lo, int64_t hi) {
  for (auto it = s->slots.begin(); it != s->slots.end();) {
    if (it->first < hi && it->first + it->second.width > lo) it = s->slots.erase(it);
    else ++it;
  }
}

// RSP moved by `delta` bytes: offsets from it move the other way.
void Shift(State* s, int64_t delta) {
  std::map<int64_t, Slot> moved;
  for (const auto& [offset, slot] : s->slots) moved[offset - delta] = slot;
  s->slots = std::move(moved);
  for (Value& v : s->regs)
    if (v.has_offset) v.offset -= delta;
  s->regs[kRsp] = StackAt(0);
  s->depth += delta;
}

// RSP moved by an unknown amount: nothing is known about the slots any more.
void ForgetFrame(State* s) {
  s->slots.clear();
  for (Value& v : s->regs) v.has_offset = false;
  s->regs[kRsp] = StackAt(0);
  s->depth_known = false;
}

int Width(const std::string& reg) {
  const std::string c = Canonical(reg);
  if (c.empty()) return 0;
  if (reg == c) return 8;
  if (reg[0] == 'e' || (reg[0] == 'r' && reg.back() == 'd')) return 4;
  if (reg.back() == 'l' || reg.back() == 'h' || (reg[0] == 'r' && reg.back() == 'b')) return 1;
  return 2;
}

bool Is64(const std::string& reg) { return Width(reg) == 8; }

const Value& Reg(const State& s, const std::string& name) {
  static const Value none;
  const int i = RegisterIndex(Canonical(name));
  return i < 0 ? none : s.regs[i];
}

// The frame offset an operand addresses, when it is known.
bool FrameOffset(const State& s, const Operand& m, int64_t* offset) {
  if (!m.memory || m.rip || !m.index.empty() || m.base.empty()) return false;
  const Value& b = s.regs[RegisterIndex(m.base)];
  if (!b.has_offset) return false;
  *offset = b.offset + m.disp;
  return true;
}

bool MayAddressFrame(const State& s, const Operand& m) {
  return (!m.base.empty() && s.regs[RegisterIndex(m.base)].stack) ||
         (!m.index.empty() && s.regs[RegisterIndex(m.index)].stack);
}

// A store of `width` bytes through `m`: slots it may cover lose what they held.
void WriteMemory(State* s, const Operand& m, int64_t width) {
  int64_t offset;
  if (FrameOffset(*s, m, &offset)) Kill(s, offset, offset + width);
  else if (MayAddressFrame(*s, m)) s->slots.clear();
}

Value ReadSlot(const State& s, const Operand& m, int width) {
  int64_t offset;
  if (FrameOffset(s, m, &offset)) {
    auto it = s.slots.find(offset);
    if (it != s.slots.end() && it->second.width == width) return it->second.value;
    return Value();
  }
  return MaybeStack(s.escaped);  // a frame address stored elsewhere may come back
}

// The width of an SSE register operand by the instruction that moves it.
int VectorWidth(const std::string& mnemonic) {
  for (const char* m : {"movss", "movd", "cvt", "extractps", "pextrd", "stmxcsr"})
    if (Starts(mnemonic, m)) return 4;
  for (const char* m : {"movsd", "movq", "movlp", "movhp", "pextrq"})
    if (Starts(mnemonic, m)) return 8;
  return kVectorBytes;
}

// The bytes a store to memory writes, never fewer than it does.
int64_t StoreWidth(const Instruction& in) {
  const std::string& m = in.mnemonic;
  for (const char* save : {"fxsave", "fnsave", "fsave", "xsave", "fnstenv", "fstenv"})
    if (Starts(m, save)) return kStateSaveBytes;
  if (in.ops.size() >= 2) {
    const Operand& src = in.ops[in.ops.size() - 2];
    if (!src.reg.empty()) {
      if (Starts(src.reg, "xmm")) return VectorWidth(m);
      if (Width(src.reg) > 0) return Width(src.reg);
    }
  }
  switch (m.empty() ? 0 : m.back()) {
    case 'b': return 1;
    case 'w': return 2;
    case 'l': return 4;
    case 'q': return 8;
    default: return kVectorBytes;
  }
}

// Instructions with one memory operand that they write (the others read it).
bool WritesSingleOperand(const std::string& m) {
  for (const char* w : {"fst", "fist", "fisttp", "fnst", "fbstp", "set", "pop", "inc", "dec", "neg", "not",
                        "stmxcsr", "fxsave", "fnsave", "fsave", "xsave", "sgdt", "sidt", "str", "sldt", "smsw"})
    if (Starts(m, w)) return true;
  return false;
}

bool ReadsOnly(const std::string& m) {
  if (Starts(m, "cmpxchg")) return false;
  for (const char* r : {"cmp", "test", "ucomis", "comis", "ptest", "j", "call", "ret", "nop", "prefetch", "push"})
    if (Starts(m, r)) return true;
  return m == "bt" || m == "btw" || m == "btl" || m == "btq";
}

// The string operations: movs, stos, lods, cmps, scas with or without rep, by the
// element width their name ends in (AT&T: movsl; stos names it by its register).
bool StringOperation(const Instruction& in, State* s) {
  std::string m = in.mnemonic;
  const bool rep = Starts(m, "rep");
  if (rep) m = m.substr(m.find(' ') + 1);
  const bool movs = Starts(m, "movs") && (in.ops.size() == 2 && in.ops[0].memory && in.ops[1].memory);
  const bool stos = Starts(m, "stos"), lods = Starts(m, "lods"), scan = Starts(m, "scas") || Starts(m, "cmps");
  if (!movs && !stos && !lods && !scan) return false;
  if (movs || stos) {
    int64_t width = 1;
    const char last = m.back();
    if (last == 'w') width = 2;
    if (last == 'l' || last == 'd') width = 4;
    if (last == 'q') width = 8;
    if (stos && !in.ops.empty() && !in.ops[0].reg.empty()) width = Width(in.ops[0].reg);
    Value& rdi = s->regs[7];
    const Value& rcx = s->regs[1];
    if (rdi.has_offset && (!rep || rcx.has_constant)) {
      Kill(s, rdi.offset, rdi.offset + width * (rep ? rcx.constant : 1));
    } else if (rdi.stack) {
      s->slots.clear();
    }
  }
  // RSI and RDI advance through the same objects; RCX counts down.
  for (int r : {6, 7}) {
    s->regs[r].has_offset = false;
    s->regs[r].has_constant = false;
  }
  if (rep) s->regs[1] = Value();
  if (lods) s->regs[0] = Value();
  return true;
}

// RSP as an instruction's destination.
void MoveStackPointer(const Instruction& in, State* s) {
  const std::string& m = in.mnemonic;
  const Operand& src = in.ops[0];
  if ((Starts(m, "add") || Starts(m, "sub")) && in.ops.size() == 2) {
    int64_t delta = 0;
    bool known = false;
    if (src.immediate) {
      delta = src.value;
      known = true;
    } else if (!src.reg.empty() && Is64(src.reg) && Reg(*s, src.reg).has_constant) {
      delta = Reg(*s, src.reg).constant;  // the size a stack probe checked
      known = true;
    }
    if (known) return Shift(s, Starts(m, "add") ? delta : -delta);
  } else if (Starts(m, "lea") && in.ops.size() == 2 && src.base == "rsp" && src.index.empty()) {
    return Shift(s, src.disp);
  } else if (Starts(m, "mov") && in.ops.size() == 2 && !src.reg.empty() && Reg(*s, src.reg).has_offset) {
    return Shift(s, Reg(*s, src.reg).offset);
  }
  ForgetFrame(s);
}

// A C++ function taking no arguments (_Z, the name's length, the name, "v"): what its
// caller leaves in the argument registers is not passed to it.
bool TakesNoArguments(const std::string& symbol) {
  if (symbol.rfind("_Z", 0) != 0) return false;
  size_t i = symbol.size() > 2 && symbol[2] == 'L' ? 3 : 2;
  size_t length = 0;
  for (; i < symbol.size() && symbol[i] >= '0' && symbol[i] <= '9'; ++i) length = length * 10 + (symbol[i] - '0');
  return length > 0 && i + length + 1 == symbol.size() && symbol.back() == 'v';
}

void Call(const Instruction& in, State* s) {
  // The stack probe keeps every register.
  if (in.symbol == "___chkstk_ms" || in.symbol == "__chkstk") return;
  bool frame_passed = s->escaped;
  if (!TakesNoArguments(in.symbol)) {
    for (int r : kArgumentRegisters) frame_passed = frame_passed || s->regs[r].stack;
  }
  if (frame_passed) s->slots.clear();
  else Kill(s, 0, kHomeArea);
  for (int r : kCallClobbered) s->regs[r] = Value();
  s->regs[0] = MaybeStack(s->escaped);
}

// The value a register destination gets.
Value RegisterResult(const Instruction& in, const State& s) {
  const std::string& m = in.mnemonic;
  const std::vector<Operand>& ops = in.ops;
  const Operand& dst = ops.back();
  const bool wide = Is64(dst.reg);
  const Value& old = Reg(s, dst.reg);
  const Operand* src = ops.size() >= 2 ? &ops[ops.size() - 2] : nullptr;
  const Value none;
  if (Starts(m, "lea") && src) {
    if (!wide) return none;
    if (src->rip) {
      Value v;
      v.host = true;
      return v;
    }
    if (src->base.empty()) return none;
    const Value& b = s.regs[RegisterIndex(src->base)];
    if (src->index.empty() && b.has_offset) return StackAt(b.offset + src->disp);
    const Value* x = src->index.empty() ? nullptr : &s.regs[RegisterIndex(src->index)];
    Value v;
    v.host = b.host && (!x || !x->host);
    v.stack = b.stack || (x && x->stack);
    if (!x && b.has_constant) {
      v.has_constant = true;
      v.constant = b.constant + src->disp;
    }
    return v;
  }
  if ((Starts(m, "mov") && !Starts(m, "movs") && !Starts(m, "movz") && m != "movd" && m != "movq") ||
      m == "movabs") {
    if (src && src->immediate) return Constant(wide ? src->value : static_cast<int64_t>(static_cast<uint32_t>(src->value)));
    if (src && src->memory) return wide ? ReadSlot(s, *src, 8) : none;
    if (src && !src->reg.empty() && Canonical(src->reg) != "") {
      const Value& v = Reg(s, src->reg);
      if (wide && Is64(src->reg)) return v;
      if (v.has_constant) return Constant(static_cast<int64_t>(static_cast<uint32_t>(v.constant)));
      return none;
    }
    return none;
  }
  if (Starts(m, "cmov") && src) {
    if (!wide) return none;
    const Value v = src->memory ? ReadSlot(s, *src, 8) : Reg(s, src->reg);
    return MeetValues(old, v);
  }
  if ((Starts(m, "add") || Starts(m, "sub")) && src && !Starts(m, "subs") && !Starts(m, "adds")) {
    const bool add = Starts(m, "add");
    if (src->immediate) {
      Value v = old;
      if (!wide) {
        if (!v.has_constant) return none;
        return Constant(static_cast<uint32_t>(add ? v.constant + src->value : v.constant - src->value));
      }
      const int64_t delta = add ? src->value : -src->value;
      if (v.has_offset) v.offset += delta;
      if (v.has_constant) v.constant += delta;
      return v;
    }
    if (!wide) return none;
    const Value other = src->memory ? MaybeStack(s.escaped) : Reg(s, src->reg);
    Value v;
    // A host address plus an integer stays one; an integer plus a host address too.
    v.host = add ? (old.host != other.host) : (old.host && !other.host);
    v.stack = old.stack || other.stack;
    return v;
  }
  if ((m == "inc" || m == "dec" || Starts(m, "incq") || Starts(m, "decq")) && wide) {
    Value v = old;
    const int64_t delta = Starts(m, "inc") ? 1 : -1;
    if (v.has_offset) v.offset += delta;
    if (v.has_constant) v.constant += delta;
    return v;
  }
  if (Starts(m, "xor") && src && !src->reg.empty() && src->reg == dst.reg) return Constant(0);
  // Anything else computed from a frame address may still point into the frame.
  bool stack = wide && old.stack;
  if (wide && src && !src->reg.empty()) stack = stack || Reg(s, src->reg).stack;
  return MaybeStack(stack);
}

// Registers written without being named as the destination.
void ImplicitWrites(const Instruction& in, State* s) {
  const std::string& m = in.mnemonic;
  const bool one_operand = in.ops.size() == 1;
  auto clear = [s](std::initializer_list<int> regs) {
    for (int r : regs) s->regs[r] = Value();
  };
  if (one_operand && (Starts(m, "mul") || Starts(m, "imul") || Starts(m, "div") || Starts(m, "idiv"))) clear({0, 2});
  for (const char* w : {"cltq", "cqto", "cltd", "cwtl", "cwtd", "cbtw", "cdqe", "cqo", "cdq"})
    if (m == w) clear({0, 2});
  for (const char* w : {"cpuid", "rdtsc", "rdtscp", "xgetbv", "rdpmc"})
    if (m == w) clear({0, 1, 2, 3});
  if (Starts(m, "cmpxchg") || Starts(m, "lock cmpxchg")) clear({0});
  if (m == "syscall") clear({1, 11});
}

void Transfer(const Instruction& in, State* s) {
  const std::string& m = in.mnemonic;
  const std::vector<Operand>& ops = in.ops;
  if (Starts(m, "call")) return Call(in, s);
  if (Starts(m, "push")) {
    Value v;
    if (!ops.empty() && !ops[0].reg.empty() && Is64(ops[0].reg)) v = Reg(*s, ops[0].reg);
    if (!ops.empty() && ops[0].immediate) v = Constant(ops[0].value);
    Shift(s, -8);
    s->slots[0] = {8, v};
    return;
  }
  if (Starts(m, "pop") && !Starts(m, "popcnt")) {
    Value v;
    auto it = s->slots.find(0);
    if (it != s->slots.end() && it->second.width == 8) v = it->second.value;
    Shift(s, 8);
    if (!ops.empty() && !ops[0].reg.empty()) {
      if (Canonical(ops[0].reg) == "rsp") ForgetFrame(s);
      else s->regs[RegisterIndex(Canonical(ops[0].reg))] = v;
    } else if (!ops.empty() && ops[0].memory) {
      WriteMemory(s, ops[0], 8);
    }
    return;
  }
  if (Starts(m, "leave")) {
    const Value rbp = s->regs[5];
    if (rbp.has_offset) Shift(s, rbp.offset);
    else ForgetFrame(s);
    Value v;
    auto it = s->slots.find(0);
    if (it != s->slots.end() && it->second.width == 8) v = it->second.value;
    Shift(s, 8);
    s->regs[5] = v;
    return;
  }
  if (StringOperation(in, s)) return;
  ImplicitWrites(in, s);
  if (ops.empty() || ReadsOnly(m)) return;
  if (ops.size() == 1 && ops[0].memory && !WritesSingleOperand(m)) return;
  const Operand& dst = ops.back();
  if (Starts(m, "xchg") || Starts(m, "xadd") || Starts(m, "lock xadd") || Starts(m, "cmpxchg") ||
      Starts(m, "lock cmpxchg")) {
    // Both operands change: registers swap (xchg) or hold nothing known.
    if (ops.size() == 2 && Starts(m, "xchg") && !ops[0].reg.empty() && !dst.reg.empty() && Is64(ops[0].reg) &&
        Is64(dst.reg)) {
      std::swap(s->regs[RegisterIndex(Canonical(ops[0].reg))], s->regs[RegisterIndex(Canonical(dst.reg))]);
      return;
    }
    for (const Operand& o : ops) {
      if (o.memory) WriteMemory(s, o, StoreWidth(in));
      else if (!o.reg.empty() && RegisterIndex(Canonical(o.reg)) >= 0) s->regs[RegisterIndex(Canonical(o.reg))] = Value();
    }
    return;
  }
  if (dst.memory) {
    WriteMemory(s, dst, StoreWidth(in));
    if (ops.size() != 2) return;
    const Operand& src = ops[0];
    const bool stored_register = Starts(m, "mov") && !src.reg.empty() && Is64(src.reg);
    int64_t offset;
    if (stored_register && FrameOffset(*s, dst, &offset)) {
      s->slots[offset] = {8, Reg(*s, src.reg)};
    } else if (!src.reg.empty() && Is64(src.reg) && Reg(*s, src.reg).stack) {
      s->escaped = true;  // a frame address left where a callee may find it
    }
    return;
  }
  const int d = RegisterIndex(Canonical(dst.reg));
  if (d < 0) return;  // vector and x87 registers hold no address the flow follows
  if (d == kRsp) return MoveStackPointer(in, s);
  s->regs[d] = RegisterResult(in, *s);
}

}  // namespace

std::vector<uint16_t> HostRegisters(const std::vector<Instruction>& code, bool pointer_arguments_are_host) {
  std::vector<uint16_t> result(code.size(), 1u << kRsp);
  if (code.empty()) return result;
  std::map<uint64_t, size_t> at;
  for (size_t i = 0; i < code.size(); ++i) at[code[i].offset] = i;
  std::vector<std::vector<size_t>> preds(code.size()), succs(code.size());
  for (size_t i = 0; i < code.size(); ++i) {
    if (!code[i].ends_path && i + 1 < code.size()) succs[i].push_back(i + 1);
    if (code[i].target >= 0) {
      auto t = at.find(static_cast<uint64_t>(code[i].target));
      if (t != at.end()) succs[i].push_back(t->second);
    }
    for (size_t j : succs[i]) preds[j].push_back(i);
  }
  State entry;
  entry.regs[kRsp] = StackAt(0);
  if (pointer_arguments_are_host) {
    for (int r : kArgumentRegisters) entry.regs[r].host = true;
  }
  std::vector<State> in(code.size()), out(code.size());
  std::vector<bool> seen(code.size(), false);
  // In address order, so a forward body settles in one pass and loops in a few.
  std::set<size_t> work = {0};
  while (!work.empty()) {
    const size_t i = *work.begin();
    work.erase(work.begin());
    State state;
    bool any = false;
    if (i == 0) {
      state = entry;
      any = true;
    }
    for (size_t p : preds[i]) {
      if (!seen[p]) continue;
      state = any ? Meet(state, out[p]) : out[p];
      any = true;
    }
    if (!any) continue;
    if (seen[i] && state == in[i]) continue;
    State after = state;
    Transfer(code[i], &after);
    in[i] = std::move(state);
    const bool changed = !seen[i] || after != out[i];
    seen[i] = true;
    if (!changed) continue;
    out[i] = std::move(after);
    for (size_t j : succs[i]) work.insert(j);
  }
  // Code with no known predecessor (alignment padding, an indirect jump's target)
  // stays unseen: only RSP is known there.
  for (size_t i = 0; i < code.size(); ++i) {
    if (!seen[i]) continue;
    uint16_t mask = 1u << kRsp;
    for (int r = 0; r < kRegisters; ++r)
      if (in[i].regs[r].host) mask |= static_cast<uint16_t>(1u << r);
    result[i] = mask;
  }
  return result;
}

}  // namespace formcheck
