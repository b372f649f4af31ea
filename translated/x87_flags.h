// Conditions of the jcc, setcc and cmovcc that read the status bytes of the x87 and
// SSE compares: after sahf (which loads SF, ZF, PF and CF from AH), after test ah,
// imm, and directly after comiss/ucomiss. Pure C++, shared by the x87 and SSE models.
#pragma once

#include <cstdint>

// The x86 condition codes, the low nibble of the jcc opcode.
enum X86Condition : uint32_t {
  X86_CC_O = 0x0, X86_CC_NO = 0x1, X86_CC_B = 0x2, X86_CC_AE = 0x3,
  X86_CC_E = 0x4, X86_CC_NE = 0x5, X86_CC_BE = 0x6, X86_CC_A = 0x7,
  X86_CC_S = 0x8, X86_CC_NS = 0x9, X86_CC_P = 0xA, X86_CC_NP = 0xB,
  X86_CC_L = 0xC, X86_CC_GE = 0xD, X86_CC_LE = 0xE, X86_CC_G = 0xF,
};

struct X86Flags {
  bool cf, zf, sf, of, pf;
};

// Bits of AH as sahf loads them into the flags (and lahf stores them).
constexpr uint8_t X86_AH_CF = 0x01;
constexpr uint8_t X86_AH_PF = 0x04;
constexpr uint8_t X86_AH_ZF = 0x40;
constexpr uint8_t X86_AH_SF = 0x80;

static inline bool xbox_EvalCondition(uint32_t cc, X86Flags f) {
  bool r = false;
  switch (cc >> 1) {
    case 0: r = f.of; break;
    case 1: r = f.cf; break;
    case 2: r = f.zf; break;
    case 3: r = f.cf | f.zf; break;
    case 4: r = f.sf; break;
    case 5: r = f.pf; break;
    case 6: r = f.sf != f.of; break;
    default: r = f.zf | (f.sf != f.of); break;
  }
  return (cc & 1) ? !r : r;
}

// PF: set when the low byte of a result has an even number of one bits.
static inline bool xbox_EvenParity(uint8_t v) { return (__builtin_popcount(v) & 1) == 0; }

// sahf: SF, ZF, PF and CF from AH; OF is not touched by sahf and no producer here sets it.
static inline X86Flags xbox_FlagsFromSahf(uint8_t ah) {
  return X86Flags{(ah & X86_AH_CF) != 0, (ah & X86_AH_ZF) != 0, (ah & X86_AH_SF) != 0, false,
                  (ah & X86_AH_PF) != 0};
}

// test r8, imm8 (or and): CF = OF = 0, the rest from the result.
static inline X86Flags xbox_FlagsFromTestByte(uint8_t r) {
  return X86Flags{false, r == 0, (r & 0x80) != 0, false, xbox_EvenParity(r)};
}
