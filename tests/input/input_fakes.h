// Stand-ins for everything the input logic calls outside itself (XInput, the tick
// count, keys, the module path, the DirectInput slots, online play's masks and the
// game's seven bodies), steered and recorded by the native input tests.
#pragma once

#include <cstdint>

#include "input/input.h"

namespace fake {

struct XInputUser {
  bool present = false;
  PadXInputState state = {};
  uint32_t reads = 0;
  uint32_t set_result = 0;
  uint16_t motors[2] = {};
};

struct DinputSlot {
  bool present = false;  // a failed read releases the slot, as the real layer does
  bool readable = true;
  PadXInputState state = {};
  uint32_t reads = 0;
  uint16_t motors[2] = {};
};

struct Body {
  uint32_t calls = 0;
  uint32_t esp = 0;  // g_esp when the body was entered
};

struct Input {
  XInputUser users[PAD_XINPUT_USERS];
  DinputSlot slots[PAD_DINPUT_SLOTS];
  uint32_t tick = 100000;
  bool keys[256] = {};
  uint32_t session_mask = 0;  // what online play forces; 0 = no session
  const char* module_path = "C:\\games\\QRVNE.exe";
  uint32_t rescans = 0;
  Body bodies[7];  // device query, changes, open, close, capabilities, state, output
};

extern Input g_input;

// Fresh fakes and the input room's state back to a fresh start.
void ResetInput();

}  // namespace fake
