// The four player rows: each gets at most one host device (XInput users first, then
// DirectInput slots), is read through the pad mapping, and row 0 falls back to the
// keyboard when no device serves it.
#include <cstring>

#include "input/input.h"
#include "input/pad_dinput.h"
#include "input/pad_host.h"
#include "input/pad_internal.h"

namespace {

constexpr uint32_t kProbeIntervalMs = 1000;  // an absent XInput user is asked at most once a second
constexpr int32_t kNoDevice = -1;

struct XInputUser {
  int32_t connected;
  uint32_t last_probe;
};

// rows holds a device number or kNoDevice: numbers below PAD_XINPUT_USERS are XInput users, and
// DirectInput slot s is PAD_XINPUT_USERS + s. The array is dealt from users and dinput_mask, so a
// change to either shows only after PadAssignRows.
struct PadRows {
  int32_t rows[PAD_PORT_COUNT];
  XInputUser users[PAD_XINPUT_USERS];
  uint32_t dinput_mask;
  uint32_t keyboard_packets;
};

PadRows g_rows = {{kNoDevice, kNoDevice, kNoDevice, kNoDevice}, {}, 0, 0};

void PadPoll() {
  const uint32_t now = PadHostTickCount();
  for (uint32_t u = 0; u < PAD_XINPUT_USERS; ++u) {
    XInputUser& user = g_rows.users[u];
    // A connected user is asked on every poll. The unsigned difference stays right when the tick
    // count wraps: from 0xFFFFFF00 to 0x100 is 512 ms, so an absent user still waits.
    if (!user.connected && now - user.last_probe < kProbeIntervalMs) continue;
    user.last_probe = now;
    PadXInputState discarded;
    user.connected = PadHostXInputGetState(u, &discarded) == 0;
  }
  g_rows.dinput_mask = PadDinputRefresh();
}

// Deals from scratch, so the rows stay packed from 0 and a later device can move up: users 0 and 2
// hold rows 0 and 1, and once user 0 is gone user 2 holds row 0.
void PadAssignRows() {
  uint32_t filled = 0;
  for (int32_t& row : g_rows.rows) row = kNoDevice;
  for (uint32_t u = 0; u < PAD_XINPUT_USERS && filled < PAD_PORT_COUNT; ++u) {
    if (g_rows.users[u].connected) g_rows.rows[filled++] = static_cast<int32_t>(u);
  }
  for (uint32_t s = 0; s < PAD_DINPUT_SLOTS && filled < PAD_PORT_COUNT; ++s) {
    if (g_rows.dinput_mask >> s & 1) g_rows.rows[filled++] = static_cast<int32_t>(PAD_XINPUT_USERS + s);
  }
}

bool ReadDevice(uint32_t device, PadXInputState* out) {
  if (device < PAD_XINPUT_USERS) return PadHostXInputGetState(device, out) == 0;
  return PadDinputGetState(device - PAD_XINPUT_USERS, out);
}

// A device that stops answering leaves its row; the rows are dealt again without it.
void DropDevice(uint32_t device) {
  if (device < PAD_XINPUT_USERS) {
    g_rows.users[device].connected = 0;
    // Stamping the probe time keeps PadPoll from asking this user again for a full interval.
    g_rows.users[device].last_probe = PadHostTickCount();
  } else {
    g_rows.dinput_mask &= ~(1u << (device - PAD_XINPUT_USERS));
  }
  PadAssignRows();
}

bool KeyboardServes(uint32_t row) { return row == 0 && PadHasKeyBindings(); }

}  // namespace

void PadRowsReset(void) { g_rows = {{kNoDevice, kNoDevice, kNoDevice, kNoDevice}, {}, 0, 0}; }

// PadGetState and PadSetRumble only look rows up, so a newly found device is served after this
// call and not before.
uint32_t PadGetConnectedMask(void) {
  PadPoll();
  PadAssignRows();
  uint32_t mask = 0;
  for (uint32_t r = 0; r < PAD_PORT_COUNT; ++r) {
    if (g_rows.rows[r] >= 0) mask |= 1u << r;
  }
  if (PadHasKeyBindings()) mask |= 1;
  return mask;
}

uint32_t PadGetState(uint32_t row, XboxPadPacket* out) {
  if (row >= PAD_PORT_COUNT || !out) return PAD_NOT_CONNECTED;
  const int32_t device = g_rows.rows[row];
  if (device >= 0) {
    PadXInputState state = {};
    if (ReadDevice(static_cast<uint32_t>(device), &state)) {
      std::memset(out, 0, sizeof(*out));
      out->packet_number = state.packet_number;
      PadConvertState(&state, &out->state, row == 0);
      return 0;
    }
    // The device dealt into this row next is not read until the next call; this one goes on to the
    // keyboard or reports no connection.
    DropDevice(static_cast<uint32_t>(device));
  }
  if (KeyboardServes(row)) {
    std::memset(out, 0, sizeof(*out));
    // Raised on every read, so each keyboard packet looks new to a caller that compares packet
    // numbers.
    out->packet_number = ++g_rows.keyboard_packets;
    PadConvertState(nullptr, &out->state, true);
    return 0;
  }
  return PAD_NOT_CONNECTED;
}

// motors must hold two values. An XInput failure is passed back but leaves the row as it is; only
// a failed read in PadGetState drops a device.
uint32_t PadSetRumble(uint32_t row, const uint16_t* motors) {
  if (row >= PAD_PORT_COUNT || !motors) return PAD_NOT_CONNECTED;
  const int32_t device = g_rows.rows[row];
  if (device < 0) return KeyboardServes(row) ? 0 : PAD_NOT_CONNECTED;  // the keyboard has no motors
  if (static_cast<uint32_t>(device) >= PAD_XINPUT_USERS) {
    PadDinputSetRumble(static_cast<uint32_t>(device) - PAD_XINPUT_USERS, motors[0], motors[1]);
    return 0;
  }
  return PadHostXInputSetState(static_cast<uint32_t>(device), motors[0], motors[1]);
}

bool PadGetDeviceState(uint32_t device, PadXInputState* out) {
  if (!out || device >= PAD_DEVICE_COUNT) return false;
  return ReadDevice(device, out);
}

void PadRequestRescan(void) { PadDinputRequestScan(); }
