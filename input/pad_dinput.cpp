// Game controllers that are not XInput devices, through DirectInput 8: a scan thread
// publishes the attached controllers' instance GUIDs, the game thread attaches up to
// eight of them to fixed slots, reads them into the XInput record and drives their
// force-feedback motors.
#include <cstring>

#include "input/pad_dinput.h"
#include "input/pad_dinput_host.h"
#include "renderer/renderer.h"

namespace {

// Runs two DirectInput interfaces on two threads: the scan thread enumerates controllers with its
// own and copies the result into g_dinput.list, raising the generation. PadDinputRefresh compares
// that generation with the one last applied, then detaches vanished controllers and attaches new
// ones. PadDinputGetState and PadDinputSetRumble work on the attached slots under the slot lock,
// and a failed read frees its slot. The public calls other than PadDinputUseHost first pass
// through a one-time setup that starts the thread, so a test host has to be chosen before them.
constexpr uint32_t kListCapacity = 16;
constexpr uint32_t kActuatorCapacity = 2;
constexpr DWORD kFirstScanWaitMs = 2000;
constexpr DWORD kRescanDelayMs = 300;  // lets a burst of device-change messages settle
constexpr DWORD kDirectInputVersion = 0x0800;
constexpr BYTE kFirstControllerType = 0x14;  // joystick, gamepad, driving, flight, first-person
constexpr BYTE kLastControllerType = 0x18;
constexpr LONG kAxisMin = -32768;
constexpr LONG kAxisMax = 32767;
constexpr LONG kFullGain = 10000;  // DI_FFNOMINALMAX
constexpr DWORD kSinePeriodUs = 50000;
constexpr uint32_t kMotorMax = 65535;
constexpr uint32_t kTriggerFull = 255;
constexpr BYTE kButtonPressed = 0x80;
constexpr DWORD kHatCentred = 0xFFFF;

// XInput masks.
constexpr uint16_t kPadUp = 0x0001, kPadDown = 0x0002, kPadLeft = 0x0004, kPadRight = 0x0008;

// DirectInput button index -> XInput button mask; 0 for the two trigger buttons.
constexpr uint32_t kButtonCount = 12;
// Index 1, for example, gives 0x1000, XInput's A. The two zeros add no button bit, because Convert
// turns those presses into full triggers.
constexpr uint16_t kButtonTable[kButtonCount] = {0x4000, 0x1000, 0x2000, 0x8000, 0x0100, 0x0200,
                                                 0,      0,      0x0020, 0x0010, 0x0040, 0x0080};
constexpr uint32_t kLeftTriggerButton = 6;
constexpr uint32_t kRightTriggerButton = 7;

// The 12 state bytes compared between reads: the XInput record without its packet number.
struct ReportedState {
  uint16_t buttons;
  uint8_t left_trigger;
  uint8_t right_trigger;
  int16_t lx, ly, rx, ry;
};
// 2 + 1 + 1 + 4 * 2 = 12 leaves no padding, so memcmp sees no stray bytes and PadDinputGetState
// can copy the record over the XInput fields from buttons onward.
static_assert(sizeof(ReportedState) == 12, "compared as bytes");

// All-zero is the free state. Attach and detach both clear the whole slot, so counters, rest
// positions and magnitudes don't pass from one controller to the next.
struct PadDinputSlot {
  IDirectInputDevice8A* device;  // null: slot free
  GUID instance;
  int32_t rest_taken;
  // Trigger axis positions at the first successful read, taken as released; TriggerScale measures
  // from them.
  int32_t rest_rx;
  int32_t rest_ry;
  int32_t actuator_count;
  int32_t actuator_offsets[kActuatorCapacity];
  IDirectInputEffect* effects[kActuatorCapacity];
  int32_t periodic[kActuatorCapacity];
  uint16_t last_magnitudes[kActuatorCapacity];
  ReportedState last_state;
  uint32_t packet_counter;
};

struct GuidList {
  GUID guids[kListCapacity];
  uint32_t count;
};

struct PadDinput {
  CRITICAL_SECTION list_lock;  // the published list, its count and generation
  CRITICAL_SECTION slot_lock;  // the eight slots; never held together with the list lock
  HANDLE scan_request;
  HANDLE scan_done;
  GuidList list;
  // Zero until the first scan finishes, like applied_generation, so a refresh before then attaches
  // nothing.
  uint32_t generation;
  uint32_t applied_generation;  // game thread, under the slot lock
  IDirectInput8A* game_interface;
  PadDinputSlot slots[PAD_DINPUT_SLOTS];
};

PadDinput g_dinput;
INIT_ONCE g_dinput_once = INIT_ONCE_STATIC_INIT;
const PadDinputHost* g_dinput_host = &g_pad_dinput_system_host;

IDirectInput8A* CreateInterface() {
  IDirectInput8A* created = nullptr;
  if (FAILED(g_dinput_host->create(GetModuleHandleA(nullptr), kDirectInputVersion, IID_IDirectInput8A,
                                   reinterpret_cast<void**>(&created), nullptr))) {
    return nullptr;
  }
  return created;
}

// ---- The scan thread ------------------------------------------------------------------

struct ScanContext {
  GuidList found;
  PadRawHid hids[PAD_RAW_HID_CAPACITY];
  uint32_t hid_count;
};

// XInput controllers also enumerate here; their Raw Input names carry "IG_".
bool IsXInputController(const ScanContext& scan, DWORD vendor_product) {
  for (uint32_t i = 0; i < scan.hid_count; ++i) {
    const PadRawHid& hid = scan.hids[i];
    if (hid.vendor_product != vendor_product) continue;
    if (std::strstr(hid.name, "IG_") || std::strstr(hid.name, "ig_")) return true;
  }
  return false;
}

BOOL CALLBACK EnumController(LPCDIDEVICEINSTANCEA instance, LPVOID context) {
  ScanContext& scan = *static_cast<ScanContext*>(context);
  const BYTE type = static_cast<BYTE>(instance->dwDevType & 0xFF);
  if (type < kFirstControllerType || type > kLastControllerType) return DIENUM_CONTINUE;
  if (IsXInputController(scan, instance->guidProduct.Data1)) return DIENUM_CONTINUE;
  if (scan.found.count < kListCapacity) scan.found.guids[scan.found.count++] = instance->guidInstance;
  return DIENUM_CONTINUE;
}

DWORD WINAPI PadDinputScanThread(void*) {
  IDirectInput8A* direct_input = CreateInterface();
  // Setting scan_done here spares the waiting setup its full timeout. No scan runs after that, and
  // the generation stays 0.
  if (!direct_input) {
    SetEvent(g_dinput.scan_done);
    return 0;
  }
  static ScanContext scan;  // this thread's alone; too large for a comfortable stack frame
  for (;;) {
    WaitForSingleObject(g_dinput.scan_request, INFINITE);
    // scan_done is manual-reset and stays set after the first scan, so this zero-length wait skips
    // the delay for that scan and causes it before each later one.
    if (WaitForSingleObject(g_dinput.scan_done, 0) == WAIT_OBJECT_0) Sleep(kRescanDelayMs);
    scan.found.count = 0;
    scan.hid_count = g_dinput_host->raw_hids(scan.hids, PAD_RAW_HID_CAPACITY);
    // Fills the private context without holding a lock, so a slow enumeration doesn't hold up the
    // game thread.
    direct_input->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumController, &scan, DIEDFL_ATTACHEDONLY);
    EnterCriticalSection(&g_dinput.list_lock);
    g_dinput.list = scan.found;
    g_dinput.generation += 1;
    LeaveCriticalSection(&g_dinput.list_lock);
    SetEvent(g_dinput.scan_done);
  }
}

