// The audio register window: the faulting instruction forms it performs on its cells
// (through the shared decoder), the forms it declines, and the registers with effects.
#include <vector>

#include "nv2a/device_access.h"
#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

constexpr uint32_t kFlagsBase = 0x202;

struct Machine {
  std::vector<uint8_t> code;
  SkipContext c;
  explicit Machine(std::vector<uint8_t> bytes) : code(std::move(bytes)) {
    code.resize(code.size() + 16, 0x90);
    std::memset(&c, 0, sizeof(c));
    c.Rip = reinterpret_cast<uint64_t>(code.data());
    c.EFlags = kFlagsBase;
    for (int i = 0; i < 16; ++i) {
      c.Gpr[i] = 0x1111111111111111ull * static_cast<uint64_t>(i + 1);
      for (int b = 0; b < 16; ++b) c.Xmm[i][b] = static_cast<uint8_t>(0xA0 + i + b);
    }
  }
  // Performs at `offset`; the Rip advance, or -1 when declined (context untouched).
  int Run(uint32_t offset) {
    const SkipContext before = c;
    if (!xbox_ApuEmulateAccess(&c, offset)) {
      EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
      return -1;
    }
    return static_cast<int>(c.Rip - reinterpret_cast<uint64_t>(code.data()));
  }
  uint32_t XmmDword(int reg, int i) {
    uint32_t v;
    std::memcpy(&v, &c.Xmm[reg][4 * i], 4);
    return v;
  }
};

using ApuWindow = AudioTest;

TEST_F(ApuWindow, LoadsAndStoresTakeTheOperandsBytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t offset;
    int advance;
    uint32_t cell_after;  // the cell at offset after the access
    int reg;              // register checked, -1 for none
    uint64_t reg_after;
  };
  const uint64_t rax = 0x1111111111111111ull;
  const Case cases[] = {
      {"mov eax, [rcx+rdx] zero-extends", {0x8B, 0x04, 0x11}, 0x1118, 3, 0x89ABCDEF, 0, 0x89ABCDEFull},
      {"mov ax, [rax] keeps the upper bits", {0x66, 0x8B, 0x00}, 0x1118, 3, 0x89ABCDEF, 0, (rax & ~0xFFFFull) | 0xCDEF},
      {"mov ah, [rax] writes bits 8-15 of RAX", {0x8A, 0x20}, 0x1118, 2, 0x89ABCDEF, 0, (rax & ~0xFF00ull) | 0xEF00},
      {"mov spl, [rax] with REX writes RSP's low byte",
       {0x40, 0x8A, 0x20},
       0x1118,
       3,
       0x89ABCDEF,
       4,
       (0x5555555555555555ull & ~0xFFull) | 0xEF},
      {"movzx eax, byte [rax]", {0x0F, 0xB6, 0x00}, 0x1118, 3, 0x89ABCDEF, 0, 0xEF},
      {"movzx eax, word [rax]", {0x0F, 0xB7, 0x00}, 0x1118, 3, 0x89ABCDEF, 0, 0xCDEF},
      {"mov [rax], ecx", {0x89, 0x08}, 0x1118, 2, 0x22222222, -1, 0},
      {"mov [rax], cx stores 16 bits", {0x66, 0x89, 0x08}, 0x1118, 3, 0x2222, -1, 0},
      {"mov [rax], ah stores bits 8-15", {0x88, 0x20}, 0x1118, 2, 0x11, -1, 0},
      {"mov [rax], r8d", {0x44, 0x89, 0x00}, 0x1118, 3, 0x99999999, -1, 0},
      {"mov dword [rax], imm32", {0xC7, 0x00, 0x78, 0x56, 0x34, 0x12}, 0x1118, 6, 0x12345678, -1, 0},
      {"mov word [rax], imm16 is 2 immediate bytes", {0x66, 0xC7, 0x00, 0x34, 0x12}, 0x1118, 5, 0x1234, -1, 0},
      {"mov byte [rax], imm8", {0xC6, 0x00, 0x5A}, 0x1118, 3, 0x5A, -1, 0},
      {"mov [rax+disp8], ecx", {0x89, 0x48, 0x10}, 0x1118, 3, 0x22222222, -1, 0},
      {"or [rax], ecx", {0x09, 0x08}, 0x1118, 2, 0x89ABCDEF | 0x22222222, -1, 0},
      {"and [rax], ecx", {0x21, 0x08}, 0x1118, 2, 0x89ABCDEF & 0x22222222, -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    state->cells[k.offset] = 0x89ABCDEF;
    Machine m(k.bytes);
    m.c.Gpr[1] = 0x2222222222222222ull;
    ASSERT_EQ(m.Run(k.offset), k.advance);
    EXPECT_EQ(state->cells[k.offset], k.cell_after);
    if (k.reg >= 0) {
      EXPECT_EQ(m.c.Gpr[k.reg], k.reg_after);
    }
    if (k.reg != 4) {
      EXPECT_EQ(m.c.Gpr[4], 0x5555555555555555ull);  // RSP is never a byte register by mistake
    }
  }
}

