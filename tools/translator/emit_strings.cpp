// String instructions, single and repeated. They walk upwards (the direction flag
// is not modelled) and never poll inside themselves.
#include "tools/translator/translator.h"

namespace translator {
namespace {

// Turns x86 string instructions into lines of C++ text. Each handler takes the element size from
// the mnemonic; except for lods, a repeated form becomes one runtime call, while a single form
// becomes inline loads or stores followed by the pointer steps. Compares and scans end in Produce
// with kSub, the same group 0 that StaticKind gives them, so later flag readers see a subtraction.
// RegisterStringEmitters binds the handlers to mnemonics.
constexpr uint32_t kSub = 0;

// The dword forms share the default, so a mnemonic that is not listed also counts as 4 bytes.
uint32_t ElementSize(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_CMPSB:
    case ZYDIS_MNEMONIC_SCASB:
      return 1;
    case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_CMPSW:
    case ZYDIS_MNEMONIC_SCASW:
      return 2;
    default:
      return 4;
  }
}

// Builds only the text of the load; memory is read when the generated code runs.
std::string Load(uint32_t size, const std::string& address) {
  return (size == 1 ? "xbox_Load8(" : size == 2 ? "xbox_Load16(" : "xbox_Load32(") + address + ")";
}
std::string Store(uint32_t size) { return size == 1 ? "xbox_Store8" : size == 2 ? "xbox_Store16" : "xbox_Store32"; }
ZydisRegister Accumulator(uint32_t size) {
  return size == 1 ? ZYDIS_REGISTER_AL : size == 2 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
}

bool Repeated(const Insn& in) {
  return (in.zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
}
// Looks only for REPNE, so REP and REPE both give true. Callers ask after Repeated has said yes.
bool WhileEqual(const Insn& in) { return (in.zi.attributes & ZYDIS_ATTRIB_HAS_REPNE) == 0; }

bool EmitMovs(Emitter& e) {
  const uint32_t s = ElementSize(e.in().zi.mnemonic);
  if (Repeated(e.in())) {
    e.RuntimeCall("xbox_RepMovs(" + std::to_string(s) + "u);");
    return true;
  }
  const std::string v = Snap(e, Load(s, "g_esi"));
  e.Line(Store(s) + "(g_edi, " + v + ");");
  e.Line("g_esi += " + std::to_string(s) + "u; g_edi += " + std::to_string(s) + "u;");
  return true;
}

bool EmitStos(Emitter& e) {
  const uint32_t s = ElementSize(e.in().zi.mnemonic);
  if (Repeated(e.in())) {
    e.RuntimeCall(s == 1 ? std::string("xbox_RepStosb();") : "xbox_RepStos(" + std::to_string(s) + "u);");
    return true;
  }
  // Passes the whole of EAX for each size; narrowing is left to the store function.
  e.Line(Store(s) + "(g_edi, g_eax);");
  e.Line("g_edi += " + std::to_string(s) + "u;");
  return true;
}

bool EmitLods(Emitter& e) {
  const uint32_t s = ElementSize(e.in().zi.mnemonic);
  // The comma drops what Fail gives and returns true: the handler has dealt with the instruction
  // by reporting it.
  if (Repeated(e.in())) return e.Fail("repeated lods"), true;
  const std::string v = Snap(e, Load(s, "g_esi"));
  e.WriteReg(Accumulator(s), v);
  e.Line("g_esi += " + std::to_string(s) + "u;");
  return true;
}

bool EmitCmps(Emitter& e) {
  const uint32_t s = ElementSize(e.in().zi.mnemonic);
  if (Repeated(e.in())) {
    e.RuntimeCall("xbox_RepCmps(" + std::to_string(s) + "u, " + (WhileEqual(e.in()) ? "1" : "0") + ");");
    // The last compared pair comes back in two globals. The width is in bits, so s = 2 gives 16.
    e.Produce(kSub, 8 * s, "g_cmp_lhs", "g_cmp_rhs", "(g_cmp_lhs - g_cmp_rhs)");
    return true;
  }
  const std::string a = Snap(e, Load(s, "g_esi"));
  const std::string b = Snap(e, Load(s, "g_edi"));
  // The pointers move before Produce, so a and b must already stand for values loaded through the
  // old pointers.
  e.Line("g_esi += " + std::to_string(s) + "u; g_edi += " + std::to_string(s) + "u;");
  e.Produce(kSub, 8 * s, a, b, "(" + a + " - " + b + ")");
  return true;
}

bool EmitScas(Emitter& e) {
  const uint32_t s = ElementSize(e.in().zi.mnemonic);
  const std::string acc = Snap(e, e.ReadReg(Accumulator(s)));
  std::string element;
  if (Repeated(e.in())) {
    // The scan returns the element that Produce needs, so the call sits inside an expression, with
    // the register sync written out around it.
    e.SyncOut();
    element = Snap(e, "xbox_RepScas(" + std::to_string(s) + "u, " + (WhileEqual(e.in()) ? "1" : "0") + ", " + acc + ")");
    e.SyncIn();
  } else {
    element = Snap(e, Load(s, "g_edi"));
    e.Line("g_edi += " + std::to_string(s) + "u;");
  }
  e.Produce(kSub, 8 * s, acc, element, "(" + acc + " - " + element + ")");
  return true;
}

// movsd and cmpsd name SSE instructions too; those belong to the SSE family.
bool EmitMovsOrVector(Emitter& e) {
  // The string forms are one-byte opcodes in the default map; the SSE instructions of the same
  // name lie in the 0F map.
  if (e.in().zi.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT) {
    const EmitHandler h = AllEmitters().vector_forms[e.in().zi.mnemonic];
    if (!h) return e.Fail("instruction not translated"), true;
    return h(e);
  }
  return EmitMovs(e);
}
bool EmitCmpsOrVector(Emitter& e) {
  if (e.in().zi.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT) {
    const EmitHandler h = AllEmitters().vector_forms[e.in().zi.mnemonic];
    if (!h) return e.Fail("instruction not translated"), true;
    return h(e);
  }
  return EmitCmps(e);
}

}  // namespace

// Only movsd and cmpsd need the map test, as the other dword string names have no SSE namesake.
void RegisterStringEmitters(EmitterTable* t) {
  t->Add(ZYDIS_MNEMONIC_MOVSB, EmitMovs);
  t->Add(ZYDIS_MNEMONIC_MOVSW, EmitMovs);
  t->Add(ZYDIS_MNEMONIC_MOVSD, EmitMovsOrVector);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_STOSB, ZYDIS_MNEMONIC_STOSW, ZYDIS_MNEMONIC_STOSD}) t->Add(m, EmitStos);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_LODSB, ZYDIS_MNEMONIC_LODSW, ZYDIS_MNEMONIC_LODSD}) t->Add(m, EmitLods);
  t->Add(ZYDIS_MNEMONIC_CMPSB, EmitCmps);
  t->Add(ZYDIS_MNEMONIC_CMPSW, EmitCmps);
  t->Add(ZYDIS_MNEMONIC_CMPSD, EmitCmpsOrVector);
  for (ZydisMnemonic m : {ZYDIS_MNEMONIC_SCASB, ZYDIS_MNEMONIC_SCASW, ZYDIS_MNEMONIC_SCASD}) t->Add(m, EmitScas);
}

}  // namespace translator
