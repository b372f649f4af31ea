// x87 instructions on the modelled stack of the register file: every instruction is
// expanded inline through translated/x87.h; memory operands of 64 and 80 bits are
// read and written as 32- and 16-bit guest accesses.
#include "tools/translator/emit_fpu.h"

namespace translator {
namespace {

// A floating-point source operand as a double expression: ST(i), or memory converted
// as fld (m32, m64, m80) or fild (integer mnemonics: m16, m32, m64) converts it.
std::string Source(Emitter& e, int op, bool integer) {
  const ZydisDecodedOperand& o = e.in().ops[op];
  // Gives the text of the live register, not a copy. A caller that moves the stack top or
  // overwrites a register before using it must copy the value first, as EmitLoad does.
  if (IsStRegister(o)) return St(StIndex(o));
  if (!IsMemory(o)) {
    e.Fail("x87 operand not modelled");
    // Still a valid expression, so callers can go on building their line after the failure is
    // reported.
    return "0.0";
  }
  // The address is computed once into a temporary because the wider operands use it for more than
  // one access.
  const std::string a = AddressTemp(e, op);
  const std::string v = e.Temp();
  if (integer) {
    // The integer branch takes a size other than 16 or 32 as 64 bits, while the floating-point
    // branch below checks its last size and fails on others.
    if (o.size == 16) e.Line("const double " + v + " = xbox_X87FromInt16(static_cast<uint16_t>(xbox_Load16(" + a + ")));");
    else if (o.size == 32) e.Line("const double " + v + " = xbox_X87FromInt32(xbox_Load32(" + a + "));");
    else e.Line("const double " + v + " = xbox_X87FromInt64(" + Load64(e, a) + ");");
    return v;
  }
  if (o.size == 32) {
    e.Line("const double " + v + " = xbox_X87LoadM32(xbox_Load32(" + a + "));");
  } else if (o.size == 64) {
    e.Line("const double " + v + " = xbox_X87LoadM64(" + Load64(e, a) + ");");
  } else if (o.size == 80) {
    // An 80-bit value is a 64-bit significand followed by 16 bits of sign and exponent. At address
    // 0x1000 the significand takes 0x1000 to 0x1007 and the other part is read from 0x1008.
    const std::string m = Load64(e, a);
    e.Line("const double " + v + " = xbox_X87LoadM80(" + m + ", static_cast<uint16_t>(xbox_Load16(" + a + " + 8u)));");
  } else {
    e.Fail("x87 memory operand of " + std::to_string(o.size) + " bits");
    return "0.0";
  }
  return v;
}

// Tells Source to convert memory as an integer. fist and fistp are absent because they have no
// source operand in memory; EmitStore tests for them itself.
bool IsIntegerForm(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_FILD: case ZYDIS_MNEMONIC_FIADD: case ZYDIS_MNEMONIC_FISUB: case ZYDIS_MNEMONIC_FISUBR:
    case ZYDIS_MNEMONIC_FIMUL: case ZYDIS_MNEMONIC_FIDIV: case ZYDIS_MNEMONIC_FIDIVR: case ZYDIS_MNEMONIC_FICOM:
    case ZYDIS_MNEMONIC_FICOMP:
      return true;
    default:
      return false;
  }
}

bool EmitLoad(Emitter& e) {
  // The source is read before the push (fld st(i) copies the old ST(i)).
  const std::string v = Source(e, 0, IsIntegerForm(e.in().zi.mnemonic));
  // Source returns a temporary for memory but live register text for ST(i). This copy fixes the
  // value in both cases, since the push renumbers the registers.
  const std::string t = e.Temp();
  e.Line("const double " + t + " = " + v + ";");
  e.Line("xbox_X87Push(" + t + ");");
  return true;
}

bool EmitConstant(Emitter& e) {
  // The starting value serves fld1, which has no case of its own and reaches the default.
  const char* bits = "X87_ONE_BITS";
  switch (e.in().zi.mnemonic) {
    case ZYDIS_MNEMONIC_FLDZ: e.Line("xbox_X87Push(0.0);"); return true;
    case ZYDIS_MNEMONIC_FLDPI: bits = "X87_PI_BITS"; break;
    case ZYDIS_MNEMONIC_FLDL2E: bits = "X87_L2E_BITS"; break;
    case ZYDIS_MNEMONIC_FLDLN2: bits = "X87_LN2_BITS"; break;
    case ZYDIS_MNEMONIC_FLDLG2: bits = "X87_LG2_BITS"; break;
    case ZYDIS_MNEMONIC_FLDL2T: bits = "X87_L2T_BITS"; break;
    default: break;
  }
  e.Line(std::string("xbox_X87Push(xbox_X87Const(") + bits + "));");
  return true;
}

// The store comes first and the pop last, so St(0) names the old top throughout. With fstp st(1)
// the old top overwrites ST(1), which the pop then makes the new ST(0); fstp st(0) just discards
// the top.
bool EmitStore(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  const bool pop = m == ZYDIS_MNEMONIC_FSTP || m == ZYDIS_MNEMONIC_FISTP;
  const bool integer = m == ZYDIS_MNEMONIC_FIST || m == ZYDIS_MNEMONIC_FISTP;
  const ZydisDecodedOperand& o = e.in().ops[0];
  if (IsStRegister(o)) {
    e.Line(St(StIndex(o)) + " = " + St(0) + ";");
  } else if (IsMemory(o)) {
    const std::string a = AddressTemp(e, 0);
    if (integer) {
      // Truncation whatever RC says; NaN and out of range give the indefinite value.
      if (o.size == 16) e.Line("xbox_Store16(" + a + ", xbox_X87TruncToInt16(" + St(0) + "));");
      else if (o.size == 32) e.Line("xbox_Store32(" + a + ", xbox_X87TruncToInt32(" + St(0) + "));");
      else Store64(e, a, "xbox_X87TruncToInt64(" + St(0) + ")");
    } else if (o.size == 32) {
      e.Line("xbox_Store32(" + a + ", xbox_X87StoreM32(" + St(0) + "));");
    } else if (o.size == 64) {
      Store64(e, a, "xbox_X87StoreM64(" + St(0) + ")");
    } else if (o.size == 80) {
      // Converted once into a temporary, since the two parts go out in separate stores, laid out
      // as Source reads them.
      const std::string x = e.Temp();
      e.Line("const X87Extended " + x + " = xbox_X87DoubleToExtended(" + St(0) + ");");
      Store64(e, a, x + ".significand");
      e.Line("xbox_Store16(" + a + " + 8u, " + x + ".sign_exponent);");
    } else {
      e.Fail("x87 store of " + std::to_string(o.size) + " bits");
    }
  } else {
    e.Fail("x87 store operand not modelled");
  }
  if (pop) e.Line("xbox_X87Pop();");
  return true;
}

bool EmitExchange(Emitter& e) {
  // Without a visible stack register the partner is ST(1), the default of fxch.
  const int i = e.in().visible() >= 1 && IsStRegister(e.in().ops[0]) ? StIndex(e.in().ops[0]) : 1;
  const std::string t = e.Temp();
  e.Line("const double " + t + " = " + St(0) + ";");
  e.Line(St(0) + " = " + St(i) + ";");
  e.Line(St(i) + " = " + t + ";");
  return true;
}

// fadd, fsub, fsubr, fmul, fdiv, fdivr in every form; the result rounded to PC.
bool EmitArithmetic(Emitter& e) {
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  const char* op = "Add";
  bool reverse = false, pop = false;
  // The popping forms only set pop and then fall through to the plain form, so each pair shares
  // one operation.
  switch (m) {
    case ZYDIS_MNEMONIC_FADDP: pop = true; [[fallthrough]];
    case ZYDIS_MNEMONIC_FADD: case ZYDIS_MNEMONIC_FIADD: op = "Add"; break;
    case ZYDIS_MNEMONIC_FSUBP: pop = true; [[fallthrough]];
    case ZYDIS_MNEMONIC_FSUB: case ZYDIS_MNEMONIC_FISUB: op = "Sub"; break;
    case ZYDIS_MNEMONIC_FSUBRP: pop = true; [[fallthrough]];
    // Reversal changes the operand order, not the destination. With ST(0) = 2 and a source of 5,
    // fsub leaves 2 - 5 = -3 in ST(0) and fsubr leaves 5 - 2 = 3.
    case ZYDIS_MNEMONIC_FSUBR: case ZYDIS_MNEMONIC_FISUBR: op = "Sub"; reverse = true; break;
    case ZYDIS_MNEMONIC_FMULP: pop = true; [[fallthrough]];
    case ZYDIS_MNEMONIC_FMUL: case ZYDIS_MNEMONIC_FIMUL: op = "Mul"; break;
    case ZYDIS_MNEMONIC_FDIVP: pop = true; [[fallthrough]];
    case ZYDIS_MNEMONIC_FDIV: case ZYDIS_MNEMONIC_FIDIV: op = "Div"; break;
    case ZYDIS_MNEMONIC_FDIVRP: pop = true; [[fallthrough]];
    case ZYDIS_MNEMONIC_FDIVR: case ZYDIS_MNEMONIC_FIDIVR: op = "Div"; reverse = true; break;
    default: e.Fail("x87 arithmetic not modelled"); return true;
  }
  std::string destination, source;
  // With two registers the first is the destination, which may be ST(i). With one operand,
  // register or memory, the destination is ST(0).
  if (in.visible() >= 2 && IsStRegister(in.ops[0]) && IsStRegister(in.ops[1])) {
    destination = St(StIndex(in.ops[0]));
    source = St(StIndex(in.ops[1]));
  } else if (in.visible() == 1) {
    destination = St(0);
    source = Source(e, 0, IsIntegerForm(m));
  } else {
    e.Fail("x87 arithmetic form not modelled");
    return true;
  }
  const std::string s = e.Temp();
  e.Line("const double " + s + " = " + source + ";");
  // The source now has a name of its own, so reversing is only a swap of two strings.
  const std::string lhs = reverse ? s : destination, rhs = reverse ? destination : s;
  e.Line(destination + " = xbox_X87" + op + "(" + lhs + ", " + rhs + ");");
  // The pop must follow the write, as the destination index counts from the old top. For faddp
  // with ST(0) = 2 and ST(1) = 7, ST(1) becomes 9 and the pop makes it the new ST(0).
  if (pop) e.Line("xbox_X87Pop();");
  return true;
}

bool EmitUnary(Emitter& e) {
  // The first four change only ST(0) and are emitted as assignments. The transcendental ones,
  // fprem and fscale are bare calls, because they use a second register or may push or pop, and
  // that is left to the called function.
  switch (e.in().zi.mnemonic) {
    case ZYDIS_MNEMONIC_FSQRT: e.Line(St(0) + " = xbox_X87Sqrt(" + St(0) + ");"); break;
    case ZYDIS_MNEMONIC_FCHS: e.Line(St(0) + " = xbox_X87Chs(" + St(0) + ");"); break;
    case ZYDIS_MNEMONIC_FABS: e.Line(St(0) + " = xbox_X87Abs(" + St(0) + ");"); break;
    case ZYDIS_MNEMONIC_FRNDINT: e.Line(St(0) + " = xbox_X87Frndint(" + St(0) + ");"); break;
    case ZYDIS_MNEMONIC_FPREM:
      e.Line("xbox_X87Fprem();");
      // Guest code commonly loops on the C2 bit after fprem, so the status has to be replaced
      // here; otherwise fnstsw would hand it the result of an earlier compare.
      e.Line("g_fpu_status = X87_STATUS_AFTER_FPREM;");
      break;
    case ZYDIS_MNEMONIC_FSCALE: e.Line("xbox_X87Fscale();"); break;
    case ZYDIS_MNEMONIC_FSIN: e.Line("xbox_X87Fsin();"); break;
    case ZYDIS_MNEMONIC_FCOS: e.Line("xbox_X87Fcos();"); break;
    case ZYDIS_MNEMONIC_FSINCOS: e.Line("xbox_X87Fsincos();"); break;
    case ZYDIS_MNEMONIC_FPTAN: e.Line("xbox_X87Fptan();"); break;
    case ZYDIS_MNEMONIC_FPATAN: e.Line("xbox_X87Fpatan();"); break;
    case ZYDIS_MNEMONIC_FYL2X: e.Line("xbox_X87Fyl2x();"); break;
    case ZYDIS_MNEMONIC_F2XM1: e.Line("xbox_X87F2xm1();"); break;
    // Moves the top the way a pop does, with no value used.
    case ZYDIS_MNEMONIC_FINCSTP: e.Line("xbox_X87Pop();"); break;
    // Only the top moves. A push would also write a value into the register that becomes ST(0),
    // which fdecstp must not do.
    case ZYDIS_MNEMONIC_FDECSTP: e.Line("g_fpu_top -= 1;"); break;
    default: e.Fail("x87 instruction not modelled"); break;
  }
  return true;
}

// fcom, fcomp, fcompp, fucom*, ficom*, ftst: the modelled status byte, then the pops.
bool EmitCompare(Emitter& e) {
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  uint32_t pops = 0;
  if (m == ZYDIS_MNEMONIC_FCOMP || m == ZYDIS_MNEMONIC_FUCOMP || m == ZYDIS_MNEMONIC_FICOMP) pops = 1;
  if (m == ZYDIS_MNEMONIC_FCOMPP || m == ZYDIS_MNEMONIC_FUCOMPP) pops = 2;
  std::string source;
  // ftst compares with zero. The double-pop forms, and the others when they show no operand,
  // compare with ST(1).
  if (m == ZYDIS_MNEMONIC_FTST) {
    source = "0.0";
  } else if (m == ZYDIS_MNEMONIC_FCOMPP || m == ZYDIS_MNEMONIC_FUCOMPP || in.visible() == 0) {
    source = St(1);
  } else {
    source = Source(e, 0, IsIntegerForm(m));
  }
  // The status is computed before the pops because both operands are named relative to the old
  // top.
  e.Line("g_fpu_status = xbox_X87CompareStatus(" + St(0) + ", " + source + ");");
  // The pops are one call with a count, so fcompp emits xbox_X87Pop(2u).
  if (pops) e.Line("xbox_X87Pop(" + std::to_string(pops) + "u);");
  return true;
}

// fcomi, fucomi (and the p forms): the compare as a flags image (CF = less, ZF = equal
// or unordered), the same model as the status byte.
bool EmitCompareFlags(Emitter& e) {
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  // The first operand is ST(0), so the register to compare with is the second one.
  const int i = in.visible() >= 2 ? StIndex(in.ops[1]) : 1;
  const std::string t = e.Temp();
  // C0, C2 and C3 in the high status byte have the same bit positions as CF, PF and ZF in the low
  // byte of EFLAGS (0, 2 and 6), so one compare function serves both this and EmitCompare.
  e.Line("const uint32_t " + t + " = xbox_X87CompareStatus(" + St(0) + ", " + St(i) + ");");
  // The result itself is the flags image, hence the two dummy operands. StaticKind puts these
  // mnemonics in its group 4 for the same reason.
  e.Produce(XBOX_FLAGS_IMAGE_FAMILY, 32, "0u", "0u", t);
  if (m == ZYDIS_MNEMONIC_FCOMIP || m == ZYDIS_MNEMONIC_FUCOMIP) e.Line("xbox_X87Pop();");
  return true;
}

// fcmovcc: a flag consumer.
bool EmitConditionalMove(Emitter& e) {
  // These are the x86 condition numbers, in which the low bit negates: 0x4 is equal, 0x5 not
  // equal, 0xA parity set (unordered). The default stands for fcmovnu, the one registered mnemonic
  // without a case.
  int cc = 0;
  switch (e.in().zi.mnemonic) {
    case ZYDIS_MNEMONIC_FCMOVB: cc = 0x2; break;
    case ZYDIS_MNEMONIC_FCMOVNB: cc = 0x3; break;
    case ZYDIS_MNEMONIC_FCMOVE: cc = 0x4; break;
    case ZYDIS_MNEMONIC_FCMOVNE: cc = 0x5; break;
    case ZYDIS_MNEMONIC_FCMOVBE: cc = 0x6; break;
    case ZYDIS_MNEMONIC_FCMOVNBE: cc = 0x7; break;
    case ZYDIS_MNEMONIC_FCMOVU: cc = 0xA; break;
    default: cc = 0xB; break;
  }
  const int i = StIndex(e.in().ops[1]);
  // When the condition fails ST(0) keeps its value. Nothing is popped either way.
  e.Line("if (" + e.Condition(cc) + ") " + St(0) + " = " + St(i) + ";");
  return true;
}

bool EmitStatus(Emitter& e) {
  const ZydisDecodedOperand& o = e.in().ops[0];
  // The model keeps only the high byte of the status word, so the register form needs to write
  // just AH. The memory form has to store 16 bits and builds the full word first.
  if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
    e.WriteReg(ZYDIS_REGISTER_AH, "g_fpu_status");  // AL and the upper half of EAX keep their values
  } else {
    e.Line("xbox_Store16(" + e.Address(0) + ", xbox_X87StatusWord(g_fpu_status));");
  }
  return true;
}

