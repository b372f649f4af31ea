// The pad logic's host services on Windows: XInput 1.4, the tick count and the keyboard.
#include <windows.h>
#include <xinput.h>

#include <cstddef>
#include <cstring>

#include "input/pad_host.h"

// Answers the pad logic's requests straight from Windows and XInput without keeping state of its
// own, and these compile-time checks let an XINPUT_STATE be copied byte for byte into a
// PadXInputState.
static_assert(sizeof(XINPUT_STATE) == sizeof(PadXInputState) && offsetof(XINPUT_STATE, Gamepad) == 4 &&
                  offsetof(XINPUT_STATE, Gamepad.sThumbLX) == offsetof(PadXInputState, lx) &&
                  offsetof(XINPUT_STATE, Gamepad.sThumbRY) == offsetof(PadXInputState, ry),
              "the pad record keeps XInput's layout");

uint32_t PadHostXInputGetState(uint32_t user, PadXInputState* out) {
  XINPUT_STATE state = {};
  const DWORD result = XInputGetState(user, &state);
  // A failed query leaves the caller's record as it was.
  if (result == ERROR_SUCCESS) std::memcpy(out, &state, sizeof(*out));
  return result;
}

uint32_t PadHostXInputSetState(uint32_t user, uint16_t left, uint16_t right) {
  XINPUT_VIBRATION vibration = {left, right};
  return XInputSetState(user, &vibration);
}

uint32_t PadHostTickCount(void) { return GetTickCount(); }

bool PadHostKeyDown(int32_t virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

bool PadHostKeyName(int32_t virtual_key, char* name, size_t size) {
  const UINT scan_code = MapVirtualKeyA(static_cast<UINT>(virtual_key), MAPVK_VK_TO_VSC);
  if (scan_code == 0) return false;
  // GetKeyNameTextA expects the scan code in bits 16 to 23, so 0x1E is passed as 0x1E0000. A key
  // without a name gives length 0 and so false.
  return GetKeyNameTextA(static_cast<LONG>(scan_code << 16), name, static_cast<int>(size)) > 0;
}

uint32_t PadHostModulePath(char* out, uint32_t capacity) { return GetModuleFileNameA(nullptr, out, capacity); }