TEST_F(ApuWindow, ComparesAndTestsSetTheFlagsOfTheCell) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t cell;
    uint32_t ecx;
    uint32_t set;    // flags expected set
    uint32_t clear;  // flags expected clear
  };
  const Case cases[] = {
      {{0x39, 0x08}, 5, 5, DEVICE_FLAG_ZF, DEVICE_FLAG_CF | DEVICE_FLAG_SF | DEVICE_FLAG_OF},
      {{0x39, 0x08}, 4, 5, DEVICE_FLAG_CF | DEVICE_FLAG_SF, DEVICE_FLAG_ZF},
      {{0x38, 0x08}, 0x105, 0x05, DEVICE_FLAG_ZF, DEVICE_FLAG_CF},  // byte compare: 0x05 = 0x05
      {{0x85, 0x08}, 0xF0, 0x0F, DEVICE_FLAG_ZF, DEVICE_FLAG_SF | DEVICE_FLAG_CF},
      {{0x85, 0x08}, 0x80000000u, 0x80000000u, DEVICE_FLAG_SF, DEVICE_FLAG_ZF},
      {{0x84, 0x08}, 0x100, 0xFF, DEVICE_FLAG_ZF, DEVICE_FLAG_SF},  // only the low byte counts
  };
  for (const Case& k : cases) {
    state->cells[0x1118] = k.cell;
    Machine m(k.bytes);
    m.c.Gpr[1] = k.ecx;
    ASSERT_EQ(m.Run(0x1118), 2);
    EXPECT_EQ(m.c.EFlags & k.set, k.set) << std::hex << k.cell << " " << k.ecx;
    EXPECT_EQ(m.c.EFlags & k.clear, 0u) << std::hex << k.cell << " " << k.ecx;
    EXPECT_EQ(state->cells[0x1118], k.cell);
  }
}

