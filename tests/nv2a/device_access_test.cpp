// The shared decoder of faulting device accesses over byte strings and a context
// record: every accepted form with its effect on registers, flags and Rip, and the
// forms it declines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "nv2a/device_access.h"

namespace {

// A window of plain 32-bit cells that records each access.
struct FakeWindow {
  // Keyed by the exact offset, with no overlap between neighbours: an 8-byte access at 0x100 uses
  // one 64-bit cell, and 0x104 is a separate cell.
  std::map<uint32_t, uint64_t> cells;
  struct Access {
    bool write;
    uint32_t offset;
    uint64_t value;
    int width;
  };
  std::vector<Access> log;

  // Hands back the whole cell whatever the width, so narrowing is left to the code under test: a
  // byte load from 0x89ABCDEF has to pick out 0xEF itself. An offset with no cell reads as 0, and
  // the count() check keeps the read from inserting one.
  static uint64_t Read(void* self, uint32_t offset, int width) {
    auto* w = static_cast<FakeWindow*>(self);
    const uint64_t v = w->cells.count(offset) ? w->cells[offset] : 0;
    w->log.push_back({false, offset, v, width});
    return v;
  }
  // Keeps the value as passed, without masking it to the width, so upper bits left in by the
  // caller show up in both the cell and the log.
  static void Write(void* self, uint32_t offset, uint64_t value, int width) {
    auto* w = static_cast<FakeWindow*>(self);
    w->cells[offset] = value;
    w->log.push_back({true, offset, value, width});
  }
  // The view carries a raw pointer to this window, so it must not be used after the window moves
  // or dies. Run() takes a new one for each access.
  DeviceWindow View() { return {this, Read, Write}; }
};

// The compare and logic tests start with all of these set, so a flag that has to end up clear must
// really be cleared.
constexpr uint32_t kAllArithmetic =
    DEVICE_FLAG_CF | DEVICE_FLAG_PF | DEVICE_FLAG_AF | DEVICE_FLAG_ZF | DEVICE_FLAG_SF | DEVICE_FLAG_OF;
constexpr uint32_t kFlagsBase = 0x202;  // IF and the reserved bit: never touched

// The Rip in c is a host address inside the heap buffer of code. Resizing code after construction
// would leave it dangling, and a copied Machine would still point at the bytes of the first one.
struct Machine {
  std::vector<uint8_t> code;
  SkipContext c;
  FakeWindow window;

