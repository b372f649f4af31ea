// The one process-wide mapping of the game's 24 controls to host inputs, and the
// conversion of a host controller state (or the keyboard alone) into the game's record.
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "input/pad_host.h"

namespace {

// Turns bindings into the game's pad record. PadConvertState walks the 24 controls in table order
// and asks PadBindingValue for pressures of 0-255 or PadBindingStickValue for stick deflections,
// and these read the pad state or the keyboard. They share g_mapping, which is filled from the
// default table by the first call that needs it. It has no lock, so callers have to keep to one
// thread or serialize their calls.
struct PadControl {
  const char* name;  // also the key in the mapping file
  const char* group;
  PadBinding binding;  // the default
};

// Order carries meaning: entries 0-7 become button bits, 8-15 become analog[0..7], and 16-23 are
// the negative and positive halves of LX, LY, RX and RY, so moving a row changes what it drives.
constexpr PadControl kPadControlTable[PAD_CONTROL_COUNT] = {
    {"DPadUp", "D-Pad", {PAD_BINDING_PAD_BUTTON, 0x0001}},
    {"DPadDown", "D-Pad", {PAD_BINDING_PAD_BUTTON, 0x0002}},
    {"DPadLeft", "D-Pad", {PAD_BINDING_PAD_BUTTON, 0x0004}},
    {"DPadRight", "D-Pad", {PAD_BINDING_PAD_BUTTON, 0x0008}},
    {"Start", "System", {PAD_BINDING_PAD_BUTTON, 0x0010}},
    {"Back", "System", {PAD_BINDING_PAD_BUTTON, 0x0020}},
    {"LThumb", "System", {PAD_BINDING_PAD_BUTTON, 0x0040}},
    {"RThumb", "System", {PAD_BINDING_PAD_BUTTON, 0x0080}},
    {"A", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x1000}},
    {"B", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x2000}},
    {"X", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x4000}},
    {"Y", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x8000}},
    {"Black", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x0200}},  // right shoulder
    {"White", "Buttons", {PAD_BINDING_PAD_BUTTON, 0x0100}},  // left shoulder
    {"LT", "Buttons", {PAD_BINDING_PAD_TRIGGER, 0}},
    {"RT", "Buttons", {PAD_BINDING_PAD_TRIGGER, 1}},
    {"LX-", "Sticks", {PAD_BINDING_PAD_AXIS, 0}},
    {"LX+", "Sticks", {PAD_BINDING_PAD_AXIS, 1}},
    {"LY-", "Sticks", {PAD_BINDING_PAD_AXIS, 2}},
    {"LY+", "Sticks", {PAD_BINDING_PAD_AXIS, 3}},
    {"RX-", "Sticks", {PAD_BINDING_PAD_AXIS, 4}},
    {"RX+", "Sticks", {PAD_BINDING_PAD_AXIS, 5}},
    {"RY-", "Sticks", {PAD_BINDING_PAD_AXIS, 6}},
    {"RY+", "Sticks", {PAD_BINDING_PAD_AXIS, 7}},
};

constexpr uint32_t kDigitalControls = 8;  // controls 0-7 drive the button bits
constexpr uint32_t kAnalogControls = 8;   // controls 8-15 drive analog[0..7]
constexpr uint32_t kFirstStickControl = kDigitalControls + kAnalogControls;
// Out of 255. A pressed pad button counts as 255, a trigger at 29 is still up and at 30 is down,
// and a stick half needs at least 3855 of 32767.
constexpr uint32_t kDigitalThreshold = 30;
constexpr uint32_t kFullPressure = 255;
constexpr int32_t kStickMax = 32767;
constexpr int32_t kStickMin = -32768;
constexpr int32_t kStickHalves = 8;
constexpr size_t kKeyNameCapacity = 64;

struct PadMappingState {
  PadBinding bindings[PAD_CONTROL_COUNT];
  bool defaults_applied;
  bool keyboard_allowed;
  bool keyboard_blocked;
};