TEST_F(ApuWindow, SseMovesGoDwordByDwordThroughTheRegisters) {
  // A 16-byte store at 0x1FFF8: two cells, then methods 0 and 4 of the method interface.
  Machine store({0x0F, 0x11, 0x10});
  ASSERT_EQ(store.Run(0x1FFF8), 3);
  EXPECT_EQ(state->cells[0x1FFF8], store.XmmDword(2, 0));
  EXPECT_EQ(state->cells[0x1FFFC], store.XmmDword(2, 1));
  EXPECT_EQ(state->cells[APU_REG_LAST_METHOD], 4u);
  EXPECT_EQ(state->cells[APU_REG_LAST_PARAMETER], store.XmmDword(2, 3));

  // MOVSS load: one dword, the other three cleared.
  state->cells[0x1118] = 0xCAFEF00D;
  Machine movss({0xF3, 0x0F, 0x10, 0x08});
  ASSERT_EQ(movss.Run(0x1118), 4);
  EXPECT_EQ(movss.XmmDword(1, 0), 0xCAFEF00Du);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(movss.XmmDword(1, i), 0u);

  // MOVSD load: two dwords.
  state->cells[0x111C] = 0x12345678;
  Machine movsd({0xF2, 0x0F, 0x10, 0x08});
  ASSERT_EQ(movsd.Run(0x1118), 4);
  EXPECT_EQ(movsd.XmmDword(1, 1), 0x12345678u);
  EXPECT_EQ(movsd.XmmDword(1, 2), 0u);

  // MOVDQA/MOVDQU loads are 16 bytes; MOVAPS stores 16.
  Machine movdqu({0xF3, 0x0F, 0x6F, 0x08});
  ASSERT_EQ(movdqu.Run(0x1118), 4);
  EXPECT_EQ(movdqu.XmmDword(1, 0), 0xCAFEF00Du);
  EXPECT_EQ(movdqu.XmmDword(1, 1), 0x12345678u);
  Machine movaps({0x0F, 0x29, 0x18});
  ASSERT_EQ(movaps.Run(0x1200), 3);
  EXPECT_EQ(state->cells[0x120C], movaps.XmmDword(3, 3));
}

TEST_F(ApuWindow, DeclinesWhatItDoesNotPerform) {
  const std::vector<uint8_t> declined[] = {
      {0x3B, 0x00},  // cmp eax, [rax]: register with cell
      {0x3A, 0x00},
      {0x0F, 0x6F, 0x00},  // movq mm0, [rax]: an MMX register
      {0x0F, 0x7F, 0x00},
      {0x83, 0x00, 0x01},        // add dword [rax], 1
      {0xF3, 0xA5},              // rep movsd
      {0xF3, 0xAB},              // rep stosd
      {0xC7, 0x08, 1, 0, 0, 0},  // C7 /1 is no move
      {0x0F, 0x11, 0xC1},        // register to register
  };
  for (const auto& bytes : declined) {
    Machine m(bytes);
    EXPECT_EQ(m.Run(0x1118), -1) << std::hex << int(bytes[0]) << " " << int(bytes[1]);
  }
  g_apu_state = nullptr;
  Machine m({0x8B, 0x00});
  EXPECT_EQ(m.Run(0x1118), -1);
}

TEST_F(ApuWindow, EightByteLoadsOfTheClockKeepAllOfIt) {
  xbox_ApuLockstepBegin(0x123456789ull);
  for (int i = 0; i < 7; ++i) xbox_ApuLockstepStep();
  const uint64_t expected = 0x123456789ull + 7 * 20000 / 3;
  Machine wide({0x48, 0x8B, 0x00});
  ASSERT_EQ(wide.Run(APU_REG_AUDIO_CLOCK), 3);
  EXPECT_EQ(wide.c.Gpr[0], expected);
  Machine narrow({0x8B, 0x00});
  ASSERT_EQ(narrow.Run(APU_REG_AUDIO_CLOCK), 2);
  EXPECT_EQ(narrow.c.Gpr[0], expected & 0xFFFFFFFFull);
  // Written, it is only stored: the read stays the clock.
  xbox_ApuWriteRegister(state, APU_REG_AUDIO_CLOCK, 5);
  EXPECT_EQ(xbox_ApuReadRegister(state, APU_REG_AUDIO_CLOCK), expected);
  xbox_ApuLockstepEnd();
}

TEST_F(ApuWindow, TheClockOutsideLocksteppingFollowsTheCounter) {
  g_fake_now_us = 2000000;
  EXPECT_EQ(xbox_ApuReadRegister(state, APU_REG_AUDIO_CLOCK), 20000000u);
  g_fake_now_us = 2000123;
  EXPECT_EQ(xbox_ApuReadRegister(state, APU_REG_AUDIO_CLOCK), 20001230u);
  // Exact over the whole counter range.
  EXPECT_EQ(ApuCounterTo100ns(~0ull, 10000000), ~0ull);
  EXPECT_EQ(ApuCounterToMicroseconds(~0ull, 3579545),
            static_cast<uint64_t>(static_cast<unsigned __int128>(~0ull) * 1000000 / 3579545));
}

