// Guest condition flags as translated code evaluates them: nothing holds EFLAGS;
// each producer leaves its operands and result in locals (a, b, r, and an explicit
// carry and overflow where the producer defines them) and each consumer evaluates
// its condition from those at the producer's width. With the kind a constant the
// switch folds away and a compare-and-branch remains.
#pragma once

#include <cstdint>

#include "translated/conventions.h"

// Kind = family << 2 | width code (0: 8 bits, 1: 16 bits, 2: 32 bits).
enum XboxFlagFamily : uint32_t {
  XBOX_FLAGS_SUB = 0,       // r = a - b (cmp, sub, neg as 0 - b, cmpxchg, cmps, scas)
  XBOX_FLAGS_ADD = 1,       // r = a + b
  XBOX_FLAGS_LOGIC = 2,     // r; CF = OF = 0 (and, or, xor, test)
  XBOX_FLAGS_EXPLICIT = 3,  // r; CF and OF given (inc, dec, shifts, mul, adc, sbb, neg)
  XBOX_FLAGS_IMAGE = 4,     // r is an EFLAGS image (sahf, popfd, partial writers)
};
constexpr uint32_t XboxFlagKind(uint32_t family, uint32_t width_code) { return family << 2 | width_code; }

// x86 condition codes in encoding order.
enum XboxCondition : uint32_t {
  XBOX_CC_O, XBOX_CC_NO, XBOX_CC_B, XBOX_CC_AE, XBOX_CC_E, XBOX_CC_NE, XBOX_CC_BE, XBOX_CC_A,
  XBOX_CC_S, XBOX_CC_NS, XBOX_CC_P, XBOX_CC_NP, XBOX_CC_L, XBOX_CC_GE, XBOX_CC_LE, XBOX_CC_G,
};

constexpr uint32_t XBOX_EFLAGS_CF = 0x001;
constexpr uint32_t XBOX_EFLAGS_PF = 0x004;
constexpr uint32_t XBOX_EFLAGS_ZF = 0x040;
constexpr uint32_t XBOX_EFLAGS_SF = 0x080;
constexpr uint32_t XBOX_EFLAGS_OF = 0x800;
constexpr uint32_t XBOX_EFLAGS_FIXED = 0x002;  // bit 1 reads as 1