BOOL CALLBACK PadDinputInitOnceCallback(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_dinput.list_lock);
  InitializeCriticalSection(&g_dinput.slot_lock);
  // Auto-reset and initially set: the first scan starts without a request, and requests made while
  // one is already pending merge into a single scan.
  g_dinput.scan_request = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  g_dinput.scan_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, PadDinputScanThread, nullptr, 0, nullptr);
  if (thread) {
    // The first enumeration is normally complete before the first refresh.
    WaitForSingleObject(g_dinput.scan_done, kFirstScanWaitMs);
    CloseHandle(thread);
  }
  return TRUE;
}

void PadDinputInitOnce() { InitOnceExecuteOnce(&g_dinput_once, PadDinputInitOnceCallback, nullptr, nullptr); }

// ---- Slots (game thread, under the slot lock) --------------------------------------------

void PadDinputDetach(uint32_t slot) {
  PadDinputSlot& s = g_dinput.slots[slot];
  for (IDirectInputEffect* effect : s.effects) {
    if (!effect) continue;
    effect->Stop();
    effect->Release();
  }
  if (s.device) {
    s.device->Unacquire();
    s.device->Release();
  }
  std::memset(&s, 0, sizeof(s));
}

// Gives each axis the signed 16-bit range that Convert assumes, and notes the offsets of the first
// two force-feedback actuators.
BOOL CALLBACK EnumAxis(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context) {
  PadDinputSlot& s = *static_cast<PadDinputSlot*>(context);
  DIPROPRANGE range = {};
  range.diph.dwSize = sizeof(range);
  range.diph.dwHeaderSize = sizeof(range.diph);
  range.diph.dwHow = DIPH_BYID;
  range.diph.dwObj = object->dwType;
  range.lMin = kAxisMin;
  range.lMax = kAxisMax;
  s.device->SetProperty(DIPROP_RANGE, &range.diph);
  if ((object->dwFlags & DIDOI_FFACTUATOR) && s.actuator_count < static_cast<int32_t>(kActuatorCapacity)) {
    s.actuator_offsets[s.actuator_count++] = static_cast<int32_t>(object->dwOfs);
  }
  return DIENUM_CONTINUE;
}

