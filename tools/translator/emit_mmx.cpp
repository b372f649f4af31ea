// MMX instructions on 64-bit locals mm0-mm7 (declared by the function prologue from
// the tail-transfer hand-over): lane arithmetic inline through translated/mmx.h, the
// packs and psllw by register through the support functions; movq to and from memory
// is two 32-bit accesses.
#include "tools/translator/emit_fpu.h"

namespace translator {
namespace {

// Turns decoded MMX instructions into C++ statements on the mm locals. RegisterMmxEmitters binds
// each mnemonic to a handler, which (emms apart) first turns away XMM operands, then builds
// operand text with Mm or Source64 and passes finished statements to the Emitter. Source64 may
// emit lines of its own while it builds its text, so it has to run before the statement that uses
// the text is emitted. Handlers return true even after Fail: a failure travels through the
// Emitter, not through the return value.
std::string Mm(const ZydisDecodedOperand& o) { return "mm" + std::to_string(MmxIndex(o)); }

// The same mnemonics on XMM registers are SSE2, which the console's processor lacks.
bool RejectXmmForm(Emitter& e) {
  // Looks at the visible operands only. A true result means Fail has already been called, and the
  // callers then return without emitting anything; they ask before building any mm name, because
  // an XMM operand has no place among mm0 to mm7.
  for (uint32_t i = 0; i < e.in().visible(); ++i) {
    if (IsXmm(e.in().ops[i])) {
      e.Fail("SSE2 integer form not modelled");
      return true;
    }
  }
  return false;
}

// A 64-bit source: an MMX register or two 32-bit guest loads.
std::string Source64(Emitter& e, int op) {
  const ZydisDecodedOperand& o = e.in().ops[op];
  if (IsMmx(o)) return Mm(o);
  if (IsMemory(o)) return Load64(e, AddressTemp(e, op));
  // An immediate here is the count of a shift, one byte in the encoding: psrlq mm0, 12 yields
  // "12ull". The suffix makes it 64 bits wide like the other two kinds of source.
  if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) return std::to_string(o.imm.value.u & 0xFF) + "ull";
  // The zero after Fail only keeps the caller's text well formed, since the caller goes on to
  // build its statement without checking.
  e.Fail("MMX operand not modelled");
  return "0ull";
}

bool EmitMovd(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  // The destination decides the direction: an MMX register takes 32 bits in, anything else
  // receives the low half of the MMX register in operand 1.
  if (IsMmx(in.ops[0])) {
    const std::string v = e.Read(1);  // a general register or one 32-bit load
    e.Line(Mm(in.ops[0]) + " = xbox_MmxMovdIn(" + v + ");");
  } else {
    e.Write(0, "xbox_MmxMovdOut(" + Mm(in.ops[1]) + ")");
  }
  return true;
}

bool EmitMovq(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  // The store is tested first because its source is then an MMX register. The other branch covers
  // both the load and the register copy, which Source64 tells apart.
  if (IsMemory(in.ops[0])) {
    Store64(e, AddressTemp(e, 0), Mm(in.ops[1]));
  } else {
    const std::string v = Source64(e, 1);
    e.Line(Mm(in.ops[0]) + " = " + v + ";");
  }
  return true;
}

// Gives the helper for operations of the plain form d = f(d, s), or null for the rest. The bitwise
// operations and psllw are missing here on purpose: EmitLanes finishes them before it asks.
const char* InlineHelper(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_PADDB: return "xbox_MmxPaddb";
    case ZYDIS_MNEMONIC_PADDW: return "xbox_MmxPaddw";
    case ZYDIS_MNEMONIC_PADDD: return "xbox_MmxPaddd";
    case ZYDIS_MNEMONIC_PSUBW: return "xbox_MmxPsubw";
    case ZYDIS_MNEMONIC_PSUBD: return "xbox_MmxPsubd";
    case ZYDIS_MNEMONIC_PMADDWD: return "xbox_MmxPmaddwd";
    case ZYDIS_MNEMONIC_PMULLW: return "xbox_MmxPmullw";
    case ZYDIS_MNEMONIC_PMULHW: return "xbox_MmxPmulhw";
    case ZYDIS_MNEMONIC_PCMPEQB: return "xbox_MmxPcmpeqb";
    case ZYDIS_MNEMONIC_PCMPEQW: return "xbox_MmxPcmpeqw";
    case ZYDIS_MNEMONIC_PCMPEQD: return "xbox_MmxPcmpeqd";
    case ZYDIS_MNEMONIC_PUNPCKLBW: return "xbox_MmxPunpcklbw";
    case ZYDIS_MNEMONIC_PUNPCKHBW: return "xbox_MmxPunpckhbw";
    case ZYDIS_MNEMONIC_PUNPCKLWD: return "xbox_MmxPunpcklwd";
    case ZYDIS_MNEMONIC_PUNPCKHWD: return "xbox_MmxPunpckhwd";
    case ZYDIS_MNEMONIC_PUNPCKLDQ: return "xbox_MmxPunpckldq";
    case ZYDIS_MNEMONIC_PUNPCKHDQ: return "xbox_MmxPunpckhdq";
    case ZYDIS_MNEMONIC_PACKSSDW: return "xbox_MmxPackssdw";
    case ZYDIS_MNEMONIC_PACKSSWB: return "xbox_MmxPacksswb";
    case ZYDIS_MNEMONIC_PACKUSWB: return "xbox_MmxPackuswb";
    case ZYDIS_MNEMONIC_PSLLD: return "xbox_MmxPslld";
    case ZYDIS_MNEMONIC_PSRLD: return "xbox_MmxPsrld";
    case ZYDIS_MNEMONIC_PSRAD: return "xbox_MmxPsrad";
    case ZYDIS_MNEMONIC_PSRAW: return "xbox_MmxPsraw";
    case ZYDIS_MNEMONIC_PSRLW: return "xbox_MmxPsrlw";
    case ZYDIS_MNEMONIC_PSLLQ: return "xbox_MmxPsllq";
    case ZYDIS_MNEMONIC_PSRLQ: return "xbox_MmxPsrlq";
    default: return nullptr;
  }
}

