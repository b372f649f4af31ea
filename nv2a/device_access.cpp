// Decoding and performing the instruction forms through which translated code
// reaches the device windows.
#include "nv2a/device_access.h"

#include <cstring>

namespace {

constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kRepeatNe = 0xF2;  // MOVSD
constexpr uint8_t kRepeat = 0xF3;    // MOVSS
constexpr uint8_t kRexMask = 0xF0;
constexpr uint8_t kRexBase = 0x40;
constexpr uint8_t kRexW = 0x08;
constexpr uint8_t kRexR = 0x04;
constexpr uint8_t kTwoByteEscape = 0x0F;
constexpr int kModRegister = 3;
constexpr int kRmSib = 4;
constexpr int kRmDisp32 = 5;
constexpr int kSibBaseNone = 5;
constexpr int kXmmDwords = 4;

// Width 8 is split off because shifting a 64-bit value by 64 is undefined; width 2 gives 0xFFFF.
uint64_t WidthMask(int width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }
uint64_t SignBit(int width) { return 1ull << (8 * width - 1); }

// The parity flag looks at the low byte alone, whatever the width: 0x0103 has two set bits there
// and counts as even.
bool EvenParity(uint64_t value) {
  return (__builtin_popcount(static_cast<uint32_t>(value & 0xFF)) & 1) == 0;
}

// Zero, sign and parity of a result, as every arithmetic and logic instruction sets them.
uint32_t ResultFlags(uint64_t result, int width) {
  uint32_t flags = 0;
  result &= WidthMask(width);
  if (result == 0) flags |= DEVICE_FLAG_ZF;
  if (result & SignBit(width)) flags |= DEVICE_FLAG_SF;
  if (EvenParity(result)) flags |= DEVICE_FLAG_PF;
  return flags;
}

struct Prefixes {
  int length;
  bool operand_size;
  bool repeat;
  bool repeat_ne;
  uint8_t rex;
};

// Prefixes may come in any order and repeat. The first other byte ends the scan, so a segment,
// address-size or LOCK prefix lands in the opcode tables, which have no entry for it. After 15
// prefix bytes the scan stops and the decoder refuses the instruction.
Prefixes ScanPrefixes(const uint8_t* bytes) {
  Prefixes p = {0, false, false, false, 0};
  while (p.length < DEVICE_MAX_INSTRUCTION_LENGTH) {
    const uint8_t b = bytes[p.length];
    if (b == kOperandSize) {
      p.operand_size = true;
    } else if (b == kRepeat) {
      p.repeat = true;
    } else if (b == kRepeatNe) {
      p.repeat_ne = true;
    } else if ((b & kRexMask) == kRexBase) {
      p.rex = b;  // the last REX byte counts
    } else {
      break;
    }
    ++p.length;
  }
  return p;
}

int OperandWidth(const Prefixes& p) {
  if (p.rex & kRexW) return 8;
  return p.operand_size ? 2 : 4;
}

enum class Form : uint8_t { kNone, kByte, kFull };

// One-byte opcodes: the kind and whether the byte or the full-width variant.
bool OneByteForm(uint8_t op, DeviceAccessKind* kind, Form* form) {
  struct Row {
    uint8_t byte_op;
    DeviceAccessKind kind;
  };
  static constexpr Row kRows[] = {
      {0x88, DeviceAccessKind::kStore},         {0x8A, DeviceAccessKind::kLoad},
      {0xC6, DeviceAccessKind::kStoreImmediate}, {0x08, DeviceAccessKind::kOr},
      {0x20, DeviceAccessKind::kAnd},           {0x38, DeviceAccessKind::kCompareMemory},
      {0x3A, DeviceAccessKind::kCompareRegister}, {0x84, DeviceAccessKind::kTest},
  };
  for (const Row& row : kRows) {
    // In each of these pairs the full-width opcode is the byte opcode plus 1: 0x88 stores one
    // byte, 0x89 two, four or eight.
    if (op == row.byte_op || op == row.byte_op + 1) {
      *kind = row.kind;
      *form = op == row.byte_op ? Form::kByte : Form::kFull;
      return true;
    }
  }
  return false;
}

bool TwoByteForm(uint8_t op, DeviceAccessKind* kind) {
  switch (op) {
    case 0x10: *kind = DeviceAccessKind::kSseLoad; return true;
    case 0x11: *kind = DeviceAccessKind::kSseStore; return true;
    case 0x28: case 0x6F: *kind = DeviceAccessKind::kSseLoadAligned; return true;
    case 0x29: case 0x7F: *kind = DeviceAccessKind::kSseStoreAligned; return true;
    case 0xB6: case 0xB7: *kind = DeviceAccessKind::kLoadZeroExtend; return true;
    default: return false;
  }
}

void ReadXmm(const SkipContext* c, int reg, uint32_t* dwords) { std::memcpy(dwords, c->Xmm[reg], 16); }
void WriteXmm(SkipContext* c, int reg, const uint32_t* dwords) { std::memcpy(c->Xmm[reg], dwords, 16); }

}  // namespace

