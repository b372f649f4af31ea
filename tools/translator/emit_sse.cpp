// SSE instructions on g_xmm: moves, scalar and packed arithmetic with the host's
// instructions of the same name, compares as flag producers, conversions with the
// instructions' indefinite value, exact rcpss/rsqrtss. A 16-byte guest operand is four
// 32-bit accesses and a 64-bit one two, each address translated on its own.
#include "tools/translator/emit_fpu.h"

namespace translator {
namespace {

// Builds C++ text for SSE instructions, reaching the guest registers through the xbox_Xmm
// accessors. RegisterSseEmitters maps mnemonics to handlers; a handler usually has ScalarSource or
// PackedSource emit the source into a const temporary, then emits a statement that combines it
// with the destination and writes the result back. The compares of the comiss kind write no
// register and hand a flags image to the Emitter instead, which EmitLahf later reads. X prints
// lane and register numbers as unsigned literals for all of this text.
std::string X(int n) { return std::to_string(n) + "u"; }

// The four lanes of a 16-byte guest operand, loaded in address order.
std::string Load128(Emitter& e, int op) {
  // The address is computed once and kept, as the four accesses below each add their own offset to
  // it.
  const std::string a = AddressTemp(e, op);
  std::string lanes[4];
  for (int i = 0; i < 4; ++i) {
    lanes[i] = e.Temp();
    // Each load is a statement of its own because C++ leaves the order of argument evaluation
    // open; four loads written inside the xbox_XmmFromLanes call could run in any order. The
    // offsets are none, 4, 8 and 12.
    e.Line("const uint32_t " + lanes[i] + " = xbox_Load32(" + a + (i ? " + " + X(4 * i) : "") + ");");
  }
  const std::string v = e.Temp();
  e.Line("const __m128 " + v + " = xbox_XmmFromLanes(" + lanes[0] + ", " + lanes[1] + ", " + lanes[2] + ", " +
         lanes[3] + ");");
  return v;
}

void Store128(Emitter& e, int op, int xmm) {
  // Mirrors Load128: lane 0 goes to the lowest address and the stores run upwards. No temporaries
  // are needed for the lanes, since statement order already fixes the sequence.
  const std::string a = AddressTemp(e, op);
  for (int i = 0; i < 4; ++i)
    e.Line("xbox_Store32(" + a + (i ? " + " + X(4 * i) : "") + ", xbox_XmmLane(" + X(xmm) + ", " + X(i) + "));");
}

// A packed source: an XMM register or a 16-byte guest operand.
std::string PackedSource(Emitter& e, int op) {
  const ZydisDecodedOperand& o = e.in().ops[op];
  if (IsXmm(o)) {
    // Copies the register into a const temporary, so the caller gets a plain name whichever kind
    // of source it was, and can repeat that name without a second read.
    const std::string v = e.Temp();
    e.Line("const __m128 " + v + " = xbox_XmmGet(" + X(XmmIndex(o)) + ");");
    return v;
  }
  return Load128(e, op);
}

// A scalar single source: lane 0 of a register or one 32-bit load.
std::string ScalarSource(Emitter& e, int op) {
  const ZydisDecodedOperand& o = e.in().ops[op];
  const std::string v = e.Temp();
  if (IsXmm(o)) {
    e.Line("const float " + v + " = xbox_XmmF32(" + X(XmmIndex(o)) + ", 0u);");
  } else {
    // The address occurs once in the text, so it is used directly and not put in a temporary. The
    // loaded bits are reinterpreted as a float, not converted from an integer.
    e.Line("const float " + v + " = xbox_F32(xbox_Load32(" + e.Address(op) + "));");
  }
  return v;
}

bool EmitMovss(Emitter& e) {
  const Insn& in = e.in();
  const ZydisDecodedOperand &d = in.ops[0], &s = in.ops[1];
  // The load and the register form need different helpers: movss from memory clears lanes 1 to 3
  // of the destination, while movss between registers leaves them alone.
  if (IsXmm(d) && IsMemory(s)) {
    e.Line("xbox_XmmLoadScalar(" + X(XmmIndex(d)) + ", xbox_Load32(" + e.Address(1) + "));");
  } else if (IsXmm(d) && IsXmm(s)) {
    // Moves the lane as raw 32 bits and not as a float, so a NaN keeps its exact pattern.
    e.Line("xbox_SetXmmLane(" + X(XmmIndex(d)) + ", 0u, xbox_XmmLane(" + X(XmmIndex(s)) + ", 0u));");
  } else {
    e.Line("xbox_Store32(" + e.Address(0) + ", xbox_XmmLane(" + X(XmmIndex(s)) + ", 0u));");
  }
  return true;
}

bool EmitMovaps(Emitter& e) {  // movaps, movups, movntps: alignment is not checked
  const Insn& in = e.in();
  // movntps has only this store form; movaps and movups come through either branch.
  if (IsMemory(in.ops[0])) {
    Store128(e, 0, XmmIndex(in.ops[1]));
  } else {
    const std::string v = PackedSource(e, 1);
    e.Line("xbox_XmmSet(" + X(XmmIndex(in.ops[0])) + ", " + v + ");");
  }
  return true;
}

// movlps, movhps (64 bits to or from memory), movhlps, movlhps (register halves).
bool EmitMoveHalf(Emitter& e) {
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  const bool high = m == ZYDIS_MNEMONIC_MOVHPS;
  // The first of the two lanes that take part in a memory form: 2 for movhps, 0 for movlps. The
  // other half of the register is not touched.
  const int first = high ? 2 : 0;
  if (m == ZYDIS_MNEMONIC_MOVHLPS || m == ZYDIS_MNEMONIC_MOVLHPS) {
    const int d = XmmIndex(in.ops[0]), s = XmmIndex(in.ops[1]);
    // movhlps xmm1, xmm2 copies lanes 2 and 3 of xmm2 to lanes 0 and 1 of xmm1, and movlhps goes
    // the opposite way. The source and destination pairs never overlap, even when both operands
    // are the same register.
    const int from = m == ZYDIS_MNEMONIC_MOVHLPS ? 2 : 0, to = m == ZYDIS_MNEMONIC_MOVHLPS ? 0 : 2;
    const std::string a = e.Temp(), b = e.Temp();
    e.Line("const uint32_t " + a + " = xbox_XmmLane(" + X(s) + ", " + X(from) + ");");
    e.Line("const uint32_t " + b + " = xbox_XmmLane(" + X(s) + ", " + X(from + 1) + ");");
    e.Line("xbox_SetXmmLane(" + X(d) + ", " + X(to) + ", " + a + ");");
    e.Line("xbox_SetXmmLane(" + X(d) + ", " + X(to + 1) + ", " + b + ");");
    return true;
  }
  // The direction can be read from operand 0 because the register-only forms have already
  // returned.
  if (IsMemory(in.ops[0])) {
    const std::string a = AddressTemp(e, 0);
    const int s = XmmIndex(in.ops[1]);
    e.Line("xbox_Store32(" + a + ", xbox_XmmLane(" + X(s) + ", " + X(first) + "));");
    e.Line("xbox_Store32(" + a + " + 4u, xbox_XmmLane(" + X(s) + ", " + X(first + 1) + "));");
  } else {
    const std::string a = AddressTemp(e, 1);
    const int d = XmmIndex(in.ops[0]);
    const std::string lo = e.Temp(), hi = e.Temp();
    // Both loads come before either lane is set, so the register keeps its old contents until the
    // whole 64-bit operand has been read.
    e.Line("const uint32_t " + lo + " = xbox_Load32(" + a + ");");
    e.Line("const uint32_t " + hi + " = xbox_Load32(" + a + " + 4u);");
    e.Line("xbox_SetXmmLane(" + X(d) + ", " + X(first) + ", " + lo + ");");
    e.Line("xbox_SetXmmLane(" + X(d) + ", " + X(first + 1) + ", " + hi + ");");
  }
  return true;
}

bool EmitScalarArithmetic(Emitter& e) {
  const Insn& in = e.in();
  const int d = XmmIndex(in.ops[0]);
  const std::string s = ScalarSource(e, 1);
  // This is text, not a temporary: the old lane 0 is read inside the final statement. The square
  // root and the two reciprocal forms ignore it, since they work on the source alone.
  const std::string a = "xbox_XmmF32(" + X(d) + ", 0u)";
  std::string r;
  switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_ADDSS: r = a + " + " + s; break;
    case ZYDIS_MNEMONIC_SUBSS: r = a + " - " + s; break;
    case ZYDIS_MNEMONIC_MULSS: r = a + " * " + s; break;
    case ZYDIS_MNEMONIC_DIVSS: r = a + " / " + s; break;
    // Operand order matters for max and min. The x86 instructions return the second operand when
    // either is NaN or both are zero, so the destination must stay first and the source second.
    case ZYDIS_MNEMONIC_MAXSS: r = "xbox_SseMaxss(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_MINSS: r = "xbox_SseMinss(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_SQRTSS: r = "xbox_SseSqrtss(" + s + ")"; break;
    case ZYDIS_MNEMONIC_RCPSS: r = "xbox_SseRcpss(" + s + ")"; break;
    // Stands for rsqrtss, the one registered scalar mnemonic without a case above. A further
    // mnemonic needs its own case before it is registered for this handler, or it would be emitted
    // as a reciprocal square root.
    default: r = "xbox_SseRsqrtss(" + s + ")"; break;
  }
  e.Line("xbox_SetXmmF32(" + X(d) + ", 0u, " + r + ");");  // lanes 1 to 3 unchanged
  return true;
}

bool EmitPackedArithmetic(Emitter& e) {
  const Insn& in = e.in();
  const int d = XmmIndex(in.ops[0]);
  const std::string s = PackedSource(e, 1);
  // As in the scalar handler, the destination is read within the final statement, after the source
  // has been captured. Here all four lanes are replaced.
  const std::string a = "xbox_XmmGet(" + X(d) + ")";
  std::string r;
  switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_ADDPS: r = "_mm_add_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_SUBPS: r = "_mm_sub_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_MULPS: r = "_mm_mul_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_DIVPS: r = "_mm_div_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_MAXPS: r = "xbox_SseMaxps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_MINPS: r = "xbox_SseMinps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_ANDPS: r = "_mm_and_ps(" + a + ", " + s + ")"; break;
    // _mm_andnot_ps complements its first argument, which matches andnps complementing its
    // destination.
    case ZYDIS_MNEMONIC_ANDNPS: r = "_mm_andnot_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_ORPS: r = "_mm_or_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_XORPS: r = "_mm_xor_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_SQRTPS: r = "_mm_sqrt_ps(" + s + ")"; break;
    case ZYDIS_MNEMONIC_RCPPS: r = "xbox_SseRcpps(" + s + ")"; break;
    case ZYDIS_MNEMONIC_RSQRTPS: r = "xbox_SseRsqrtps(" + s + ")"; break;
    case ZYDIS_MNEMONIC_UNPCKLPS: r = "_mm_unpacklo_ps(" + a + ", " + s + ")"; break;
    case ZYDIS_MNEMONIC_UNPCKHPS: r = "_mm_unpackhi_ps(" + a + ", " + s + ")"; break;
    // Returns before the register write, so no statement with an empty right side is emitted.
    default: e.Fail("packed SSE instruction not modelled"); return true;
  }
  e.Line("xbox_XmmSet(" + X(d) + ", " + r + ");");
  return true;
}

bool EmitShufps(Emitter& e) {
  const Insn& in = e.in();
  const int d = XmmIndex(in.ops[0]);
  const std::string s = PackedSource(e, 1);
  const uint32_t imm = static_cast<uint32_t>(in.ops[2].imm.value.u) & 0xFF;
  // The intrinsic needs a constant selector, so the immediate is printed as a number. Lanes 0 and
  // 1 are picked from the destination and lanes 2 and 3 from the source, two bits each. An
  // immediate of 0x4E prints 78 and selects destination lanes 2 and 3, then source lanes 0 and 1.
  e.Line("xbox_XmmSet(" + X(d) + ", _mm_shuffle_ps(xbox_XmmGet(" + X(d) + "), " + s + ", " + std::to_string(imm) + "));");
  return true;
}

bool EmitCompare(Emitter& e) {
  const Insn& in = e.in();
  const int d = XmmIndex(in.ops[0]);
  // Three bits cover the eight SSE predicates. The number ends up as a template argument, so
  // predicate 1 on cmpss becomes "xbox_SseCmpss<1>".
  const uint32_t predicate = static_cast<uint32_t>(in.ops[2].imm.value.u) & 7;
  const bool scalar = in.zi.mnemonic == ZYDIS_MNEMONIC_CMPSS;
  std::string s;
  if (scalar) {
    const std::string f = ScalarSource(e, 1);
    // The scalar is widened so that both helpers take vectors. The zeros this puts in lanes 1 to 3
    // are no part of the comparison; cmpss leaves those lanes of the destination as they were.
    s = "_mm_set_ss(" + f + ")";
  } else {
    s = PackedSource(e, 1);
  }
  e.Line("xbox_XmmSet(" + X(d) + ", xbox_Sse" + (scalar ? "Cmpss<" : "Cmpps<") + std::to_string(predicate) +
         ">(xbox_XmmGet(" + X(d) + "), " + s + "));");
  return true;
}

// comiss/ucomiss: flags as the host's compare gives them (unordered: ZF, PF, CF). The
// image carries a mark so that lahf gives the modelled AH.
bool EmitComiss(Emitter& e) {
  const Insn& in = e.in();
  // Both operands are captured in const floats, so the expression given to Produce keeps its
  // meaning even if the registers change before the flags are used.
  const std::string a = e.Temp();
  e.Line("const float " + a + " = xbox_XmmF32(" + X(XmmIndex(in.ops[0])) + ", 0u);");
  const std::string b = ScalarSource(e, 1);
  // The comparison travels wholly in the last argument; the two operand slots hold zeros. An
  // unordered result sets ZF, PF and CF together, which is 0x45 in the flags image before the mark
  // is added.
  e.Produce(XBOX_FLAGS_IMAGE_FAMILY, 32, "0u", "0u",
            "(xbox_SseCompareImage(" + a + ", " + b + ") | SSE_COMPARE_IMAGE_MARK)");
  return true;
}

bool EmitLahf(Emitter& e) {
  // Reads the flags as one image and not flag by flag, which is what lets the mark from EmitComiss
  // play its part.
  e.WriteReg(ZYDIS_REGISTER_AH, "xbox_SseLahf(" + e.FlagsImage() + ")");
  return true;
}

bool EmitConvert(Emitter& e) {
  const Insn& in = e.in();
  switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_CVTTSS2SI: case ZYDIS_MNEMONIC_CVTSS2SI: {
      const std::string s = ScalarSource(e, 1);
      // The two differ in rounding: 2.7 becomes 2 with the truncating form and 3 with the other,
      // which rounds to nearest under the default MXCSR. NaN and values out of range give the
      // instructions' indefinite integer, 0x80000000.
      const char* f = in.zi.mnemonic == ZYDIS_MNEMONIC_CVTTSS2SI ? "xbox_SseCvttss2si" : "xbox_SseCvtss2si";
      e.WriteReg(in.ops[0].reg.value, std::string(f) + "(" + s + ")");
      return true;
    }
    case ZYDIS_MNEMONIC_CVTSI2SS: {
      const std::string v = e.Read(1);
      e.Line("xbox_SetXmmF32(" + X(XmmIndex(in.ops[0])) + ", 0u, xbox_SseCvtsi2ss(" + v + "));");
      return true;
    }
    case ZYDIS_MNEMONIC_CVTPI2PS: {  // lanes 0 and 1 from two dwords; lanes 2 and 3 unchanged
      const ZydisDecodedOperand& s = in.ops[1];
      // The register name is spelled out because Mm and Source64 of the MMX emitters sit in an
      // unnamed namespace and cannot be reached from here.
      const std::string v = IsMmx(s) ? "mm" + std::to_string(MmxIndex(s)) : Load64(e, AddressTemp(e, 1));
      const int d = XmmIndex(in.ops[0]);
      const std::string t = e.Temp();
      // Held in a temporary since both halves are taken from it and the source may be a memory
      // operand.
      e.Line("const uint64_t " + t + " = " + v + ";");
      // The low dword goes to lane 0 and the high one to lane 1, each as a signed integer:
      // 0x00000002FFFFFFFF gives -1.0 in lane 0 and 2.0 in lane 1.
      e.Line("xbox_SetXmmF32(" + X(d) + ", 0u, xbox_SseCvtsi2ss(static_cast<uint32_t>(" + t + ")));");
      e.Line("xbox_SetXmmF32(" + X(d) + ", 1u, xbox_SseCvtsi2ss(static_cast<uint32_t>(" + t + " >> 32)));");
      return true;
    }
    case ZYDIS_MNEMONIC_CVTPS2PI: case ZYDIS_MNEMONIC_CVTTPS2PI: {
      const ZydisDecodedOperand& s = in.ops[1];
      std::string l0, l1;
      // Either way l0 and l1 end up as float expressions for the low and high element, so the
      // conversion below need not know where they came from.
      if (IsXmm(s)) {
        l0 = "xbox_XmmF32(" + X(XmmIndex(s)) + ", 0u)";
        l1 = "xbox_XmmF32(" + X(XmmIndex(s)) + ", 1u)";
      } else {
        const std::string m = Load64(e, AddressTemp(e, 1));
        l0 = "xbox_F32(static_cast<uint32_t>(" + m + "))";
        l1 = "xbox_F32(static_cast<uint32_t>(" + m + " >> 32))";
      }
      const char* f = in.zi.mnemonic == ZYDIS_MNEMONIC_CVTTPS2PI ? "xbox_SseCvttss2si" : "xbox_SseCvtss2si";
      // Both conversions sit inside one assignment, with the lane 0 result as the low dword. The
      // scalar helpers are reused, so rounding and the indefinite value match cvtss2si and
      // cvttss2si.
      e.Line("mm" + std::to_string(MmxIndex(in.ops[0])) + " = xbox_MmxFromDwords(" + f + "(" + l0 + "), " + f + "(" +
             l1 + "));");
      return true;
    }
    default:
      e.Fail("SSE conversion not modelled");
      return true;
  }
}

