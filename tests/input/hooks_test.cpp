// The seven controller hooks, entered as the guest enters them: arguments on the guest
// stack above a return address, answers in g_eax.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "input/input.h"
#include "tests/input/input_fakes.h"
#include "tests/translated/guest_ram.h"

namespace {

constexpr uint32_t kStackTop = 0x00200000u;
constexpr uint32_t kRecord = 0x00300000u;
constexpr uint32_t kInsertions = 0x00300100u;
constexpr uint32_t kRemovals = 0x00300104u;
// One word for each port, 128 bytes apart, so port 1 has its own at 0x00A94930. 0 means that the
// game has not opened the port.
constexpr uint32_t kPortHandleWord = 0x00A948B0u;
constexpr uint32_t kOtherType = 0x003B8460u;
constexpr uint32_t kSpace = 32;

class Hooks : public ::testing::Test {
 protected:
  // Another suite in the same program may have mapped the guest's memory already; it is mapped
  // just if there is no base yet.
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    fake::ResetInput();
    // The fill also covers the insertion and removal words at offsets 0x100 and 0x104. A byte that
    // still reads 0xCC afterwards was not written by the hook.
    std::memset(xbox_GuestPtr(kRecord), 0xCC, 0x200);
    for (uint32_t p = 0; p < 4; ++p) xbox_WriteGuest32(kPortHandleWord + 128 * p, 0);
  }
  // Pushes the arguments under a return address and enters the hook.
  uint32_t Call(void (*hook)(void), const std::vector<uint32_t>& args) {
    // With two arguments g_esp is 0x001FFFF4: the return address lies there, and the arguments
    // follow at 0x001FFFF8 and 0x001FFFFC, the first one lowest.
    g_esp = kStackTop - 4 * static_cast<uint32_t>(args.size()) - 4;
    xbox_WriteGuest32(g_esp, 0xDEADC0DE);
    uint32_t at = g_esp + 4;
    for (uint32_t a : args) {
      xbox_WriteGuest32(at, a);
      at += 4;
    }
    entry_esp = g_esp;
    // A marker: if it is still there after the call, the hook gave no answer of its own.
    g_eax = 0xEEEEEEEE;
    hook();
    return g_eax;
  }
  // The hooks clean the stack themselves, so an answered call removes the return address and its
  // arguments: 8 bytes for one argument, 12 for two, 16 for three, 20 for four.
  uint32_t Popped() const { return g_esp - entry_esp; }
  uint32_t entry_esp = 0;
};

// The body is the index under which the fake counts calls of the game's own function and keeps the
// stack pointer it saw.
struct NotServed {
  const char* name;
  void (*hook)(void);
  uint32_t body;
  std::vector<uint32_t> args;
};

TEST_F(Hooks, OtherTypesAndHandlesRunTheGamesBodyOnAnUntouchedStack) {
  // Pad handles run from the base to base + 3, so base - 1 and base + 4 are the nearest values
  // that must be passed on. A type is not a handle, nor a handle a type, even where the other
  // hooks would accept it.
  const NotServed cases[] = {
      {"devices, other type", xbox_HookXGetDevices, 0, {kOtherType}},
      {"changes, other type", xbox_HookXGetDeviceChanges, 1, {kOtherType, kInsertions, kRemovals}},
      {"open, other type", xbox_HookXInputOpen, 2, {kOtherType, 0, 0, 0}},
      {"open, pad handle as type", xbox_HookXInputOpen, 2, {XBOX_PAD_HANDLE_BASE, 0, 0, 0}},
      {"close, below", xbox_HookXInputClose, 3, {XBOX_PAD_HANDLE_BASE - 1}},
      {"close, above", xbox_HookXInputClose, 3, {XBOX_PAD_HANDLE_BASE + 4}},
      {"capabilities, below", xbox_HookXInputGetCapabilities, 4, {XBOX_PAD_HANDLE_BASE - 1, kRecord}},
      {"capabilities, above", xbox_HookXInputGetCapabilities, 4, {XBOX_PAD_HANDLE_BASE + 4, kRecord}},
      {"capabilities, gamepad type", xbox_HookXInputGetCapabilities, 4, {XBOX_GAMEPAD_TYPE, kRecord}},
      {"state, below", xbox_HookXInputGetState, 5, {XBOX_PAD_HANDLE_BASE - 1, kRecord}},
      {"state, above", xbox_HookXInputGetState, 5, {XBOX_PAD_HANDLE_BASE + 4, kRecord}},
      {"state, zero", xbox_HookXInputGetState, 5, {0, kRecord}},
      {"output, below", xbox_HookXInputSetState, 6, {XBOX_PAD_HANDLE_BASE - 1, kRecord}},
      {"output, above", xbox_HookXInputSetState, 6, {XBOX_PAD_HANDLE_BASE + 4, kRecord}},
  };
  for (const NotServed& c : cases) {
    // Several cases share one body, so its count is cleared before each.
    fake::g_input.bodies[c.body] = {};
    Call(c.hook, c.args);
    EXPECT_EQ(fake::g_input.bodies[c.body].calls, 1u) << c.name;
    // The body reads its arguments relative to g_esp, so it must start with the pointer the game
    // left. The checks after it show that the hook itself pops nothing, sets no answer and leaves
    // the record alone.
    EXPECT_EQ(fake::g_input.bodies[c.body].esp, entry_esp) << c.name;
    EXPECT_EQ(g_esp, entry_esp) << c.name;
    EXPECT_EQ(g_eax, 0xEEEEEEEEu) << c.name;
    EXPECT_EQ(xbox_ReadGuest32(kRecord), 0xCCCCCCCCu) << c.name;
  }
}