// With mod 0, r/m 5 and SIB base 5 both bring a 32-bit displacement in place of a base register.
// The bytes 44 24 08 have mod 1 and r/m 4, so ModRM, SIB and one displacement byte make 3.
int xbox_Nv2aModRmLength(const uint8_t* modrm) {
  const int mod = modrm[0] >> 6;
  const int rm = modrm[0] & 7;
  if (mod == kModRegister) return 1;
  int length = 1;
  const bool sib = rm == kRmSib;
  if (sib) ++length;
  if (mod == 0) {
    if (rm == kRmDisp32 || (sib && (modrm[1] & 7) == kSibBaseNone)) length += 4;
  } else if (mod == 1) {
    length += 1;
  } else {
    length += 4;
  }
  return length;
}

// Works out the length along with the operands, because the performer moves Rip by it. 48 C7 40 10
// FF FF FF FF has one prefix, width 8, a two-byte ModRM part and four immediate bytes: length 1 +
// 1 + 2 + 4 = 8, immediate all ones. The result is written to out only on success.
bool xbox_DecodeDeviceAccess(const uint8_t* bytes, DeviceAccess* out) {
  const Prefixes p = ScanPrefixes(bytes);
  if (p.length >= DEVICE_MAX_INSTRUCTION_LENGTH) return false;
  const uint8_t* op = bytes + p.length;
  DeviceAccess a = {};
  a.rex = p.rex != 0;
  a.prefix_length = static_cast<uint8_t>(p.length);
  const int width = OperandWidth(p);
  const uint8_t* modrm;
  Form form = Form::kNone;
  if (op[0] == kTwoByteEscape) {
    if (!TwoByteForm(op[1], &a.kind)) return false;
    modrm = op + 2;
    // The opcode fixes the memory width of MOVZX; the prefixes only size the register.
    if (a.kind == DeviceAccessKind::kLoadZeroExtend) {
      a.width = op[1] == 0xB6 ? 1 : 2;
      a.register_width = static_cast<uint8_t>(width);
    } else {
      // F3 and F2 shorten only 0F 10 and 0F 11. On 0F 6F, F3 selects MOVDQU, which still moves 16
      // bytes, so the aligned kinds keep four dwords.
      const bool plain = a.kind == DeviceAccessKind::kSseLoad || a.kind == DeviceAccessKind::kSseStore;
      a.dwords = kXmmDwords;
      if (plain && p.repeat) a.dwords = 1;
      else if (plain && p.repeat_ne) a.dwords = 2;
      a.scalar = a.kind == DeviceAccessKind::kSseLoad && a.dwords != kXmmDwords;
      a.width = static_cast<uint8_t>(4 * a.dwords);
    }
  } else {
    if (!OneByteForm(op[0], &a.kind, &form)) return false;
    modrm = op + 1;
    a.width = form == Form::kByte ? 1 : static_cast<uint8_t>(width);
    a.register_width = a.width;
  }
  if ((modrm[0] >> 6) == kModRegister) return false;  // no memory operand: cannot have faulted
  a.reg = static_cast<uint8_t>(((modrm[0] >> 3) & 7) | ((p.rex & kRexR) ? 8 : 0));
  int length = static_cast<int>(modrm - bytes) + xbox_Nv2aModRmLength(modrm);
  if (a.kind == DeviceAccessKind::kStoreImmediate) {
    const uint8_t* imm = bytes + length;
    if (a.width == 1) {
      a.immediate = imm[0];
      length += 1;
    } else if (a.width == 2) {
      a.immediate = static_cast<uint64_t>(imm[0]) | static_cast<uint64_t>(imm[1]) << 8;
      length += 2;
    } else {
      const uint32_t v = static_cast<uint32_t>(imm[0]) | static_cast<uint32_t>(imm[1]) << 8 |
                         static_cast<uint32_t>(imm[2]) << 16 | static_cast<uint32_t>(imm[3]) << 24;
      // An eight-byte store still carries a four-byte immediate, which is sign-extended:
      // 0xFFFFFFFE becomes 0xFFFFFFFFFFFFFFFE. For width 4 the mask drops the upper half again.
      a.immediate = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) & WidthMask(a.width);
      length += 4;
    }
  }
  if (length > DEVICE_MAX_INSTRUCTION_LENGTH) return false;
  a.length = static_cast<uint8_t>(length);
  *out = a;
  return true;
}

