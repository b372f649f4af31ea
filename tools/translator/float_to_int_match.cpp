// The float-to-integer routine's shape, checked by a small symbolic run over its
// instructions: stack offsets are relative to ESP at entry (the return address at 0),
// the control word is followed through registers and slots as (original & keep) | set,
// and the fistp result is followed to the two halves EAX and EDX return.
#include "tools/translator/float_to_int_match.h"

#include <map>

namespace translator {
namespace {

constexpr size_t kMostInstructions = 40;
constexpr int32_t kMostFrameBytes = 256;     // own slots lie in [-kMostFrameBytes, 0)
constexpr uint32_t kRoundingField = 0x0C00;  // RC = 3: truncate
constexpr uint32_t kWordMask = 0xFFFF;

// Unless another kind is proved, a value is kUnknown, which is not a refusal in itself. An unknown
// may sit in a register or slot, and the run fails only where a particular kind is needed, at
// fldcw, at the pop of a saved register or at ret.
enum class Kind { kUnknown, kControl, kLow, kHigh, kSaved };

struct Value {
  Kind kind = Kind::kUnknown;
  // The defaults stand for the control word exactly as fnstcw stored it: every bit kept and none
  // forced.
  uint32_t keep = kWordMask, set = 0;      // kControl: (original & keep) | set
  int32_t result = 0;                      // kLow/kHigh: offset of the 64-bit result
  ZydisRegister saved = ZYDIS_REGISTER_NONE;  // kSaved: the register pushed there
  // Both masks must be untouched. After "or 0x0C00" and then "and 0xF3FF" the pair is keep 0xF3FF
  // and set 0, which no longer counts as the original, since the caller's rounding bits are lost.
  bool IsOriginalControl() const { return kind == Kind::kControl && keep == kWordMask && set == 0; }
  // Only bits forced to one count. Bits that survive through keep depend on the caller's control
  // word, so they prove nothing about truncation.
  bool Truncates() const { return kind == Kind::kControl && (set & kRoundingField) == kRoundingField; }
};

// What the last store left at one offset. The width is kept because Store needs it to find
// overlaps, and because Pop and the load of a result half accept only a slot of the right size.
struct Slot {
  uint32_t bytes = 0;
  Value value;
};

// The phases advance in this order through fldcw. A reload of the original word is accepted again
// once the rounding is already restored.
enum class Rounding { kUnchanged, kTruncating, kRestored };

// The machine state of one symbolic run. Step is fed the instructions in order and updates ESP,
// the frame, EAX, EDX, the slots and the rounding phase. Its first false refuses the whole body,
// and the state is of no use after that. Finished turns true only when a ret meets every condition
// of AtReturn.
class Run {
 public:
  bool Step(const Insn& in);
  bool Finished() const { return finished_; }

 private:
  bool Offset(const ZydisDecodedOperand& op, int32_t* offset) const;
  bool Load(int32_t offset, uint32_t bytes, Value* out) const;
  bool Store(int32_t offset, uint32_t bytes, const Value& v);
  bool WriteRegister(ZydisRegister reg, const Value& v);
  Value ReadRegister(ZydisRegister reg) const;
  bool Push(ZydisRegister reg);
  bool Pop(ZydisRegister reg);
  bool Masks(const Insn& in, uint32_t* keep, uint32_t* set) const;
  bool AtReturn() const;

  int32_t esp_ = 0;
  bool frame_ = false;  // EBP holds ESP + frame_offset_ (else EBP is the caller's)
  int32_t frame_offset_ = 0;
  Value eax_, edx_;
  // Keyed by offset from the entry ESP. Entries never overlap, because Store erases whatever it
  // touches; an offset with no entry reads as unknown.
  std::map<int32_t, Slot> slots_;
  Rounding rounding_ = Rounding::kUnchanged;
  bool stored_ = false;
  bool finished_ = false;
};

ZydisRegister Parent(ZydisRegister r) { return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, r); }

bool IsHighByte(ZydisRegister r) {
  return r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_BH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH;
}

// Turns a memory operand into an entry-relative offset, and fails for anything that is not plainly
// inside the routine's own frame. An EBP base counts only while EBP is known to hold the frame.
bool Run::Offset(const ZydisDecodedOperand& op, int32_t* offset) const {
  if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM) return false;
  const ZydisDecodedOperandMem& m = op.mem;
  if (m.index != ZYDIS_REGISTER_NONE) return false;
  if (m.segment != ZYDIS_REGISTER_SS && m.segment != ZYDIS_REGISTER_DS) return false;
  const int64_t disp = m.disp.value;
  // Twice the frame size is enough: ESP and EBP both lie in [-256, 0], so a larger displacement
  // could not land on an own slot.
  if (disp < -kMostFrameBytes * 2 || disp > kMostFrameBytes * 2) return false;
  int64_t o;
  if (m.base == ZYDIS_REGISTER_ESP) {
    o = esp_ + disp;
  } else if (m.base == ZYDIS_REGISTER_EBP && frame_) {
    o = frame_offset_ + disp;
  } else {
    return false;
  }
  const int64_t bytes = op.size / 8;
  // The end of the access is checked as well as its start. Eight bytes at -8 end exactly at 0 and
  // pass; eight bytes at -4 would run over the return address and are refused.
  if (o < -kMostFrameBytes || o + bytes > 0) return false;  // own slots only: never the caller's
  *offset = static_cast<int32_t>(o);
  return true;
}