  explicit Machine(std::vector<uint8_t> bytes) : code(std::move(bytes)) {
    code.resize(code.size() + 16, 0x90);  // room for the decoder's look-ahead
    std::memset(&c, 0, sizeof(c));
    // Taken only after the resize above, which may move the buffer.
    c.Rip = reinterpret_cast<uint64_t>(code.data());
    c.EFlags = kFlagsBase;
    for (int i = 0; i < 16; ++i) {
      // Register n repeats the digit n + 1, which tells which register and which bytes a result
      // came from: RCX (1) is 0x2222222222222222 and R8 (8) is 0x9999999999999999. For register 15
      // the product wraps to 0x1111111111111110.
      c.Gpr[i] = 0x1111111111111111ull * static_cast<uint64_t>(i + 1);
      // Each byte differs from its neighbours: XMM2 starts A2 A3 A4 A5, so its lowest dword is
      // 0xA5A4A3A2. No byte is zero, which makes cleared lanes visible.
      for (int b = 0; b < 16; ++b) c.Xmm[i][b] = static_cast<uint8_t>(0xA0 + i + b);
    }
  }
  // Decodes and performs at offset 0x100; the Rip advance, or -1 when declined.
  int Run() {
    DeviceAccess a;
    // A declined form returns before the perform step, so neither the context nor the window has
    // been touched.
    if (!xbox_DecodeDeviceAccess(reinterpret_cast<const uint8_t*>(c.Rip), &a)) return -1;
    const uint64_t before = c.Rip;
    // The offset is given here and not worked out from the operand, so [rax] and [rcx+rdx] reach
    // the same cell.
    xbox_PerformDeviceAccess(&c, a, 0x100, window.View());
    return static_cast<int>(c.Rip - before);
  }
  uint32_t Xmm32(int r, int i) const {
    uint32_t v;
    std::memcpy(&v, &c.Xmm[r][4 * i], 4);
    return v;
  }
};

TEST(DeviceAccessDecode, LengthsAndWidthsOfEveryAcceptedForm) {
  // reg is the ModRM register field with the REX.R extension added, and length counts prefixes,
  // displacement and immediate.
  struct Case {
    std::vector<uint8_t> bytes;
    DeviceAccessKind kind;
    int width;
    int reg;
    int length;
  };
  // Two rows traced: 4C 8B 38 has REX.W for 8 bytes and REX.R, which adds 8 to register field 7
  // and gives 15. 48 C7 40 08 with four immediate bytes is 1 + 1 + 1 + 1 + 4 = 8 long, as the
  // immediate stays 4 bytes even when the store is 8 wide.
  const Case cases[] = {
      {{0x8B, 0x04, 0x11}, DeviceAccessKind::kLoad, 4, 0, 3},               // mov eax,[rcx+rdx]
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, DeviceAccessKind::kLoad, 4, 0, 7},    // SIB base 5, mod 0: disp32
      {{0x8B, 0x05, 1, 2, 3, 4}, DeviceAccessKind::kLoad, 4, 0, 6},          // RIP-relative
      {{0x8B, 0x40, 0x10}, DeviceAccessKind::kLoad, 4, 0, 3},                // disp8
      {{0x8B, 0x44, 0x11, 0x10}, DeviceAccessKind::kLoad, 4, 0, 4},          // SIB + disp8
      {{0x8B, 0x80, 1, 2, 3, 4}, DeviceAccessKind::kLoad, 4, 0, 6},          // disp32
      {{0x8B, 0x84, 0x11, 1, 2, 3, 4}, DeviceAccessKind::kLoad, 4, 0, 7},    // SIB + disp32
      {{0x66, 0x8B, 0x08}, DeviceAccessKind::kLoad, 2, 1, 3},
      {{0x48, 0x8B, 0x08}, DeviceAccessKind::kLoad, 8, 1, 3},
      {{0x66, 0x48, 0x8B, 0x08}, DeviceAccessKind::kLoad, 8, 1, 4},          // REX.W beats 0x66
      {{0x48, 0x40, 0x8B, 0x08}, DeviceAccessKind::kLoad, 4, 1, 4},          // the last REX counts
      {{0x4C, 0x8B, 0x38}, DeviceAccessKind::kLoad, 8, 15, 3},
      {{0x8A, 0x20}, DeviceAccessKind::kLoad, 1, 4, 2},
      {{0x88, 0x00}, DeviceAccessKind::kStore, 1, 0, 2},
      {{0x44, 0x89, 0x00}, DeviceAccessKind::kStore, 4, 8, 3},
      {{0xC6, 0x00, 0x7F}, DeviceAccessKind::kStoreImmediate, 1, 0, 3},
      {{0xC7, 0x00, 1, 2, 3, 4}, DeviceAccessKind::kStoreImmediate, 4, 0, 6},
      {{0x66, 0xC7, 0x00, 1, 2}, DeviceAccessKind::kStoreImmediate, 2, 0, 5},
      {{0x48, 0xC7, 0x40, 0x08, 1, 2, 3, 4}, DeviceAccessKind::kStoreImmediate, 8, 0, 8},
      {{0x08, 0x00}, DeviceAccessKind::kOr, 1, 0, 2},
      {{0x09, 0x08}, DeviceAccessKind::kOr, 4, 1, 2},
      {{0x20, 0x00}, DeviceAccessKind::kAnd, 1, 0, 2},
      {{0x21, 0x08}, DeviceAccessKind::kAnd, 4, 1, 2},
      {{0x38, 0x08}, DeviceAccessKind::kCompareMemory, 1, 1, 2},
      {{0x39, 0x08}, DeviceAccessKind::kCompareMemory, 4, 1, 2},
      {{0x3A, 0x08}, DeviceAccessKind::kCompareRegister, 1, 1, 2},
      {{0x3B, 0x08}, DeviceAccessKind::kCompareRegister, 4, 1, 2},
      {{0x84, 0x08}, DeviceAccessKind::kTest, 1, 1, 2},
      {{0x85, 0x08}, DeviceAccessKind::kTest, 4, 1, 2},
      {{0x0F, 0x10, 0x08}, DeviceAccessKind::kSseLoad, 16, 1, 3},
      {{0x66, 0x0F, 0x10, 0x08}, DeviceAccessKind::kSseLoad, 16, 1, 4},
      {{0xF3, 0x0F, 0x10, 0x08}, DeviceAccessKind::kSseLoad, 4, 1, 4},
      {{0xF2, 0x0F, 0x10, 0x08}, DeviceAccessKind::kSseLoad, 8, 1, 4},
      {{0xF3, 0x44, 0x0F, 0x11, 0x00}, DeviceAccessKind::kSseStore, 4, 8, 5},
      {{0x0F, 0x11, 0x10}, DeviceAccessKind::kSseStore, 16, 2, 3},
      {{0x0F, 0xB6, 0x00}, DeviceAccessKind::kLoadZeroExtend, 1, 0, 3},
      {{0x0F, 0xB7, 0x00}, DeviceAccessKind::kLoadZeroExtend, 2, 0, 3},
      {{0x0F, 0x28, 0x00}, DeviceAccessKind::kSseLoadAligned, 16, 0, 3},
      {{0x66, 0x0F, 0x7F, 0x00}, DeviceAccessKind::kSseStoreAligned, 16, 0, 4},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = k.bytes;
    // Room for reads past the instruction. The padding must not count towards the length checked
    // below.
    bytes.resize(bytes.size() + 16, 0);
    DeviceAccess a;
    // Fatal, because the fields of a mean nothing after a failed decode. The message shows the
    // first byte in decimal, so all rows with the 0x66 prefix print 102.
    ASSERT_TRUE(xbox_DecodeDeviceAccess(bytes.data(), &a)) << "form " << int(k.bytes[0]);
    EXPECT_EQ(a.kind, k.kind) << int(k.bytes[0]);
    EXPECT_EQ(a.width, k.width) << int(k.bytes[0]);
    EXPECT_EQ(a.reg, k.reg) << int(k.bytes[0]);
    EXPECT_EQ(a.length, k.length) << int(k.bytes[0]);
  }
}