uint64_t* xbox_GetContextRegister(SkipContext* context, int n) { return &context->Gpr[n & 15]; }

// Without REX, byte register numbers 4 to 7 name the second byte of registers 0 to 3; with any REX
// they are the low bytes of registers 4 to 7. Number 5 is thus CH or BPL.
uint64_t xbox_DeviceRegisterValue(SkipContext* context, const DeviceAccess& access, int width) {
  if (width == 1 && !access.rex && access.reg >= 4 && access.reg < 8) {
    return (*xbox_GetContextRegister(context, access.reg - 4) >> 8) & 0xFF;  // AH, CH, DH, BH
  }
  return *xbox_GetContextRegister(context, access.reg) & WidthMask(width);
}

// A write of 4 bytes clears the upper half of the register, while 1 and 2 bytes leave the rest: at
// width 2, 0xABCD into 0x11223344 gives 0x1122ABCD.
void xbox_DeviceSetRegister(SkipContext* context, const DeviceAccess& access, int width, uint64_t value) {
  if (width == 1 && !access.rex && access.reg >= 4 && access.reg < 8) {
    uint64_t* r = xbox_GetContextRegister(context, access.reg - 4);
    *r = (*r & ~0xFF00ull) | ((value & 0xFF) << 8);
    return;
  }
  uint64_t* r = xbox_GetContextRegister(context, access.reg);
  if (width >= 4) {
    *r = value & WidthMask(width);
  } else {
    *r = (*r & ~WidthMask(width)) | (value & WidthMask(width));
  }
}

// Replaces the six status flags and keeps the other bits. At width 1, comparing 1 with 2 gives
// 0xFF: carry since 1 < 2, auxiliary carry from bit 4 of 1 ^ 2 ^ 0xFF = 0xFC, sign, and parity as
// eight bits are set. Overflow needs operands of different sign and a result whose sign differs
// from a, as in 0x80 - 1 = 0x7F.
uint32_t xbox_DeviceCompareFlags(uint32_t eflags, uint64_t a, uint64_t b, int width) {
  const uint64_t mask = WidthMask(width);
  a &= mask;
  b &= mask;
  const uint64_t r = (a - b) & mask;
  uint32_t flags = eflags & ~(DEVICE_FLAG_CF | DEVICE_FLAG_PF | DEVICE_FLAG_AF | DEVICE_FLAG_ZF |
                              DEVICE_FLAG_SF | DEVICE_FLAG_OF);
  flags |= ResultFlags(r, width);
  if (a < b) flags |= DEVICE_FLAG_CF;
  if ((a ^ b ^ r) & 0x10) flags |= DEVICE_FLAG_AF;
  if (((a ^ b) & (a ^ r)) & SignBit(width)) flags |= DEVICE_FLAG_OF;
  return flags;
}

