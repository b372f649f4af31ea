// The MMX support functions and inline lane operations.
#include <gtest/gtest.h>

#include "translated/mmx.h"

namespace {

// Each argument is cast to uint16_t before it is widened. Widening a negative int16_t directly
// would sign-extend it and set the bits of the lanes above, so Words(-1, 0, 0, 0) has to stay
// 0xFFFF. w0 is the lowest lane.
uint64_t Words(int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(w0)) | (static_cast<uint64_t>(static_cast<uint16_t>(w1)) << 16) |
         (static_cast<uint64_t>(static_cast<uint16_t>(w2)) << 32) | (static_cast<uint64_t>(static_cast<uint16_t>(w3)) << 48);
}
uint64_t Dwords(int32_t d0, int32_t d1) { return xbox_MmxFromDwords(static_cast<uint32_t>(d0), static_cast<uint32_t>(d1)); }
// b[0] becomes the lowest byte. The uint8_t cast drops the sign extension, so -128 contributes
// just 0x80 to its lane.
uint64_t Bytes(const int (&b)[8]) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  return r;
}

TEST(Mmx, Packs) {
  struct Case {
    uint64_t (*pack)(uint64_t, uint64_t);
    uint64_t a, b, expected;
  };
  // The first operand fills the low half of the result and the second the high half. Lanes
  // saturate instead of wrapping: 74565 becomes 32767 and -65536 becomes -32768. xbox_MmxPackuswb
  // reads its words as signed, so -1 clamps to 0 while 256 clamps to 255.
  const Case cases[] = {
      {xbox_MmxPackssdw, Dwords(74565, 0), Dwords(2147483647, -65536), Words(32767, 0, 32767, -32768)},
      {xbox_MmxPackssdw, Dwords(-32768, 32767), Dwords(-32769, 32768), Words(-32768, 32767, -32768, 32767)},
      {xbox_MmxPacksswb, Words(-1, 1, -129, 128), Words(0, 0, 32767, -32768),
       Bytes({-1, 1, -128, 127, 0, 0, 127, -128})},
      {xbox_MmxPackuswb, Words(66, -1, 255, 256), Words(66, -1, 255, 256), Bytes({66, 0, 255, 255, 66, 0, 255, 255})},
      {xbox_MmxPackuswb, Words(0, 1, -32768, 32767), Words(128, 254, 0, 0), Bytes({0, 1, 0, 255, 128, 254, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pack(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
}

TEST(Mmx, PsllwByRegisterCount) {
  const uint64_t ones = ~0ull;
  EXPECT_EQ(xbox_MmxPsllw(ones, 15), 0x8000800080008000ull);
  EXPECT_EQ(xbox_MmxPsllw(ones, 16), 0u);
  EXPECT_EQ(xbox_MmxPsllw(ones, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(xbox_MmxPsllw(0x8001400120011001ull, 1), 0x0002800240022002ull);  // nothing carries
  EXPECT_EQ(xbox_MmxPsllw(0x1234567890ABCDEFull, 0), 0x1234567890ABCDEFull);
}

TEST(Mmx, InlineOperations) {
  // The low pair is the one sum that overflows: 2^30 + 2^30 = 2^31, which wraps to 0x80000000. The
  // high pair is 1*3 + 2*4 = 11.
  EXPECT_EQ(xbox_MmxPmaddwd(Words(-32768, -32768, 1, 2), Words(-32768, -32768, 3, 4)), Dwords(static_cast<int32_t>(0x80000000u), 11));
  EXPECT_EQ(xbox_MmxPmaddwd(Words(-2, 3, 0, 0), Words(5, 7, 0, 0)), Dwords(11, 0));
  EXPECT_EQ(xbox_MmxPcmpeqd(0x1234, 0x1234), ~0ull);
  EXPECT_EQ(xbox_MmxPcmpeqd(Dwords(1, 2), Dwords(1, 3)), 0x00000000FFFFFFFFull);
  // Result bit i is the top bit of byte i. The bytes from high to low are 80 FF 7F 00 01 80 00 80,
  // giving 11000101, or 0xC5.
  EXPECT_EQ(xbox_MmxPmovmskb(0x80FF7F0001800080ull), 0xC5u);
  // An arithmetic shift past 31 fills the lane with its sign, so -5 ends as -1 and 7 as 0. The
  // logical shifts below give 0 once the count reaches 32.
  EXPECT_EQ(xbox_MmxPsrad(Dwords(-5, 7), 40), Dwords(-1, 0));
  EXPECT_EQ(xbox_MmxPsrad(Dwords(-8, 8), 2), Dwords(-2, 2));
  EXPECT_EQ(xbox_MmxPslld(Dwords(-1, 1), 32), 0u);
  EXPECT_EQ(xbox_MmxPsrld(Dwords(-1, 1), 32), 0u);
  EXPECT_EQ(xbox_MmxPsrld(Dwords(-1, 2), 1), Dwords(0x7FFFFFFF, 1));
  EXPECT_EQ(xbox_MmxPsraw(Words(-4, 4, -32768, 1), 1), Words(-2, 2, -16384, 0));
  EXPECT_EQ(xbox_MmxPaddw(Words(-1, 32767, 1, 2), Words(1, 1, 1, 2)), Words(0, -32768, 2, 4));
  EXPECT_EQ(xbox_MmxPaddd(Dwords(-1, 5), Dwords(1, 6)), Dwords(0, 11));
  // 0xFF + 0x01 wraps to 0 within its byte, and the carry must not reach the third byte.
  EXPECT_EQ(xbox_MmxPaddb(0xFF01ull, 0x0101ull), 0x0002ull);
  EXPECT_EQ(xbox_MmxPsubw(Words(0, 5, 0, 0), Words(1, 2, 0, 0)), Words(-1, 3, 0, 0));
  EXPECT_EQ(xbox_MmxPmulhw(Words(-32768, 16384, 0, 0), Words(2, 4, 0, 0)), Words(-1, 1, 0, 0));
  EXPECT_EQ(xbox_MmxPmullw(Words(300, -2, 0, 0), Words(300, 3, 0, 0)), Words(static_cast<int16_t>(90000 & 0xFFFF), -6, 0, 0));
  EXPECT_EQ(xbox_MmxPunpcklbw(0x0403020104030201ull, 0x0807060508070605ull), 0x0804070306020501ull);
  EXPECT_EQ(xbox_MmxPunpckldq(Dwords(1, 2), Dwords(3, 4)), Dwords(1, 3));
  EXPECT_EQ(xbox_MmxPunpckhdq(Dwords(1, 2), Dwords(3, 4)), Dwords(2, 4));
  EXPECT_EQ(xbox_MmxMovdIn(0xDEADBEEFu), 0xDEADBEEFull);
  EXPECT_EQ(xbox_MmxMovdOut(0x11223344DEADBEEFull), 0xDEADBEEFu);
}

}  // namespace
