// The register window: the block table, each block's rules, the timer on an injected
// counter and the 128-bit multiply-divide.
#include <gtest/gtest.h>

#include "nv2a/registers.h"
#include "tests/nv2a/nv2a_fixture.h"

namespace {
using fake::g;

class Registers : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    s = xbox_Nv2aCreateState(nullptr, NV2A_VRAM_SIZE, nullptr, NV2A_RAMIN_SIZE);
    ASSERT_NE(s, nullptr);
  }
  uint64_t Read(uint32_t offset, int size = 4) { return xbox_Nv2aReadRegister(s, offset, size); }
  void Write(uint32_t offset, uint64_t value, int size = 4) { xbox_Nv2aWriteRegister(s, offset, value, size); }
  Nv2aState* s = nullptr;
};

TEST_F(Registers, IdentityAndFixedValues) {
  struct Case {
    uint32_t offset;
    uint64_t value;
  };
  // Values are compared in 64 bits, which is why 0x680514 appears sign-extended: 0xE8000000
  // becomes 0xFFFFFFFFE8000000.
  const Case cases[] = {
      {0x000000, 0x02A000A3}, {0x001800, 0x02A010DE}, {0x001808, 0x030000A1}, {0x10020C, 0x4000000},
      {0x100410, 0},          {0x002400, 0x10},       {0x003214, 0x10},       {0x680514, 0xFFFFFFFFE8000000ull},
      {0x004000, 0},          {0x402000, 0},          {0x5FFFFC, 0},          {0x009200, 1},
      {0x009210, 1},          {0x680500, 0x11C01},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.offset), c.value) << std::hex << c.offset;
  EXPECT_EQ(xbox_Nv2aGetState(), s);
  EXPECT_EQ(xbox_Nv2aCreateState(nullptr, 0, nullptr, 0), s);  // one per process
  // This start value is twice what the clock becomes when the same 0x11C01 is written to 0x680500.
  EXPECT_EQ(s->core_clock, 466666648u);
}

TEST_F(Registers, StoresArePerByteOffsetAndTheFirstRowWins) {
  Write(0x003240, 0x1234);  // PFIFO DMA put, through the PFIFO row (not PFIFO_CACHE)
  // 0x003244 reads what was stored at 0x003240, so the two ends of the queue read as equal.
  EXPECT_EQ(Read(0x003244), 0x1234u);
  Write(0x002101, 0x77);
  EXPECT_EQ(Read(0x002101), 0x77u);
  EXPECT_EQ(Read(0x002100), 0u);  // the status, a different entry
  Write(0x003000, 0xAB);
  // The store is indexed from the block's base: 0x003000 - 0x002000 = 0x1000.
  EXPECT_EQ(s->pfifo_registers[0x1000], 0xABu);
  Write(0x002500, 0xFF);
  EXPECT_EQ(Read(0x002500), 0xEFu);  // bit 4 cleared
  Write(0x003220, 0xFFFF);
  // Bits 4 and 12 read as 0 here; at 0x003250 below, bit 12 alone does.
  EXPECT_EQ(Read(0x003220), 0xEFEFu);
  Write(0x003250, 0xFFFF);
  EXPECT_EQ(Read(0x003250), 0xEFFFu);
  Write(0x400100, 0xCAFE);  // PGRAPH store: no effect on PMC
  EXPECT_EQ(Read(0x400100), 0xCAFEu);
  EXPECT_EQ(Read(0x000100), 0u);
  Write(0x008010, 5);
  EXPECT_EQ(Read(0x008010), 5u);
  Write(0x100300, 9);
  EXPECT_EQ(Read(0x100300), 9u);
  Write(0x10020C, 1);  // PFB 0x20C and 0x410 keep what they read
  Write(0x100410, 1);
  EXPECT_EQ(Read(0x10020C), 0x4000000u);
  EXPECT_EQ(Read(0x100410), 0u);
  Write(0x001804, 0x17);
  EXPECT_EQ(Read(0x001804), 0x17u);
  Write(0x001800, 1);  // identity is not writable
  EXPECT_EQ(Read(0x001800), 0x02A010DEu);
}

TEST_F(Registers, InterruptWordsNeverRaise) {
  Write(0x000100, 0xFFFFFFFF);
  EXPECT_EQ(Read(0x000100), 0u);
  Write(0x000140, 1);
  EXPECT_EQ(Read(0x000140), 1u);
  Write(0x002140, 0xFFFFFFFF);
  Write(0x600140, 0xFFFFFFFF);
  EXPECT_EQ(Read(0x000100), 0u);
  EXPECT_EQ(Read(0x600140), 0xFFFFFFFFu);
  s->pfifo_interrupt_status = 1;  // as if a status bit were ever raised
  Write(0x002140, 1);
  // PFIFO status 1 with enable 1 shows in the PMC word as bit 8. Writing 1 to the PFIFO status
  // clears it, and the PMC bit goes with it.
  EXPECT_EQ(Read(0x000100), 1u << 8);
  Write(0x002100, 1);
  EXPECT_EQ(Read(0x000100), 0u);
}

