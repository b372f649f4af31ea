// The DirectInput slots' real host: DirectInput 8 and the Raw Input list of HIDs.
#include <cstring>

#include "input/pad_dinput_host.h"

namespace {

// Asks Raw Input for the device count, then the list, then each HID's ids and name, packing them
// into the records that the scan compares with DirectInput's product GUIDs, and answers 0 when the
// listing fails.
uint32_t SystemRawHids(PadRawHid* out, uint32_t capacity) {
  UINT count = 0;
  if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) != 0 || count == 0) return 0;
  RAWINPUTDEVICELIST devices[PAD_RAW_HID_CAPACITY];
  if (count > PAD_RAW_HID_CAPACITY) count = PAD_RAW_HID_CAPACITY;
  const UINT listed = GetRawInputDeviceList(devices, &count, sizeof(RAWINPUTDEVICELIST));
  if (listed == static_cast<UINT>(-1)) return 0;
  uint32_t written = 0;
  for (UINT i = 0; i < listed && written < capacity; ++i) {
    if (devices[i].dwType != RIM_TYPEHID) continue;
    RID_DEVICE_INFO info = {};
    info.cbSize = sizeof(info);
    UINT size = sizeof(info);
    if (GetRawInputDeviceInfoA(devices[i].hDevice, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1)) continue;
    // An entry counts only once both queries succeed; after a failed name query the next device
    // reuses the same record.
    PadRawHid& hid = out[written];
    UINT name_size = PAD_RAW_HID_NAME_CAPACITY;
    if (GetRawInputDeviceInfoA(devices[i].hDevice, RIDI_DEVICENAME, hid.name, &name_size) == static_cast<UINT>(-1)) {
      continue;
    }
    hid.name[PAD_RAW_HID_NAME_CAPACITY - 1] = 0;
    // Vendor 0x1234 and product 0x5678 give 0x56781234.
    hid.vendor_product = (info.hid.dwProductId & 0xFFFF) << 16 | (info.hid.dwVendorId & 0xFFFF);
    ++written;
  }
  return written;
}

}  // namespace

const PadDinputHost g_pad_dinput_system_host = {DirectInput8Create, SystemRawHids};