TEST_F(Hooks, PadHandlesAndTheGamepadTypeAreAnswered) {
  EXPECT_EQ(Call(xbox_HookXInputOpen, {XBOX_GAMEPAD_TYPE, 0, 0, 0}), XBOX_PAD_HANDLE_BASE);
  EXPECT_EQ(Popped(), 20u);
  EXPECT_EQ(Call(xbox_HookXInputOpen, {XBOX_GAMEPAD_TYPE, 3, 0, 0}), XBOX_PAD_HANDLE_BASE + 3);
  for (uint32_t u = 0; u < 4; ++u) fake::g_input.users[u].present = true;
  EXPECT_EQ(Call(xbox_HookXGetDevices, {XBOX_GAMEPAD_TYPE}), 0xFu);
  EXPECT_EQ(Popped(), 8u);
  // Ports are 0 to 3. Port 4 and the largest unsigned value get handle 0 even while all four pads
  // are present.
  EXPECT_EQ(Call(xbox_HookXInputOpen, {XBOX_GAMEPAD_TYPE, 4, 0, 0}), 0u) << "four pads, port 4";
  EXPECT_EQ(Call(xbox_HookXInputOpen, {XBOX_GAMEPAD_TYPE, 0xFFFFFFFF, 0, 0}), 0u);

  EXPECT_EQ(Call(xbox_HookXInputClose, {XBOX_PAD_HANDLE_BASE + 3}), 0u);
  EXPECT_EQ(Popped(), 8u);

  EXPECT_EQ(Call(xbox_HookXInputGetCapabilities, {XBOX_PAD_HANDLE_BASE + 3, kRecord}), 0u);
  EXPECT_EQ(Popped(), 12u);
  // Byte 0 is 1 and the next 24 are 0. Byte 25 keeps its fill, which puts the record's length at
  // 25 bytes.
  EXPECT_EQ(xbox_ReadGuest8(kRecord), 1u);
  for (uint32_t i = 1; i < 25; ++i) EXPECT_EQ(xbox_ReadGuest8(kRecord + i), 0u) << i;
  EXPECT_EQ(xbox_ReadGuest8(kRecord + 25), 0xCCu);
  EXPECT_EQ(Call(xbox_HookXInputGetCapabilities, {XBOX_PAD_HANDLE_BASE, 0}), 0u);

  // The two motor speeds are 16-bit words at offsets 66 and 68, and they must reach the user
  // unscaled.
  xbox_WriteGuest16(kRecord + 66, 1234);
  xbox_WriteGuest16(kRecord + 68, 65535);
  EXPECT_EQ(Call(xbox_HookXInputSetState, {XBOX_PAD_HANDLE_BASE + 2, kRecord}), 0u);
  EXPECT_EQ(Popped(), 12u);
  EXPECT_EQ(fake::g_input.users[2].motors[0], 1234);
  EXPECT_EQ(fake::g_input.users[2].motors[1], 65535);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 0u) << "status: complete";
  fake::g_input.users[2].set_result = 5;  // a failing motor is not the game's concern
  // The call before left 0 in the status, so it is overwritten first; otherwise a status that was
  // never written would pass.
  xbox_WriteGuest32(kRecord, 0xCCCCCCCC);
  EXPECT_EQ(Call(xbox_HookXInputSetState, {XBOX_PAD_HANDLE_BASE + 2, kRecord}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 0u);
  EXPECT_EQ(Call(xbox_HookXInputSetState, {XBOX_PAD_HANDLE_BASE + 2, 0}), 0u);
}

