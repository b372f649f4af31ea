// Decoders of the host instruction forms through which translated code reaches
// guest memory, for loads and for stores, as skipped instructions.
#include "runtime/instruction_skip.h"

#include <cstring>

namespace {

constexpr int kMaxPrefixes = 4;
constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kRepeatNe = 0xF2;
constexpr uint8_t kRepeat = 0xF3;
constexpr uint8_t kTwoByteEscape = 0x0F;
constexpr uint8_t kRexW = 0x08;
constexpr uint8_t kRexR = 0x04;

struct Instruction {
  const uint8_t* bytes;
  int prefix_length;  // legacy prefixes and REX
  bool operand_size;
  bool repeat_ne;
  bool repeat;
  uint8_t rex;
};

bool IsLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:  // segment overrides
    case 0x66: case 0x67: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

Instruction ScanPrefixes(const uint8_t* bytes) {
  Instruction in = {bytes, 0, false, false, false, 0};
  while (in.prefix_length < kMaxPrefixes && IsLegacyPrefix(bytes[in.prefix_length])) {
    const uint8_t b = bytes[in.prefix_length++];
    in.operand_size |= b == kOperandSize;
    in.repeat_ne |= b == kRepeatNe;
    in.repeat |= b == kRepeat;
  }
  if ((bytes[in.prefix_length] & 0xF0) == 0x40) in.rex = bytes[in.prefix_length++];
  return in;
}

// Bytes of the ModRM byte, its SIB byte and displacement.
int ModRmLength(const uint8_t* modrm) {
  const int mod = modrm[0] >> 6;
  const int rm = modrm[0] & 7;
  switch (mod) {
    case 0:
      if (rm == 5) return 5;
      if (rm == 4) return (modrm[1] & 7) == 5 ? 6 : 2;
      return 1;
    case 1:
      return rm == 4 ? 3 : 2;
    case 2:
      return rm == 4 ? 6 : 5;
    default:
      return 1;
  }
}

int RegField(const Instruction& in, const uint8_t* modrm) {
  return ((modrm[0] >> 3) & 7) | ((in.rex & kRexR) ? 8 : 0);
}

bool InList(uint8_t op, const uint8_t* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i] == op) return true;
  }
  return false;
}

// Second opcode bytes of the 0F loads into XMM registers, by prefix.
const uint8_t kF3XmmLoads[] = {0x10, 0x2A, 0x51, 0x58, 0x59, 0x5C, 0x5D, 0x5E, 0x5F};
const uint8_t kF3GprLoads[] = {0x2C, 0x2D};
const uint8_t kF2XmmLoads[] = {0x10, 0x58, 0x59, 0x5C, 0x5E};
const uint8_t k66XmmLoads[] = {0x10, 0x28, 0x6F};
const uint8_t kPlainXmmLoads[] = {0x10, 0x28, 0x58, 0x59, 0x5C, 0x5E};
constexpr uint8_t kComisd = 0x2F;  // with 66: COMISD xmm, m64

template <int N>
bool InTable(uint8_t op, const uint8_t (&list)[N]) {
  return InList(op, list, N);
}

int StringElementSize(const Instruction& in, uint8_t op) {
  if (op == 0xA4 || op == 0xAA) return 1;
  if (in.rex & kRexW) return 8;
  return in.operand_size ? 2 : 4;
}

// A repeated string instruction completes in place: the registers move on by the
// remaining count and Rip stays, so the resumed instruction runs with RCX = 0.
void CompleteString(SkipContext* c, const Instruction& in, uint8_t op, bool moves_source) {
  const uint64_t count = c->Gpr[SKIP_GPR_RCX];
  const uint64_t advance = count * static_cast<uint64_t>(StringElementSize(in, op));
  c->Gpr[SKIP_GPR_RCX] = 0;
  c->Gpr[SKIP_GPR_RDI] += advance;
  if (moves_source) c->Gpr[SKIP_GPR_RSI] += advance;
}

uint32_t CompareFlags(const SkipContext* c, const Instruction& in, int reg, bool memory_first) {
  uint32_t flags = c->EFlags & ~SKIP_ARITHMETIC_FLAGS;
  const uint64_t v = c->Gpr[reg];
  const bool wide = (in.rex & kRexW) != 0;
  const uint64_t sign = wide ? (1ull << 63) : (1ull << 31);
  if (!memory_first) {  // CMP r, [m]: v - 0
    if (v == 0) flags |= SKIP_FLAG_ZF;
    if (v & sign) flags |= SKIP_FLAG_SF;
    return flags;
  }
  // CMP [m], r: 0 - v
  if (v == 0) return flags | SKIP_FLAG_ZF;
  flags |= SKIP_FLAG_CF;
  const uint64_t negated = wide ? (0 - v) : static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
  if (negated & sign) flags |= SKIP_FLAG_SF;
  return flags;
}

