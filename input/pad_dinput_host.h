// What the DirectInput slots take from the host, behind one seam so tests plug in
// fakes: the interface factory (DirectInput8Create) and the Raw Input list of HIDs.
// The devices and effects the factory hands out are reached only through their
// IDirectInputDevice8A / IDirectInputEffect methods.
#pragma once

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <dinput.h>

#include <cstdint>

constexpr uint32_t PAD_RAW_HID_CAPACITY = 64;
constexpr uint32_t PAD_RAW_HID_NAME_CAPACITY = 256;

struct PadRawHid {
  uint32_t vendor_product;  // product id << 16 | vendor id, as a product GUID's first field
  char name[PAD_RAW_HID_NAME_CAPACITY];
};

struct PadDinputHost {
  HRESULT(WINAPI* create)(HINSTANCE instance, DWORD version, REFIID iid, void** out, IUnknown* outer);
  uint32_t (*raw_hids)(PadRawHid* out, uint32_t capacity);  // answers the count written
};

// The real one: DirectInput 8 and the Raw Input device list.
extern const PadDinputHost g_pad_dinput_system_host;
// Which host the slots use; set before the first call of any pad function (tests).
void PadDinputUseHost(const PadDinputHost* host);
// The number of finished scans (tests wait on it).
uint32_t PadDinputScanGeneration(void);