bool EmitMovmskps(Emitter& e) {
  // The result gathers the sign bits of the lanes, lane 0 in bit 0: negative values in lanes 0 and
  // 3 alone give 9. A negative zero counts as negative.
  e.WriteReg(e.in().ops[0].reg.value, "xbox_SseMovmskps(xbox_XmmGet(" + X(XmmIndex(e.in().ops[1])) + "))");
  return true;
}

// MXCSR is not modelled: it stays 0x1F80, which stmxcsr stores.
bool EmitMxcsr(Emitter& e) {
  // ldmxcsr emits nothing, not even the load of its operand, so a later stmxcsr still stores the
  // default.
  if (e.in().zi.mnemonic == ZYDIS_MNEMONIC_STMXCSR) e.Line("xbox_Store32(" + e.Address(0) + ", SSE_MXCSR_DEFAULT);");
  return true;
}

// Prefetches and fences touch no guest state.
bool EmitNothing(Emitter&) { return true; }

}  // namespace

void RegisterSseEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_MOVSS, EmitMovss);
  // The three share a handler because, with alignment unchecked and the caching hint dropped, they
  // are the same 16-byte move.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_MOVAPS, ZYDIS_MNEMONIC_MOVUPS, ZYDIS_MNEMONIC_MOVNTPS}) t->Add(m, EmitMovaps);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_MOVLPS, ZYDIS_MNEMONIC_MOVHPS, ZYDIS_MNEMONIC_MOVHLPS, ZYDIS_MNEMONIC_MOVLHPS})
    t->Add(m, EmitMoveHalf);
  // This list and the switch in EmitScalarArithmetic must be changed together, as that switch has
  // no failing default.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_ADDSS, ZYDIS_MNEMONIC_SUBSS, ZYDIS_MNEMONIC_MULSS, ZYDIS_MNEMONIC_DIVSS,
                          ZYDIS_MNEMONIC_MAXSS, ZYDIS_MNEMONIC_MINSS, ZYDIS_MNEMONIC_SQRTSS, ZYDIS_MNEMONIC_RCPSS,
                          ZYDIS_MNEMONIC_RSQRTSS})
    t->Add(m, EmitScalarArithmetic);
  for (ZydisMnemonic m :
       {ZYDIS_MNEMONIC_ADDPS, ZYDIS_MNEMONIC_SUBPS, ZYDIS_MNEMONIC_MULPS, ZYDIS_MNEMONIC_DIVPS, ZYDIS_MNEMONIC_MAXPS,
        ZYDIS_MNEMONIC_MINPS, ZYDIS_MNEMONIC_ANDPS, ZYDIS_MNEMONIC_ANDNPS, ZYDIS_MNEMONIC_ORPS, ZYDIS_MNEMONIC_XORPS,
        ZYDIS_MNEMONIC_SQRTPS, ZYDIS_MNEMONIC_RCPPS, ZYDIS_MNEMONIC_RSQRTPS, ZYDIS_MNEMONIC_UNPCKLPS,
        ZYDIS_MNEMONIC_UNPCKHPS})
    t->Add(m, EmitPackedArithmetic);
  t->Add(ZYDIS_MNEMONIC_SHUFPS, EmitShufps);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_CMPPS, ZYDIS_MNEMONIC_CMPSS}) t->Add(m, EmitCompare);
  // ucomiss differs from comiss only in which NaNs raise the invalid exception; the flags are the
  // same, so one handler serves both.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_COMISS, ZYDIS_MNEMONIC_UCOMISS}) t->Add(m, EmitComiss);
  t->Add(ZYDIS_MNEMONIC_LAHF, EmitLahf);  // replaces the generic lahf; the same for other producers
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_CVTTSS2SI, ZYDIS_MNEMONIC_CVTSS2SI, ZYDIS_MNEMONIC_CVTSI2SS,
                          ZYDIS_MNEMONIC_CVTPI2PS, ZYDIS_MNEMONIC_CVTPS2PI, ZYDIS_MNEMONIC_CVTTPS2PI})
    t->Add(m, EmitConvert);
  t->Add(ZYDIS_MNEMONIC_MOVMSKPS, EmitMovmskps);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_LDMXCSR, ZYDIS_MNEMONIC_STMXCSR}) t->Add(m, EmitMxcsr);
  // Registered although they emit nothing, so that these mnemonics have a handler in the table
  // like any other.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_PREFETCHNTA, ZYDIS_MNEMONIC_PREFETCHT0, ZYDIS_MNEMONIC_PREFETCHT1,
                          ZYDIS_MNEMONIC_PREFETCHT2, ZYDIS_MNEMONIC_SFENCE})
    t->Add(m, EmitNothing);
}

}  // namespace translator