// Two-operand lane operations: destination = f(destination, source).
bool EmitLanes(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  const std::string d = Mm(in.ops[0]);
  // Taken before the switch, so any lines that compute a guest address precede the operation
  // itself.
  const std::string s = Source64(e, 1);
  switch (m) {
    case ZYDIS_MNEMONIC_PAND: e.Line(d + " &= " + s + ";"); return true;
    case ZYDIS_MNEMONIC_POR: e.Line(d + " |= " + s + ";"); return true;
    case ZYDIS_MNEMONIC_PXOR: e.Line(d + " ^= " + s + ";"); return true;
    // The complement applies to the destination, not the source, and ~ binds tighter than &. With
    // d = 0xF0 and s = 0xFF the result is 0x0F.
    case ZYDIS_MNEMONIC_PANDN: e.Line(d + " = ~" + d + " & " + s + ";"); return true;
    case ZYDIS_MNEMONIC_PSLLW:  // by a register count: the support function (count's low 32 bits)
      e.Line(d + " = xbox_MmxPsllw(" + d + ", static_cast<uint32_t>(" + s + "));");
      return true;
    default: break;
  }
  const char* helper = InlineHelper(m);
  if (!helper) {
    e.Fail("MMX instruction not modelled");
    return true;
  }
  // For paddw mm1, mm2 this gives "mm1 = xbox_MmxPaddw(mm1, mm2);". The destination has to come
  // first, as the subtractions, shifts, packs and unpacks are not symmetric.
  e.Line(d + " = " + helper + "(" + d + ", " + s + ");");
  return true;
}

bool EmitPmovmskb(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  e.WriteReg(e.in().ops[0].reg.value, "xbox_MmxPmovmskb(" + Mm(e.in().ops[1]) + ")");
  return true;
}

bool EmitPshufw(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  // The source is named once because its text is needed four times below; all four word picks then
  // see the same 64-bit value.
  const std::string s = e.Temp();
  e.Line("const uint64_t " + s + " = " + Source64(e, 1) + ";");
  const uint32_t imm = static_cast<uint32_t>(in.ops[2].imm.value.u) & 0xFF;
  std::string r = "0ull";
  for (int i = 0; i < 4; ++i) {
    // Each result word i takes the source word numbered by bits 2i and 2i+1 of the immediate. For
    // 0x1B the picks are 3, 2, 1, 0, which reverses the words. The cast to 64 bits must come
    // before the shift, since words 2 and 3 move by 32 and 48 bits.
    r += " | static_cast<uint64_t>(xbox_MmxWord(" + s + ", " + std::to_string((imm >> (2 * i)) & 3) + "u)) << " +
         std::to_string(16 * i);
  }
  e.Line(Mm(in.ops[0]) + " = " + r + ";");
  return true;
}