// One effect on one actuator axis, its magnitude in the type-specific parameters.
struct EffectRecord {
  // Points at the members below once FillEffect has run, so a copied record would still refer to
  // the original.
  DIEFFECT effect;
  DWORD axis;
  LONG direction;
  DICONSTANTFORCE constant;
  DIPERIODIC periodic;
};

// Builds a complete record for either effect type. Both parameter blocks get the magnitude, and
// periodic decides which one the effect points to and which size it states.
void FillEffect(EffectRecord& r, DWORD axis_offset, bool periodic, LONG magnitude) {
  std::memset(&r, 0, sizeof(r));
  r.axis = axis_offset;
  r.constant.lMagnitude = magnitude;
  r.periodic.dwMagnitude = static_cast<DWORD>(magnitude);
  r.periodic.dwPeriod = kSinePeriodUs;
  r.effect.dwSize = sizeof(DIEFFECT);
  r.effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  // Endless, so a motor holds its level until the next SetParameters; a zero magnitude is what
  // silences it.
  r.effect.dwDuration = INFINITE;
  r.effect.dwGain = kFullGain;
  r.effect.dwTriggerButton = DIEB_NOTRIGGER;
  r.effect.cAxes = 1;
  r.effect.rgdwAxes = &r.axis;
  r.effect.rglDirection = &r.direction;
  r.effect.cbTypeSpecificParams = periodic ? sizeof(DIPERIODIC) : sizeof(DICONSTANTFORCE);
  r.effect.lpvTypeSpecificParams = periodic ? static_cast<void*>(&r.periodic) : static_cast<void*>(&r.constant);
}

// Tries a constant force on each actuator, then a sine, and keeps the choice in periodic so that
// SendMagnitude fills the matching block. If both fail the effect stays null and
// PadDinputSetRumble passes over it.
void CreateEffects(PadDinputSlot& s) {
  for (int32_t i = 0; i < s.actuator_count; ++i) {
    EffectRecord r;
    FillEffect(r, static_cast<DWORD>(s.actuator_offsets[i]), false, 0);
    if (SUCCEEDED(s.device->CreateEffect(GUID_ConstantForce, &r.effect, &s.effects[i], nullptr))) continue;
    s.effects[i] = nullptr;
    FillEffect(r, static_cast<DWORD>(s.actuator_offsets[i]), true, 0);
    if (SUCCEEDED(s.device->CreateEffect(GUID_Sine, &r.effect, &s.effects[i], nullptr))) {
      s.periodic[i] = 1;
    } else {
      s.effects[i] = nullptr;
    }
  }
}