// The control word is kept whole, so a guest that saves, changes and restores it gets back what it
// loaded, even though EmitStore truncates without looking at RC.
bool EmitControlWord(Emitter& e) {
  if (e.in().zi.mnemonic == ZYDIS_MNEMONIC_FLDCW) {
    e.Line("g_fpu_control = static_cast<uint16_t>(xbox_Load16(" + e.Address(0) + "));");
  } else {
    e.Line("xbox_Store16(" + e.Address(0) + ", g_fpu_control);");
  }
  return true;
}

// fwait, fnclex, ffree, fnop: nothing the model holds changes.
bool EmitNothing(Emitter&) { return true; }

}  // namespace

// The lists must stay in step with the switches in the handlers. A mnemonic added for EmitConstant
// without a case would push one, and one added for EmitConditionalMove would be taken as fcmovnu.
void RegisterX87Emitters(EmitterTable* t) {
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FLD, ZYDIS_MNEMONIC_FILD}) t->Add(m, EmitLoad);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FLD1, ZYDIS_MNEMONIC_FLDZ, ZYDIS_MNEMONIC_FLDPI, ZYDIS_MNEMONIC_FLDL2E,
                          ZYDIS_MNEMONIC_FLDLN2, ZYDIS_MNEMONIC_FLDLG2, ZYDIS_MNEMONIC_FLDL2T})
    t->Add(m, EmitConstant);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FST, ZYDIS_MNEMONIC_FSTP, ZYDIS_MNEMONIC_FIST, ZYDIS_MNEMONIC_FISTP})
    t->Add(m, EmitStore);
  t->Add(ZYDIS_MNEMONIC_FXCH, EmitExchange);
  for (ZydisMnemonic m :
       {ZYDIS_MNEMONIC_FADD, ZYDIS_MNEMONIC_FADDP, ZYDIS_MNEMONIC_FIADD, ZYDIS_MNEMONIC_FSUB, ZYDIS_MNEMONIC_FSUBP,
        ZYDIS_MNEMONIC_FISUB, ZYDIS_MNEMONIC_FSUBR, ZYDIS_MNEMONIC_FSUBRP, ZYDIS_MNEMONIC_FISUBR, ZYDIS_MNEMONIC_FMUL,
        ZYDIS_MNEMONIC_FMULP, ZYDIS_MNEMONIC_FIMUL, ZYDIS_MNEMONIC_FDIV, ZYDIS_MNEMONIC_FDIVP, ZYDIS_MNEMONIC_FIDIV,
        ZYDIS_MNEMONIC_FDIVR, ZYDIS_MNEMONIC_FDIVRP, ZYDIS_MNEMONIC_FIDIVR})
    t->Add(m, EmitArithmetic);
  for (ZydisMnemonic m :
       {ZYDIS_MNEMONIC_FSQRT, ZYDIS_MNEMONIC_FCHS, ZYDIS_MNEMONIC_FABS, ZYDIS_MNEMONIC_FRNDINT, ZYDIS_MNEMONIC_FPREM,
        ZYDIS_MNEMONIC_FSCALE, ZYDIS_MNEMONIC_FSIN, ZYDIS_MNEMONIC_FCOS, ZYDIS_MNEMONIC_FSINCOS, ZYDIS_MNEMONIC_FPTAN,
        ZYDIS_MNEMONIC_FPATAN, ZYDIS_MNEMONIC_FYL2X, ZYDIS_MNEMONIC_F2XM1, ZYDIS_MNEMONIC_FINCSTP,
        ZYDIS_MNEMONIC_FDECSTP})
    t->Add(m, EmitUnary);
  // An integer compare added here must also go into IsIntegerForm, or its memory operand would be
  // read as floating point.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FCOM, ZYDIS_MNEMONIC_FCOMP, ZYDIS_MNEMONIC_FCOMPP, ZYDIS_MNEMONIC_FUCOM,
                          ZYDIS_MNEMONIC_FUCOMP, ZYDIS_MNEMONIC_FUCOMPP, ZYDIS_MNEMONIC_FICOM, ZYDIS_MNEMONIC_FICOMP,
                          ZYDIS_MNEMONIC_FTST})
    t->Add(m, EmitCompare);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FCOMI, ZYDIS_MNEMONIC_FCOMIP, ZYDIS_MNEMONIC_FUCOMI, ZYDIS_MNEMONIC_FUCOMIP})
    t->Add(m, EmitCompareFlags);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FCMOVB, ZYDIS_MNEMONIC_FCMOVNB, ZYDIS_MNEMONIC_FCMOVE, ZYDIS_MNEMONIC_FCMOVNE,
                          ZYDIS_MNEMONIC_FCMOVBE, ZYDIS_MNEMONIC_FCMOVNBE, ZYDIS_MNEMONIC_FCMOVU,
                          ZYDIS_MNEMONIC_FCMOVNU})
    t->Add(m, EmitConditionalMove);
  t->Add(ZYDIS_MNEMONIC_FNSTSW, EmitStatus);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FLDCW, ZYDIS_MNEMONIC_FNSTCW}) t->Add(m, EmitControlWord);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_FWAIT, ZYDIS_MNEMONIC_FNCLEX, ZYDIS_MNEMONIC_FFREE, ZYDIS_MNEMONIC_FNOP})
    t->Add(m, EmitNothing);
}

}  // namespace translator
