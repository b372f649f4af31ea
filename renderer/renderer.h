// The host device's public interface: what other rooms may call.
#pragma once

#include <cstdint>

struct HostPresentParameters {
  uint32_t back_buffer_width;
  uint32_t back_buffer_height;
  uint32_t back_buffer_format;  // Xbox format code
  uint32_t back_buffer_count;
  uint32_t multisample_type;
  uint32_t swap_effect;
  void* device_window;  // HWND
  uint32_t windowed;
  uint32_t auto_depth_stencil;
  uint32_t depth_stencil_format;  // Xbox format code
  uint32_t flags;
  uint32_t refresh_rate;
  uint32_t presentation_interval;
};

struct HostDevice;
struct HostDirect3D;

struct HostDirect3DMethods {
  long (*CreateDevice)(HostDirect3D* self, uint32_t adapter, uint32_t device_type, void* focus_window,
                       uint32_t behaviour_flags, HostPresentParameters* parameters, HostDevice** out_device);
};

struct HostDirect3D {
  const HostDirect3DMethods* methods;
  long ref_count;
};

HostDirect3D* xbox_Direct3DCreate8(void* ignored);
// The frame pump's present: composes, draws the overlay and presents.
long HostDevicePresent(HostDevice* device);
extern HostDevice* g_host_device;  // made at start-up; null when no device could be created
void HostCountFrame(void);                     // one frame of the frames-per-second count, without a present
void* HostGetWindow(void);                     // the device's window (HWND); null before a device exists
bool HostSaveScreenshot(const char* path);     // a 24-bit BMP of the back buffer
