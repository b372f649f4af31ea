// The flag evaluator against the host processor: every producer family at every
// width, every condition, a table of operand pairs.
#include <gtest/gtest.h>

#include "translated/flags.h"

namespace {

// The host's EFLAGS after a op b at a width (8, 16, 32), and the result.
template <typename T>
uint32_t HostFlags(char op, T a, T b, T* result) {
  uint64_t flags;
  T r = a;
  switch (op) {
    case '-': __asm__("sub %2, %0\n pushfq\n pop %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
    case '+': __asm__("add %2, %0\n pushfq\n pop %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
    default: __asm__("and %2, %0\n pushfq\n pop %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
  }
  *result = r;
  return static_cast<uint32_t>(flags);
}

bool HostCondition(uint32_t flags, uint32_t cc) {
  const bool cf = flags & 1, pf = flags & 4, zf = flags & 0x40, sf = flags & 0x80, of = flags & 0x800;
  bool v = false;
  switch (cc & ~1u) {
    case XBOX_CC_O: v = of; break;
    case XBOX_CC_B: v = cf; break;
    case XBOX_CC_E: v = zf; break;
    case XBOX_CC_BE: v = cf || zf; break;
    case XBOX_CC_S: v = sf; break;
    case XBOX_CC_P: v = pf; break;
    case XBOX_CC_L: v = sf != of; break;
    default: v = zf || (sf != of); break;
  }
  return v != static_cast<bool>(cc & 1);
}

template <typename T>
void CheckWidth(uint32_t width_code) {
  const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
  const struct {
    char op;
    uint32_t family;
  } producers[] = {{'-', XBOX_FLAGS_SUB}, {'+', XBOX_FLAGS_ADD}, {'&', XBOX_FLAGS_LOGIC}};
  for (const auto& p : producers) {
    for (uint32_t a : values) {
      for (uint32_t b : values) {
        T r;
        const uint32_t host = HostFlags<T>(p.op, static_cast<T>(a), static_cast<T>(b), &r);
        const uint32_t kind = XboxFlagKind(p.family, width_code);
        for (uint32_t cc = 0; cc < 16; ++cc) {
          EXPECT_EQ(xbox_FlagTest(kind, cc, static_cast<T>(a), static_cast<T>(b), r, 0, 0) != 0, HostCondition(host, cc))
              << p.op << " width " << sizeof(T) * 8 << " a " << std::hex << a << " b " << b << " cc " << cc;
        }
        EXPECT_EQ(xbox_FlagsImage(kind, static_cast<T>(a), static_cast<T>(b), r, 0, 0) & 0x8C5u, host & 0x8C5u);
      }
    }
  }
}

TEST(Flags, EveryConditionOfEveryProducerMatchesTheHost) {
  CheckWidth<uint8_t>(0);
  CheckWidth<uint16_t>(1);
  CheckWidth<uint32_t>(2);
}

TEST(Flags, ImageAndExplicitKinds) {
  // An EFLAGS image answers from its bits; an explicit producer from its carry and overflow.
  const uint32_t image = XboxFlagKind(XBOX_FLAGS_IMAGE, 2);
  EXPECT_TRUE(xbox_FlagTest(image, XBOX_CC_B, 0, 0, XBOX_EFLAGS_CF, 0, 0));
  EXPECT_TRUE(xbox_FlagTest(image, XBOX_CC_L, 0, 0, XBOX_EFLAGS_OF, 0, 0));
  EXPECT_FALSE(xbox_FlagTest(image, XBOX_CC_L, 0, 0, XBOX_EFLAGS_OF | XBOX_EFLAGS_SF, 0, 0));
  const uint32_t explicit_kind = XboxFlagKind(XBOX_FLAGS_EXPLICIT, 2);
  // dec 0x80000000: r = 0x7FFFFFFF with OF set, so jg is not taken and jl is.
  EXPECT_FALSE(xbox_FlagTest(explicit_kind, XBOX_CC_G, 0x80000000u, 1, 0x7FFFFFFFu, 0, 1));
  EXPECT_TRUE(xbox_FlagTest(explicit_kind, XBOX_CC_L, 0x80000000u, 1, 0x7FFFFFFFu, 0, 1));
  EXPECT_TRUE(xbox_FlagTest(explicit_kind, XBOX_CC_B, 0, 0, 1, 1, 0));
}

}  // namespace
