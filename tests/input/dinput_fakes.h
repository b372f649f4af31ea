// A fake DirectInput world for the DirectInput slots: controllers the enumeration
// lists, the devices and effects made for them (with the IDirectInputDevice8A and
// IDirectInputEffect methods the slots use), and the Raw Input list of HIDs.
#pragma once

#include "input/pad_dinput_host.h"

#include <mutex>
#include <string>
#include <vector>

namespace fakedi {

constexpr uint32_t kMaxActuators = 2;

struct Controller {
  GUID instance = {};
  uint32_t vendor_product = 0;  // the product GUID's first field
  BYTE type = 0x15;             // gamepad
  int actuators = 0;
  bool constant_force = true;  // CreateEffect of a constant force succeeds
  bool sine = true;
  DIJOYSTATE2 state = {};
  int lost_reads = 0;     // reads answering DIERR_INPUTLOST before one succeeds
  bool fails_reads = false;
  HRESULT set_parameters_first = S_OK;  // the answer of each effect's next SetParameters
  // Recorded.
  int creates = 0;
  int acquires = 0;
  int live_devices = 0;
  DWORD cooperative_flags = 0;
  int effect_updates[kMaxActuators] = {};
  LONG magnitudes[kMaxActuators] = {};
  bool periodic[kMaxActuators] = {};
};

struct World {
  std::mutex lock;
  std::vector<Controller*> listed;
  std::vector<PadRawHid> hids;
  int enumerations = 0;
};

World& TheWorld();
const PadDinputHost* Host();  // the fake factory and Raw Input list
GUID MakeGuid(uint32_t n);

}  // namespace fakedi
