// The host services the pad logic needs, behind one small seam so the hooks, the rows
// and the mapping build and are tested natively (pad_host_win.cpp is the real one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input.h"

// XInput's answers: 0 on success, else a Windows error code.
uint32_t PadHostXInputGetState(uint32_t user, PadXInputState* out);
uint32_t PadHostXInputSetState(uint32_t user, uint16_t left, uint16_t right);
uint32_t PadHostTickCount(void);  // milliseconds, wrapping at 2^32
bool PadHostKeyDown(int32_t virtual_key);  // the high bit of the key's asynchronous state
// The key's display name; false when the key has no scan code or no name.
bool PadHostKeyName(int32_t virtual_key, char* name, size_t size);
// The executable's full path; answers its length, 0 when it cannot be read and
// capacity when it was cut.
uint32_t PadHostModulePath(char* out, uint32_t capacity);
