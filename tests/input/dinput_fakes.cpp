/*
 * Stands in for DirectInput with COM objects that take their answers from Controller records and
 * write what was done to them back into those records. Control enters through the host table: the
 * factory gives a FakeDirectInput, which enumerates the listed controllers and makes a FakeDevice
 * for one of them, and that device makes a FakeEffect for one axis. Devices and effects keep a
 * bare pointer to their record, so the record must outlive them. One mutex guards the records, and
 * it is not recursive, so methods let go of it before running a callback or building a device.
 */
#include "tests/input/dinput_fakes.h"

#include <cstring>

namespace fakedi {

namespace {

// The slots reach the controller record only under the world's lock.
std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(TheWorld().lock); }

// Starts with one reference, which belongs to the caller of CreateEffect, and deletes itself when
// the count reaches 0. The index picks this effect's entry in the record's per-actuator arrays, so
// it must be below kMaxActuators.
class FakeEffect final : public IDirectInputEffect {
 public:
  FakeEffect(Controller* c, int index) : c_(c), index_(index) {}
  STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(GetEffectGuid)(LPGUID) override { return E_NOTIMPL; }
  STDMETHOD(GetParameters)(LPDIEFFECT, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetParameters)(LPCDIEFFECT effect, DWORD flags) override {
    auto hold = Hold();
    // A planned refusal comes before the flag check and before the update is counted, so a refused
    // call leaves no trace in effect_updates. It is cleared as it is given, so the retry goes
    // through. The field belongs to the controller: whichever of its effects is updated first uses
    // it up.
    if (c_->set_parameters_first != S_OK) {
      const HRESULT hr = c_->set_parameters_first;
      c_->set_parameters_first = S_OK;
      return hr;
    }
    // The new force and the start must arrive in one call, because Start itself records nothing
    // here.
    if (!(flags & DIEP_TYPESPECIFICPARAMS) || !(flags & DIEP_START)) return E_INVALIDARG;
    c_->effect_updates[index_] += 1;
    // The size tells the two kinds of effect apart: a DIPERIODIC is four DWORDs, a DICONSTANTFORCE
    // a single LONG.
    if (effect->cbTypeSpecificParams == sizeof(DIPERIODIC)) {
      const DIPERIODIC* p = static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams);
      c_->magnitudes[index_] = static_cast<LONG>(p->dwMagnitude);
      // Periods are in microseconds, so this asks for 50 ms. The count and the magnitude are
      // already recorded when another period is refused.
      if (p->dwPeriod != 50000) return E_INVALIDARG;
    } else {
      c_->magnitudes[index_] = static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude;
    }
    return S_OK;
  }
  STDMETHOD(Start)(DWORD, DWORD) override { return S_OK; }
  STDMETHOD(Stop)() override { return S_OK; }
  STDMETHOD(GetEffectStatus)(LPDWORD) override { return E_NOTIMPL; }
  STDMETHOD(Download)() override { return S_OK; }
  STDMETHOD(Unload)() override { return S_OK; }
  STDMETHOD(Escape)(LPDIEFFESCAPE) override { return E_NOTIMPL; }

 private:
  Controller* c_;
  int index_;
  ULONG refs_ = 1;
};

