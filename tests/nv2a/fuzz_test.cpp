// Random words, device objects and instruction bytes: the walk, the kick and the
// decoder never fault, every walk ends inside its range, every accepted instruction
// is at most 15 bytes long. Fixed seeds, bounded counts.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>

#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/registers.h"
#include "tests/nv2a/nv2a_fixture.h"

namespace {

using fake::Guest32;

// The walk tests treat this as the first address a walk may not read.
constexpr uint32_t kWalkLimit = 0xFD000000u;
constexpr uint32_t kBuffer = 0x00200000;
constexpr uint32_t kBufferWords = 0x4000;
constexpr uint32_t kDevice = 0x00100000;

class Fuzz : public testing::Test {
 protected:
  // Runs once, since the mapping serves the whole suite, while SetUp resets the emulation state
  // before each test.
  static void SetUpTestSuite() {
    fake::MapGuestRam();
    // Everything below the register windows reads as zero pages, as the fault
    // handler would back them; above it a walk must never go.
    mprotect(reinterpret_cast<void*>(g_guest_base), kWalkLimit, PROT_READ | PROT_WRITE);
  }
  void SetUp() override {
    fake::Reset();
    xbox_PgraphReset();
    // The kick test pushes a return address, so the guest stack pointer has to lie in mapped RAM.
    g_esp = 0x010BFF00;
  }
};

// Words biased towards the classes the walk tells apart.
uint32_t RandomWord(std::mt19937& rng) {
  // One draw picks the class and later draws fill in the fields. Three of the eight outcomes fall
  // to the default, so wholly random words stay frequent.
  const uint32_t r = rng();
  switch (r % 8) {
    case 0: return 0;
    case 1: return (rng() & 0x1FFC) | ((rng() % 16) << 18) | (rng() & 0x40000000u);  // short packets
    case 2: return (rng() & 0x1FFC) | ((rng() & 0x7FF) << 18);  // long packets
    case 3: return 0x00020000u;
    case 4: return rng() | 3;  // other words
    default: return rng();
  }
}

TEST_F(Fuzz, WalksOfRandomWordsEndInTheirRange) {
  std::mt19937 rng(0x5EED1);
  for (int round = 0; round < 400; ++round) {
    for (uint32_t i = 0; i < kBufferWords; ++i) *Guest32(kBuffer + 4 * i) = RandomWord(rng);
    const uint32_t from = kBuffer + 4 * (rng() % kBufferWords);
    // The remaining byte count is at least 4, so the modulo never divides by zero. The last term
    // can leave the end unaligned, yet it stays inside the buffer: with 4 bytes left, the end is
    // at most from + 3.
    const uint32_t to = from + 4 * (rng() % (kBuffer + 4 * kBufferWords - from) / 4) + (rng() & 3);
    const uint32_t stop = xbox_WalkPushBuffer(from, to);
    EXPECT_GE(stop, from);
    EXPECT_LE(stop, to);
  }
  // The state is not reset between rounds, so these limits must hold after primitives left open by
  // one walk are continued by the next.
  EXPECT_LE(g_pgraph.index_count, PGRAPH_INDEX_CAPACITY);
  EXPECT_LE(g_pgraph.inline_count, PGRAPH_INLINE_CAPACITY);
}

TEST_F(Fuzz, KicksOfRandomDeviceObjects) {
  std::mt19937 rng(0x5EED2);
  for (uint32_t i = 0; i < kBufferWords; ++i) *Guest32(kBuffer + 4 * i) = RandomWord(rng);
  // Mixes wild addresses with ones inside the buffer, ones just under the register window and ones
  // in low memory.
  auto pick = [&rng]() -> uint32_t {
    switch (rng() % 4) {
      case 0: return rng();  // anything at all
      case 1: return kBuffer + (rng() % (4 * kBufferWords));
      case 2: return kWalkLimit - (rng() % 0x10000);
      default: return rng() % 0x10000000u;
    }
  };
  for (int round = 0; round < 3000; ++round) {
    *Guest32(kDevice + 0x08) = rng();
    *Guest32(kDevice + 0x00) = pick();
    *Guest32(kDevice + 0x770) = pick();
    *Guest32(kDevice + 0x24) = pick();
    *Guest32(kDevice + 0x28) = pick();
    *Guest32(kDevice + 0x30) = rng() % 2 ? 0 : kBuffer + 4 * (rng() % kBufferWords);
    g_ecx = kDevice;
    // Stands in for the return address of a guest call; the hook must pop exactly these four bytes
    // whatever the device object holds.
    GuestPushValue(0);
    const uint32_t esp = g_esp;
    xbox_HookPushBufferKick();
    ASSERT_EQ(g_esp, esp + 4);
  }
}

// Collects results so that the reads and writes have an observable effect.
uint64_t g_sink;
uint64_t Read(void*, uint32_t offset, int width) { return offset * 0x9E3779B97F4A7C15ull + width; }
void Write(void*, uint32_t offset, uint64_t value, int) { g_sink += offset ^ value; }

TEST_F(Fuzz, DecoderOnRandomBytes) {
  std::mt19937 rng(0x5EED3);
  const uint8_t prefixes[] = {0x66, 0xF2, 0xF3, 0x40, 0x44, 0x48, 0x4C, 0x0F, 0x64, 0x67, 0xF0};
  int accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    uint8_t bytes[DEVICE_MAX_INSTRUCTION_LENGTH + 16];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    const int leading = static_cast<int>(rng() % 4);
    // Up to three leading bytes come from the list, which makes prefixed and two-byte opcodes far
    // more common than pure chance would.
    for (int i = 0; i < leading; ++i) bytes[i] = prefixes[rng() % sizeof prefixes];
    SkipContext c;
    std::memset(&c, 0, sizeof(c));
    c.Rip = reinterpret_cast<uint64_t>(bytes);
    for (uint64_t& r : c.Gpr) r = (static_cast<uint64_t>(rng()) << 32) | rng();
    DeviceAccess a;
    if (!xbox_DecodeDeviceAccess(bytes, &a)) continue;
    ++accepted;
    ASSERT_LE(a.length, DEVICE_MAX_INSTRUCTION_LENGTH);
    ASSERT_LT(a.reg, 16);
    // The offset is random and not computed from the operand, and the access goes to the two
    // callbacks above, so no address taken from the random registers is needed.
    xbox_PerformDeviceAccess(&c, a, rng() & 0xFFFFFF, DeviceWindow{nullptr, Read, Write});
    ASSERT_EQ(c.Rip, reinterpret_cast<uint64_t>(bytes) + a.length);
  }
  // Guards against an empty test: a decoder that declined everything would skip all the checks in
  // the loop.
  EXPECT_GT(accepted, 1000);
}

TEST_F(Fuzz, RegisterWindowOnRandomAccesses) {
  std::mt19937 rng(0x5EED4);
  Nv2aState* s = xbox_Nv2aCreateState(nullptr, NV2A_VRAM_SIZE, nullptr, NV2A_RAMIN_SIZE);
  const int sizes[] = {1, 2, 4, 8};
  for (int round = 0; round < 200000; ++round) {
    // Offsets are not aligned to the access size, so accesses that straddle registers are covered
    // too.
    const uint32_t offset = rng() & 0xFFFFFF;
    const int size = sizes[rng() % 4];
    if (rng() % 2) {
      xbox_Nv2aWriteRegister(s, offset, (static_cast<uint64_t>(rng()) << 32) | rng(), size);
    } else {
      g_sink += xbox_Nv2aReadRegister(s, offset, size);
    }
  }
}

}  // namespace