// Expects a free slot, because the clearing below would lose a live device pointer. A device with
// actuators is first tried with exclusive access, which DirectInput force feedback demands;
// otherwise it settles for shared access without rumble. Every failure leaves the slot free.
bool PadDinputAttach(uint32_t slot, const GUID& instance, HWND window) {
  PadDinputSlot& s = g_dinput.slots[slot];
  std::memset(&s, 0, sizeof(s));
  if (FAILED(g_dinput.game_interface->CreateDevice(instance, &s.device, nullptr)) || !s.device) {
    s.device = nullptr;
    return false;
  }
  s.instance = instance;
  if (FAILED(s.device->SetDataFormat(&c_dfDIJoystick2))) {
    PadDinputDetach(slot);
    return false;
  }
  // Has to precede both attempts below: it sets the axis ranges and counts the actuators that
  // decide whether exclusive access is tried.
  s.device->EnumObjects(EnumAxis, &s, DIDFT_AXIS);
  if (s.actuator_count > 0 && SUCCEEDED(s.device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_BACKGROUND)) &&
      SUCCEEDED(s.device->Acquire())) {
    DIPROPDWORD centre = {};
    centre.diph.dwSize = sizeof(centre);
    centre.diph.dwHeaderSize = sizeof(centre.diph);
    centre.diph.dwHow = DIPH_DEVICE;
    centre.dwData = DIPROPAUTOCENTER_OFF;
    s.device->SetProperty(DIPROP_AUTOCENTER, &centre.diph);
    // A reset clears the effects held by the device, so it has to run before CreateEffects.
    s.device->SendForceFeedbackCommand(DISFFC_RESET);
    CreateEffects(s);
    return true;
  }
  s.actuator_count = 0;
  if (SUCCEEDED(s.device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)) &&
      SUCCEEDED(s.device->Acquire())) {
    return true;
  }
  PadDinputDetach(slot);
  return false;
}

bool SlotHolds(const GUID& instance) {
  for (const PadDinputSlot& s : g_dinput.slots) {
    if (s.device && IsEqualGUID(s.instance, instance)) return true;
  }
  return false;
}

bool ListHolds(const GuidList& list, const GUID& instance) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (IsEqualGUID(list.guids[i], instance)) return true;
  }
  return false;
}

// Keeps a controller in its slot for as long as scans list it. With A and B in slots 0 and 1, a
// list of B and C clears slot 0, leaves B alone and puts C in slot 0, which is why detaching comes
// first. Once all eight slots are taken, further controllers are left out.
void ApplyList(const GuidList& list, HWND window) {
  for (uint32_t slot = 0; slot < PAD_DINPUT_SLOTS; ++slot) {
    if (g_dinput.slots[slot].device && !ListHolds(list, g_dinput.slots[slot].instance)) PadDinputDetach(slot);
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    if (SlotHolds(list.guids[i])) continue;
    for (uint32_t slot = 0; slot < PAD_DINPUT_SLOTS; ++slot) {
      if (g_dinput.slots[slot].device) continue;
      PadDinputAttach(slot, list.guids[i], window);
      break;  // a device that cannot be attached waits for the next scan that lists it
    }
  }
}

uint32_t OccupiedMask() {
  uint32_t mask = 0;
  for (uint32_t slot = 0; slot < PAD_DINPUT_SLOTS; ++slot) {
    if (g_dinput.slots[slot].device) mask |= 1u << slot;
  }
  return mask;
}

// A lost or unacquired device gets one reacquire and one more read. Any other failure, or a second
// one, returns false and makes PadDinputGetState free the slot.
bool ReadJoystick(IDirectInputDevice8A* device, DIJOYSTATE2* out) {
  device->Poll();
  HRESULT hr = device->GetDeviceState(sizeof(*out), out);
  if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
    device->Acquire();
    device->Poll();
    hr = device->GetDeviceState(sizeof(*out), out);
  }
  return SUCCEEDED(hr);
}

