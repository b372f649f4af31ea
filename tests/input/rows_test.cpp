// Player rows over fake XInput users and DirectInput slots.
#include <gtest/gtest.h>

#include "input/input.h"
#include "tests/input/input_fakes.h"

namespace {

constexpr int32_t kSpace = 32;

class Rows : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetInput(); }
  // Each device says who it is through its packet number.
  static void Plug(uint32_t device) {
    // Device numbers run through the XInput users first and then the DirectInput slots, so device
    // 4 is slot 0 and device 5 is slot 1.
    if (device < PAD_XINPUT_USERS) {
      fake::g_input.users[device].present = true;
      fake::g_input.users[device].state.packet_number = 100 + device;
    } else {
      fake::g_input.slots[device - PAD_XINPUT_USERS].present = true;
      fake::g_input.slots[device - PAD_XINPUT_USERS].state.packet_number = 100 + device;
    }
  }
  // The device number serving a row (from its packet number), or the state call's answer.
  static int64_t Served(uint32_t row) {
    XboxPadPacket packet = {};
    const uint32_t result = PadGetState(row, &packet);
    // Failures come back negative so that they cannot be mistaken for a device: a row without a
    // pad gives -1167. The cast comes before the minus sign because negating the unsigned result
    // would wrap.
    return result == 0 ? static_cast<int64_t>(packet.packet_number) - 100 : -static_cast<int64_t>(result);
  }
  // Control 8 is A. One key binding is enough to make row 0 answer without a pad; ResetInput
  // removes it again before the next test.
  static void BindKey() { PadMappingBindings()[8] = {PAD_BINDING_KEY, kSpace}; }
};

TEST_F(Rows, XInputUsersComeFirstThenDirectInputSlots) {
  Plug(1);
  Plug(3);
  Plug(4);
  // Bits stand for rows, not devices: devices 1, 3 and 4 are packed into rows 0 to 2, which gives
  // 0x7.
  EXPECT_EQ(PadGetConnectedMask(), 0x7u);
  EXPECT_EQ(Served(0), 1);
  EXPECT_EQ(Served(1), 3);
  EXPECT_EQ(Served(2), 4);
  EXPECT_EQ(Served(3), -1167);
  EXPECT_EQ(Served(4), -1167);
  XboxPadPacket packet;
  // A missing output and a row far out of range get the same answer as an empty row, so callers
  // have one failure to handle.
  EXPECT_EQ(PadGetState(0, nullptr), PAD_NOT_CONNECTED);
  EXPECT_EQ(PadGetState(0xFFFFFFFF, &packet), PAD_NOT_CONNECTED);
}

TEST_F(Rows, AFifthDeviceGetsNoRow) {
  for (uint32_t d : {0u, 1u, 2u, 3u, 4u}) Plug(d);
  EXPECT_EQ(PadGetConnectedMask(), 0xFu);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(Served(r), r);
  // With all four rows taken by XInput users, the slot is not even read.
  EXPECT_EQ(fake::g_input.slots[0].reads, 0u);
  PadXInputState state;
  EXPECT_TRUE(PadGetDeviceState(4, &state)) << "still readable by number";
}

TEST_F(Rows, AnUnpluggedPadReDealsTheRowsAndRowZeroFallsBackToTheKeyboard) {
  BindKey();
  Plug(0);
  Plug(5);
  EXPECT_EQ(PadGetConnectedMask(), 0x3u);
  EXPECT_EQ(Served(0), 0);
  // The rows dealt earlier still name user 0. The read below finds it gone, answers that one call
  // from the keyboard and deals the rows again, so the following call reaches device 5.
  fake::g_input.users[0].present = false;
  XboxPadPacket packet = {};
  ASSERT_EQ(PadGetState(0, &packet), 0u);
  EXPECT_EQ(packet.packet_number, 1u) << "the keyboard's first packet";
  EXPECT_EQ(Served(0), 5) << "the DirectInput pad moved up";
  EXPECT_EQ(Served(1), -1167);
  // A DirectInput pad that fails its read goes the same way; row 1 has no keyboard.
  Plug(0);
  // User 0 has just been found absent and is not probed again for a second, so time has to pass
  // before the replugged pad shows up.
  fake::g_input.tick += 1000;
  EXPECT_EQ(PadGetConnectedMask(), 0x3u);
  // The fake drops the slot on the failed read, which is why the mask afterwards holds row 0
  // alone.
  fake::g_input.slots[1].readable = false;
  EXPECT_EQ(Served(1), -1167);
  EXPECT_EQ(PadGetConnectedMask(), 0x1u);
}

