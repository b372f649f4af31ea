// One translated function: the frame of locals, labels, and the operand, flag and
// control-flow services the instruction families emit through.
#include <Zydis/Formatter.h>

#include <cctype>
#include <cstring>

#include "tools/translator/translator.h"
#include "tools/translator/x87_stack.h"

namespace translator {

// Mask of the EFLAGS bits the instruction writes; zero means it leaves the flags as they were.
uint32_t FlagsWritten(const Insn& in);
uint32_t StaticKind(const Insn& in);

namespace {

// Name used in the emitted text. The six cached registers have locals that shadow the globals, so
// a global is reached as ::g_eax. An empty result means a register outside these eight, which
// ReadReg and WriteReg turn into a Fail.
std::string RegisterName(ZydisRegister r32) {
  switch (r32) {
    case ZYDIS_REGISTER_EAX: return "g_eax";
    case ZYDIS_REGISTER_ECX: return "g_ecx";
    case ZYDIS_REGISTER_EDX: return "g_edx";
    case ZYDIS_REGISTER_EBX: return "g_ebx";
    case ZYDIS_REGISTER_ESP: return "g_esp";
    case ZYDIS_REGISTER_EBP: return "ebp";
    case ZYDIS_REGISTER_ESI: return "g_esi";
    case ZYDIS_REGISTER_EDI: return "g_edi";
    default: return "";
  }
}

bool IsHighByte(ZydisRegister r) {
  return r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH || r == ZYDIS_REGISTER_BH;
}

// The guest registers a function keeps in locals; ESP stays in its global, exact at
// every guest access (the fault handler reads it), and EBP has its own copy.
// |offset| below the size of guest RAM: ESP (in RAM) plus it stays below the lowest
// base or wraps to the top of the address space, where the window test agrees.
constexpr int32_t kStackOffsetLimit = 0x08000000;
constexpr const char* kCachedRegisters[] = {"g_eax", "g_ecx", "g_edx", "g_ebx", "g_esi", "g_edi"};
constexpr size_t kCachedCount = sizeof kCachedRegisters / sizeof kCachedRegisters[0];

// The index must follow the order of kCachedRegisters, since the bits of written_ are tested
// against that array. Parts map to their whole register, so AL and AH both give 0; ESP and EBP
// give -1.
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

// The XMM registers the function's instructions name (hidden operands included), and
// those they write: a register it never names always equals its global.
uint32_t XmmRegisters(const Function& f, bool written_only) {
  uint32_t used = 0;
  for (const Insn& in : f.insns) {
    for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
      const ZydisDecodedOperand& o = in.ops[i];
      if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || o.reg.value < ZYDIS_REGISTER_XMM0 || o.reg.value > ZYDIS_REGISTER_XMM7)
        continue;
      if (written_only && !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) continue;
      used |= 1u << (o.reg.value - ZYDIS_REGISTER_XMM0);
    }
  }
  return used;
}

// The XMM registers the code in text writes (every register when an index is not a
// constant): each must be among those the function hands back.
uint32_t XmmRegistersSet(const std::string& text) {
  // Expects handler text before WithFunctionLocals has put xmm in front of the index. A call
  // starting xbox_XmmSet(3u yields 0x08, while an index such as t4 yields 0xFF.
  uint32_t set = 0;
  for (const char* setter : {"xbox_SetXmmLane(", "xbox_SetXmmF32(", "xbox_XmmSet(", "xbox_XmmLoadScalar("}) {
    for (size_t at = text.find(setter); at != std::string::npos; at = text.find(setter, at + 1)) {
      const size_t i = at + strlen(setter);
      if (i + 1 < text.size() && text[i] >= '0' && text[i] <= '7' && text[i + 1] == 'u') set |= 1u << (text[i] - '0');
      else set = 0xFFu;
    }
  }
  return set;
}

// The copies of the given registers into g_xmm (to_global) or out of it.
std::string XmmCopies(uint32_t registers, bool to_global) {
  // Registers 0x05 give copies for 0u and 2u. The xmm argument is already written here, and these
  // two names are absent from kLocalArguments, so the later rewrite leaves them alone.
  std::string o;
  for (int k = 0; k < 8; ++k) {
    if (registers & (1u << k))
      o += std::string(to_global ? "xbox_XmmToGlobal" : "xbox_XmmFromGlobal") + "(xmm, " + std::to_string(k) + "u); ";
  }
  return o;
}