uint32_t xbox_DeviceLogicFlags(uint32_t eflags, uint64_t result, int width) {
  // The auxiliary carry is undefined after logic instructions: it is left as it was.
  uint32_t flags = eflags & ~(DEVICE_FLAG_CF | DEVICE_FLAG_PF | DEVICE_FLAG_ZF | DEVICE_FLAG_SF | DEVICE_FLAG_OF);
  // ResultFlags does not set carry or overflow, so both stay cleared, as logic instructions leave
  // them.
  return flags | ResultFlags(result, width);
}

// Expects an access from a successful decode and an offset already relative to the window.
// General-register forms make at most one read and one write, so a device register that reacts to
// being accessed reacts once to each; SSE forms are split into dwords at rising offsets.
void xbox_PerformDeviceAccess(SkipContext* c, const DeviceAccess& a, uint32_t offset, const DeviceWindow& window) {
  const int w = a.width;
  const uint64_t mask = WidthMask(w);
  switch (a.kind) {
    case DeviceAccessKind::kStore:
      window.write(window.self, offset, xbox_DeviceRegisterValue(c, a, w), w);
      break;
    case DeviceAccessKind::kLoad:
      xbox_DeviceSetRegister(c, a, w, window.read(window.self, offset, w) & mask);
      break;
    case DeviceAccessKind::kStoreImmediate:
      window.write(window.self, offset, a.immediate & mask, w);
      break;
    case DeviceAccessKind::kOr:
    case DeviceAccessKind::kAnd: {
      const uint64_t m = window.read(window.self, offset, w) & mask;
      const uint64_t r = xbox_DeviceRegisterValue(c, a, w);
      const uint64_t v = a.kind == DeviceAccessKind::kOr ? (m | r) : (m & r);
      window.write(window.self, offset, v, w);
      c->EFlags = xbox_DeviceLogicFlags(c->EFlags, v, w);
      break;
    }
    case DeviceAccessKind::kCompareMemory:
      // Memory is the first operand here and the second one in the next case; the order decides
      // carry, sign and overflow.
      c->EFlags = xbox_DeviceCompareFlags(c->EFlags, window.read(window.self, offset, w),
                                          xbox_DeviceRegisterValue(c, a, w), w);
      break;
    case DeviceAccessKind::kCompareRegister:
      c->EFlags = xbox_DeviceCompareFlags(c->EFlags, xbox_DeviceRegisterValue(c, a, w),
                                          window.read(window.self, offset, w), w);
      break;
    case DeviceAccessKind::kTest:
      c->EFlags = xbox_DeviceLogicFlags(c->EFlags, window.read(window.self, offset, w) & xbox_DeviceRegisterValue(c, a, w), w);
      break;
    case DeviceAccessKind::kLoadZeroExtend:
      xbox_DeviceSetRegister(c, a, a.register_width, window.read(window.self, offset, w) & mask);
      break;
    case DeviceAccessKind::kSseLoad:
    case DeviceAccessKind::kSseLoadAligned: {
      uint32_t dwords[kXmmDwords];
      ReadXmm(c, a.reg, dwords);
      // A scalar load clears the dwords it does not read, so F3 leaves value, 0, 0, 0. The 16-byte
      // forms overwrite all four.
      if (a.scalar) std::memset(dwords, 0, sizeof(dwords));
      for (int i = 0; i < a.dwords; ++i) {
        dwords[i] = static_cast<uint32_t>(window.read(window.self, offset + 4u * static_cast<uint32_t>(i), 4));
      }
      WriteXmm(c, a.reg, dwords);
      break;
    }
    case DeviceAccessKind::kSseStore:
    case DeviceAccessKind::kSseStoreAligned: {
      uint32_t dwords[kXmmDwords];
      ReadXmm(c, a.reg, dwords);
      for (int i = 0; i < a.dwords; ++i) window.write(window.self, offset + 4u * static_cast<uint32_t>(i), dwords[i], 4);
      break;
    }
  }
  // Reached after every kind, so the thread can resume behind the instruction instead of faulting
  // on it again.
  c->Rip += a.length;
}
