// Integer instructions: moves, stack, arithmetic and logic, shifts and rotates,
// multiply and divide, bit operations, compare-exchange. Sign extension, compares
// and arithmetic happen in registers; memory is only loaded and stored.
#include "tools/translator/translator.h"

namespace translator {
namespace {

// Flag families, telling a reader how to use the saved fields: kSub, kAdd and kLogic work from
// operands and result, kExplicit also brings its own CF and OF, kImage keeps an EFLAGS image in
// fr. The numbers go into the kind word, so they must match the ones its readers use.
constexpr uint32_t kSub = 0, kAdd = 1, kLogic = 2, kExplicit = 3, kImage = 4;
// CF is bit 0 and OF is bit 11.
constexpr uint32_t kCfOf = 0x801;

// Sign-extends in two steps through the narrow signed type: 0x80 at 8 bits becomes 0xFFFFFF80. A
// 32-bit value is already full width and comes back unchanged.
std::string Sext(uint32_t bits, const std::string& v) {
  if (bits == 8) return "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(" + v + ")))";
  if (bits == 16) return "static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(" + v + ")))";
  return v;
}
// Bit number bits - 1 as 0 or 1. Rotates also call it with w - 1 to get the second highest bit.
std::string Msb(uint32_t bits, const std::string& v) {
  return "((" + v + ") >> " + std::to_string(bits - 1) + " & 1u)";
}
std::string Masked(uint32_t bits, const std::string& v) { return "((" + v + ") & " + MaskOf(bits) + ")"; }

// Also serves movzx: narrow reads are zero-extended already, so writing one to a wider register is
// the whole operation.
bool EmitMov(Emitter& e) {
  e.Write(0, e.Read(1));
  return true;
}

bool EmitMovsx(Emitter& e) {
  const std::string v = Snap(e, e.Read(1));
  e.Write(0, Sext(e.Width(1), v));
  return true;
}

bool EmitLea(Emitter& e) {
  e.Write(0, e.Address(1));  // only the address: no access, no translation
  return true;
}

// Both values are held before either write. For xchg [eax], eax the store has to come first, since
// Write builds the address again and would otherwise use the new eax.
bool EmitXchg(Emitter& e) {
  const std::string a = Snap(e, e.Read(0));
  const std::string b = Snap(e, e.Read(1));
  e.Write(0, b);
  e.Write(1, a);
  return true;
}

// With push esp the guest stores the value ESP had before the push, and a source such as [esp + 4]
// is addressed from the old ESP as well.
bool EmitPush(Emitter& e) {
  const std::string v = Snap(e, e.Read(0));  // before ESP changes
  if (e.in().zi.operand_width == 16) {
    e.Line("g_esp -= 2u;");
    e.Line("xbox_Store16(xbox_StackAddress(g_esp), " + v + ");");
  } else {
    e.Line("xbox_Push32(" + v + ");");
  }
  return true;
}

bool EmitPop(Emitter& e) {
  const std::string t = e.Temp();
  if (e.in().zi.operand_width == 16) {
    e.Line("const uint32_t " + t + " = xbox_Load16(xbox_StackAddress(g_esp));");
    e.Line("g_esp += 2u;");
  } else {
    e.Line("const uint32_t " + t + " = xbox_Load32(xbox_StackAddress(g_esp));");
    e.Line("g_esp += 4u;");
  }
  e.Write(0, t);  // after ESP changes, as the processor does
  return true;
}

// The fifth slot holds ESP as it was before the first push, so it is saved up front. The name
// needs no Temp because the braces around the instruction limit its scope.
bool EmitPushad(Emitter& e) {
  e.Line("const uint32_t t_esp = g_esp;");
  for (const char* r : {"g_eax", "g_ecx", "g_edx", "g_ebx", "t_esp", "ebp", "g_esi", "g_edi"})
    e.Line(std::string("xbox_Push32(") + r + ");");
  return true;
}

bool EmitPopad(Emitter& e) {
  // Reverse order of pushad. The empty name is the saved ESP: its slot is skipped, not loaded, so
  // ESP ends exactly 32 bytes higher.
  for (const char* r : {"g_edi", "g_esi", "ebp", "", "g_ebx", "g_edx", "g_ecx", "g_eax"}) {
    if (*r) e.Line(std::string(r) + " = xbox_Load32(xbox_StackAddress(g_esp));");
    e.Line("g_esp += 4u;");
  }
  return true;
}

bool EmitLeave(Emitter& e) {
  e.Line("g_esp = ebp;");
  // A frame pointer set from ESP points into the guest stack, in guest RAM.
  e.Line(e.FramePointerOnStack() ? "ebp = xbox_Load32(xbox_StackAddress(g_esp));" : "ebp = xbox_Load32(g_esp);");
  e.Line("g_esp += 4u;");
  return true;
}

// Both operands and the result are held in locals, because the write to operand 0 comes before
// Produce and the flag fields need the values from before it. For sub, cmp and add, CF and OF are
// left to the reader, who derives them from a, b and r.
bool EmitBinary(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const uint32_t w = e.Width(0);
  const std::string a = Snap(e, e.Read(0));
  const std::string b = Snap(e, e.Read(1));
  std::string r;
  uint32_t family = kLogic;
  std::string cf = "0", of = "0";
  switch (m) {
    case ZYDIS_MNEMONIC_ADD: r = Snap(e, Masked(w, a + " + " + b)); family = kAdd; break;
    case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: r = Snap(e, Masked(w, a + " - " + b)); family = kSub; break;
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_TEST: r = Snap(e, a + " & " + b); break;
    case ZYDIS_MNEMONIC_OR: r = Snap(e, a + " | " + b); break;
    case ZYDIS_MNEMONIC_XOR: r = Snap(e, a + " ^ " + b); break;
    case ZYDIS_MNEMONIC_ADC: {
      // Condition 2 is "below", which is CF alone. It has to be held now, as Produce overwrites
      // the fields it reads.
      const std::string c = Snap(e, e.Condition(2));
      const std::string wide = e.Temp();
      e.Line("const uint64_t " + wide + " = static_cast<uint64_t>(" + a + ") + " + b + " + " + c + ";");
      r = Snap(e, Masked(w, wide));
      // The sum is 64 bits wide, so the carry is the bit just above the operand: at 8 bits 0xFF +
      // 0 + 1 = 0x100 gives r = 0 and CF = 1.
      cf = "static_cast<uint32_t>(" + wide + " >> " + std::to_string(w) + ") & 1u";
      // OF is set when both operands have the same sign and the result has the other: 0x7F + 0 + 1
      // = 0x80.
      of = Msb(w, "~(" + a + " ^ " + b + ") & (" + a + " ^ " + r + ")");
      family = kExplicit;
      break;
    }
    case ZYDIS_MNEMONIC_SBB: {
      const std::string c = Snap(e, e.Condition(2));
      r = Snap(e, Masked(w, a + " - " + b + " - " + c));
      // The comparison is done in 64 bits because b + c may not fit in 32. For a = 5, b =
      // 0xFFFFFFFF and a borrow of 1, the test is 5 < 0x100000000, which is true; in 32 bits the
      // right side would wrap to 0.
      cf = "static_cast<uint32_t>(static_cast<uint64_t>(" + a + ") < static_cast<uint64_t>(" + b + ") + " + c + ")";
      of = Msb(w, "(" + a + " ^ " + b + ") & (" + a + " ^ " + r + ")");
      family = kExplicit;
      break;
    }
    default: return false;
  }
  // cmp and test share the arithmetic but keep their destination.
  if (m != ZYDIS_MNEMONIC_CMP && m != ZYDIS_MNEMONIC_TEST) e.Write(0, r);
  e.Produce(family, w, a, b, r, cf, of);
  return true;
}

bool EmitIncDec(Emitter& e) {
  const bool inc = e.in().zi.mnemonic == ZYDIS_MNEMONIC_INC;
  const uint32_t w = e.Width(0);
  // CF survives: read from the producer before, when anything needs it.
  const std::string cf = e.FlagsLiveAfter(ZYDIS_CPUFLAG_CF) ? Snap(e, e.Condition(2)) : "0u";
  const std::string a = Snap(e, e.Read(0));
  const std::string r = Snap(e, Masked(w, a + (inc ? " + 1u" : " - 1u")));
  e.Write(0, r);
  // Signed overflow has one possible result each way: inc ends on the sign bit (0x7F to 0x80 at 8
  // bits), dec on one less (0x80 to 0x7F).
  const std::string of = "static_cast<uint32_t>(" + r + " == " +
                         (inc ? SignBit(w) : "(" + SignBit(w) + " - 1u)") + ")";
  e.Produce(kExplicit, w, a, "1u", r, cf, of);
  return true;
}

// Recorded as the subtraction 0 - a, so CF follows as "a is not zero" and OF as "a is the most
// negative value" without explicit fields.
bool EmitNeg(Emitter& e) {
  const uint32_t w = e.Width(0);
  const std::string a = Snap(e, e.Read(0));
  const std::string r = Snap(e, Masked(w, "0u - " + a));
  e.Write(0, r);
  e.Produce(kSub, w, "0u", a, r);
  return true;
}

// Calls no Produce, since not leaves all flags as they were and earlier producers stay in force.
bool EmitNot(Emitter& e) {
  const uint32_t w = e.Width(0);
  const std::string a = Snap(e, e.Read(0));
  e.Write(0, Masked(w, "~" + a));
  return true;
}

// Count of a shift or rotate: a constant, or CL masked at run time.
std::string ShiftCountExpr(Emitter& e, int op, bool* known, uint32_t* value) {
  const Insn& in = e.in();
  if (in.visible() <= static_cast<uint32_t>(op)) {
    *known = true;
    *value = 1;
    return "1u";
  }
  // Only the low five bits count, at every operand width: an immediate of 33 shifts by 1. The
  // value is meaningful to the caller only when known is set.
  if (in.ops[op].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    *known = true;
    *value = static_cast<uint32_t>(in.ops[op].imm.value.u & 0x1F);
    return std::to_string(*value) + "u";
  }
  *known = false;
  return Snap(e, e.Read(op) + " & 0x1Fu");
}

// The result is written for every count that reaches it, as a count of 0 merely writes the old
// value back. The flags are different: a zero count must leave them alone, which decides between
// Produce and ProduceConditional at the end.
bool EmitShift(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const uint32_t w = e.Width(0);
  bool known;
  uint32_t value;
  const std::string c = ShiftCountExpr(e, 1, &known, &value);
  if (known && value == 0) return e.MarkProduced(), true;  // no change, flags kept
  const std::string a = Snap(e, e.Read(0));
  std::string r, cf, of;
  const std::string cm1 = "((" + c + ") - 1u)";
  if (m == ZYDIS_MNEMONIC_SHL) {
    const std::string wide = e.Temp();
    // In 64 bits no shifted bit is lost, so the last one out sits just above the operand. At 8
    // bits 0x81 << 1 = 0x102 gives r = 0x02, CF = 1 and OF = 0 ^ 1 = 1.
    e.Line("const uint64_t " + wide + " = static_cast<uint64_t>(" + a + ") << " + c + ";");
    r = Snap(e, Masked(w, wide));
    cf = Snap(e, "static_cast<uint32_t>(" + wide + " >> " + std::to_string(w) + ") & 1u");
    of = Msb(w, r) + " ^ " + cf;
  } else if (m == ZYDIS_MNEMONIC_SHR) {
    r = Snap(e, Masked(w, a + " >> " + c));
    // The last bit shifted out is bit c - 1. The test on c is needed because c - 1 wraps for 0,
    // and a host shift that large is undefined. 0x05 >> 1 gives r = 2 and CF = 1.
    cf = "((" + c + ") ? (" + a + " >> " + cm1 + ") & 1u : 0u)";
    // Defined for a count of 1 (the top bit before); for larger counts the processor
    // compares the top bits of the last step.
    of = "((" + c + ") ? " + Msb(w, r) + " ^ " + Msb(w, "(" + a + " >> " + cm1 + ")") + " : 0u)";
  } else {
    // Extending to 32 bits first lets counts beyond the operand width keep pulling in sign bits.
    // At 8 bits 0x81 by 1 gives 0xC0 and CF = 1. OF is 0 because the sign does not change.
    const std::string sa = Snap(e, Sext(w, a));
    r = Snap(e, Masked(w, "static_cast<uint32_t>(static_cast<int32_t>(" + sa + ") >> " + c + ")"));
    cf = "((" + c + ") ? static_cast<uint32_t>(static_cast<int32_t>(" + sa + ") >> " + cm1 + ") & 1u : 0u)";
    of = "0u";
  }
  e.Write(0, r);
  if (known) {
    e.Produce(kExplicit, w, a, c, r, cf, of);
  } else {
    e.ProduceConditional(c + " != 0u", kExplicit, w, a, c, r, cf, of);
  }
  return true;
}

// Rotates change only CF and OF: the other flags come from the producer before.
bool EmitRotate(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const uint32_t w = e.Width(0);
  bool known;
  uint32_t value;
  const std::string c = ShiftCountExpr(e, 1, &known, &value);
  if (known && value == 0) return e.MarkProduced(), true;
  const bool through_carry = m == ZYDIS_MNEMONIC_RCL || m == ZYDIS_MNEMONIC_RCR;
  // 0x8C5 without CF and OF leaves SF, ZF and PF. The old image is built if one of these is read
  // later, and in any case for rcl and rcr, which rotate the old CF in.
  const std::string old = e.FlagsLiveAfter(0x8C5 & ~kCfOf) || through_carry ? Snap(e, e.FlagsImage()) : "0u";
  const std::string a = Snap(e, e.Read(0));
  const std::string ws = std::to_string(w);
  std::string r, cf, of;
  if (!through_carry) {
    // A rotate by the full width changes nothing, so a count of 9 at 8 bits acts as 1.
    const std::string n = Snap(e, "(" + c + ") % " + ws + "u");
    const bool left = m == ZYDIS_MNEMONIC_ROL;
    // When n is 0 the opposite shift would be by the whole width, which at 32 bits is undefined on
    // the host; the inner test yields 0 there.
    r = Snap(e, Masked(w, left ? "(" + a + " << " + n + ") | (" + n + " ? " + a + " >> (" + ws + "u - " + n + ") : 0u)"
                              : "(" + a + " >> " + n + ") | (" + n + " ? " + a + " << (" + ws + "u - " + n + ") : 0u)"));
    // CF is the bit that went round last: the lowest after rol, the highest after ror. rol of 0x81
    // by 1 at 8 bits gives 0x03, CF = 1 and OF = 0 ^ 1 = 1.
    cf = Snap(e, left ? r + " & 1u" : Msb(w, r));
    of = left ? Msb(w, r) + " ^ " + cf : Msb(w, r) + " ^ " + Msb(w - 1, r);
  } else {
    // Here CF takes part as one extra bit, so the cycle is w + 1 long: at 8 bits a count of 9
    // brings everything back.
    const std::string n = Snap(e, "(" + c + ") % " + std::to_string(w + 1) + "u");
    const std::string v = e.Temp();
    const std::string span = "((1ull << " + std::to_string(w + 1) + ") - 1u)";
    // Puts the old CF directly above the operand. rcl of 0x80 at 8 bits with CF = 0 and n = 1
    // turns 0x080 into 0x100: r = 0, and bit 8 is the new CF, 1. At 32 bits this takes 33 bits,
    // hence uint64_t.
    e.Line("const uint64_t " + v + " = static_cast<uint64_t>(" + a + ") | static_cast<uint64_t>(" + old +
           " & 1u) << " + ws + ";");
    const std::string rot = e.Temp();
    if (m == ZYDIS_MNEMONIC_RCL) {
      e.Line("const uint64_t " + rot + " = " + n + " ? ((" + v + " << " + n + ") | (" + v + " >> (" +
             std::to_string(w + 1) + "u - " + n + "))) & " + span + " : " + v + ";");
    } else {
      e.Line("const uint64_t " + rot + " = " + n + " ? ((" + v + " >> " + n + ") | (" + v + " << (" +
             std::to_string(w + 1) + "u - " + n + "))) & " + span + " : " + v + ";");
    }
    r = Snap(e, Masked(w, rot));
    cf = Snap(e, "static_cast<uint32_t>(" + rot + " >> " + ws + ") & 1u");
    of = m == ZYDIS_MNEMONIC_RCL ? Msb(w, r) + " ^ " + cf : Msb(w, r) + " ^ " + Msb(w - 1, r);
  }
  e.Write(0, r);
  const std::string image = "(" + old + " & ~0x801u) | " + cf + " | ((" + of + ") << 11)";
  if (known) {
    e.Produce(kImage, 32, "0u", "0u", image);
  } else {
    // The test is on the masked count, not on n: rol by 8 at 8 bits leaves the value as it is but
    // still sets CF from it.
    e.ProduceConditional(c + " != 0u", kImage, 32, "0u", "0u", image, "0u", "0u");
  }
  return true;
}

// Joins both registers into one 64-bit value, shifts it once and takes the half that belongs to
// the destination. The vacated bits of the destination are thus filled from the source, which
// itself is not written.
bool EmitDoubleShift(Emitter& e) {
  const bool left = e.in().zi.mnemonic == ZYDIS_MNEMONIC_SHLD;
  const uint32_t w = e.Width(0);
  if (w != 32) return e.Fail("16-bit double shift"), true;
  bool known;
  uint32_t value;
  const std::string c = ShiftCountExpr(e, 2, &known, &value);
  if (known && value == 0) return e.MarkProduced(), true;
  const std::string a = Snap(e, e.Read(0));
  const std::string b = Snap(e, e.Read(1));
  const std::string wide = e.Temp();
  std::string r, cf;
  if (left) {
    e.Line("const uint64_t " + wide + " = ((static_cast<uint64_t>(" + a + ") << 32 | " + b + ") << " + c + ");");
    // For shld the destination is the upper half: a = 0x80000001, b = 0xF0000000 and a count of 4
    // give 0x0000001F.
    r = Snap(e, "static_cast<uint32_t>(" + wide + " >> 32)");
    cf = "static_cast<uint32_t>(" + wide + " >> 32 >> 32)";
    cf = "((" + c + ") ? (" + a + " >> (32u - (" + c + "))) & 1u : 0u)";
  } else {
    e.Line("const uint64_t " + wide + " = ((static_cast<uint64_t>(" + b + ") << 32 | " + a + ") >> " + c + ");");
    r = Snap(e, "static_cast<uint32_t>(" + wide + ")");
    cf = "((" + c + ") ? (" + a + " >> ((" + c + ") - 1u)) & 1u : 0u)";
  }
  e.Write(0, r);
  // OF tells whether the sign of the destination changed.
  const std::string of = Msb(32, r) + " ^ " + Msb(32, a);
  if (known) {
    e.Produce(kExplicit, 32, a, b, r, cf, of);
  } else {
    e.ProduceConditional(c + " != 0u", kExplicit, 32, a, b, r, cf, of);
  }
  return true;
}

bool EmitMulDiv(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const Insn& in = e.in();
  // The two- and three-operand forms keep only the low half and name their destination. With three
  // operands the factors are operands 1 and 2, with two the destination is also a factor.
  if (m == ZYDIS_MNEMONIC_IMUL && in.visible() >= 2) {
    const uint32_t w = e.Width(0);
    const std::string a = Snap(e, e.Read(in.visible() == 3 ? 1 : 0));
    const std::string b = Snap(e, e.Read(in.visible() == 3 ? 2 : 1));
    const std::string p = e.Temp();
    e.Line("const int64_t " + p + " = static_cast<int64_t>(static_cast<int32_t>(" + Sext(w, a) +
           ")) * static_cast<int32_t>(" + Sext(w, b) + ");");
    const std::string r = Snap(e, Masked(w, "static_cast<uint64_t>(" + p + ")"));
    e.Write(0, r);
    // CF and OF are set when the kept half no longer stands for the product. At 16 bits 300 * 300
    // = 90000 is cut to 24464, so both are 1.
    const std::string over = "static_cast<uint32_t>(" + p + " != static_cast<int32_t>(" + Sext(w, r) + "))";
    e.Produce(kExplicit, w, a, b, r, over, over);
    return true;
  }
  const uint32_t w = e.Width(0);
  // The operand is held before EAX or EDX is written, since it may be one of them or be addressed
  // through them.
  const std::string s = Snap(e, e.Read(0));
  const bool is_signed = m == ZYDIS_MNEMONIC_IMUL || m == ZYDIS_MNEMONIC_IDIV;
  const std::string ws = std::to_string(w);
  // The implicit pair: AX for 8 bits, DX:AX for 16, EDX:EAX for 32.
  std::string low = w == 8 ? "(g_eax & 0xFFu)" : Masked(w, "g_eax");
  if (m == ZYDIS_MNEMONIC_MUL || m == ZYDIS_MNEMONIC_IMUL) {
    const std::string p = e.Temp();
    if (is_signed) {
      e.Line("const uint64_t " + p + " = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(" +
             Sext(w, low) + ")) * static_cast<int32_t>(" + Sext(w, s) + "));");
    } else {
      e.Line("const uint64_t " + p + " = static_cast<uint64_t>(" + low + ") * " + s + ";");
    }
    const std::string lo = Snap(e, Masked(w, p));
    const std::string hi = Snap(e, Masked(w, p + " >> " + ws));
    if (w == 8) {
      // At 8 bits the product goes to AX alone: high half in AH, low half in AL, and the upper
      // word of EAX stays.
      e.Line("g_eax = (g_eax & 0xFFFF0000u) | " + hi + " << 8 | " + lo + ";");
    } else {
      e.WriteReg(w == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX, lo);
      e.WriteReg(w == 16 ? ZYDIS_REGISTER_DX : ZYDIS_REGISTER_EDX, hi);
    }
    // Signed: the high half must be a plain sign extension of the low one, so 8-bit -1 * 1 gives
    // 0. Unsigned: the high half must be zero, so 0x10 * 0x10 = 0x100 gives 1.
    const std::string over = is_signed ? "static_cast<uint32_t>(" + p + " != static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(" + Sext(w, lo) + "))))"
                                       : "static_cast<uint32_t>(" + hi + " != 0u)";
    e.Produce(kExplicit, w, lo, s, lo, over, over);
    return true;
  }
  // Divide: the dividend is twice the width.
  const std::string n = e.Temp();
  if (w == 8) {
    e.Line("const uint64_t " + n + " = g_eax & 0xFFFFu;");
  } else if (w == 16) {
    e.Line("const uint64_t " + n + " = (g_edx & 0xFFFFu) << 16 | (g_eax & 0xFFFFu);");
  } else {
    e.Line("const uint64_t " + n + " = static_cast<uint64_t>(g_edx) << 32 | g_eax;");
  }
  const std::string q = e.Temp(), rem = e.Temp();
  if (!is_signed) {
    // The guest faults on a zero divisor and also when the quotient does not fit: AX = 0x0200
    // divided by 1 at 8 bits is 512, above 0xFF. The lines after it test the divisor again, so the
    // host does not divide by zero if execution goes on past the breakpoint.
    e.Line("if (" + s + " == 0u || " + n + " / " + s + " > " + MaskOf(w) + ") xbox_Breakpoint();  // divide error");
    e.Line("const uint32_t " + q + " = " + s + " ? static_cast<uint32_t>(" + n + " / " + s + ") : 0u;");
    e.Line("const uint32_t " + rem + " = " + s + " ? static_cast<uint32_t>(" + n + " % " + s + ") : 0u;");
  } else {
    const std::string sn = e.Temp(), sd = e.Temp();
    const uint32_t shift = 64 - 2 * w;
    // Moves the sign bit of the double-width dividend to bit 63 and back down. At 8 bits the shift
    // is 48, and AX = 0xFFFE becomes -2; at 32 bits the shift is 0.
    e.Line("const int64_t " + sn + " = static_cast<int64_t>(" + n + " << " + std::to_string(shift) + ") >> " +
           std::to_string(shift) + ";");
    e.Line("const int64_t " + sd + " = static_cast<int32_t>(" + Sext(w, s) + ");");
    const std::string lim = std::to_string(1ll << (w - 1));
    // The quotient that overflows the host division too (the most negative dividend by
    // -1) is left to the divide-error path, never computed.
    const std::string host_ok = "(" + sd + " != 0 && !(" + sd + " == -1 && " + sn + " == INT64_MIN))";
    // INT64_MIN marks a quotient that was not computed. It lies below the lower limit, so the
    // range test on the next line traps for it without a case of its own.
    e.Line("const int64_t " + q + "w = " + host_ok + " ? " + sn + " / " + sd + " : INT64_MIN;");
    e.Line("if (" + sd + " == 0 || " + q + "w >= " + lim + " || " + q + "w < -" + lim + ") xbox_Breakpoint();  // divide error");
    e.Line("const uint32_t " + q + " = static_cast<uint32_t>(" + q + "w);");
    // Host and guest both round towards zero, so the remainder takes the sign of the dividend: -7
    // / 2 is -3 with remainder -1.
    e.Line("const uint32_t " + rem + " = " + host_ok + " ? static_cast<uint32_t>(" + sn + " % " + sd + ") : 0u;");
  }
  if (w == 8) {
    e.Line("g_eax = (g_eax & 0xFFFF0000u) | (" + rem + " & 0xFFu) << 8 | (" + q + " & 0xFFu);");
  } else {
    e.WriteReg(w == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX, q);
    e.WriteReg(w == 16 ? ZYDIS_REGISTER_DX : ZYDIS_REGISTER_EDX, rem);
  }
  // Tells EmitInstruction that the flags were considered, although no new ones are produced.
  e.MarkProduced();  // flags undefined after a divide
  return true;
}

bool EmitConvert(Emitter& e) {
  switch (e.in().zi.mnemonic) {
    case ZYDIS_MNEMONIC_CDQ: e.Line("g_edx = static_cast<uint32_t>(static_cast<int32_t>(g_eax) >> 31);"); break;
    case ZYDIS_MNEMONIC_CWDE: e.Line("g_eax = " + Sext(16, "g_eax") + ";"); break;
    case ZYDIS_MNEMONIC_CBW: e.WriteReg(ZYDIS_REGISTER_AX, Sext(8, "g_eax")); break;
    // The upper half of the extended value is the sign fill: AX = 0x8000 extends to 0xFFFF8000, so
    // DX becomes 0xFFFF.
    case ZYDIS_MNEMONIC_CWD: e.WriteReg(ZYDIS_REGISTER_DX, Sext(16, "g_eax") + " >> 16"); break;
    default: return false;
  }
  return true;
}

bool EmitBswap(Emitter& e) {
  const std::string v = Snap(e, e.Read(0));
  e.Write(0, "__builtin_bswap32(" + v + ")");
  return true;
}

// bt, bts, btr, btc: CF only; the other flags come from the producer before.
bool EmitBitTest(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const uint32_t w = e.Width(0);
  // The image costs a computation, so it is built only if a flag other than CF is read later;
  // otherwise zero stands in for it.
  const std::string old = e.FlagsLiveAfter(0x8C5 & ~1u) ? Snap(e, e.FlagsImage()) : "0u";
  const std::string offset = Snap(e, e.Read(1));
  std::string value, bit;
  const bool memory_register = e.in().ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
                               e.in().ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER;
  std::string address;
  if (memory_register) {
    // A register offset reaches beyond the operand: whole dwords from the base.
    address = Snap(e, e.Address(0) + " + static_cast<uint32_t>(static_cast<int32_t>(" + offset + ") >> 5) * 4u");
    value = Snap(e, "xbox_Load32(" + address + ")");
    bit = Snap(e, offset + " & 31u");
  } else {
    // A register operand or an immediate offset stays within the operand, so the bit number is
    // taken modulo its width.
    value = Snap(e, e.Read(0));
    bit = Snap(e, offset + " & " + std::to_string(w - 1) + "u");
  }
  // Taken from the value before the bit is changed, which is what the guest reports in CF.
  const std::string cf = Snap(e, "(" + value + " >> " + bit + ") & 1u");
  std::string result;
  if (m == ZYDIS_MNEMONIC_BTS) result = value + " | (1u << " + bit + ")";
  if (m == ZYDIS_MNEMONIC_BTR) result = value + " & ~(1u << " + bit + ")";
  if (m == ZYDIS_MNEMONIC_BTC) result = value + " ^ (1u << " + bit + ")";
  // bt leaves the result empty, so nothing is written. The memory form stores to the address
  // computed for the load, not one built again.
  if (!result.empty()) {
    if (memory_register) {
      e.Line("xbox_Store32(" + address + ", " + result + ");");
    } else {
      e.Write(0, result);
    }
  }
  e.Produce(kImage, 32, "0u", "0u", "(" + old + " & ~1u) | " + cf);
  return true;
}

bool EmitBitScan(Emitter& e) {
  const bool forward = e.in().zi.mnemonic == ZYDIS_MNEMONIC_BSF;
  const std::string s = Snap(e, e.Read(1));
  // For a zero source the destination keeps its value, and the host builtins are undefined for 0.
  // For 0x50 bsf gives 4 and bsr gives 6.
  e.Line("if (" + s + " != 0u) {");
  e.Write(0, forward ? "__builtin_ctz(" + s + ")" : "31 - __builtin_clz(" + s + ")");
  e.Line("}");
  e.Produce(kExplicit, 32, s, "0u", s, "0u", "0u");  // ZF = (source == 0)
  return true;
}

// Operand 0 receives the sum and operand 1 the old value of operand 0. The flags are those of a
// plain add, so the two held operands and the masked sum are enough.
bool EmitXadd(Emitter& e) {
  const uint32_t w = e.Width(0);
  const std::string a = Snap(e, e.Read(0));
  const std::string b = Snap(e, e.Read(1));
  const std::string r = Snap(e, Masked(w, a + " + " + b));
  e.Write(1, a);
  e.Write(0, r);
  e.Produce(kAdd, w, a, b, r);
  return true;
}

// Compare-exchange: plain reads and writes (no host atomic); the pair of compared
// values outlives the instruction in g_cmp_lhs, g_cmp_rhs.
bool EmitCmpxchg(Emitter& e) {
  const uint32_t w = e.Width(0);
  const ZydisRegister acc = w == 8 ? ZYDIS_REGISTER_AL : w == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
  const std::string v = Snap(e, e.Read(0));
  const std::string src = Snap(e, e.Read(1));
  // The accumulator is saved before either branch runs, because the else branch overwrites it with
  // the value found.
  e.Line("g_cmp_lhs = " + e.ReadReg(acc) + ";");
  e.Line("g_cmp_rhs = " + v + ";");
  e.Line("if (g_cmp_lhs == g_cmp_rhs) {");
  e.Write(0, src);
  e.Line("} else {");
  e.WriteReg(acc, v);
  e.Line("}");
  // Flags as for cmp accumulator, destination. The saved pair is used, since by now the
  // accumulator or the destination has changed.
  e.Produce(kSub, w, "g_cmp_lhs", "g_cmp_rhs", Masked(w, "g_cmp_lhs - g_cmp_rhs"));
  return true;
}

}  // namespace

// Maps each mnemonic to its handler. Several share one and are told apart inside it by mnemonic,
// so a mnemonic added to a list here also needs a case in that handler.
void RegisterIntegerEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_MOV, EmitMov);
  t->Add(ZYDIS_MNEMONIC_MOVZX, EmitMov);
  t->Add(ZYDIS_MNEMONIC_MOVSX, EmitMovsx);
  t->Add(ZYDIS_MNEMONIC_LEA, EmitLea);
  t->Add(ZYDIS_MNEMONIC_XCHG, EmitXchg);
  t->Add(ZYDIS_MNEMONIC_PUSH, EmitPush);
  t->Add(ZYDIS_MNEMONIC_POP, EmitPop);
  t->Add(ZYDIS_MNEMONIC_PUSHAD, EmitPushad);
  t->Add(ZYDIS_MNEMONIC_POPAD, EmitPopad);
  t->Add(ZYDIS_MNEMONIC_LEAVE, EmitLeave);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_ADD, ZYDIS_MNEMONIC_SUB, ZYDIS_MNEMONIC_CMP, ZYDIS_MNEMONIC_AND,
                          ZYDIS_MNEMONIC_TEST, ZYDIS_MNEMONIC_OR, ZYDIS_MNEMONIC_XOR, ZYDIS_MNEMONIC_ADC,
                          ZYDIS_MNEMONIC_SBB})
    t->Add(m, EmitBinary);
  t->Add(ZYDIS_MNEMONIC_INC, EmitIncDec);
  t->Add(ZYDIS_MNEMONIC_DEC, EmitIncDec);
  t->Add(ZYDIS_MNEMONIC_NEG, EmitNeg);
  t->Add(ZYDIS_MNEMONIC_NOT, EmitNot);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_SHL, ZYDIS_MNEMONIC_SHR, ZYDIS_MNEMONIC_SAR}) t->Add(m, EmitShift);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_ROL, ZYDIS_MNEMONIC_ROR, ZYDIS_MNEMONIC_RCL, ZYDIS_MNEMONIC_RCR})
    t->Add(m, EmitRotate);
  t->Add(ZYDIS_MNEMONIC_SHLD, EmitDoubleShift);
  t->Add(ZYDIS_MNEMONIC_SHRD, EmitDoubleShift);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_MUL, ZYDIS_MNEMONIC_IMUL, ZYDIS_MNEMONIC_DIV, ZYDIS_MNEMONIC_IDIV})
    t->Add(m, EmitMulDiv);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_CDQ, ZYDIS_MNEMONIC_CWDE, ZYDIS_MNEMONIC_CBW, ZYDIS_MNEMONIC_CWD})
    t->Add(m, EmitConvert);
  t->Add(ZYDIS_MNEMONIC_BSWAP, EmitBswap);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_BT, ZYDIS_MNEMONIC_BTS, ZYDIS_MNEMONIC_BTR, ZYDIS_MNEMONIC_BTC})
    t->Add(m, EmitBitTest);
  t->Add(ZYDIS_MNEMONIC_BSF, EmitBitScan);
  t->Add(ZYDIS_MNEMONIC_BSR, EmitBitScan);
  t->Add(ZYDIS_MNEMONIC_XADD, EmitXadd);
  t->Add(ZYDIS_MNEMONIC_CMPXCHG, EmitCmpxchg);
}

}  // namespace translator