TEST(DeviceAccessDecode, DeclinesWhatTranslatedCodeNeverUses) {
  // 8B C0 has mod 3 in its ModRM byte, which names a register as the operand. FF 00 is an INC of
  // memory and 0F BE a sign-extending load.
  const std::vector<uint8_t> declined[] = {
      {0x83, 0x00, 0x01},        // ADD m, imm8
      {0x64, 0x8B, 0x00},        // segment override
      {0x2E, 0x89, 0x00},
      {0x67, 0x8B, 0x00},        // address size
      {0xF0, 0x09, 0x08},        // LOCK
      {0x0F, 0x12, 0x00},        // other 0F forms
      {0x0F, 0xBE, 0x00},
      {0x8B, 0xC0},              // register operand: no memory access
      {0xFF, 0x00},
  };
  for (const auto& bytes : declined) {
    Machine m(bytes);
    // Taken before the run, so the comparison covers Rip, flags and every register at once.
    const SkipContext before = m.c;
    EXPECT_EQ(m.Run(), -1) << int(bytes[0]);
    EXPECT_EQ(std::memcmp(&before, &m.c, sizeof(before)), 0);
    EXPECT_TRUE(m.window.log.empty());
  }
  // Ends in a valid load, 8B 00, so only the limit on instruction length can make the decoder
  // refuse it. Without that limit it would skip all the prefixes and accept.
  std::vector<uint8_t> endless(DEVICE_MAX_INSTRUCTION_LENGTH + 1, 0x66);
  endless.push_back(0x8B);
  endless.push_back(0x00);
  DeviceAccess a;
  EXPECT_FALSE(xbox_DecodeDeviceAccess(endless.data(), &a));
}