// Registers the function's own instructions may write; the others always equal their
// globals at a sync point (every call and runtime call is followed by a re-read).
uint32_t RegistersWritten(const Function& f) {
  uint32_t written = 0;
  for (const Insn& in : f.insns) {
    for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
      const ZydisDecodedOperand& o = in.ops[i];
      // The write mask also covers conditional writes, so the destination of a cmovcc counts.
      // Hidden operands are walked too, which catches EDX in a one-operand mul.
      if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) continue;
      const int k = CachedIndex(o.reg.value);
      if (k >= 0) written |= 1u << k;
    }
  }
  return written;
}

// Guest accesses of the body take the base the function read at entry (every
// xbox_LoadN( / xbox_StoreN( / xbox_Push32( gains it as its first argument), and
// XMM accessors the function's local copy of the registers.
struct LocalArgument {
  const char* accessor;
  const char* argument;
};
constexpr LocalArgument kLocalArguments[] = {
    {"xbox_Load8(", "base, "},        {"xbox_Load16(", "base, "},       {"xbox_Load32(", "base, "},
    {"xbox_Store8(", "base, "},       {"xbox_Store16(", "base, "},      {"xbox_Store32(", "base, "},
    {"xbox_Push32(", "base, "},       {"xbox_XmmLane(", "xmm, "},       {"xbox_SetXmmLane(", "xmm, "},
    {"xbox_XmmF32(", "xmm, "},        {"xbox_SetXmmF32(", "xmm, "},     {"xbox_XmmGet(", "xmm, "},
    {"xbox_XmmSet(", "xmm, "},        {"xbox_XmmLoadScalar(", "xmm, "},
};