// Reading an untracked slot succeeds with an unknown value. A saved register also reads as unknown
// here, since Pop is the one place that gives it back.
bool Run::Load(int32_t offset, uint32_t bytes, Value* out) const {
  *out = Value();
  for (const auto& [at, slot] : slots_) {
    if (slot.value.kind == Kind::kControl && at == offset && bytes <= 4) {
      *out = slot.value;  // the word fldcw reads is its low half
      return true;
    }
    // After a fistp to -8, a dword read at -8 is the low half and one at -4 is the high half. Both
    // carry result -8, which lets AtReturn see that they belong together.
    if (bytes == 4 && slot.bytes == 8 && slot.value.kind == Kind::kLow && (offset == at || offset == at + 4)) {
      out->kind = offset == at ? Kind::kLow : Kind::kHigh;
      out->result = at;
      return true;
    }
  }
  return true;
}

bool Run::Store(int32_t offset, uint32_t bytes, const Value& v) {
  // A write covers what it overlaps.
  for (auto it = slots_.begin(); it != slots_.end();) {
    // Half-open ranges are compared. A 2-byte store at -4 overlaps the 8-byte result at -8, so
    // that whole entry goes and neither half can be loaded from it afterwards.
    if (it->first < offset + static_cast<int32_t>(bytes) && offset < it->first + static_cast<int32_t>(it->second.bytes))
      it = slots_.erase(it);
    else
      ++it;
  }
  slots_[offset] = Slot{bytes, v};
  return true;
}

Value Run::ReadRegister(ZydisRegister reg) const {
  // Partial registers give the value of their whole register, so callers must check the operand
  // width before they rely on it.
  const ZydisRegister p = Parent(reg);
  if (p == ZYDIS_REGISTER_EAX) return eax_;
  if (p == ZYDIS_REGISTER_EDX) return edx_;
  return Value();
}

// EAX and EDX are the routine's to clobber; any other register must come back as it was.
bool Run::WriteRegister(ZydisRegister reg, const Value& v) {
  const ZydisRegister p = Parent(reg);
  if (p == ZYDIS_REGISTER_EAX) eax_ = v;
  else if (p == ZYDIS_REGISTER_EDX) edx_ = v;
  else return false;
  return true;
}

bool Run::Push(ZydisRegister reg) {
  // A 16-bit push would break the 4-byte steps that Push and Pop count in.
  if (ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, reg) != 32 || reg == ZYDIS_REGISTER_ESP) return false;
  esp_ -= 4;
  if (esp_ < -kMostFrameBytes) return false;
  Value v;
  // Before the frame is set up EBP still holds the caller's value and can be restored from this
  // slot. Once it is the frame pointer, a push of it falls through to the last branch and is
  // stored as unknown.
  if (reg == ZYDIS_REGISTER_EBP && !frame_) {
    v.kind = Kind::kSaved;
    v.saved = reg;
  } else if (reg != ZYDIS_REGISTER_EBP && reg != ZYDIS_REGISTER_EAX && reg != ZYDIS_REGISTER_EDX) {
    v.kind = Kind::kSaved;  // the caller's value, never written here
    v.saved = reg;
  } else {
    v = ReadRegister(reg);
  }
  return Store(esp_, 4, v);
}

bool Run::Pop(ZydisRegister reg) {
  // At 0 ESP points to the return address, which no pop may take.
  if (esp_ >= 0) return false;
  auto it = slots_.find(esp_);
  // The slot must still be a whole 4-byte entry. If a later store overlapped it, the saved value
  // is gone and the register counts as not restored.
  const Value v = it != slots_.end() && it->second.bytes == 4 ? it->second.value : Value();
  esp_ += 4;
  if (reg == ZYDIS_REGISTER_EAX || reg == ZYDIS_REGISTER_EDX) return WriteRegister(reg, v);
  if (v.kind != Kind::kSaved || v.saved != reg) return false;  // only the register's own saved value
  // EBP is the caller's again, so further EBP-based operands are refused, and AtReturn requires
  // this state.
  if (reg == ZYDIS_REGISTER_EBP) frame_ = false;
  return true;
}