// Follows the x86-64 rule for partial registers: a 4-byte result clears the upper half, while 1-
// and 2-byte results leave the other bits alone. For movzx the destination width decides, not the
// source: with 0x66 the byte 0xEF becomes 0x00EF and replaces only the low 16 bits of RCX.
TEST(DeviceAccessPerform, LoadsWriteRegistersByWidth) {
  struct Case {
    std::vector<uint8_t> bytes;
    int reg;
    uint64_t expected;
  };
  // Registers start as 0x1111111111111111 x (n + 1); the cell holds 0x89ABCDEF.
  const Case cases[] = {
      {{0x8B, 0x04, 0x11}, 0, 0x0000000089ABCDEFull},        // 4 bytes zero-extend
      {{0x66, 0x8B, 0x08}, 1, 0x222222222222CDEFull},        // 2 bytes merge
      {{0x48, 0x8B, 0x08}, 1, 0x0000000089ABCDEFull},        // 8 bytes
      {{0x8A, 0x08}, 1, 0x22222222222222EFull},              // CL
      {{0x0F, 0xB6, 0x08}, 1, 0x00000000000000EFull},        // movzx ecx, byte
      {{0x66, 0x0F, 0xB6, 0x08}, 1, 0x22222222222200EFull},  // movzx cx, byte
      {{0x48, 0x0F, 0xB7, 0x08}, 1, 0x000000000000CDEFull},  // movzx rcx, word
      {{0x44, 0x8B, 0x00}, 8, 0x0000000089ABCDEFull},        // r8d
  };
  for (const Case& k : cases) {
    Machine m(k.bytes);
    m.window.cells[0x100] = 0x89ABCDEF;
    EXPECT_EQ(m.Run(), static_cast<int>(k.bytes.size()));
    EXPECT_EQ(m.c.Gpr[k.reg], k.expected) << int(k.bytes[0]) << " " << int(k.bytes[1]);
  }
}

// Without a REX prefix the byte registers 4 to 7 are AH, CH, DH and BH. Any REX prefix, even 0x40
// with no bits set, turns them into SPL, BPL, SIL and DIL.
TEST(DeviceAccessPerform, ByteRegistersFourToSevenDependOnRex) {
  Machine ah({0x8A, 0x20});
  ah.window.cells[0x100] = 0x5A;
  EXPECT_EQ(ah.Run(), 2);
  EXPECT_EQ(ah.c.Gpr[0], 0x1111111111115A11ull);  // bits 8-15 of RAX
  EXPECT_EQ(ah.c.Gpr[4], 0x5555555555555555ull);  // RSP untouched

  Machine spl({0x40, 0x8A, 0x20});
  spl.window.cells[0x100] = 0x5A;
  EXPECT_EQ(spl.Run(), 3);
  EXPECT_EQ(spl.c.Gpr[0], 0x1111111111111111ull);
  EXPECT_EQ(spl.c.Gpr[4], 0x555555555555555Aull);

  // Register field 7 without REX is BH, bits 8-15 of RBX, which holds 0x44 throughout. Taking it
  // for DIL would store 0x88.
  Machine bh_store({0x88, 0x38});  // mov [rax], bh
  EXPECT_EQ(bh_store.Run(), 2);
  EXPECT_EQ(bh_store.window.cells[0x100], 0x44u);
  EXPECT_EQ(bh_store.window.log[0].width, 1);
}