PadMappingState g_mapping = {{}, false, true, false};

void ApplyDefaults() {
  for (uint32_t i = 0; i < PAD_CONTROL_COUNT; ++i) g_mapping.bindings[i] = kPadControlTable[i].binding;
  g_mapping.defaults_applied = true;
}

// Runs before bindings are converted or handed out. Only the first call fills them, so later edits
// survive.
void EnsureDefaults() {
  if (!g_mapping.defaults_applied) ApplyDefaults();
}

// The signed value of a stick half, in 32 bits so that -(-32768) is 32768.
int32_t StickHalf(int32_t code, const PadXInputState& state) {
  const int16_t axes[4] = {state.lx, state.ly, state.rx, state.ry};
  // The code gives the axis by halving and the direction by parity: 4 is -rx and 5 is rx. Callers
  // check for 0-7 first, since the code indexes the array.
  const int32_t axis = axes[code / 2];
  return code % 2 ? axis : -axis;
}

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// Subtracts the negative half's pull from the positive's, so two keys held together cancel to 0. A
// full left push gives 0 - 32768 = -32768; the same half bound to the positive side gives 32768,
// which the clamp lowers to 32767.
int16_t StickFrom(uint32_t negative, uint32_t positive, const PadXInputState* state) {
  const int32_t value = static_cast<int32_t>(PadBindingStickValue(g_mapping.bindings[positive], state)) -
                        static_cast<int32_t>(PadBindingStickValue(g_mapping.bindings[negative], state));
  return static_cast<int16_t>(Clamp(value, kStickMin, kStickMax));
}

const char* ButtonName(int32_t code) {
  switch (code) {
    case 0x0001: return "Pad Up";
    case 0x0002: return "Pad Down";
    case 0x0004: return "Pad Left";
    case 0x0008: return "Pad Right";
    case 0x0010: return "Start";
    case 0x0020: return "Back";
    case 0x0040: return "L3";
    case 0x0080: return "R3";
    case 0x0100: return "LB";
    case 0x0200: return "RB";
    case 0x1000: return "A";
    case 0x2000: return "B";
    case 0x4000: return "X";
    case 0x8000: return "Y";
    // Codes with several bits set also end here, though PadBindingValue accepts them and fires on
    // any one of the bits.
    default: return "Button?";
  }
}

constexpr const char* kAxisNames[kStickHalves] = {"LS Left", "LS Right", "LS Down", "LS Up",
                                                  "RS Left", "RS Right", "RS Down", "RS Up"};

}  // namespace

// A null state means no controller: pad bindings answer 0 while keys can still answer.
// PadBindingStickValue falls back on this for bindings other than stick axes.
uint32_t PadBindingValue(PadBinding binding, const PadXInputState* state) {
  switch (binding.kind) {
    case PAD_BINDING_PAD_BUTTON:
      return state && (state->buttons & static_cast<uint32_t>(binding.code)) != 0 ? kFullPressure : 0;
    case PAD_BINDING_PAD_TRIGGER:
      if (!state) return 0;
      return binding.code == 0 ? state->left_trigger : state->right_trigger;
    case PAD_BINDING_PAD_AXIS: {
      if (!state || binding.code < 0 || binding.code >= kStickHalves) return 0;
      const int32_t v = StickHalf(binding.code, *state);
      if (v <= 0) return 0;
      // A half push of 16384 gives 16384 * 255 / 32767 = 127.
      const uint32_t scaled = static_cast<uint32_t>(v) * kFullPressure / kStickMax;
      return scaled > kFullPressure ? kFullPressure : scaled;
    }
    case PAD_BINDING_KEY:
      // PadConvertState sets the first flag and PadSetKeyboardBlocked the second; either one
      // silences the keys.
      if (!g_mapping.keyboard_allowed || g_mapping.keyboard_blocked) return 0;
      return PadHostKeyDown(binding.code) ? kFullPressure : 0;
    default:
      return 0;
  }
}