// or/and with an immediate as masks on the low word of the destination.
bool Run::Masks(const Insn& in, uint32_t* keep, uint32_t* set) const {
  const ZydisDecodedOperand& dst = in.ops[0];
  const ZydisDecodedOperand& src = in.ops[1];
  if (src.type != ZYDIS_OPERAND_TYPE_IMMEDIATE) return false;
  const uint32_t width = dst.size;
  // The test on width avoids a shift by 32, which C++ leaves undefined for a 32-bit value.
  uint32_t imm = static_cast<uint32_t>(src.imm.value.u) & (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1);
  uint32_t shift = 0;
  // AH is bits 8 to 15 of the word. "or ah, 0x0C" becomes set 0x0C00, the full rounding field.
  if (dst.type == ZYDIS_OPERAND_TYPE_REGISTER && IsHighByte(dst.reg.value)) shift = 8;
  // The bits of the word that the instruction can reach. An and must keep all the others: "and ah,
  // 0xF3" has field 0xFF00 and immediate 0xF300, so keep is 0xF300 | 0x00FF = 0xF3FF.
  const uint32_t field = ((width >= 16 ? kWordMask : 0xFFu) << shift) & kWordMask;
  imm = (imm << shift) & kWordMask;
  if (in.zi.mnemonic == ZYDIS_MNEMONIC_OR) {
    *keep = kWordMask;
    *set = imm;
  } else {
    *keep = (imm | ~field) & kWordMask;
    *set = 0;
  }
  return true;
}

bool Run::AtReturn() const {
  // Equal result offsets ensure that EAX and EDX hold halves of the same stored integer, and ESP
  // at 0 means ret will pop the real return address.
  return esp_ == 0 && !frame_ && stored_ && rounding_ == Rounding::kRestored && eax_.kind == Kind::kLow &&
         edx_.kind == Kind::kHigh && eax_.result == edx_.result;
}