TEST_F(ApuWindow, TwoRaisesBeforeTheGameTakesOneAreDeliveredOnce) {
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_ENABLE, APU_ENABLE_MASTER | APU_STATUS_NOTIFY);
  ApuNotify(state, 2);
  xbox_ApuRunFrame(state);
  ApuNotify(state, 3);
  xbox_ApuRunFrame(state);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], APU_STATUS_NOTIFY | APU_STATUS_INTERRUPT);
  EXPECT_TRUE(xbox_ApuTakeInterrupt());
  EXPECT_FALSE(xbox_ApuTakeInterrupt());
  // Acknowledged: the status clears, and with nothing left the interrupt bit too.
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_STATUS, APU_STATUS_NOTIFY);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], 0u);
  EXPECT_FALSE(xbox_ApuTakeInterrupt());
}

TEST_F(ApuWindow, AStatusWriteWithTheFrontEndBusySetsBitFourAgain) {
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_ENABLE, APU_ENABLE_MASTER | APU_STATUS_FRONT_END);
  xbox_ApuWriteRegister(state, APU_REG_FRONT_END_CONTROL, 0x20);
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_STATUS, 0xFFFFFFFFu);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], APU_STATUS_FRONT_END | APU_STATUS_INTERRUPT);
  EXPECT_TRUE(xbox_ApuTakeInterrupt());
  // Without the master enable the status bit still comes back, the interrupt does not.
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_ENABLE, APU_STATUS_FRONT_END);
  xbox_ApuWriteRegister(state, APU_REG_INTERRUPT_STATUS, 0xFFFFFFFFu);
  EXPECT_EQ(state->cells[APU_REG_INTERRUPT_STATUS], APU_STATUS_FRONT_END);
  EXPECT_FALSE(xbox_ApuTakeInterrupt());
}

TEST_F(ApuWindow, RegistersWithEffects) {
  // The memory-write pair lands in guest RAM with bit 27 and above cleared.
  xbox_ApuWriteRegister(state, APU_REG_MEMORY_WRITE_ADDRESS, 0xF8000000u | (kData + 0x40));
  xbox_ApuWriteRegister(state, APU_REG_MEMORY_WRITE_DATA, 0xDEADBEEF);
  EXPECT_EQ(Load32(kData + 0x40), 0xDEADBEEFu);
  EXPECT_EQ(state->cells[APU_REG_MEMORY_WRITE_DATA], 0xDEADBEEFu);
  // The method queue always has room; other method reads and the space above read 0.
  xbox_ApuWriteRegister(state, APU_METHOD_FREE_SPACE, 5);
  EXPECT_EQ(xbox_ApuReadRegister(state, APU_METHOD_FREE_SPACE), 128u);
  EXPECT_EQ(xbox_ApuReadRegister(state, APU_METHOD_WINDOW + 0x14), 0u);
  xbox_ApuWriteRegister(state, 0x30000, 7);
  EXPECT_EQ(xbox_ApuReadRegister(state, 0x30000), 0u);
  // A byte's cell is its own: 0x1005 is not 0x1004.
  xbox_ApuWriteRegister(state, 0x1005, 9);
  EXPECT_EQ(xbox_ApuReadRegister(state, 0x1005), 9u);
  EXPECT_EQ(xbox_ApuReadRegister(state, 0x1004), 0u);
  // Either control register ends the idle state for good.
  state->idle = 1;
  xbox_ApuWriteRegister(state, APU_REG_SETUP_ENGINE_CONTROL, 0);
  EXPECT_EQ(state->idle, 0);
  state->idle = 1;
  xbox_ApuWriteRegister(state, APU_REG_FRONT_END_CONTROL, 0);
  EXPECT_EQ(state->idle, 0);
}

}  // namespace
}  // namespace audiotest