// Must run exactly once over a piece, since a second pass would insert the arguments again.
// Scanning resumes right after the inserted argument, so nested calls are found: xbox_Store32(t1,
// xbox_XmmLane(0u, 1u)) becomes xbox_Store32(base, t1, xbox_XmmLane(xmm, 0u, 1u)).
std::string WithFunctionLocals(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    // A match may start only where an identifier starts; a longer name that merely ends in one of
    // the accessors stays as it is.
    if (text[i] == 'x' && (i == 0 || !(isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      for (const LocalArgument& l : kLocalArguments) {
        const char* a = l.accessor;
        const size_t n = strlen(a);
        if (text.compare(i, n, a) == 0) {
          out.append(a, n);
          out += l.argument;
          i += n;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string Mask(uint32_t bits) { return bits == 8 ? "0xFFu" : bits == 16 ? "0xFFFFu" : "0xFFFFFFFFu"; }

std::string InsnText(const Insn& in) {
  if (in.zi.mnemonic == ZYDIS_MNEMONIC_INVALID) return "(undecodable)";
  ZydisFormatter formatter;
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  char text[128];
  ZydisFormatterFormatInstruction(&formatter, &in.zi, in.ops, in.zi.operand_count_visible, text, sizeof text,
                                  in.address, nullptr);
  return text;
}

}  // namespace

// The register masks come from the whole function before any text is emitted. A loop can carry a
// later write back to an earlier sync point, so a mask grown instruction by instruction would miss
// it.
Emitter::Emitter(const Program& program, const Function& function, const FlagInfo& flags, std::string* out)
    : program_(program),
      function_(function),
      flags_(flags),
      out_(out),
      written_(RegistersWritten(function)),
      xmm_touched_(XmmRegisters(function, false)),
      xmm_written_(XmmRegisters(function, true)),
      ebp_from_esp_(EbpFromEsp(program, function)) {}

// Stores only registers the function may have written; the rest still equal their globals. ESP
// needs no copy because it lives in its global, and EBP travels separately through g_sehebp. The
// mark at the end of the line tells PlaceX87Stack what kind of sync this is.
void Emitter::SyncOut() {
  std::string text;
  for (size_t k = 0; k < kCachedCount; ++k) {
    if (written_ & (1u << k)) text += std::string("::") + kCachedRegisters[k] + " = " + kCachedRegisters[k] + "; ";
  }
  text += XmmCopies(xmm_written_, true);
  Line(text + (polling_ ? kX87PollOutMark : kX87SyncOutMark));
}

void Emitter::SyncIn() {
  std::string text;
  // Unlike SyncOut this reloads all six, because the code that ran in between may have changed
  // registers this function does not write.
  for (size_t k = 0; k < kCachedCount; ++k) text += std::string(kCachedRegisters[k]) + " = ::" + kCachedRegisters[k] + "; ";
  text += XmmCopies(xmm_touched_, false);
  Line(text + (polling_ ? kX87PollInMark : kX87SyncInMark));
}

void Emitter::FlagsOut() {
  // The locals hold something new if this instruction writes flags itself or a producer inside the
  // function reaches it. A negative index in reaching stands for the flags received at entry. CALL
  // is left out, as its flags come from the callee.
  bool local = in_ && FlagsWritten(*in_) != 0 && in_->zi.mnemonic != ZYDIS_MNEMONIC_CALL;
  if (in_) {
    for (int q : flags_.reaching[index_]) local = local || q >= 0;
  }
  if (!local) return;  // the globals still hold what the function received
  if (in_ && static_cast<size_t>(index_) < flags_.handed_over.size() && flags_.handed_over[index_] == 0)
    return;  // no code it leaves for reads them
  Line("g_flags_a = fa; g_flags_b = fb; g_flags_r = fr; g_flags_cf = fcf; g_flags_of = fof; g_flags_kind = fk;");
}

// The reload after a call is dropped when no modelled flag is read before the next write.
void Emitter::FlagsIn() {
  if (!FlagsLiveAfter(kFlagsModelled)) return;
  Line("fa = g_flags_a; fb = g_flags_b; fr = g_flags_r; fcf = g_flags_cf; fof = g_flags_of; fk = g_flags_kind;");
}

// Everything but the test sits inside the emitted if, so registers are spilled and reloaded only
// when a yield was requested. The flag locals and ebp are not spilled; they simply keep their
// values across the call.
void Emitter::Poll() {
  // The common case stays a load, a test and a branch not taken.
  Line("if (__builtin_expect(g_yield_request != 0, 0)) {");
  // Switches the marks that SyncOut and SyncIn append, so it has to cover both calls and be
  // cleared afterwards.
  polling_ = true;
  SyncOut();
  Line("xbox_PreemptionPoint();");
  SyncIn();
  polling_ = false;
  Line("}");
}

// For a statement that may read or change guest registers through their globals: without SyncOut
// it would see stale values, without SyncIn the function would go on with its old ones.
void Emitter::RuntimeCall(const std::string& statement) {
  SyncOut();
  Line(statement);
  SyncIn();
}

void Emitter::Line(const std::string& text) {
  *out_ += "  ";
  *out_ += text;
  *out_ += '\n';
}

// The number runs on across instructions, so a temporary of one instruction cannot hide or clash
// with that of another.
std::string Emitter::Temp() { return "t" + std::to_string(temp_++); }

// Records the problem and emits a trap in place of the operation. It neither throws nor sets
// ended_, so the caller goes on and must still return usable text, such as "0u". The reason ends
// up in a line comment and therefore has to stay on one line.
void Emitter::Fail(const std::string& why) {
  const std::string where = "0x" + Hex8(in_ ? in_->address : function_.entry) + " in 0x" + Hex8(function_.entry) +
                            ": " + why + " [" + (in_ ? InsnText(*in_) : "") + "]";
  if (function_.in_data) {
    notes_.push_back("data entry " + where);
  } else {
    problems_.push_back(where);
  }
  SyncOut();
  Line("xbox_Breakpoint();  // " + why);
}

bool Emitter::IsEntry(uint32_t address) const { return program_.StopsBodies(address); }

// A marker, not a C++ name: it has to be replaced by the real function name before the text is
// compiled. The same goes for @SELF@ in EmitBody.
std::string Emitter::HostName(uint32_t target) const { return "@F" + Hex8(target) + "@"; }

// Asking for a label also records it, and EmitBody places only recorded labels. With an entry of
// 0x11000, address 0x11020 becomes L_p20 and 0x10FF0 becomes L_m10; the 64-bit difference keeps
// the sign for code below the entry.
std::string Emitter::Label(uint32_t address) {
  labels_used_.insert(address);
  const int64_t offset = static_cast<int64_t>(address) - function_.entry;
  char text[32];
  snprintf(text, sizeof text, "L_%s%llX", offset < 0 ? "m" : "p",
           static_cast<unsigned long long>(offset < 0 ? -offset : offset));
  return text;
}

uint32_t Emitter::Width(int op) const { return in_->ops[op].size; }

// Returns an expression, not a saved value: it is evaluated where the text ends up, so a caller
// that writes registers first has to snapshot it. AH gives the second byte shifted down, AL and AX
// are masked.
std::string Emitter::ReadReg(ZydisRegister reg) {
  const ZydisRegister r32 = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  const std::string name = RegisterName(r32);
  if (name.empty()) {
    Fail(std::string("register ") + ZydisRegisterGetString(reg) + " is not modelled");
    return "0u";
  }
  const uint32_t bits = ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  if (bits == 32) return name;
  if (IsHighByte(reg)) return "((" + name + " >> 8) & 0xFFu)";
  return "(" + name + " & " + Mask(bits) + ")";
}

// Partial writes merge into the full register. Writing 0x12 to AH with EAX = 0xAABBCCDD leaves
// 0xAABB12DD. The value is masked here, so callers may pass text with extra high bits.
void Emitter::WriteReg(ZydisRegister reg, const std::string& value) {
  const ZydisRegister r32 = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  const std::string name = RegisterName(r32);
  if (name.empty()) {
    Fail(std::string("register ") + ZydisRegisterGetString(reg) + " is not modelled");
    return;
  }
  const uint32_t bits = ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  if (bits == 32) {
    Line(name + " = static_cast<uint32_t>(" + value + ");");
  } else if (IsHighByte(reg)) {
    Line(name + " = (" + name + " & 0xFFFF00FFu) | ((static_cast<uint32_t>(" + value + ") & 0xFFu) << 8);");
  } else {
    const std::string keep = bits == 8 ? "0xFFFFFF00u" : "0xFFFF0000u";
    Line(name + " = (" + name + " & " + keep + ") | (static_cast<uint32_t>(" + value + ") & " + Mask(bits) + ");");
  }
}

// Builds base + index * scale + displacement in 32-bit unsigned arithmetic, so a displacement of
// -8 is added as 0xFFFFFFF8 and wraps as the guest expects. The two Fail calls below do not
// return; text is still produced after the trap.
std::string Emitter::Address(int op) {
  const ZydisDecodedOperand& o = in_->ops[op];
  if (o.type != ZYDIS_OPERAND_TYPE_MEMORY) {
    Fail("operand is not in memory");
    return "0u";
  }
  if (o.mem.segment == ZYDIS_REGISTER_GS) Fail("gs: operand");  // every other segment is flat or fs:
  if (in_->zi.address_width != 32) Fail("16-bit addressing");
  std::string e;
  if (o.mem.base != ZYDIS_REGISTER_NONE) e += ReadReg(o.mem.base);
  if (o.mem.index != ZYDIS_REGISTER_NONE) {
    if (!e.empty()) e += " + ";
    e += ReadReg(o.mem.index);
    if (o.mem.scale > 1) e += " * " + std::to_string(o.mem.scale) + "u";
  }
  uint32_t disp = static_cast<uint32_t>(o.mem.disp.value);
  if (o.mem.segment == ZYDIS_REGISTER_FS) disp += 0x0107E000u;  // FakeKpcr
  if (e.empty()) return HexLiteral(disp);
  if (disp != 0) e += " + " + HexLiteral(disp);
  // ESP plus a constant stays inside guest RAM (or wraps below it): no window test.
  // So does a frame pointer set from ESP, while nothing else has written it.
  const int32_t offset = static_cast<int32_t>(disp);
  // An index register could move the address anywhere, so the stack form is limited to base plus
  // constant. EBP qualifies only while FramePointerOnStack holds, and fs: is excluded because its
  // base is already folded into disp.
  const bool stack =
      o.mem.base == ZYDIS_REGISTER_ESP || (o.mem.base == ZYDIS_REGISTER_EBP && FramePointerOnStack());
  if (stack && o.mem.index == ZYDIS_REGISTER_NONE && o.mem.segment != ZYDIS_REGISTER_FS &&
      offset > -kStackOffsetLimit && offset < kStackOffsetLimit)
    return "xbox_StackAddress(static_cast<uint32_t>(" + e + "))";
  return "static_cast<uint32_t>(" + e + ")";
}

// A memory operand emits its load at once and returns the local that holds it, so the order of
// Read calls is the order of guest loads. A register operand returns live text instead.
std::string Emitter::Read(int op) {
  const ZydisDecodedOperand& o = in_->ops[op];
  switch (o.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      return ReadReg(o.reg.value);
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
      // A sign-extended immediate (imm8 of a 32-bit operation) takes the operation's width.
      uint64_t v = o.imm.value.u;
      // For add eax, -1 encoded with an imm8, o.size is 8 but the width taken is 32, giving
      // 0xFFFFFFFF; with a 16-bit operation it is 0xFFFF.
      const uint32_t bits = o.imm.is_signed && in_->zi.operand_width > o.size ? in_->zi.operand_width : o.size;
      if (bits < 32) v &= (1ull << bits) - 1;
      return HexLiteral(static_cast<uint32_t>(v));
    }
    case ZYDIS_OPERAND_TYPE_MEMORY: {
      const std::string t = Temp();
      const char* load = o.size == 8 ? "xbox_Load8" : o.size == 16 ? "xbox_Load16" : "xbox_Load32";
      if (o.size != 8 && o.size != 16 && o.size != 32) Fail("memory operand of " + std::to_string(o.size) + " bits");
      Line("const uint32_t " + t + " = " + load + "(" + Address(op) + ");");
      return t;
    }
    default:
      Fail("operand kind not modelled");
      return "0u";
  }
}

// The address is built again at the time of the store. A register in it that changed since Read
// gives a different address: pop relies on this for ESP, other handlers must store before they
// change such a register.
void Emitter::Write(int op, const std::string& value) {
  const ZydisDecodedOperand& o = in_->ops[op];
  if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) return WriteReg(o.reg.value, value);
  if (o.type != ZYDIS_OPERAND_TYPE_MEMORY) return Fail("cannot write this operand");
  const char* store = o.size == 8 ? "xbox_Store8" : o.size == 16 ? "xbox_Store16" : "xbox_Store32";
  Line(std::string(store) + "(" + Address(op) + ", static_cast<uint32_t>(" + value + "));");
}

bool Emitter::FlagsLiveAfter(uint32_t mask) const { return (flags_.live_out[index_] & mask) != 0; }

// Sets produced_ even when nothing is emitted, which tells EmitInstruction that the flags were
// dealt with. The assignments run one after another, so no argument may contain text that reads
// fa, fb, fr, fcf or fof; handlers snapshot an old condition or image first.
void Emitter::Produce(uint32_t family, uint32_t width_bits, const std::string& a, const std::string& b,
                      const std::string& r, const std::string& cf, const std::string& of) {
  produced_ = true;
  if (!FlagsLiveAfter(kFlagsModelled)) return;
  const uint32_t w = width_bits == 8 ? 0 : width_bits == 16 ? 1 : 2;
  const uint32_t kind = family << 2 | w;
  // Readers may have the analysed kind built in as a constant, so a handler that produces another
  // kind would make them decode the fields wrongly.
  if (flags_.kind[index_] != kind && flags_.kind[index_] != kKindUnknown) {
    Fail("flag kind differs from the analysis");
  }
  Line("fa = " + a + "; fb = " + b + "; fr = " + r + "; fcf = " + cf + "; fof = " + of + ";");
  // Always kept: the hand-over to the globals reads it (a dead store folds away).
  Line("fk = " + std::to_string(kind) + "u;");
}

// When the condition is false the old fields and the old fk must survive together, so the kind is
// stored inside the same if. There is no single static kind to compare with the analysis here.
void Emitter::ProduceConditional(const std::string& when, uint32_t family, uint32_t width_bits, const std::string& a,
                                 const std::string& b, const std::string& r, const std::string& cf,
                                 const std::string& of) {
  produced_ = true;
  if (!FlagsLiveAfter(kFlagsModelled)) return;
  const uint32_t w = width_bits == 8 ? 0 : width_bits == 16 ? 1 : 2;
  Line("if (" + when + ") { fa = " + a + "; fb = " + b + "; fr = " + r + "; fcf = " + cf + "; fof = " + of +
       "; fk = " + std::to_string(family << 2 | w) + "u; }");
}

// Yields a constant only when every producer that reaches the instruction has the same known kind;
// otherwise the text reads fk at run time. Entry flags (q < 0) count as unknown, and that test
// comes first, so store_kind is not indexed with a negative number.
static std::string ReachingKind(const FlagInfo& flags, int index) {
  uint32_t k = kKindUnknown;
  for (int q : flags.reaching[index]) {
    const uint32_t qk = q < 0 ? kKindUnknown : flags.kind[q];
    if (qk == kKindUnknown || (k != kKindUnknown && qk != k) || flags.store_kind[q]) return "fk";
    k = qk;
  }
  if (k == kKindUnknown) return "fk";
  return std::to_string(k) + "u";
}

std::string Emitter::Condition(int cc) {
  return "xbox_FlagTest(" + ReachingKind(flags_, index_) + ", " + std::to_string(cc) + "u, fa, fb, fr, fcf, fof)";
}

std::string Emitter::FlagsImage() {
  return "xbox_FlagsImage(" + ReachingKind(flags_, index_) + ", fa, fb, fr, fcf, fof)";
}

// Leaves for another function as a tail jump: no return address is pushed, so the target's own
// return pops the one of this function's caller. All guest state must be in globals before the
// call, and nothing is read back because the function returns at once.
void Emitter::Transfer(uint32_t target) {
  if (target == function_.entry) {
    // Into the function's own entry: a backward branch, so it polls.
    Poll();
    Line("goto " + Label(target) + ";");
  } else {
    *out_ += ExtensionTransferLines(function_);
    Line("g_sehebp = ebp;");
    FlagsOut();
    SyncOut();
    Line(HostName(target) + "();");
    Line("return;");
  }
  ended_ = true;
}

// The branch body is emitted first and wrapped afterwards. That way polls, syncs and even the trap
// of a bad target run only when the branch is taken.
void Emitter::GotoOrTransfer(uint32_t from, uint32_t target, const std::string& condition) {
  const bool inside = function_.index.count(target) && (target == function_.entry || !IsEntry(target));
  std::string body;
  std::string saved;
  // out_ is emptied by the swap, so Poll, Transfer and Fail write the body alone; the second pair
  // of swaps puts the earlier text back.
  saved.swap(*out_);
  if (inside) {
    // A target at or before the branch can form a loop, which has to reach a poll on each round; a
    // jump to itself counts too.
    if (target <= from) Poll();
    Line("goto " + Label(target) + ";");
  } else if (IsEntry(target)) {
    Transfer(target);
  } else {
    Fail("branch to 0x" + Hex8(target) + ", which is neither in this function nor an entry");
  }
  body.swap(*out_);
  out_->swap(saved);
  if (condition.empty()) {
    *out_ += body;
    ended_ = true;
  } else {
    Line("if (" + condition + ") {");
    *out_ += body;
    Line("}");
    // Transfer may have set ended_, but with a condition the not-taken path still runs on to the
    // next instruction.
    ended_ = false;
  }
}

// The return address goes onto the guest stack first, so the callee finds its arguments where it
// expects them. ebp is normally kept in the local across the call; only a routine profiled as
// kSets changes it for its caller, and then it is read back.
void Emitter::CallTarget(uint32_t target, uint32_t return_address) {
  Line("g_sehebp = ebp;");
  Line("xbox_Push32(" + HexLiteral(return_address) + ");");
  FlagsOut();
  RuntimeCall(HostName(target) + "();");
  FlagsIn();
  auto frame = program_.profile.frame_routines.find(target);
  if (frame != program_.profile.frame_routines.end() && frame->second == FrameRoutine::kSets) Line("ebp = g_sehebp;");
}

// Emits nothing when the next address is also the next piece in the text. If another entry begins
// there, running on becomes a tail transfer, as that code belongs to another body.
void Emitter::Continue(uint32_t address) {
  if (address != function_.entry && IsEntry(address)) return Transfer(address);
  auto it = function_.index.find(address);
  if (it == function_.index.end()) return Fail("control runs to 0x" + Hex8(address) + " outside the function");
  if (it->second == index_ + 1) return;
  Line("goto " + Label(address) + ";");
  ended_ = true;
}

// The 4 covers the return address, so ret 8 adds 12. The address itself is not read: the host
// return leads back to the caller. Frame routines also hand ebp back through g_sehebp.
void Emitter::Return(uint32_t pop_bytes) {
  auto frame = program_.profile.frame_routines.find(function_.entry);
  if (frame != program_.profile.frame_routines.end()) Line("g_sehebp = ebp;");
  FlagsOut();
  SyncOut();
  Line("g_esp += " + std::to_string(4 + pop_bytes) + "u;");
  Line("return;");
  ended_ = true;
}

// Each handler's text gets its own braces. Its const locals are thus out of scope at the next
// label, where a goto could not legally jump past their initialisation.
bool Emitter::EmitInstruction(int index) {
  index_ = index;
  in_ = &function_.insns[index];
  ended_ = false;
  produced_ = false;
  const Insn& in = *in_;
  if (in.zi.mnemonic == ZYDIS_MNEMONIC_INVALID) {
    Fail("undecodable instruction");
    Line("return;");
    ended_ = true;
    return true;
  }
  const EmitHandler handler = AllEmitters().handlers[in.zi.mnemonic];
  Line("// " + Hex8(in.address) + " " + InsnText(in));
  if (!handler) {
    Fail("instruction not translated");
  } else {
    const size_t start = out_->size();
    Line("{");
    handler(*this);
    Line("}");
    // A register outside xmm_written_ is not copied by SyncOut, so a write to it would be lost at
    // the next call. The check looks at the handler's text alone.
    if (XmmRegistersSet(out_->substr(start)) & ~xmm_written_) Fail("XMM register written but not handed over");
    const uint32_t written = FlagsWritten(in);
    // Catches a handler that calls neither Produce, ProduceConditional nor MarkProduced although
    // later code reads a flag this instruction writes.
    if (!produced_ && written && in.zi.mnemonic != ZYDIS_MNEMONIC_CALL && (flags_.read_live_out[index] & written))
      Fail("its flags are read but not modelled");
  }
  if (!ended_) Continue(in.next());
  falls_through_ = !ended_;
  return true;
}

// Instructions are emitted into separate pieces before any of the frame is written, because the
// labels and the x87 prologue are known only once all of them exist. pieces[k] belongs to insns[k]
// throughout.
bool Emitter::EmitBody() {
  std::string body;
  std::string* final_out = out_;
  std::vector<X87Piece> pieces;
  for (int i = 0; i < static_cast<int>(function_.insns.size()); ++i) {
    std::string piece;
    out_ = &piece;
    EmitInstruction(i);
    pieces.push_back({std::move(piece), falls_through_});
  }
  out_ = final_out;
  std::map<std::string, size_t> label_piece;
  // Label inserts into labels_used_, so the loop walks a copy of the set.
  for (uint32_t address : std::set<uint32_t>(labels_used_)) {
    auto it = function_.index.find(address);
    if (it != function_.index.end()) label_piece[Label(address)] = static_cast<size_t>(it->second);
  }
  std::string x87_prologue;
  auto entry_it = function_.index.find(function_.entry);
  if (entry_it != function_.index.end()) {
    PlaceX87Stack(&pieces, label_piece, static_cast<size_t>(entry_it->second), &x87_prologue);
  } else {
    std::map<std::string, size_t> none;
    PlaceX87Stack(&pieces, none, pieces.size(), &x87_prologue);  // no entry instruction: only drops the marks
  }
  std::string& o = *out_;
  o += "void @SELF@(void) {\n";
  o += "  uint32_t ebp = g_sehebp;\n";
  o += "  const uint64_t base = g_guest_base;  // never changes after start-up\n";
  o += "  (void)base;\n";
  // Guest registers in locals that shadow their globals; synced at calls, returns,
  // transfers, polls and runtime calls.
  for (const char* r : kCachedRegisters) o += std::string("  uint32_t ") + r + " = ::" + r + ";\n";
  for (const char* r : kCachedRegisters) o += std::string("  (void)") + r + ";\n";
  if (xmm_touched_) o += "  XmmLanes xmm[8];\n  " + XmmCopies(xmm_touched_, false) + "\n";
  o += "  uint32_t fa = g_flags_a, fb = g_flags_b, fr = g_flags_r, fcf = g_flags_cf, fof = g_flags_of, "
       "fk = g_flags_kind;\n";
  o += "  (void)ebp; (void)fa; (void)fb; (void)fr; (void)fcf; (void)fof; (void)fk;\n";
  o += ExtensionPrologue(function_);
  o += x87_prologue;
  // Instructions are laid out in list order, and the entry need not be first. This jump follows
  // all declarations, and its Label call has to come before the loop below so that the label gets
  // placed.
  if (!function_.insns.empty() && function_.insns[0].address != function_.entry) {
    o += "  goto " + Label(function_.entry) + ";\n";
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    const uint32_t address = function_.insns[k].address;
    if (labels_used_.count(address)) o += Label(address) + ":;\n";
    o += WithFunctionLocals(pieces[k].text);
  }
  o += "}\n";
  return true;
}

}  // namespace translator