int16_t ClampAxis(LONG v) { return static_cast<int16_t>(v < kAxisMin ? kAxisMin : v > kAxisMax ? kAxisMax : v); }

// Scales the travel from the rest position to the axis maximum to 0-255. With rest at -32768, a
// value of 0 gives 32768 * 255 / 65535 = 127. Values at or below rest give 0, and so does a rest
// at the maximum, which would otherwise divide by zero.
uint8_t TriggerScale(LONG value, int32_t rest) {
  if (rest > kAxisMax - 1 || value <= rest) return 0;
  const int64_t scaled = (static_cast<int64_t>(value) - rest) * kTriggerFull / (kAxisMax - rest);
  return static_cast<uint8_t>(scaled > kTriggerFull ? kTriggerFull : scaled);
}

// The hat angle is in hundredths of a degree, clockwise from up. 4500 sets up and right, while
// 9000 sets right alone, because up ends below 9000 and down begins at 9001. Testing the low word
// catches a centred hat reported as 65535 or as -1.
uint16_t HatButtons(DWORD pov) {
  if ((pov & 0xFFFF) == kHatCentred) return 0;
  uint16_t buttons = 0;
  if (pov < 9000 || pov > 27000) buttons |= kPadUp;
  if (pov >= 1 && pov <= 17999) buttons |= kPadRight;
  if (pov >= 9001 && pov <= 26999) buttons |= kPadDown;
  if (pov > 18000) buttons |= kPadLeft;
  return buttons;
}

ReportedState Convert(PadDinputSlot& s, const DIJOYSTATE2& js) {
  ReportedState r = {};
  r.lx = ClampAxis(js.lX);
  // DirectInput's Y grows downwards and XInput's upwards, hence the sign change. Negating -32768
  // gives 32768, which ClampAxis brings back to 32767.
  r.ly = ClampAxis(-js.lY);
  r.rx = ClampAxis(js.lZ);
  r.ry = ClampAxis(-js.lRz);
  r.left_trigger = TriggerScale(js.lRx, s.rest_rx);
  r.right_trigger = TriggerScale(js.lRy, s.rest_ry);
  for (uint32_t b = 0; b < kButtonCount; ++b) {
    if (!(js.rgbButtons[b] & kButtonPressed)) continue;
    r.buttons |= kButtonTable[b];
    if (b == kLeftTriggerButton) r.left_trigger = kTriggerFull;
    if (b == kRightTriggerButton) r.right_trigger = kTriggerFull;
  }
  r.buttons |= HatButtons(js.rgdwPOV[0]);
  return r;
}

bool IsReacquirable(HRESULT hr) {
  return hr == static_cast<HRESULT>(DIERR_NOTEXCLUSIVEACQUIRED) || hr == DIERR_NOTACQUIRED || hr == DIERR_INPUTLOST;
}

void SendMagnitude(PadDinputSlot& s, uint32_t i, uint16_t magnitude) {
  EffectRecord r;
  // 65535 becomes 10000 and 32768 becomes 5000; the largest product, 655350000, fits in 32 bits.
  const LONG scaled = static_cast<LONG>(static_cast<uint32_t>(magnitude) * kFullGain / kMotorMax);
  FillEffect(r, static_cast<DWORD>(s.actuator_offsets[i]), s.periodic[i] != 0, scaled);
  // Updates only the type-specific block, where the magnitude sits, and starts the effect in the
  // same call.
  const DWORD flags = DIEP_TYPESPECIFICPARAMS | DIEP_START;
  if (IsReacquirable(s.effects[i]->SetParameters(&r.effect, flags))) {
    s.device->Acquire();
    s.effects[i]->SetParameters(&r.effect, flags);
  }
}

}  // namespace

// Null restores the system host. The choice is read when the scan thread starts and again when the
// game's interface is created, so a change in between would mix hosts.
void PadDinputUseHost(const PadDinputHost* host) { g_dinput_host = host ? host : &g_pad_dinput_system_host; }

