// Hardware and privileged instructions. rdtsc reads the guest time-stamp counter (a
// runtime call, not a guest call). The console's other system instructions have no
// translation: in an entry that lies in data they become a host breakpoint and are
// listed in the report; on a path from real code they fail the translation, unless
// the profile allows that site, which then also becomes a listed breakpoint.
#include "tools/translator/emit_fpu.h"

namespace translator {
namespace {

bool EmitRdtsc(Emitter& e) {
  const std::string t = e.Temp();
  e.SyncOut();
  e.Line("const uint64_t " + t + " = xbox_ReadGuestTsc();");
  e.SyncIn();
  e.Line("g_eax = static_cast<uint32_t>(" + t + ");");
  e.Line("g_edx = static_cast<uint32_t>(" + t + " >> 32);");
  return true;
}

bool EmitPrivileged(Emitter& e) {
  const Insn& in = e.in();
  if (e.program().profile.allowed_privileged.count(in.address)) {
    e.Note("privileged instruction allowed by the profile at 0x" +
                                                      Hex8(in.address) + " in 0x" + Hex8(e.function().entry));
    e.Line("xbox_Breakpoint();  // privileged instruction the profile allows here");
    // hlt ends its path like a trap: nothing after it is this path's code.
    if (in.zi.mnemonic == ZYDIS_MNEMONIC_HLT) {
      e.SyncOut();
      e.Line("return;");
      e.set_ended();
    }
    return true;
  }
  e.Fail("privileged instruction");  // a listed breakpoint in a data entry, else fatal
  return true;
}

// ud2: the compiler's trap (after calls that never return, in impossible switch
// cases). It raises the invalid-opcode fault; here a host breakpoint that ends the
// path like an int 3 before the next entry.
bool EmitUd2(Emitter& e) {
  e.SyncOut();
  e.Line("xbox_Breakpoint();  // ud2");
  e.Line("return;");
  e.set_ended();
  return true;
}

// pause: a spin-wait hint; the loop around it polls on its back edge.
bool EmitPause(Emitter&) { return true; }

}  // namespace

void RegisterSystemEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_RDTSC, EmitRdtsc);
  t->Add(ZYDIS_MNEMONIC_PAUSE, EmitPause);
  t->Add(ZYDIS_MNEMONIC_UD2, EmitUd2);
  for (ZydisMnemonic m :
       {ZYDIS_MNEMONIC_CLI, ZYDIS_MNEMONIC_STI, ZYDIS_MNEMONIC_HLT, ZYDIS_MNEMONIC_IN, ZYDIS_MNEMONIC_OUT,
        ZYDIS_MNEMONIC_INSB, ZYDIS_MNEMONIC_INSW, ZYDIS_MNEMONIC_INSD, ZYDIS_MNEMONIC_OUTSB, ZYDIS_MNEMONIC_OUTSW,
        ZYDIS_MNEMONIC_OUTSD, ZYDIS_MNEMONIC_WBINVD, ZYDIS_MNEMONIC_INVD, ZYDIS_MNEMONIC_INVLPG, ZYDIS_MNEMONIC_RDMSR,
        ZYDIS_MNEMONIC_WRMSR, ZYDIS_MNEMONIC_RDPMC, ZYDIS_MNEMONIC_CPUID, ZYDIS_MNEMONIC_LGDT, ZYDIS_MNEMONIC_LIDT,
        ZYDIS_MNEMONIC_LLDT, ZYDIS_MNEMONIC_LTR, ZYDIS_MNEMONIC_SGDT, ZYDIS_MNEMONIC_SIDT, ZYDIS_MNEMONIC_SLDT,
        ZYDIS_MNEMONIC_STR, ZYDIS_MNEMONIC_LMSW, ZYDIS_MNEMONIC_SMSW, ZYDIS_MNEMONIC_CLTS, ZYDIS_MNEMONIC_INT,
        ZYDIS_MNEMONIC_INT1, ZYDIS_MNEMONIC_INTO, ZYDIS_MNEMONIC_IRETD, ZYDIS_MNEMONIC_IRET,
        ZYDIS_MNEMONIC_SYSENTER, ZYDIS_MNEMONIC_SYSEXIT, ZYDIS_MNEMONIC_RSM, ZYDIS_MNEMONIC_LAR, ZYDIS_MNEMONIC_LSL,
        ZYDIS_MNEMONIC_VERR, ZYDIS_MNEMONIC_VERW, ZYDIS_MNEMONIC_ARPL})
    t->Add(m, EmitPrivileged);
}

}  // namespace translator