TEST(DeviceAccessPerform, StoresNarrowToTheirWidth) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t value;
    int width;
  };
  const Case cases[] = {
      {{0x89, 0x08}, 0x22222222u, 4},
      {{0x66, 0x89, 0x08}, 0x2222u, 2},
      {{0x48, 0x89, 0x08}, 0x2222222222222222ull, 8},
      {{0x44, 0x89, 0x00}, 0x99999999u, 4},  // R8D
      {{0xC7, 0x00, 0x78, 0x56, 0x34, 0x12}, 0x12345678u, 4},
      {{0x66, 0xC7, 0x00, 0x34, 0x12}, 0x1234u, 2},
      {{0xC6, 0x00, 0xAB}, 0xABu, 1},
      {{0x48, 0xC7, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, ~0ull, 8},  // imm32 sign-extended
  };
  for (const Case& k : cases) {
    Machine m(k.bytes);
    EXPECT_EQ(m.Run(), static_cast<int>(k.bytes.size()));
    // Exactly one entry: a plain store does not read the cell first, and an 8-byte store goes out
    // as a single access.
    ASSERT_EQ(m.window.log.size(), 1u);
    EXPECT_EQ(m.window.log[0].value, k.value) << int(k.bytes[0]);
    EXPECT_EQ(m.window.log[0].width, k.width);
  }
}

// Opcodes 38 and 39 compute memory minus register, 3B register minus memory. Hence cell 5 with RCX
// 7 borrows under 39 but gives 2 and no flags under 3B.
TEST(DeviceAccessPerform, CompareSetsFlagsOfTheSubtraction) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t cell;
    uint64_t rcx;
    uint32_t flags;
  };
  constexpr uint32_t CF = DEVICE_FLAG_CF, PF = DEVICE_FLAG_PF, AF = DEVICE_FLAG_AF, ZF = DEVICE_FLAG_ZF,
                     SF = DEVICE_FLAG_SF, OF = DEVICE_FLAG_OF;
  // PF looks at the low byte only: 0xFE has seven bits set, so PF is clear, while 0xFF has eight
  // and sets it. In the last row 1 - 0x100000001 is 0xFFFFFFFF00000000. A compare cut to 32 bits
  // would see 1 - 1 and set ZF instead.
  const Case cases[] = {
      {{0x39, 0x08}, 7, 7, ZF | PF},                          // equal
      {{0x39, 0x08}, 5, 7, CF | SF | AF},                     // cell below: 0xFFFFFFFE
      {{0x39, 0x08}, 9, 7, 0},                                // cell above: 2
      {{0x3B, 0x08}, 5, 7, 0},                                // cmp ecx, m: 7 - 5
      {{0x39, 0x08}, 0x80000000u, 1, OF | AF | PF},           // 0x7FFFFFFF: signed overflow
      {{0x38, 0x08}, 0x100, 1, CF | SF | AF | PF},            // byte: 0x00 - 0x01
      {{0x48, 0x39, 0x08}, 0x1, 0x100000001ull, CF | SF | PF}, // 64 bits
  };
  for (const Case& k : cases) {
    Machine m(k.bytes);
    m.c.EFlags = kFlagsBase | kAllArithmetic;
    m.window.cells[0x100] = k.cell;
    m.c.Gpr[1] = k.rcx;
    EXPECT_EQ(m.Run(), static_cast<int>(k.bytes.size()));
    // The base bits must come through unchanged, and each arithmetic flag must match the
    // subtraction even though all six started set.
    EXPECT_EQ(m.c.EFlags, kFlagsBase | k.flags) << k.cell << " " << k.rcx;
    EXPECT_EQ(m.c.Gpr[1], k.rcx);
    for (const auto& a : m.window.log) EXPECT_FALSE(a.write);
  }
}

