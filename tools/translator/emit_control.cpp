// Control transfers: direct and conditional branches, calls, returns, indirect
// calls and jumps, jump tables, int 3.
#include "tools/translator/translator.h"

namespace translator {
namespace {

bool EmitJmp(Emitter& e) {
  const Insn& in = e.in();
  if (IsRelativeBranch(in)) {
    e.GotoOrTransfer(in.address, BranchTarget(in), "");
    return true;
  }
  const std::string t = e.Read(0);
  auto table = e.function().jump_tables.find(in.address);
  if (table != e.function().jump_tables.end()) {
    // A switch: the word read now decides; the words seen at generation are the cases.
    std::set<uint32_t> cases(table->second.words.begin(), table->second.words.end());
    // A case at or before the jmp closes a loop (a computed-goto interpreter loops
    // through its table alone): one poll here stands for the back edges.
    bool back_edge = false;
    for (uint32_t c : cases) {
      const bool inside = e.function().index.count(c) && (c == e.function().entry || !e.IsEntry(c));
      back_edge = back_edge || (inside && c <= in.address);
    }
    if (back_edge) e.Poll();
    // A switch, not a chain of compares: gcc keeps an if chain linear (an interpreter's
    // 83 cases cost about 40 compares a dispatch) and lowers a switch to a tree.
    e.Line("switch (" + t + ") {");
    for (uint32_t c : cases) {
      if (!e.function().index.count(c) && !e.IsEntry(c)) continue;
      e.Line("case " + HexLiteral(c) + ": {");
      e.GotoOrTransfer(0, c, "");  // "from" 0: polled above; the case ends in a goto or return
      e.Line("}");
    }
    e.Line("default:");
    e.Line("  break;");
    e.Line("}");
  }
  // MMX values handed over, with no poll between here and the target's reading them.
  const std::string handover = ExtensionTransferLines(e.function());
  if (!handover.empty()) e.Line(handover.substr(2, handover.size() - 3));
  e.Line("g_sehebp = ebp;");
  e.FlagsOut();
  e.SyncOut();
  e.Line("xbox_GuestIndirectJump(" + t + ");");
  e.Line("return;");
  e.set_ended();
  return true;
}

bool EmitJcc(Emitter& e) {
  const Insn& in = e.in();
  e.GotoOrTransfer(in.address, BranchTarget(in), e.Condition(ConditionOf(in.zi.mnemonic)));
  return true;
}

bool EmitLoop(Emitter& e) {
  const Insn& in = e.in();
  const ZydisMnemonic m = in.zi.mnemonic;
  std::string cond;
  if (m == ZYDIS_MNEMONIC_JECXZ) {
    cond = "g_ecx == 0";
  } else {
    e.Line("g_ecx -= 1;");
    cond = "g_ecx != 0";
    if (m == ZYDIS_MNEMONIC_LOOPE) cond += " && " + e.Condition(4);
    if (m == ZYDIS_MNEMONIC_LOOPNE) cond += " && " + e.Condition(5);
  }
  e.GotoOrTransfer(in.address, BranchTarget(in), cond);
  return true;
}

bool EmitCall(Emitter& e) {
  const Insn& in = e.in();
  auto garbage = e.program().profile.garbage_calls.find(in.address);
  if (garbage != e.program().profile.garbage_calls.end()) {
    // The one call to no code: reported, and the function returns as if by ret.
    e.Line("g_sehebp = ebp;");
    e.SyncOut();
    e.Line("xbox_ReportGarbageCall();");
    e.Line("return;");
    e.set_ended();
    return true;
  }
  if (IsRelativeBranch(in)) {
    const uint32_t target = BranchTarget(in);
    if (target != 0 &&
        (target == e.program().profile.float_to_int || e.program().float_to_int_recognised.count(target))) {
      e.RuntimeCall("xbox_X87FloatToInt64Routine();");  // replaced inline: no push, ESP unchanged
      return true;
    }
    if (!e.program().entries.count(target)) {
      e.Fail("call to 0x" + Hex8(target) + ", which is no entry");
      return true;
    }
    e.CallTarget(target, in.next());
    if (!e.IsEntry(in.next()) && !e.function().index.count(in.next())) {
      e.Line("return;  // zero fill follows: the callee does not come back");
      e.set_ended();
    }
    return true;
  }
  const std::string t = e.Read(0);  // before the push: [esp+n] sees the caller's ESP
  e.Line("g_sehebp = ebp;");
  e.FlagsOut();
  e.RuntimeCall("xbox_GuestIndirectCall(" + t + ", " + HexLiteral(in.next()) + ");");
  e.FlagsIn();
  return true;
}

bool EmitRet(Emitter& e) {
  const Insn& in = e.in();
  const uint32_t n = in.visible() >= 1 ? static_cast<uint32_t>(in.ops[0].imm.value.u) : 0;
  e.Return(n);
  return true;
}

bool EmitInt3(Emitter& e) {
  const Insn& in = e.in();
  e.SyncOut();  // the crash report shows the guest registers
  e.Line("xbox_Breakpoint();");
  // A trap does not end the path, except as the last instruction before an entry.
  if ((in.next() != e.function().entry && e.IsEntry(in.next())) || !e.function().index.count(in.next())) {
    e.Line("return;");
    e.set_ended();
  }
  return true;
}

bool EmitNop(Emitter&) { return true; }

}  // namespace

void RegisterControlEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_JMP, EmitJmp);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_JO, ZYDIS_MNEMONIC_JNO, ZYDIS_MNEMONIC_JB, ZYDIS_MNEMONIC_JNB,
                          ZYDIS_MNEMONIC_JZ, ZYDIS_MNEMONIC_JNZ, ZYDIS_MNEMONIC_JBE, ZYDIS_MNEMONIC_JNBE,
                          ZYDIS_MNEMONIC_JS, ZYDIS_MNEMONIC_JNS, ZYDIS_MNEMONIC_JP, ZYDIS_MNEMONIC_JNP,
                          ZYDIS_MNEMONIC_JL, ZYDIS_MNEMONIC_JNL, ZYDIS_MNEMONIC_JLE, ZYDIS_MNEMONIC_JNLE})
    t->Add(m, EmitJcc);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_LOOP, ZYDIS_MNEMONIC_LOOPE, ZYDIS_MNEMONIC_LOOPNE, ZYDIS_MNEMONIC_JECXZ})
    t->Add(m, EmitLoop);
  t->Add(ZYDIS_MNEMONIC_CALL, EmitCall);
  t->Add(ZYDIS_MNEMONIC_RET, EmitRet);
  t->Add(ZYDIS_MNEMONIC_INT3, EmitInt3);
  t->Add(ZYDIS_MNEMONIC_NOP, EmitNop);
  t->Add(ZYDIS_MNEMONIC_ENDBR32, EmitNop);
}

}  // namespace translator