// Keeps a stick's full resolution: a push of 100 stays 100, where the 0-255 scale would round it
// down to 0. A trigger bound to a stick half deflects it fully at any pull above 0.
uint32_t PadBindingStickValue(PadBinding binding, const PadXInputState* state) {
  if (binding.kind == PAD_BINDING_PAD_AXIS && state) {
    if (binding.code < 0 || binding.code >= kStickHalves) return 0;
    const int32_t v = StickHalf(binding.code, *state);
    return v > 0 ? static_cast<uint32_t>(v) : 0;
  }
  // A button or key bound to a stick half deflects it fully.
  return PadBindingValue(binding, state) != 0 ? kStickMax : 0;
}

void PadConvertState(const PadXInputState* state, XboxPadState* out, bool keyboard_allowed) {
  EnsureDefaults();
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  // Has to be set before the first binding is read, as PadBindingValue checks it for keys. It
  // stays in force after this call.
  g_mapping.keyboard_allowed = keyboard_allowed;
  for (uint32_t i = 0; i < kDigitalControls; ++i) {
    if (PadBindingValue(g_mapping.bindings[i], state) >= kDigitalThreshold) out->buttons |= 1u << i;
  }
  for (uint32_t i = 0; i < kAnalogControls; ++i) {
    const uint32_t v = PadBindingValue(g_mapping.bindings[kDigitalControls + i], state);
    out->analog[i] = static_cast<uint8_t>(v > kFullPressure ? kFullPressure : v);
  }
  out->lx = StickFrom(kFirstStickControl + 0, kFirstStickControl + 1, state);
  out->ly = StickFrom(kFirstStickControl + 2, kFirstStickControl + 3, state);
  out->rx = StickFrom(kFirstStickControl + 4, kFirstStickControl + 5, state);
  out->ry = StickFrom(kFirstStickControl + 6, kFirstStickControl + 7, state);
}

void PadBindingName(PadBinding binding, char* out, size_t size) {
  if (!out || size == 0) return;
  switch (binding.kind) {
    case PAD_BINDING_PAD_BUTTON:
      snprintf(out, size, "%s", ButtonName(binding.code));
      return;
    case PAD_BINDING_PAD_TRIGGER:
      snprintf(out, size, "%s", binding.code == 0 ? "Left Trigger" : "Right Trigger");
      return;
    case PAD_BINDING_PAD_AXIS:
      snprintf(out, size, "%s", binding.code >= 0 && binding.code < kStickHalves ? kAxisNames[binding.code] : "Axis?");
      return;
    case PAD_BINDING_KEY: {
      char name[kKeyNameCapacity];
      if (PadHostKeyName(binding.code, name, sizeof(name))) {
        snprintf(out, size, "Key %s", name);
      } else {
        snprintf(out, size, "Key 0x%02X", static_cast<unsigned>(binding.code));
      }
      return;
    }
    default:
      snprintf(out, size, "-");
      return;
  }
}

const char* PadControlName(uint32_t index) { return index < PAD_CONTROL_COUNT ? kPadControlTable[index].name : "?"; }
const char* PadControlGroup(uint32_t index) { return index < PAD_CONTROL_COUNT ? kPadControlTable[index].group : "?"; }

// Hands out the live array of PAD_CONTROL_COUNT entries, not a copy, so an edit shows in the next
// conversion.
PadBinding* PadMappingBindings(void) {
  EnsureDefaults();
  return g_mapping.bindings;
}

bool PadHasKeyBindings(void) {
  EnsureDefaults();
  for (const PadBinding& b : g_mapping.bindings) {
    if (b.kind == PAD_BINDING_KEY) return true;
  }
  return false;
}

void PadSetKeyboardBlocked(bool blocked) {
  EnsureDefaults();
  g_mapping.keyboard_blocked = blocked;
}

// Restores the bindings alone; the keyboard flags keep their values.
void PadMappingReset(void) { ApplyDefaults(); }