// CF and OF are cleared, and ZF, SF and PF follow the result at the operand's width: the byte test
// 0x80 & 0xFF sets SF from bit 7.
TEST(DeviceAccessPerform, LogicFormsSetFlagsFromTheResult) {
  constexpr uint32_t PF = DEVICE_FLAG_PF, AF = DEVICE_FLAG_AF, ZF = DEVICE_FLAG_ZF, SF = DEVICE_FLAG_SF;
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t cell;
    uint64_t rcx;
    uint64_t stored;  // ~0: nothing written
    uint32_t flags;   // AF is undefined and kept: starts set
  };
  const Case cases[] = {
      {{0x09, 0x08}, 0x10, 0x01, 0x11, AF | PF},
      {{0x09, 0x08}, 0, 0, 0, AF | ZF | PF},
      {{0x21, 0x08}, 0xF0, 0x0F, 0, AF | ZF | PF},
      {{0x21, 0x08}, 0x80000001u, 0x80000000u, 0x80000000u, AF | SF | PF},
      {{0x85, 0x08}, 0x3, 0x1, ~0ull, AF},
      {{0x84, 0x08}, 0x80, 0xFF, ~0ull, AF | SF},
      {{0x20, 0x08}, 0x1FF, 0x101, 0x01, AF},
  };
  for (const Case& k : cases) {
    Machine m(k.bytes);
    m.c.EFlags = kFlagsBase | kAllArithmetic;
    m.window.cells[0x100] = k.cell;
    m.c.Gpr[1] = k.rcx;
    EXPECT_EQ(m.Run(), static_cast<int>(k.bytes.size()));
    EXPECT_EQ(m.c.EFlags, kFlagsBase | k.flags) << int(k.bytes[0]) << " " << k.cell;
    // All ones can serve as the mark for a TEST form because no row here stores that value.
    if (k.stored == ~0ull) {
      for (const auto& a : m.window.log) EXPECT_FALSE(a.write);
    } else {
      // The read comes first and the write second. The write happens even when the value stays the
      // same, as in the row 0 | 0.
      ASSERT_EQ(m.window.log.size(), 2u);
      EXPECT_EQ(m.window.log[1].value, k.stored);
    }
  }
}

TEST(DeviceAccessPerform, SseMovesDwordByDword) {
  Machine movss({0xF3, 0x0F, 0x10, 0x08});
  movss.window.cells[0x100] = 0x3F800000;
  EXPECT_EQ(movss.Run(), 4);
  EXPECT_EQ(movss.Xmm32(1, 0), 0x3F800000u);
  // A scalar load from memory clears the rest of the register, which started out nonzero.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(movss.Xmm32(1, i), 0u);

  Machine movsd({0xF2, 0x0F, 0x10, 0x08});
  // The two halves sit in separate cells, so this passes only if the 8-byte load is done as two
  // 4-byte reads.
  movsd.window.cells[0x100] = 1;
  movsd.window.cells[0x104] = 2;
  EXPECT_EQ(movsd.Run(), 4);
  EXPECT_EQ(movsd.Xmm32(1, 1), 2u);
  EXPECT_EQ(movsd.Xmm32(1, 2), 0u);

  Machine movups({0x0F, 0x11, 0x10});
  // Saved before the run, to be compared with the four writes in order of rising offset.
  const uint32_t x2[4] = {movups.Xmm32(2, 0), movups.Xmm32(2, 1), movups.Xmm32(2, 2), movups.Xmm32(2, 3)};
  EXPECT_EQ(movups.Run(), 3);
  ASSERT_EQ(movups.window.log.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(movups.window.log[i].offset, 0x100u + 4u * i);
    EXPECT_EQ(movups.window.log[i].value, x2[i]);
    EXPECT_EQ(movups.window.log[i].width, 4);
  }

  Machine load16({0x44, 0x0F, 0x10, 0x00});  // movups xmm8, [rax]
  for (uint32_t i = 0; i < 4; ++i) load16.window.cells[0x100 + 4 * i] = 10 + i;
  EXPECT_EQ(load16.Run(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(load16.Xmm32(8, i), 10u + i);
}

// Only the low four bits of the number count: 17 gives register 1.
TEST(DeviceAccessRegisters, EncodingNumbersWrapAtSixteen) {
  SkipContext c = {};
  EXPECT_EQ(xbox_GetContextRegister(&c, 0), &c.Gpr[0]);
  EXPECT_EQ(xbox_GetContextRegister(&c, 15), &c.Gpr[15]);
  EXPECT_EQ(xbox_GetContextRegister(&c, 17), &c.Gpr[1]);
}

}  // namespace