TEST_F(Registers, CrtcRasterAdvancesOnEveryReadAndUserChannelsDrain) {
  // A read returns the old value and adds one, so reading this register has a side effect.
  EXPECT_EQ(Read(0x600808), 0u);
  EXPECT_EQ(Read(0x600808), 1u);
  EXPECT_EQ(Read(0x600808), 2u);
  Write(0x600800, 0xFFFFFFFF);
  EXPECT_EQ(Read(0x600800), 0x7FFFFFFu);
  Write(0x800040, 0x5000);
  EXPECT_EQ(Read(0x800040), 0x5000u);
  // +0x44 follows a write to +0x40. Written directly, it takes its own value, as channel 3 shows
  // below.
  EXPECT_EQ(Read(0x800044), 0x5000u);
  Write(0x830040, 0x7000);
  Write(0x830044, 0x10);
  EXPECT_EQ(Read(0x830040), 0x7000u);
  EXPECT_EQ(Read(0x830044), 0x10u);
  EXPECT_EQ(Read(0x800044), 0x5000u);
  // Channels are 0x10000 apart: 0x200000 / 0x10000 = 32, which wraps to channel 0.
  EXPECT_EQ(Read(0xA00040), 0x5000u);  // channel numbers wrap at 32
}

TEST_F(Registers, RamdacShiftsBySizeAndByteAndClockFollowsThePll) {
  // The right shift is 32 - 8 * size - 8 * byte. Size 1 at byte 1 gives 16, and 0x11C01 >> 16 is
  // 1; size 8 gives -32, which modulo 64 is 32.
  EXPECT_EQ(Read(0x680500, 1) & 0xFF, 0x00u);  // bits 24-31
  EXPECT_EQ(Read(0x680503, 1) & 0xFF, 0x01u);  // bits 0-7
  EXPECT_EQ(Read(0x680501, 1) & 0xFF, 0x01u);  // bits 16-23
  EXPECT_EQ(Read(0x680500, 2) & 0xFFFF, 0x0001u);  // bits 16-31
  EXPECT_EQ(Read(0x680500, 8), 0u);  // the shift is taken modulo 64: right by 32
  Write(0x680500, 0x11C01);
  // 466,666,648 / 2: a write recomputes the clock even when the register already read this value.
  EXPECT_EQ(s->core_clock, 233333324u);
  Write(0x680501, 0x11C02);  // writes need the exact offset
  EXPECT_EQ(s->pramdac_nvpll, 0x11C01u);
  Write(0x680838, 0xAA);
  EXPECT_EQ(Read(0x680838), 0xAAu);
  Write(0x680500, 0x11C00);  // M = 0
  EXPECT_EQ(s->core_clock, 0u);
  g.counter = 10000000;
  // A clock of 0 stops the timer whatever the counter says.
  EXPECT_EQ(xbox_Nv2aTimerTicks(s), 0u);
}

TEST_F(Registers, TimerCountsCoreCyclesOfTheHostCounter) {
  g.frequency = 10000000;
  g.counter_step = 0;
  g.counter = 10000000 * 3ll;  // three seconds
  const uint64_t ticks = xbox_Nv2aTimerTicks(s);
  EXPECT_EQ(ticks, 3ull * 466666648ull);
  // 1,399,999,944 ticks are 10 * 2^27 + 57,822,664. This word holds the lower 27 bits shifted up
  // by 5, the one at 0x009410 the 10.
  EXPECT_EQ(Read(0x009400), (ticks & 0x7FFFFFF) << 5);
  EXPECT_EQ(Read(0x009410), (ticks >> 27) & 0x1FFFFFFF);
  Write(0x009200, 2);
  Write(0x009210, 1);
  // The ticks are multiplied by 0x009210 and divided by 0x009200, here 1 / 2. A divisor of 0 gives
  // 0 ticks below.
  EXPECT_EQ(xbox_Nv2aTimerTicks(s), ticks / 2);
  Write(0x009200, 0);
  EXPECT_EQ(xbox_Nv2aTimerTicks(s), 0u);
  Write(0x009420, 77);
  EXPECT_EQ(s->ptimer_alarm, 77u);
  EXPECT_EQ(Read(0x009420), 0u);
}

TEST(MulDiv64, ExactInOneHundredTwentyEightBits) {
  EXPECT_EQ(xbox_MulDiv64(10, 3, 4), 7u);
  // The product needs 94 bits while the quotient fits in 64, so a product kept in 64 bits would
  // give a wrong result.
  EXPECT_EQ(xbox_MulDiv64(~0ull, 1000000000u, 1000000000u), ~0ull);
  EXPECT_EQ(xbox_MulDiv64(1ull << 63, 4, 2), 0u);  // 2^64: its low 64 bits
  EXPECT_EQ(xbox_MulDiv64(~0ull, 0xFFFFFFFFu, 1), 0xFFFFFFFF00000001ull);  // 2^96 - 2^64 - 2^32 + 1
  EXPECT_EQ(xbox_MulDiv64(3ull << 62, 6, 2), 1ull << 62);  // 2^65 + 2^62: its low 64 bits
  // A divisor of 0 gives 0 and no fault.
  EXPECT_EQ(xbox_MulDiv64(5, 5, 0), 0u);
}

}  // namespace
