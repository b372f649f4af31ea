/*
 * Feeds the input logic from one shared record, g_input: a test sets devices, keys, ticks and
 * masks there, calls the input code, then reads back the counts, motor values and stack pointers
 * that the functions here stored. ResetInput has to run before each test, because both g_input and
 * the input code's own rows, mapping and counters outlive a test.
 */
#include "tests/input/input_fakes.h"

#include <cstdio>
#include <cstring>

#include "input/pad_dinput.h"
#include "input/pad_host.h"
#include "input/pad_internal.h"
#include "netplay/netplay.h"
#include "translated/conventions.h"

namespace fake {

Input g_input;

void ResetInput() {
  // Assigning a fresh Input restores the defaults declared in the struct, such as tick 100000, as
  // well as clearing what was recorded.
  g_input = Input{};
  PadRowsReset();
  PadMappingReset();
  PadSetKeyboardBlocked(false);
  g_pad_last_mask = 0;
  g_pad_packet_counter = 4096;
}

}  // namespace fake

using fake::g_input;

uint32_t PadHostXInputGetState(uint32_t user, PadXInputState* out) {
  fake::XInputUser& u = g_input.users[user];
  // Counted before the presence check, so a test can see how often an absent user is probed.
  ++u.reads;
  if (!u.present) return PAD_NOT_CONNECTED;
  *out = u.state;
  return 0;
}

uint32_t PadHostXInputSetState(uint32_t user, uint16_t left, uint16_t right) {
  fake::XInputUser& u = g_input.users[user];
  // The motor values are stored even for an absent user; only the answer differs.
  u.motors[0] = left;
  u.motors[1] = right;
  return u.present ? u.set_result : PAD_NOT_CONNECTED;
}

uint32_t PadHostTickCount(void) { return g_input.tick; }
bool PadHostKeyDown(int32_t virtual_key) { return virtual_key >= 0 && virtual_key < 256 && g_input.keys[virtual_key]; }

bool PadHostKeyName(int32_t virtual_key, char* name, size_t size) {
  if (virtual_key != 32) return false;
  snprintf(name, size, "Space");
  return true;
}

// Answers like GetModuleFileName: a path that does not fit is cut, terminated and reported as the
// full capacity. With capacity 5, a longer path leaves 4 characters and returns 5.
uint32_t PadHostModulePath(char* out, uint32_t capacity) {
  const size_t n = strlen(g_input.module_path);
  if (n >= capacity) {
    memcpy(out, g_input.module_path, capacity - 1);
    out[capacity - 1] = 0;
    return capacity;
  }
  memcpy(out, g_input.module_path, n + 1);
  return static_cast<uint32_t>(n);
}

void PadDinputRequestScan(void) { ++g_input.rescans; }

uint32_t PadDinputRefresh(void) {
  uint32_t mask = 0;
  for (uint32_t s = 0; s < PAD_DINPUT_SLOTS; ++s) {
    if (g_input.slots[s].present) mask |= 1u << s;
  }
  return mask;
}

bool PadDinputGetState(uint32_t slot, PadXInputState* out) {
  if (slot >= PAD_DINPUT_SLOTS || !out) return false;
  fake::DinputSlot& s = g_input.slots[slot];
  ++s.reads;
  if (!s.present) return false;
  if (!s.readable) {
    // The first failed read unplugs the slot, so the next PadDinputRefresh no longer sets its bit.
    s.present = false;
    return false;
  }
  *out = s.state;
  return true;
}

void PadDinputSetRumble(uint32_t slot, uint16_t left, uint16_t right) {
  g_input.slots[slot].motors[0] = left;
  g_input.slots[slot].motors[1] = right;
}

// A nonzero session mask replaces the real one entirely; the two are not combined.
uint32_t NetplayFilterPadMask(uint32_t mask) { return g_input.session_mask ? g_input.session_mask : mask; }
uint32_t NetplayForcedPadMask(void) { return g_input.session_mask; }

// The game's bodies: each records that it ran and on which stack, and leaves the stack alone.
#define FAKE_BODY(name, index)              \
  void name(void) {                         \
    ++g_input.bodies[index].calls;          \
    g_input.bodies[index].esp = g_esp;      \
  }
FAKE_BODY(sub_003B9913, 0)
FAKE_BODY(sub_003B9935, 1)
FAKE_BODY(sub_003B9E12, 2)
FAKE_BODY(sub_003B9E68, 3)
FAKE_BODY(sub_003B9E74, 4)
FAKE_BODY(sub_003BA04C, 5)
FAKE_BODY(sub_003BA0BF, 6)
#undef FAKE_BODY