// COMISD of the register's low double with a memory operand that reads as 0.0.
uint32_t ComisdFlags(const SkipContext* c, int reg) {
  double value;
  std::memcpy(&value, c->Xmm[reg], sizeof(value));
  uint32_t flags = c->EFlags & ~SKIP_ARITHMETIC_FLAGS;
  if (value != value) return flags | SKIP_FLAG_ZF | SKIP_FLAG_PF | SKIP_FLAG_CF;
  if (value < 0.0) return flags | SKIP_FLAG_CF;
  if (value == 0.0) return flags | SKIP_FLAG_ZF;
  return flags;
}

void ClearByteRegister(SkipContext* c, const Instruction& in, int reg) {
  if (in.rex == 0 && reg >= 4 && reg < 8) {
    c->Gpr[reg - 4] &= ~0xFF00ull;  // AH, CH, DH, BH
  } else {
    c->Gpr[reg] &= ~0xFFull;
  }
}

}  // namespace

bool xbox_SkipFaultingRead(SkipContext* c) {
  const Instruction in = ScanPrefixes(reinterpret_cast<const uint8_t*>(c->Rip));
  const uint8_t* op = in.bytes + in.prefix_length;

  if (op[0] == 0x8B || op[0] == 0x8A || op[0] == 0x63 || op[0] == 0x3B || op[0] == 0x39) {
    const uint8_t* modrm = op + 1;
    const int reg = RegField(in, modrm);
    const uint64_t length = static_cast<uint64_t>(in.prefix_length + 1 + ModRmLength(modrm));
    switch (op[0]) {
      case 0x8B:
      case 0x63:  // MOVSXD
        c->Gpr[reg] = 0;
        break;
      case 0x8A:
        ClearByteRegister(c, in, reg);
        break;
      case 0x3B:
        c->EFlags = CompareFlags(c, in, reg, false);
        break;
      default:  // 0x39
        c->EFlags = CompareFlags(c, in, reg, true);
        break;
    }
    c->Rip += length;
    return true;
  }

  if ((op[0] == 0xA4 || op[0] == 0xA5) && in.repeat) {  // REP MOVS whose source faults
    c->zero_fill_at = c->Gpr[SKIP_GPR_RDI];
    c->zero_fill_bytes = c->Gpr[SKIP_GPR_RCX] * static_cast<uint64_t>(StringElementSize(in, op[0]));
    CompleteString(c, in, op[0], true);
    return true;
  }

  if (op[0] != kTwoByteEscape) return false;
  const uint8_t op2 = op[1];
  const uint8_t* modrm = op + 2;
  const int reg = RegField(in, modrm);
  const uint64_t length = static_cast<uint64_t>(in.prefix_length + 2 + ModRmLength(modrm));

  enum class Effect { kNone, kGpr, kXmm, kComisd } effect = Effect::kNone;
  if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) {
    effect = Effect::kGpr;
  } else if (in.repeat) {
    if (InTable(op2, kF3XmmLoads)) effect = Effect::kXmm;
    if (InTable(op2, kF3GprLoads)) effect = Effect::kGpr;
  } else if (in.repeat_ne) {
    if (InTable(op2, kF2XmmLoads)) effect = Effect::kXmm;
  } else if (in.operand_size) {
    if (InTable(op2, k66XmmLoads)) effect = Effect::kXmm;
    if (op2 == kComisd) effect = Effect::kComisd;
  } else if (InTable(op2, kPlainXmmLoads)) {
    effect = Effect::kXmm;
  }

  switch (effect) {
    case Effect::kNone:
      return false;
    case Effect::kGpr:
      c->Gpr[reg] = 0;
      break;
    case Effect::kXmm:
      std::memset(c->Xmm[reg], 0, sizeof(c->Xmm[reg]));
      break;
    case Effect::kComisd:
      c->EFlags = ComisdFlags(c, reg);
      break;
  }
  c->Rip += length;
  return true;
}

bool xbox_SkipFaultingWrite(SkipContext* c) {
  const Instruction in = ScanPrefixes(reinterpret_cast<const uint8_t*>(c->Rip));
  const uint8_t* op = in.bytes + in.prefix_length;
  int opcode_length = 1;
  int immediate = 0;

  switch (op[0]) {
    case 0x89:
    case 0x88:
      break;
    case 0xC7:
      immediate = in.operand_size ? 2 : 4;
      break;
    case 0xC6:
      immediate = 1;
      break;
    case 0xA4:
    case 0xA5:
    case 0xAA:
    case 0xAB:
      if (!in.repeat) return false;
      CompleteString(c, in, op[0], op[0] == 0xA4 || op[0] == 0xA5);
      return true;
    case kTwoByteEscape:
      opcode_length = 2;
      if (op[1] == 0x11) break;                                            // MOVUPS/MOVUPD/MOVSS/MOVSD
      if (op[1] == 0x7E && in.operand_size && !in.repeat && !in.repeat_ne) break;  // MOVD/MOVQ r/m, xmm
      return false;
    default:
      return false;
  }
  const uint8_t* modrm = op + opcode_length;
  c->Rip += static_cast<uint64_t>(in.prefix_length + opcode_length + ModRmLength(modrm) + immediate);
  return true;
}