// The record's live_devices goes up in the constructor and down at the last Release, so 0 means
// that the slots have let go of each device made for that controller.
class FakeDevice final : public IDirectInputDevice8A {
 public:
  explicit FakeDevice(Controller* c) : c_(c) {
    // The constructor locks for itself, so a caller that still holds the world's lock would
    // deadlock here.
    auto hold = Hold();
    c_->live_devices += 1;
  }
  STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (left == 0) {
      {
        auto hold = Hold();
        c_->live_devices -= 1;
      }
      delete this;
    }
    return left;
  }
  STDMETHOD(GetCapabilities)(LPDIDEVCAPS) override { return E_NOTIMPL; }
  STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID context, DWORD flags) override {
    if (flags != DIDFT_AXIS) return E_INVALIDARG;
    int actuators;
    {
      // The count is copied so that the lock is free while the callbacks run; a callback may then
      // call back into the device.
      auto hold = Hold();
      actuators = c_->actuators;
    }
    // Six axes; the first ones are actuators.
    for (DWORD axis = 0; axis < 6; ++axis) {
      DIDEVICEOBJECTINSTANCEA object = {};
      object.dwSize = sizeof(object);
      // The offsets 0, 4, ... 20 are those of the six LONG axes at the start of DIJOYSTATE2.
      // CreateEffect divides by 4 to get the axis number back. With two actuators, the objects at
      // offsets 0 and 4 carry the actuator flag.
      object.dwOfs = axis * 4;
      object.dwType = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(axis);
      object.dwFlags = static_cast<int>(axis) < actuators ? DIDOI_FFACTUATOR : 0;
      if (callback(&object, context) != DIENUM_CONTINUE) break;
    }
    return S_OK;
  }
  STDMETHOD(GetProperty)(REFGUID, LPDIPROPHEADER) override { return E_NOTIMPL; }
  STDMETHOD(SetProperty)(REFGUID, LPCDIPROPHEADER) override { return S_OK; }
  STDMETHOD(Acquire)() override {
    auto hold = Hold();
    c_->acquires += 1;
    return S_OK;
  }
  STDMETHOD(Unacquire)() override { return S_OK; }
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) override {
    auto hold = Hold();
    if (size != sizeof(DIJOYSTATE2)) return E_INVALIDARG;
    // An unplugged controller wins over a lost one. Otherwise each refused read lowers lost_reads
    // by one: with 1, the first read answers DIERR_INPUTLOST and the second copies the state.
    // Acquire does not touch the count.
    if (c_->fails_reads) return DIERR_UNPLUGGED;
    if (c_->lost_reads > 0) {
      c_->lost_reads -= 1;
      return DIERR_INPUTLOST;
    }
    std::memcpy(data, &c_->state, sizeof(DIJOYSTATE2));
    return S_OK;
  }
  STDMETHOD(GetDeviceData)(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) override {
    // The format is judged by its data size alone, and a null format is refused.
    return format && format->dwDataSize == sizeof(DIJOYSTATE2) ? S_OK : E_INVALIDARG;
  }
  STDMETHOD(SetEventNotification)(HANDLE) override { return E_NOTIMPL; }
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD flags) override {
    auto hold = Hold();
    c_->cooperative_flags = flags;
    return S_OK;
  }
  STDMETHOD(GetObjectInfo)(LPDIDEVICEOBJECTINSTANCEA, DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEA) override { return E_NOTIMPL; }
  STDMETHOD(RunControlPanel)(HWND, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(CreateEffect)(REFGUID kind, LPCDIEFFECT effect, LPDIRECTINPUTEFFECT* out, LPUNKNOWN) override {
    auto hold = Hold();
    const bool sine = IsEqualGUID(kind, GUID_Sine);
    // A sine request depends on the sine flag alone. Any other kind must be the constant force and
    // have its flag set, so the two flags can steer the slots from one kind to the other.
    if (!(sine ? c_->sine : c_->constant_force && IsEqualGUID(kind, GUID_ConstantForce))) return DIERR_UNSUPPORTED;
    // One axis at full gain without an end leaves the magnitude as the one value that sets the
    // strength.
    if (effect->cAxes != 1 || effect->dwGain != 10000 || effect->dwDuration != INFINITE) return E_INVALIDARG;
    // Offset 4 gives index 1. The arrays have kMaxActuators entries, so effects may be made just
    // for the axes at offsets 0 and 4.
    const int index = static_cast<int>(effect->rgdwAxes[0] / 4);
    c_->periodic[index] = sine;
    *out = new FakeEffect(c_, index);
    return S_OK;
  }
  STDMETHOD(EnumEffects)(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetEffectInfo)(LPDIEFFECTINFOA, REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(GetForceFeedbackState)(LPDWORD) override { return E_NOTIMPL; }
  STDMETHOD(SendForceFeedbackCommand)(DWORD) override { return S_OK; }
  STDMETHOD(EnumCreatedEffectObjects)(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHOD(Escape)(LPDIEFFESCAPE) override { return E_NOTIMPL; }
  // DI_NOEFFECT is a success code: the device needs no polling, and a caller that tests with
  // FAILED goes on to read the state.
  STDMETHOD(Poll)() override { return DI_NOEFFECT; }
  STDMETHOD(SendDeviceData)(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(EnumEffectsInFile)(LPCSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(WriteEffectToFile)(LPCSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(BuildActionMap)(LPDIACTIONFORMATA, LPCSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetActionMap)(LPDIACTIONFORMATA, LPCSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetImageInfo)(LPDIDEVICEIMAGEINFOHEADERA) override { return E_NOTIMPL; }

 private:
  Controller* c_;
  ULONG refs_ = 1;
};

// The reference counts are constants and Release deletes nothing, so the object stays valid
// however often it is released.
class FakeDirectInput final : public IDirectInput8A {
 public:
  STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateDevice)(REFGUID instance, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN) override {
    Controller* found = nullptr;
    {
      auto hold = Hold();
      // The search runs to the end, so of two controllers with the same instance GUID the later
      // one is taken. A controller that has left the list since the enumeration is answered with
      // DIERR_DEVICENOTREG.
      for (Controller* c : TheWorld().listed) {
        if (IsEqualGUID(c->instance, instance)) found = c;
      }
      if (!found) return DIERR_DEVICENOTREG;
      found->creates += 1;
    }
    *out = new FakeDevice(found);
    return S_OK;
  }
  STDMETHOD(EnumDevices)(DWORD kind, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) override {
    if (kind != DI8DEVCLASS_GAMECTRL || flags != DIEDFL_ATTACHEDONLY) return E_INVALIDARG;
    // The list is copied under the lock and walked without it, so that a callback may call
    // CreateDevice, which locks too.
    std::vector<DIDEVICEINSTANCEA> instances;
    {
      auto hold = Hold();
      TheWorld().enumerations += 1;
      for (Controller* c : TheWorld().listed) {
        DIDEVICEINSTANCEA d = {};
        d.dwSize = sizeof(d);
        d.guidInstance = c->instance;
        // The vendor is in the low half and the product in the high half: 0x028E045E is vendor
        // 045E, product 028E.
        d.guidProduct.Data1 = c->vendor_product;
        d.dwDevType = c->type | 0x100;  // a subtype above the low byte
        instances.push_back(d);
      }
    }
    for (const DIDEVICEINSTANCEA& d : instances) {
      if (callback(&d, context) != DIENUM_CONTINUE) break;
    }
    return S_OK;
  }
  STDMETHOD(GetDeviceStatus)(REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(RunControlPanel)(HWND, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(HINSTANCE, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(FindDevice)(REFGUID, LPCSTR, LPGUID) override { return E_NOTIMPL; }
  STDMETHOD(EnumDevicesBySemantics)(LPCSTR, LPDIACTIONFORMATA, LPDIENUMDEVICESBYSEMANTICSCBA, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHOD(ConfigureDevices)(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSA, DWORD, LPVOID) override {
    return E_NOTIMPL;
  }
};

HRESULT WINAPI FakeCreate(HINSTANCE, DWORD version, REFIID iid, void** out, IUnknown*) {
  // Accepts DirectInput 8 through its ANSI interface; a request for the wide one fails.
  if (version != 0x0800 || !IsEqualGUID(iid, IID_IDirectInput8A)) return E_INVALIDARG;
  *out = static_cast<IDirectInput8A*>(new FakeDirectInput);  // one per thread; lives as long as the process
  return S_OK;
}

// Returns the number of entries written, not the number known: a longer list is cut at the
// capacity, and a capacity of 0 gives 0.
uint32_t FakeRawHids(PadRawHid* out, uint32_t capacity) {
  auto hold = Hold();
  uint32_t n = 0;
  for (const PadRawHid& hid : TheWorld().hids) {
    if (n == capacity) break;
    out[n++] = hid;
  }
  return n;
}

const PadDinputHost kFakeHost = {FakeCreate, FakeRawHids};

}  // namespace

// Built on the first call, so it can be used during static initialisation in other files, whatever
// their order.
World& TheWorld() {
  static World world;
  return world;
}

const PadDinputHost* Host() { return &kFakeHost; }

// MakeGuid(1) has 0x51A70001 in its first field and 1 in its last byte. The sum wraps at 32 bits,
// so two different numbers never give the same GUID.
GUID MakeGuid(uint32_t n) {
  GUID g = {};
  g.Data1 = 0x51A70000u + n;
  g.Data4[7] = static_cast<unsigned char>(n);
  return g;
}

}  // namespace fakedi