TEST_F(Hooks, EveryStateCallGetsTheNextPacketNumber) {
  fake::g_input.users[0].present = true;
  // The pad's own number must not reach the game. The hook numbers its answers itself, 4097 and
  // then 4098, although the pad's state is the same in both calls.
  fake::g_input.users[0].state.packet_number = 77;
  fake::g_input.users[0].state.buttons = 0x1000;  // A
  Call(xbox_HookXGetDevices, {XBOX_GAMEPAD_TYPE});
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE, kRecord}), 0u);
  EXPECT_EQ(Popped(), 12u);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 4097u);
  // A plain pressed button becomes the full analog value 255, in the byte after the packet number
  // (4 bytes) and the digital buttons (2 bytes).
  EXPECT_EQ(xbox_ReadGuest8(kRecord + 6), 255u) << "analog A";
  EXPECT_EQ(xbox_ReadGuest8(kRecord + 22), 0xCCu) << "22 bytes written";
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE, kRecord}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 4098u);
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE, 0}), 0u);
  EXPECT_EQ(g_pad_packet_counter, 4098u) << "a null record leaves the counter";
  // An absent pad still pops its arguments, but writes no record and uses no packet number.
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE + 1, kRecord}), PAD_NOT_CONNECTED);
  EXPECT_EQ(Popped(), 12u);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 4098u) << "nothing written";
}

TEST_F(Hooks, ForcedPortsArePresentWithoutADevice) {
  // Bits 0 and 1 force ports 0 and 1, so port 2 remains absent.
  fake::g_input.session_mask = 3;
  EXPECT_EQ(Call(xbox_HookXGetDevices, {XBOX_GAMEPAD_TYPE}), 3u);
  EXPECT_EQ(g_pad_last_mask, 3u);
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE + 1, kRecord}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kRecord), 4097u);
  // A forced port without a pad answers with everything at rest, yet its packets are numbered like
  // the others.
  for (uint32_t i = 4; i < 22; ++i) EXPECT_EQ(xbox_ReadGuest8(kRecord + i), 0u) << i;
  EXPECT_EQ(Call(xbox_HookXInputGetState, {XBOX_PAD_HANDLE_BASE + 2, kRecord}), PAD_NOT_CONNECTED);

  // Inserted on every call until the game opens the port; then only real changes.
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 1u);
  EXPECT_EQ(Popped(), 16u);
  // The last mask was already 3 before this call, so a plain comparison would find nothing new.
  // Both ports are reported because their handle words are still 0.
  EXPECT_EQ(xbox_ReadGuest32(kInsertions), 3u);
  EXPECT_EQ(xbox_ReadGuest32(kRemovals), 0u);
  // Does what the game does when it has opened port 0. Just port 1 is still reported, as mask 2,
  // and once its word is set as well the call answers 0.
  xbox_WriteGuest32(kPortHandleWord, XBOX_PAD_HANDLE_BASE);
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 1u);
  EXPECT_EQ(xbox_ReadGuest32(kInsertions), 2u);
  xbox_WriteGuest32(kPortHandleWord + 128, XBOX_PAD_HANDLE_BASE + 1);
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kInsertions), 0u);
}

TEST_F(Hooks, DeviceChangesWithNullPointersStillMoveTheMask) {
  PadMappingBindings()[8] = {PAD_BINDING_KEY, kSpace};  // the keyboard makes port 0 present
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, 0, 0}), 1u);
  EXPECT_EQ(Popped(), 16u);
  EXPECT_EQ(g_pad_last_mask, 1u);
  // The first call stored the mask although it had nowhere to write the changes, so nothing is new
  // now. Port 0 has not been opened, but the repetition seen with forced ports does not apply to a
  // port that the keyboard makes present.
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, 0, 0}), 0u);
  fake::g_input.users[2].present = true;  // one pad: row 0; the keyboard shares it
  fake::g_input.tick += 1000;              // absent users are asked once a second
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 0u);
  fake::g_input.users[0].present = true;  // two pads: rows 0 and 1
  fake::g_input.tick += 1000;
  // The mask goes from 1 to 3, so bit 1 alone is an insertion.
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 1u);
  EXPECT_EQ(xbox_ReadGuest32(kInsertions), 2u);
  EXPECT_EQ(xbox_ReadGuest32(kRemovals), 0u);
  fake::g_input.users[0].present = fake::g_input.users[2].present = false;  // connected ones are asked every time
  // The tick stands still here, and both losses are noticed all the same. The keyboard keeps row 0
  // present: the mask goes from 3 to 1, and bit 1 is the one removal.
  EXPECT_EQ(Call(xbox_HookXGetDeviceChanges, {XBOX_GAMEPAD_TYPE, kInsertions, kRemovals}), 1u);
  EXPECT_EQ(xbox_ReadGuest32(kInsertions), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kRemovals), 2u);
  EXPECT_EQ(g_pad_last_mask, 1u);
}

}  // namespace