bool EmitPextrw(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  // Only two bits select among the four words, so an immediate of 6 reads word 2.
  const uint32_t imm = static_cast<uint32_t>(in.ops[2].imm.value.u) & 3;
  e.WriteReg(in.ops[0].reg.value, "xbox_MmxWord(" + Mm(in.ops[1]) + ", " + std::to_string(imm) + "u)");
  return true;
}

bool EmitPinsrw(Emitter& e) {
  if (RejectXmmForm(e)) return true;
  const Insn& in = e.in();
  // The word number becomes a bit position at translation time: 0, 16, 32 or 48.
  const uint32_t shift = 16 * (static_cast<uint32_t>(in.ops[2].imm.value.u) & 3);
  const std::string v = e.Read(1);
  const std::string d = Mm(in.ops[0]);
  // Clears the chosen word, then ors in the new one. With an immediate of 2 the mask removes bits
  // 32 to 47 and the value moves up by 32. Masking with 0xFFFF keeps the upper half of a 32-bit
  // source register from spilling into the neighbouring word.
  e.Line(d + " = (" + d + " & ~(0xFFFFull << " + std::to_string(shift) + ")) | (static_cast<uint64_t>(" + v +
         " & 0xFFFFu) << " + std::to_string(shift) + ");");
  return true;
}

// emms: the MMX registers are not aliased with the x87 stack, so nothing changes.
bool EmitNothing(Emitter&) { return true; }

}  // namespace

void RegisterMmxEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_MOVD, EmitMovd);
  // movntq differs from a movq store only in its caching hint, so the same stores serve both.
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_MOVQ, ZYDIS_MNEMONIC_MOVNTQ}) t->Add(m, EmitMovq);
  // Each mnemonic listed here needs either a case in EmitLanes or an entry in InlineHelper; with
  // neither, translation ends in Fail.
  for (ZydisMnemonic m :
       {ZYDIS_MNEMONIC_PADDB, ZYDIS_MNEMONIC_PADDW, ZYDIS_MNEMONIC_PADDD, ZYDIS_MNEMONIC_PSUBW, ZYDIS_MNEMONIC_PSUBD,
        ZYDIS_MNEMONIC_PMADDWD, ZYDIS_MNEMONIC_PMULLW, ZYDIS_MNEMONIC_PMULHW, ZYDIS_MNEMONIC_PCMPEQB,
        ZYDIS_MNEMONIC_PCMPEQW, ZYDIS_MNEMONIC_PCMPEQD, ZYDIS_MNEMONIC_PUNPCKLBW, ZYDIS_MNEMONIC_PUNPCKHBW,
        ZYDIS_MNEMONIC_PUNPCKLWD, ZYDIS_MNEMONIC_PUNPCKHWD, ZYDIS_MNEMONIC_PUNPCKLDQ, ZYDIS_MNEMONIC_PUNPCKHDQ,
        ZYDIS_MNEMONIC_PACKSSDW, ZYDIS_MNEMONIC_PACKSSWB, ZYDIS_MNEMONIC_PACKUSWB, ZYDIS_MNEMONIC_PSLLD,
        ZYDIS_MNEMONIC_PSRLD, ZYDIS_MNEMONIC_PSRAD, ZYDIS_MNEMONIC_PSRAW, ZYDIS_MNEMONIC_PSRLW, ZYDIS_MNEMONIC_PSLLQ,
        ZYDIS_MNEMONIC_PSRLQ, ZYDIS_MNEMONIC_PSLLW, ZYDIS_MNEMONIC_PAND, ZYDIS_MNEMONIC_POR, ZYDIS_MNEMONIC_PXOR,
        ZYDIS_MNEMONIC_PANDN})
    t->Add(m, EmitLanes);
  t->Add(ZYDIS_MNEMONIC_PMOVMSKB, EmitPmovmskb);
  t->Add(ZYDIS_MNEMONIC_PSHUFW, EmitPshufw);
  t->Add(ZYDIS_MNEMONIC_PEXTRW, EmitPextrw);
  t->Add(ZYDIS_MNEMONIC_PINSRW, EmitPinsrw);
  t->Add(ZYDIS_MNEMONIC_EMMS, EmitNothing);
}

}  // namespace translator
