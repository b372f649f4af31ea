// The DirectInput slots as the player rows see them (pad_dinput.cpp).
#pragma once

#include <cstdint>

#include "input/input.h"

void PadDinputRequestScan(void);  // a new enumeration; returns at once
uint32_t PadDinputRefresh(void);  // applies a newer enumeration; answers the occupied-slot mask
bool PadDinputGetState(uint32_t slot, PadXInputState* out);
void PadDinputSetRumble(uint32_t slot, uint16_t left, uint16_t right);
