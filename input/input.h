// The input room's public interface: what other rooms may call.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Shared input records ------------------------------------------------------------
#pragma pack(push, 1)
// The console's gamepad record.
struct XboxPadState {
  uint16_t buttons;   // 0x0001 up, 0x0002 down, 0x0004 left, 0x0008 right, 0x0010 Start,
                      // 0x0020 Back, 0x0040 left stick press, 0x0080 right stick press
  uint8_t analog[8];  // A, B, X, Y, Black, White, left trigger, right trigger
  int16_t lx, ly, rx, ry;
};
// What the guest state call fills: a packet number, then the state.
struct XboxPadPacket {
  uint32_t packet_number;
  XboxPadState state;
};
#pragma pack(pop)
static_assert(sizeof(XboxPadState) == 18 && sizeof(XboxPadPacket) == 22, "the console's layouts");

// A host controller's state in the XInput state record's layout (XINPUT_STATE), so that
// the pad logic builds without windows.h; DirectInput devices are read into it as well.
struct PadXInputState {
  uint32_t packet_number;
  uint16_t buttons;  // XInput masks
  uint8_t left_trigger;
  uint8_t right_trigger;
  int16_t lx, ly, rx, ry;
};
static_assert(sizeof(PadXInputState) == 16, "XINPUT_STATE's layout");

constexpr uint32_t XBOX_GAMEPAD_TYPE = 0x003B845Cu;     // the game's gamepad device-type descriptor
constexpr uint32_t XBOX_PAD_HANDLE_BASE = 0x0AD00001u;  // handle of port p: base + p
constexpr uint32_t PAD_PORT_COUNT = 4;
constexpr uint32_t PAD_NOT_CONNECTED = 1167;  // ERROR_DEVICE_NOT_CONNECTED

// ---- Controller hooks (entered from the guest function table) ------------------------
void xbox_HookXGetDevices(void);            // guest 0x3B9913
void xbox_HookXGetDeviceChanges(void);      // guest 0x3B9935
void xbox_HookXInputOpen(void);             // guest 0x3B9E12
void xbox_HookXInputClose(void);            // guest 0x3B9E68
void xbox_HookXInputGetCapabilities(void);  // guest 0x3B9E74
void xbox_HookXInputGetState(void);         // guest 0x3BA04C
void xbox_HookXInputSetState(void);         // guest 0x3BA0BF

extern uint32_t g_pad_last_mask;       // the connection mask last reported to the game
extern uint32_t g_pad_packet_counter;  // the packet number the state hook writes, 4096 at start

// ---- Pad devices and player rows -----------------------------------------------------
// Device numbers: 0-3 XInput users, 4-11 DirectInput slots 0-7.
constexpr uint32_t PAD_XINPUT_USERS = 4;
constexpr uint32_t PAD_DINPUT_SLOTS = 8;
constexpr uint32_t PAD_DEVICE_COUNT = PAD_XINPUT_USERS + PAD_DINPUT_SLOTS;

uint32_t PadGetConnectedMask(void);                          // bit r: row r has a device (or the keyboard)
uint32_t PadGetState(uint32_t row, XboxPadPacket* out);      // 0, or PAD_NOT_CONNECTED
uint32_t PadSetRumble(uint32_t row, const uint16_t* motors);  // {left, right}: 0, 1167 or XInput's result
// The raw, unmapped state of one device (for rebinding); false for a null out, a
// device above 11 or a failed read.
bool PadGetDeviceState(uint32_t device, PadXInputState* out);
void PadRequestRescan(void);  // asks the device enumeration for a new scan; returns at once

// ---- Pad mapping and its file ----------------------------------------------------------
enum PadBindingKind : int32_t {
  PAD_BINDING_UNBOUND = 0,
  PAD_BINDING_PAD_BUTTON = 1,   // code: an XInput button mask
  PAD_BINDING_PAD_TRIGGER = 2,  // code 0 left, any other right
  PAD_BINDING_PAD_AXIS = 3,     // code 0-7: LX-, LX+, LY-, LY+, RX-, RX+, RY-, RY+
  PAD_BINDING_KEY = 4,          // code: a Windows virtual-key code
};
struct PadBinding {
  int32_t kind;  // PadBindingKind
  int32_t code;
};
constexpr uint32_t PAD_CONTROL_COUNT = 24;
constexpr uint32_t PAD_MAPPING_PATH_CAPACITY = 260;

void PadConvertState(const PadXInputState* state, XboxPadState* out, bool keyboard_allowed);  // null state: keys only
uint32_t PadBindingValue(PadBinding binding, const PadXInputState* state);       // 0..255
uint32_t PadBindingStickValue(PadBinding binding, const PadXInputState* state);  // 0..32768
void PadBindingName(PadBinding binding, char* out, size_t size);
const char* PadControlName(uint32_t index);   // "?" above 23
const char* PadControlGroup(uint32_t index);  // "?" above 23
PadBinding* PadMappingBindings(void);         // the 24 bindings, edited in place
bool PadHasKeyBindings(void);
void PadSetKeyboardBlocked(bool blocked);  // while set, keys read as released
void PadMappingReset(void);
const char* PadMappingPath(void);
bool PadMappingLoad(const char* path);  // null: PadMappingPath()
bool PadMappingSave(const char* path);  // null: PadMappingPath()
