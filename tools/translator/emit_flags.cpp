// Flag consumers and direct flag instructions: setcc, cmovcc, clc/stc/cmc, lahf/sahf,
// pushfd/popfd. The direction flag is not modelled: cld and std change nothing.
#include "tools/translator/translator.h"

namespace translator {
namespace {

// Family number for Produce where fr holds a whole EFLAGS image instead of a result. With a width
// of 32 bits the kind word becomes 4 << 2 | 2 = 18.
constexpr uint32_t kImage = 4;
// Bits an image may carry besides EFLAGS (the comiss marker); never pushed.
constexpr const char* kPushedFlagsMask = "0x00000FD7u";

bool EmitSetcc(Emitter& e) {
  e.Write(0, e.Condition(ConditionOf(e.in().zi.mnemonic)));  // the other bits of the register stay
  return true;
}

// The source is read ahead of the test, so a memory operand is loaded even when the condition is
// false; only the write sits inside the emitted if.
bool EmitCmovcc(Emitter& e) {
  const std::string v = Snap(e, e.Read(1));
  e.Line("if (" + e.Condition(ConditionOf(e.in().zi.mnemonic)) + ") {");
  e.Write(0, v);
  e.Line("}");
  return true;
}

bool EmitCarry(Emitter& e) {
  const ZydisMnemonic m = e.in().zi.mnemonic;
  // The old image has to be held first, because Produce assigns fa and fb before fr and an image
  // expression placed there would mix old and new flags. For cmc with an old image of 0x41 the
  // result is 0x40 | (1 ^ 1) = 0x40.
  const std::string old = Snap(e, e.FlagsImage());
  const std::string cf = m == ZYDIS_MNEMONIC_STC ? "1u" : m == ZYDIS_MNEMONIC_CLC ? "0u" : "(" + old + " & 1u) ^ 1u";
  e.Produce(kImage, 32, "0u", "0u", "(" + old + " & ~1u) | " + cf);
  return true;
}

bool EmitDirection(Emitter&) { return true; }

bool EmitLahf(Emitter& e) {
  e.WriteReg(ZYDIS_REGISTER_AH, e.FlagsImage() + " & 0xD7u");
  return true;
}

bool EmitSahf(Emitter& e) {
  // sahf leaves OF alone, so the old image is built only when OF (0x800) is read later; otherwise
  // zero stands in. AH supplies SF, ZF, AF, PF and CF through the mask 0xD5.
  const std::string old = e.FlagsLiveAfter(0x800) ? Snap(e, e.FlagsImage()) : "0u";
  e.Produce(kImage, 32, "0u", "0u", "(" + old + " & 0x800u) | (((g_eax >> 8) & 0xD5u))");
  return true;
}

bool EmitPushfd(Emitter& e) {
  const std::string v = Snap(e, "(" + e.FlagsImage() + " & " + kPushedFlagsMask + ") | 0x200u");  // IF reads as set
  e.Line("xbox_Push32(" + v + ");");
  return true;
}

bool EmitPopfd(Emitter& e) {
  // The value is loaded while ESP still points at it. The mask 0x8D5 below keeps OF, SF, ZF, AF,
  // PF and CF and drops the rest.
  const std::string v = Snap(e, "xbox_Load32(xbox_StackAddress(g_esp))");
  e.Line("g_esp += 4u;");
  e.Produce(kImage, 32, "0u", "0u", v + " & 0x8D5u");
  return true;
}

}  // namespace

void RegisterFlagEmitters(EmitterTable* t) {
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_SETO, ZYDIS_MNEMONIC_SETNO, ZYDIS_MNEMONIC_SETB, ZYDIS_MNEMONIC_SETNB,
                          ZYDIS_MNEMONIC_SETZ, ZYDIS_MNEMONIC_SETNZ, ZYDIS_MNEMONIC_SETBE, ZYDIS_MNEMONIC_SETNBE,
                          ZYDIS_MNEMONIC_SETS, ZYDIS_MNEMONIC_SETNS, ZYDIS_MNEMONIC_SETP, ZYDIS_MNEMONIC_SETNP,
                          ZYDIS_MNEMONIC_SETL, ZYDIS_MNEMONIC_SETNL, ZYDIS_MNEMONIC_SETLE, ZYDIS_MNEMONIC_SETNLE})
    t->Add(m, EmitSetcc);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_CMOVO, ZYDIS_MNEMONIC_CMOVNO, ZYDIS_MNEMONIC_CMOVB, ZYDIS_MNEMONIC_CMOVNB,
                          ZYDIS_MNEMONIC_CMOVZ, ZYDIS_MNEMONIC_CMOVNZ, ZYDIS_MNEMONIC_CMOVBE,
                          ZYDIS_MNEMONIC_CMOVNBE, ZYDIS_MNEMONIC_CMOVS, ZYDIS_MNEMONIC_CMOVNS, ZYDIS_MNEMONIC_CMOVP,
                          ZYDIS_MNEMONIC_CMOVNP, ZYDIS_MNEMONIC_CMOVL, ZYDIS_MNEMONIC_CMOVNL,
                          ZYDIS_MNEMONIC_CMOVLE, ZYDIS_MNEMONIC_CMOVNLE})
    t->Add(m, EmitCmovcc);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_CLC, ZYDIS_MNEMONIC_STC, ZYDIS_MNEMONIC_CMC}) t->Add(m, EmitCarry);
  t->Add(ZYDIS_MNEMONIC_CLD, EmitDirection);
  t->Add(ZYDIS_MNEMONIC_STD, EmitDirection);
  t->Add(ZYDIS_MNEMONIC_LAHF, EmitLahf);
  t->Add(ZYDIS_MNEMONIC_SAHF, EmitSahf);
  t->Add(ZYDIS_MNEMONIC_PUSHFD, EmitPushfd);
  t->Add(ZYDIS_MNEMONIC_POPFD, EmitPopfd);
}

}  // namespace translator