static XBOX_ALWAYS_INLINE uint32_t xbox_WidthBits(uint32_t kind) { return 8u << (kind & 3); }
static XBOX_ALWAYS_INLINE uint32_t xbox_WidthMask(uint32_t kind) {
  return (kind & 3) == 2 ? 0xFFFFFFFFu : (1u << xbox_WidthBits(kind)) - 1u;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_Msb(uint32_t kind, uint32_t v) { return (v >> (xbox_WidthBits(kind) - 1)) & 1u; }
static XBOX_ALWAYS_INLINE int32_t xbox_SignExtend(uint32_t kind, uint32_t v) {
  const uint32_t shift = 32 - xbox_WidthBits(kind);
  return static_cast<int32_t>(v << shift) >> shift;
}

static XBOX_ALWAYS_INLINE uint32_t xbox_FlagCF(uint32_t kind, uint32_t a, uint32_t b, uint32_t r, uint32_t cf) {
  const uint32_t m = xbox_WidthMask(kind);
  switch (kind >> 2) {
    case XBOX_FLAGS_SUB: return (a & m) < (b & m);
    case XBOX_FLAGS_ADD: return (r & m) < (a & m);
    case XBOX_FLAGS_LOGIC: return 0;
    case XBOX_FLAGS_EXPLICIT: return cf & 1u;
    default: return r & XBOX_EFLAGS_CF;
  }
}
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagZF(uint32_t kind, uint32_t a, uint32_t b, uint32_t r) {
  if ((kind >> 2) == XBOX_FLAGS_IMAGE) return (r >> 6) & 1u;
  if ((kind >> 2) == XBOX_FLAGS_SUB) return (a & xbox_WidthMask(kind)) == (b & xbox_WidthMask(kind));
  return (r & xbox_WidthMask(kind)) == 0;
}
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagSF(uint32_t kind, uint32_t r) {
  if ((kind >> 2) == XBOX_FLAGS_IMAGE) return (r >> 7) & 1u;
  return xbox_Msb(kind, r);
}
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagOF(uint32_t kind, uint32_t a, uint32_t b, uint32_t r, uint32_t of) {
  switch (kind >> 2) {
    case XBOX_FLAGS_SUB: return xbox_Msb(kind, (a ^ b) & (a ^ r));
    case XBOX_FLAGS_ADD: return xbox_Msb(kind, ~(a ^ b) & (a ^ r));
    case XBOX_FLAGS_LOGIC: return 0;
    case XBOX_FLAGS_EXPLICIT: return of & 1u;
    default: return (r >> 11) & 1u;
  }
}
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagPF(uint32_t kind, uint32_t r) {
  if ((kind >> 2) == XBOX_FLAGS_IMAGE) return (r >> 2) & 1u;
  return (__builtin_popcount(r & 0xFFu) & 1u) ^ 1u;
}

// The condition cc of the producer described by (kind, a, b, r, cf, of).
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagTest(uint32_t kind, uint32_t cc, uint32_t a, uint32_t b, uint32_t r,
                                                 uint32_t cf, uint32_t of) {
  const uint32_t base = cc & ~1u;
  uint32_t v = 0;
  if ((kind >> 2) == XBOX_FLAGS_SUB) {
    // Straight compares of the operands: the host compiler sees a plain cmp.
    const uint32_t m = xbox_WidthMask(kind);
    const int32_t sa = xbox_SignExtend(kind, a), sb = xbox_SignExtend(kind, b);
    switch (base) {
      case XBOX_CC_B: v = (a & m) < (b & m); break;
      case XBOX_CC_E: v = (a & m) == (b & m); break;
      case XBOX_CC_BE: v = (a & m) <= (b & m); break;
      case XBOX_CC_L: v = sa < sb; break;
      case XBOX_CC_LE: v = sa <= sb; break;
      case XBOX_CC_O: v = xbox_FlagOF(kind, a, b, r, of); break;
      case XBOX_CC_S: v = xbox_FlagSF(kind, r); break;
      default: v = xbox_FlagPF(kind, r); break;
    }
  } else {
    switch (base) {
      case XBOX_CC_O: v = xbox_FlagOF(kind, a, b, r, of); break;
      case XBOX_CC_B: v = xbox_FlagCF(kind, a, b, r, cf); break;
      case XBOX_CC_E: v = xbox_FlagZF(kind, a, b, r); break;
      case XBOX_CC_BE: v = xbox_FlagCF(kind, a, b, r, cf) | xbox_FlagZF(kind, a, b, r); break;
      case XBOX_CC_S: v = xbox_FlagSF(kind, r); break;
      case XBOX_CC_P: v = xbox_FlagPF(kind, r); break;
      case XBOX_CC_L: v = xbox_FlagSF(kind, r) ^ xbox_FlagOF(kind, a, b, r, of); break;
      default:
        v = xbox_FlagZF(kind, a, b, r) | (xbox_FlagSF(kind, r) ^ xbox_FlagOF(kind, a, b, r, of));
        break;
    }
  }
  return v ^ (cc & 1u);
}

// The EFLAGS image of a producer (pushfd, lahf, and instructions that change only
// some flags).
static XBOX_ALWAYS_INLINE uint32_t xbox_FlagsImage(uint32_t kind, uint32_t a, uint32_t b, uint32_t r, uint32_t cf,
                                                   uint32_t of) {
  if ((kind >> 2) == XBOX_FLAGS_IMAGE) return r | XBOX_EFLAGS_FIXED;
  return xbox_FlagCF(kind, a, b, r, cf) | xbox_FlagPF(kind, r) << 2 | xbox_FlagZF(kind, a, b, r) << 6 |
         xbox_FlagSF(kind, r) << 7 | xbox_FlagOF(kind, a, b, r, of) << 11 | XBOX_EFLAGS_FIXED;
}

// ---- String instructions ------------------------------------------------------------
// A block move is the host's own rep movs: the console's forward element copy, also
// for overlapping ranges, and a form the instruction skipper completes in place.
static XBOX_ALWAYS_INLINE void xbox_RepMovs(uint32_t element_size) {
  uint64_t destination = xbox_GuestToHost(g_edi);
  uint64_t source = xbox_GuestToHost(g_esi);
  uint64_t count = g_ecx;
  XBOX_SYNC_ESP();
#if defined(__GNUC__)
  if (element_size == 1) {
    __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  } else if (element_size == 2) {
    __asm__ volatile("rep movsw" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  } else {
    __asm__ volatile("rep movsl" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  }
#endif
  const uint32_t bytes = g_ecx * element_size;
  g_esi += bytes;
  g_edi += bytes;
  g_ecx = 0;
}

// rep stosb: one block fill of ECX bytes of AL.
static XBOX_ALWAYS_INLINE void xbox_RepStosb(void) {
  uint64_t destination = xbox_GuestToHost(g_edi);
  uint64_t count = g_ecx;
  const uint32_t value = g_eax & 0xFFu;
  XBOX_SYNC_ESP();
#if defined(__GNUC__)
  __asm__ volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
#endif
  g_edi += g_ecx;
  g_ecx = 0;
}

// rep stosw / rep stosd: one store per element, each address translated.
static XBOX_ALWAYS_INLINE void xbox_RepStos(uint32_t element_size) {
  for (uint32_t i = 0; i < g_ecx; ++i) {
    if (element_size == 4) {
      xbox_Store32(g_edi + 4 * i, g_eax);
    } else {
      xbox_Store16(g_edi + 2 * i, g_eax);
    }
  }
  g_edi += element_size * g_ecx;
  g_ecx = 0;
}

static XBOX_ALWAYS_INLINE uint32_t xbox_LoadWidth(uint32_t guest, uint32_t element_size) {
  return element_size == 4 ? xbox_Load32(guest) : element_size == 2 ? xbox_Load16(guest) : xbox_Load8(guest);
}

// repe cmps / repne cmps: leaves the last pair in g_cmp_lhs, g_cmp_rhs; with ECX = 0
// nothing is read and the pair reads as equal.
static XBOX_ALWAYS_INLINE void xbox_RepCmps(uint32_t element_size, int while_equal) {
  if (g_ecx == 0) {
    g_cmp_lhs = 0;
    g_cmp_rhs = 0;
    return;
  }
  uint32_t lhs, rhs;
  do {
    lhs = xbox_LoadWidth(g_esi, element_size);
    rhs = xbox_LoadWidth(g_edi, element_size);
    g_esi += element_size;
    g_edi += element_size;
    g_ecx -= 1;
  } while (((lhs == rhs) == (while_equal != 0)) && g_ecx != 0);
  g_cmp_lhs = lhs;
  g_cmp_rhs = rhs;
}

// repe scas / repne scas against AL, AX or EAX; the last element read goes to *last
// (with ECX = 0 nothing is read and the compare reads as equal).
static XBOX_ALWAYS_INLINE uint32_t xbox_RepScas(uint32_t element_size, int while_equal, uint32_t value) {
  if (g_ecx == 0) return value;
  uint32_t element;
  do {
    element = xbox_LoadWidth(g_edi, element_size);
    g_edi += element_size;
    g_ecx -= 1;
  } while (((element == value) == (while_equal != 0)) && g_ecx != 0);
  return element;
}