uint32_t PadDinputScanGeneration(void) {
  PadDinputInitOnce();
  EnterCriticalSection(&g_dinput.list_lock);
  const uint32_t generation = g_dinput.generation;
  LeaveCriticalSection(&g_dinput.list_lock);
  return generation;
}

void PadDinputRequestScan(void) {
  PadDinputInitOnce();
  SetEvent(g_dinput.scan_request);
}

// Copies the list under one lock and attaches under the other, so slow device calls don't block
// the scan thread. The static copy relies on a single calling thread.
uint32_t PadDinputRefresh(void) {
  PadDinputInitOnce();
  static GuidList list;
  EnterCriticalSection(&g_dinput.list_lock);
  list = g_dinput.list;
  const uint32_t generation = g_dinput.generation;
  LeaveCriticalSection(&g_dinput.list_lock);

  EnterCriticalSection(&g_dinput.slot_lock);
  HWND window = static_cast<HWND>(HostGetWindow());
  // Without a window or an interface the generation stays unapplied, so the next refresh tries
  // again.
  if (generation != g_dinput.applied_generation && window) {
    if (!g_dinput.game_interface) g_dinput.game_interface = CreateInterface();
    if (g_dinput.game_interface) {
      ApplyList(list, window);
      g_dinput.applied_generation = generation;
    }
  }
  const uint32_t mask = OccupiedMask();
  LeaveCriticalSection(&g_dinput.slot_lock);
  return mask;
}

// Leaves out untouched when it returns false. A controller that can't be read loses its slot, and
// since PadDinputRefresh attaches only from a newer generation, it returns no sooner than the next
// scan that lists it.
bool PadDinputGetState(uint32_t slot, PadXInputState* out) {
  PadDinputInitOnce();
  if (slot >= PAD_DINPUT_SLOTS || !out) return false;
  EnterCriticalSection(&g_dinput.slot_lock);
  PadDinputSlot& s = g_dinput.slots[slot];
  bool read = false;
  DIJOYSTATE2 js;
  if (s.device) {
    std::memset(&js, 0, sizeof(js));
    read = ReadJoystick(s.device, &js);
    if (!read) PadDinputDetach(slot);
  }
  if (read) {
    // The first read defines the rest positions, so both trigger axes measure 0 on it.
    if (!s.rest_taken) {
      s.rest_taken = 1;
      s.rest_rx = static_cast<int32_t>(js.lRx);
      s.rest_ry = static_cast<int32_t>(js.lRy);
    }
    const ReportedState state = Convert(s, js);
    if (std::memcmp(&state, &s.last_state, sizeof(state)) != 0) {
      s.packet_counter += 1;
      s.last_state = state;
    }
    out->packet_number = s.packet_counter;
    std::memcpy(&out->buttons, &s.last_state, sizeof(s.last_state));
  }
  LeaveCriticalSection(&g_dinput.slot_lock);
  return read;
}

void PadDinputSetRumble(uint32_t slot, uint16_t left, uint16_t right) {
  PadDinputInitOnce();
  if (slot >= PAD_DINPUT_SLOTS) return;
  EnterCriticalSection(&g_dinput.slot_lock);
  PadDinputSlot& s = g_dinput.slots[slot];
  if (s.device && s.actuator_count > 0) {
    uint16_t magnitudes[kActuatorCapacity] = {left, right};
    if (s.actuator_count == 1) {
      // A single motor takes the stronger request: left 100 and right 40000 send 40000.
      magnitudes[0] = left > right ? left : right;
      magnitudes[1] = 0;
    }
    for (int32_t i = 0; i < s.actuator_count; ++i) {
      if (!s.effects[i] || magnitudes[i] == s.last_magnitudes[i]) continue;
      SendMagnitude(s, static_cast<uint32_t>(i), magnitudes[i]);
      s.last_magnitudes[i] = magnitudes[i];  // remembered whether or not it took effect
    }
  }
  LeaveCriticalSection(&g_dinput.slot_lock);
}