bool Run::Step(const Insn& in) {
  // Nothing may follow the ret, so a body with trailing instructions is refused.
  if (finished_) return false;
  const ZydisDecodedOperand* op = in.ops;
  const uint32_t n = in.visible();
  auto is_reg = [&](uint32_t i, ZydisRegister r) {
    return i < n && op[i].type == ZYDIS_OPERAND_TYPE_REGISTER && op[i].reg.value == r;
  };
  int32_t at = 0;
  switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_FWAIT:
    case ZYDIS_MNEMONIC_NOP:
      return n == 0;
    case ZYDIS_MNEMONIC_PUSH:
      return n == 1 && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && Push(op[0].reg.value);
    case ZYDIS_MNEMONIC_POP:
      return n == 1 && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && Pop(op[0].reg.value);
    case ZYDIS_MNEMONIC_LEAVE:
      if (!frame_) return false;
      // With "push ebp; mov ebp, esp" the frame offset is -4. Leave drops ESP to -4, and the pop
      // then brings it back to 0 and ends the frame.
      esp_ = frame_offset_;
      return Pop(ZYDIS_REGISTER_EBP);
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_ADD:
      if (n == 2 && is_reg(0, ZYDIS_REGISTER_ESP) && op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const int64_t d = op[1].imm.value.s;
        // Bounded before the narrowing and the addition, so neither can overflow.
        if (d < -kMostFrameBytes || d > kMostFrameBytes) return false;
        esp_ += static_cast<int32_t>(in.zi.mnemonic == ZYDIS_MNEMONIC_ADD ? d : -d);
        return esp_ >= -kMostFrameBytes && esp_ <= 0;
      }
      return false;
    case ZYDIS_MNEMONIC_LEA:
      if (n == 2 && is_reg(0, ZYDIS_REGISTER_ESP) && frame_ && op[1].mem.base == ZYDIS_REGISTER_EBP &&
          op[1].mem.index == ZYDIS_REGISTER_NONE) {
        esp_ = frame_offset_ + static_cast<int32_t>(op[1].mem.disp.value);
        return esp_ >= -kMostFrameBytes && esp_ <= 0;
      }
      return false;
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX: {
      if (n != 2) return false;
      if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && is_reg(0, ZYDIS_REGISTER_EBP) && is_reg(1, ZYDIS_REGISTER_ESP)) {
        // A second frame would replace the offset that earlier EBP-based slots were resolved with.
        if (frame_) return false;
        frame_ = true;
        frame_offset_ = esp_;
        return true;
      }
      if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && is_reg(0, ZYDIS_REGISTER_ESP) && is_reg(1, ZYDIS_REGISTER_EBP)) {
        if (!frame_) return false;
        // Unlike leave, this keeps EBP as the frame pointer; a pop of EBP must still follow.
        esp_ = frame_offset_;
        return true;
      }
      if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && op[1].type == ZYDIS_OPERAND_TYPE_MEMORY) {
        Value v;
        if (!Offset(op[1], &at) || !Load(at, op[1].size / 8, &v)) return false;
        // The control word fits a 16-bit destination, but a result half needs all 32 bits. A byte
        // destination keeps nothing.
        if (op[0].size < 16 || (v.kind != Kind::kControl && op[0].size != 32)) v = Value();
        return WriteRegister(op[0].reg.value, v);
      }
      if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && op[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
        Value v = ReadRegister(op[1].reg.value);
        if (op[0].size < 16 || op[1].size < 16 || (v.kind != Kind::kControl && op[0].size != 32)) v = Value();
        return WriteRegister(op[0].reg.value, v);
      }
      if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && op[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
          op[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
        if (!Offset(op[0], &at)) return false;
        Value v = ReadRegister(op[1].reg.value);
        // Only a control word is followed into memory. A result half copied to another slot
        // becomes unknown and cannot be returned from there.
        if (op[1].size < 16 || v.kind != Kind::kControl) v = Value();
        return Store(at, op[0].size / 8, v);
      }
      return false;
    }
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_AND: {
      uint32_t keep, set;
      if (n != 2 || !Masks(in, &keep, &set)) return false;
      Value v;
      if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER) {
        v = ReadRegister(op[0].reg.value);
      } else {
        if (!Offset(op[0], &at) || !Load(at, op[0].size / 8, &v)) return false;
      }
      if (v.kind == Kind::kControl && op[0].size >= 8) {
        // The new masks apply on top of the old ones. "and 0xF3FF" then "or 0x0C00" gives keep
        // 0xF3FF and set 0x0C00, which truncates; in the reverse order the and clears set to 0
        // again.
        v.keep &= keep;
        v.set = (v.set & keep) | set;
      } else {
        v = Value();
      }
      if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER) return WriteRegister(op[0].reg.value, v);
      auto it = slots_.find(at);
      // An edit that does not start at the control slot's offset goes through Store, which erases
      // the control slot if it overlaps, so a later fldcw from it is refused.
      if (it == slots_.end() || it->second.value.kind != Kind::kControl) return Store(at, op[0].size / 8, v);
      it->second.value = v;  // the saved word edited in place keeps its size
      return true;
    }
    case ZYDIS_MNEMONIC_FNSTCW: {
      if (n != 1 || !Offset(op[0], &at)) return false;
      Value v;
      v.kind = Kind::kControl;
      return Store(at, 2, v);
    }
    case ZYDIS_MNEMONIC_FLDCW: {
      Value v;
      if (n != 1 || !Offset(op[0], &at) || !Load(at, 2, &v)) return false;
      // Two loads are accepted: a truncating word before the fistp, and the original word after
      // it. Any other load, or one out of this order, refuses the body.
      if (!stored_ && rounding_ == Rounding::kUnchanged && v.Truncates()) {
        rounding_ = Rounding::kTruncating;
        return true;
      }
      if (stored_ && rounding_ != Rounding::kUnchanged && v.IsOriginalControl()) {
        rounding_ = Rounding::kRestored;
        return true;
      }
      return false;
    }
    case ZYDIS_MNEMONIC_FISTP: {
      // The store must be the only one and happen under truncation, otherwise the integer would
      // depend on the caller's rounding mode.
      if (n != 1 || op[0].size != 64 || stored_ || rounding_ != Rounding::kTruncating || !Offset(op[0], &at))
        return false;
      stored_ = true;
      Value v;
      v.kind = Kind::kLow;
      v.result = at;
      return Store(at, 8, v);
    }
    case ZYDIS_MNEMONIC_RET:
      // A ret that also drops argument bytes would move the caller's stack, so only a count of
      // zero is accepted.
      if (n == 1 && op[0].imm.value.u != 0) return false;
      finished_ = AtReturn();
      return finished_;
    default:
      return false;
  }
}

}  // namespace

bool IsFloatToIntRoutine(const InsnList& body) {
  if (body.empty() || body.size() > kMostInstructions) return false;
  Run run;
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0 && body[i].address != body[i - 1].next()) return false;  // one straight run
    if (body[i].zi.mnemonic == ZYDIS_MNEMONIC_INVALID || !run.Step(body[i])) return false;
  }
  // Running out of instructions without a ret is a refusal too.
  return run.Finished();
}

void RecogniseFloatToInt(Program* program) {
  for (const auto& [entry, f] : program->functions) {
    // The run assumes that ESP is at the return address on its first instruction, so a body that
    // does not begin at its entry is skipped.
    if (program->hooks.count(entry) || f.insns.empty() || f.insns.front().address != entry) continue;
    if (!IsFloatToIntRoutine(f.insns)) continue;
    program->float_to_int_recognised.insert(entry);
    program->notes.push_back("float-to-int routine recognised at 0x" + Hex8(entry) + ": its calls are replaced inline");
  }
}

}  // namespace translator