TEST_F(Rows, AnAbsentUserIsProbedAtMostOnceASecond) {
  PadGetConnectedMask();
  EXPECT_EQ(fake::g_input.users[2].reads, 1u);
  // At 999 ms the earlier probe still counts; the 1 ms added further down completes the second and
  // allows the next one.
  fake::g_input.tick += 999;
  PadGetConnectedMask();
  EXPECT_EQ(fake::g_input.users[2].reads, 1u);
  Plug(2);
  fake::g_input.tick += 1;
  EXPECT_EQ(PadGetConnectedMask(), 0x1u) << "seen within a second";
  EXPECT_EQ(fake::g_input.users[2].reads, 2u);
  PadGetConnectedMask();
  PadGetConnectedMask();
  EXPECT_EQ(fake::g_input.users[2].reads, 4u) << "a connected pad is asked every time";
  // The tick count wraps: the difference is unsigned.
  fake::ResetInput();
  // From 0xFFFFFF00 to 0x100 is 512 ms across the wrap, too early for a probe; to 0x300 it is 1024
  // ms. Comparing the tick values directly would get this wrong.
  fake::g_input.tick = 0xFFFFFF00u;
  PadGetConnectedMask();
  fake::g_input.tick = 0x100u;
  PadGetConnectedMask();
  EXPECT_EQ(fake::g_input.users[0].reads, 1u);
  fake::g_input.tick = 0x300u;
  PadGetConnectedMask();
  EXPECT_EQ(fake::g_input.users[0].reads, 2u);
}

TEST_F(Rows, KeyBindingsAloneServeRowZero) {
  EXPECT_EQ(PadGetConnectedMask(), 0u);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(Served(r), -1167);
  uint16_t motors[2] = {1, 2};
  EXPECT_EQ(PadSetRumble(0, motors), PAD_NOT_CONNECTED);

  BindKey();
  EXPECT_EQ(PadGetConnectedMask(), 1u);
  // The packet number rises with each state call, even though no key has changed in between.
  for (uint32_t expected = 1; expected <= 3; ++expected) {
    XboxPadPacket packet = {};
    ASSERT_EQ(PadGetState(0, &packet), 0u);
    EXPECT_EQ(packet.packet_number, expected);
  }
  fake::g_input.keys[kSpace] = true;
  XboxPadPacket packet = {};
  ASSERT_EQ(PadGetState(0, &packet), 0u);
  EXPECT_EQ(packet.state.analog[0], 255);
  for (uint32_t r = 1; r < 4; ++r) EXPECT_EQ(Served(r), -1167);
  // Success without an effect: row 0 counts as connected through its key binding, so the rumble
  // call must not report it missing.
  EXPECT_EQ(PadSetRumble(0, motors), 0u) << "the keyboard has no motors";
  EXPECT_EQ(PadSetRumble(1, motors), PAD_NOT_CONNECTED);
  EXPECT_EQ(PadSetRumble(0, nullptr), PAD_NOT_CONNECTED);
}

TEST_F(Rows, KeysReachRowZeroOfAPadToo) {
  BindKey();
  Plug(0);
  Plug(1);
  fake::g_input.keys[kSpace] = true;
  // Deals the two pads to rows 0 and 1 before their states are read.
  PadGetConnectedMask();
  XboxPadPacket packet = {};
  ASSERT_EQ(PadGetState(0, &packet), 0u);
  EXPECT_EQ(packet.state.analog[0], 255);
  ASSERT_EQ(PadGetState(1, &packet), 0u);
  EXPECT_EQ(packet.state.analog[0], 0) << "keys never reach rows 1-3";
}

TEST_F(Rows, RumbleGoesToTheRowsDevice) {
  Plug(2);
  Plug(6);
  PadGetConnectedMask();
  // 40000 lies above the signed 16-bit range, so a conversion to a signed type on the way would
  // show.
  const uint16_t motors[2] = {300, 40000};
  fake::g_input.users[2].set_result = 87;
  EXPECT_EQ(PadSetRumble(0, motors), 87u) << "XInput's answer is passed on";
  EXPECT_EQ(fake::g_input.users[2].motors[1], 40000);
  // The DirectInput call returns nothing, so the row answers 0 by itself.
  EXPECT_EQ(PadSetRumble(1, motors), 0u);
  EXPECT_EQ(fake::g_input.slots[2].motors[0], 300);
  EXPECT_EQ(fake::g_input.slots[2].motors[1], 40000);
}

TEST_F(Rows, DeviceStatesAreRawAndBounded) {
  Plug(3);
  // The XInput mask for A comes back as it is, without passing through the mapping.
  fake::g_input.users[3].state.buttons = 0x1000;
  PadXInputState state = {};
  EXPECT_TRUE(PadGetDeviceState(3, &state));
  EXPECT_EQ(state.buttons, 0x1000);
  EXPECT_FALSE(PadGetDeviceState(2, &state));
  // Device 11, in slot 7, is the last one; 12 has to be refused before it is used as an index.
  EXPECT_FALSE(PadGetDeviceState(12, &state));
  EXPECT_FALSE(PadGetDeviceState(3, nullptr));
  Plug(11);
  EXPECT_TRUE(PadGetDeviceState(11, &state));
  PadRequestRescan();
  EXPECT_EQ(fake::g_input.rescans, 1u);
}

}  // namespace
