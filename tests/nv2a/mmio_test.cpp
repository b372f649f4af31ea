// Faulting accesses performed on the register window: the forms on real registers,
// the declines with their message, and no state at all.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nv2a/registers.h"
#include "tests/nv2a/nv2a_fixture.h"

namespace {

// Holds one x86 instruction and the register context of a thread that faulted on it. Rip points
// into bytes, so the vector must not be resized later, nor the object copied and run.
struct Code {
  std::vector<uint8_t> bytes;
  SkipContext c;
  explicit Code(std::vector<uint8_t> b) : bytes(std::move(b)) {
    // Pads with NOPs so a decoder reading past a short instruction stays inside the buffer. This
    // precedes taking the address because resizing may move it.
    bytes.resize(bytes.size() + 16, 0x90);
    std::memset(&c, 0, sizeof(c));
    c.Rip = reinterpret_cast<uint64_t>(bytes.data());
    // All ones in rax reveal whether a 32-bit load clears the upper half.
    c.Gpr[0] = 0xFFFFFFFFFFFFFFFFull;
  }
  bool Run(uint32_t offset) { return xbox_Nv2aEmulateAccess(&c, offset, 0); }
  // Gives the instruction length after a success and 0 after a decline.
  uint64_t Advance() const { return c.Rip - reinterpret_cast<uint64_t>(bytes.data()); }
};

class Mmio : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // Run passes no state, so the access relies on the one registered by this call, made after
    // Reset has dropped the previous one.
    s = xbox_Nv2aCreateState(nullptr, NV2A_VRAM_SIZE, nullptr, NV2A_RAMIN_SIZE);
  }
  Nv2aState* s = nullptr;
};

// Opcode, ModRM and SIB make three bytes. The register offset comes from Run, so rcx and rdx need
// no meaningful address.
TEST_F(Mmio, LoadOfTheBootWordZeroExtends) {
  Code code({0x8B, 0x04, 0x11});
  ASSERT_TRUE(code.Run(0));
  EXPECT_EQ(code.c.Gpr[0], 0x02A000A3u);
  EXPECT_EQ(code.Advance(), 3u);
}

TEST_F(Mmio, StoresReachTheRegisters) {
  Code imm({0xC7, 0x00, 0x00, 0x50, 0x00, 0x00});
  ASSERT_TRUE(imm.Run(0x800040));
  EXPECT_EQ(imm.Advance(), 6u);
  // The value written at 0x800040 is expected at 0x800044, which plain storage would not give.
  EXPECT_EQ(xbox_Nv2aReadRegister(s, 0x800044, 4), 0x5000u);
  // The 66 prefix shrinks the immediate to two bytes, hence a length of 5 instead of 6.
  Code imm16({0x66, 0xC7, 0x00, 0x34, 0x12});
  ASSERT_TRUE(imm16.Run(0x400010));
  EXPECT_EQ(imm16.Advance(), 5u);
  EXPECT_EQ(xbox_Nv2aReadRegister(s, 0x400010, 4), 0x1234u);
  // The 44 prefix selects r8 as the source, and only its low 32 bits are stored.
  Code r8({0x44, 0x89, 0x00});
  r8.c.Gpr[8] = 0xAAAAAAAA12345678ull;
  ASSERT_TRUE(r8.Run(0x400020));
  EXPECT_EQ(r8.Advance(), 3u);
  EXPECT_EQ(xbox_Nv2aReadRegister(s, 0x400020, 4), 0x12345678u);
  Code sib({0x89, 0x04, 0x8D, 0, 0, 0, 0});  // [rcx*4 + disp32]
  ASSERT_TRUE(sib.Run(0x400030));
  EXPECT_EQ(sib.Advance(), 7u);
  // ModRM 10 names xmm2. The 16 bytes land little-endian over four registers, of which the first
  // and last are checked.
  Code movups({0x0F, 0x11, 0x10});
  for (int i = 0; i < 16; ++i) movups.c.Xmm[2][i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(movups.Run(0x400100));
  EXPECT_EQ(xbox_Nv2aReadRegister(s, 0x400100, 4), 0x03020100u);
  EXPECT_EQ(xbox_Nv2aReadRegister(s, 0x40010C, 4), 0x0F0E0D0Cu);
}

// The comparison is memory minus register. Equal values set ZF and must clear the stale CF, SF and
// OF; 0x02A000A3 minus 0x03000000 borrows, so CF is set.
TEST_F(Mmio, CompareWithARegister) {
  Code equal({0x39, 0x08});
  equal.c.Gpr[1] = 0x02A000A3;
  equal.c.EFlags = DEVICE_FLAG_CF | DEVICE_FLAG_SF | DEVICE_FLAG_OF;
  ASSERT_TRUE(equal.Run(0));
  EXPECT_EQ(equal.c.EFlags & (DEVICE_FLAG_ZF | DEVICE_FLAG_CF | DEVICE_FLAG_SF | DEVICE_FLAG_OF), DEVICE_FLAG_ZF);
  Code larger({0x39, 0x08});
  larger.c.Gpr[1] = 0x03000000;
  ASSERT_TRUE(larger.Run(0));
  EXPECT_TRUE(larger.c.EFlags & DEVICE_FLAG_CF);
}

TEST_F(Mmio, DeclinedFormsPrintTheirLineTwentyTimes) {
  // Read first because the expectations below build on failures counted earlier.
  const uint32_t before = xbox_Nv2aDecodeFailures();
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0x83, 0x00, 0x01},
                                            std::vector<uint8_t>{0x0F, 0x28, 0x00},  // aligned: audio only
                                            std::vector<uint8_t>{0x64, 0x8B, 0x00}}) {
    Code code(bytes);
    const SkipContext saved = code.c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(code.Run(0x400000));
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("[NV2A] MMIO decode fail at RIP="), std::string::npos);
    char bytes_text[32];
    snprintf(bytes_text, sizeof bytes_text, ": %02X %02X %02X", bytes[0], bytes[1], bytes[2]);
    EXPECT_NE(line.find(bytes_text), std::string::npos) << line;
    // A decline must leave the whole context untouched, Rip included.
    EXPECT_EQ(std::memcmp(&saved, &code.c, sizeof(saved)), 0);
  }
  EXPECT_EQ(xbox_Nv2aDecodeFailures(), before + 3);
  Code code({0x83, 0x00, 0x01});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(code.Run(0));
  const std::string lines = testing::internal::GetCapturedStderr();
  size_t count = 0;
  for (size_t at = lines.find("decode fail"); at != std::string::npos; at = lines.find("decode fail", at + 1)) ++count;
  // The limit of 20 lines spans the whole count: with before at 0, three were printed above and 17
  // of these 30 tries still print.
  EXPECT_EQ(count, before + 3 >= 20 ? 0u : 20u - (before + 3));
}

TEST_F(Mmio, NoStateDeclinesSilently) {
  // Undoes the creation in SetUp; the empty output shows this decline differs from a decode
  // failure.
  xbox_Nv2aForgetState();
  Code code({0x8B, 0x00});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(code.Run(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(code.Advance(), 0u);
}

}  // namespace
