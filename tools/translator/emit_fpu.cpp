// Shared pieces of the x87, SSE and MMX instruction families.
#include "tools/translator/emit_fpu.h"

namespace translator {

bool IsStRegister(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_ST0 && o.reg.value <= ZYDIS_REGISTER_ST7;
}
// Valid only for an operand that IsStRegister accepts: the subtraction relies on ST0 to ST7 being
// consecutive enum values.
int StIndex(const ZydisDecodedOperand& o) { return o.reg.value - ZYDIS_REGISTER_ST0; }
std::string St(int i) { return "xbox_X87St(" + std::to_string(i) + "u)"; }
bool IsXmm(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_XMM0 && o.reg.value <= ZYDIS_REGISTER_XMM7;
}
int XmmIndex(const ZydisDecodedOperand& o) { return o.reg.value - ZYDIS_REGISTER_XMM0; }
bool IsMmx(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_MM0 && o.reg.value <= ZYDIS_REGISTER_MM7;
}
int MmxIndex(const ZydisDecodedOperand& o) { return o.reg.value - ZYDIS_REGISTER_MM0; }
bool IsMemory(const ZydisDecodedOperand& o) { return o.type == ZYDIS_OPERAND_TYPE_MEMORY; }

// Evaluates the address once into a const local, so later text can use it several times and does
// not see a register the instruction changes in between.
std::string AddressTemp(Emitter& e, int op) {
  const std::string t = e.Temp();
  e.Line("const uint32_t " + t + " = " + e.Address(op) + ";");
  return t;
}

// The address text is pasted into both loads, so it must have no side effects and mean the same
// each time; a name from AddressTemp meets this.
std::string Load64(Emitter& e, const std::string& address) {
  const std::string lo = e.Temp(), hi = e.Temp(), v = e.Temp();
  e.Line("const uint32_t " + lo + " = xbox_Load32(" + address + ");");
  e.Line("const uint32_t " + hi + " = xbox_Load32(" + address + " + 4u);");
  e.Line("const uint64_t " + v + " = static_cast<uint64_t>(" + hi + ") << 32 | " + lo + ";");
  return v;
}

// The value is fixed in a local before the first store, so both halves come from one evaluation:
// the low dword goes to the address, the high dword 4 bytes above.
void Store64(Emitter& e, const std::string& address, const std::string& value) {
  const std::string v = e.Temp();
  e.Line("const uint64_t " + v + " = " + value + ";");
  e.Line("xbox_Store32(" + address + ", static_cast<uint32_t>(" + v + "));");
  e.Line("xbox_Store32(" + address + " + 4u, static_cast<uint32_t>(" + v + " >> 32));");
}

namespace {

// One bit for each MMX register an operand names: mm0 and mm2 give 0x05. The prologue and the
// transfer lines share this mask, so a register the function does not name keeps its
// g_mmx_handover slot untouched on the way through.
uint32_t MmxRegistersUsed(const Function& f) {
  uint32_t used = 0;
  for (const Insn& in : f.insns) {
    for (uint32_t i = 0; i < in.zi.operand_count; ++i) {
      if (IsMmx(in.ops[i])) used |= 1u << MmxIndex(in.ops[i]);
    }
  }
  return used;
}

}  // namespace

std::string ExtensionPrologue(const Function& f) {
  std::string o;
  const uint32_t used = MmxRegistersUsed(f);
  // MMX registers are locals; a function starts with what a tail transfer handed over.
  for (int i = 0; i < 8; ++i) {
    if (used & (1u << i))
      o += "  uint64_t mm" + std::to_string(i) + " = g_mmx_handover[" + std::to_string(i) + "];\n";
  }
  return o;
}

std::string ExtensionTransferLines(const Function& f) {
  std::string o;
  const uint32_t used = MmxRegistersUsed(f);
  for (int i = 0; i < 8; ++i) {
    if (used & (1u << i))
      o += "  g_mmx_handover[" + std::to_string(i) + "] = mm" + std::to_string(i) + ";\n";
  }
  return o;
}

}  // namespace translator
