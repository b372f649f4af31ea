// What the pure parts of the graphics emulation need of the host, behind one table:
// the Windows side fills it at start-up, tests fill it with their own.
#pragma once

#include <cstdint>

// The guest word that holds the game's graphics device object.
constexpr uint32_t NV2A_GAME_DEVICE_POINTER = 0x3554F8;

struct Nv2aHost {
  uint64_t (*counter)(void);    // the performance counter
  uint64_t (*frequency)(void);  // its frequency
  void (*sleep_ms)(uint32_t milliseconds);
  void (*begin_timer_period)(void);  // the system timer at 1 ms
  uint32_t (*tick_count)(void);      // host milliseconds
  // The host device: clear answers false when there is no device.
  bool (*clear)(uint32_t flags, uint32_t colour, float z, uint32_t stencil);
  void (*begin_occlusion_query)(void);
  uint32_t (*end_occlusion_query)(void);  // pixels passed
};
extern Nv2aHost g_nv2a_host;

// Fills the host-device entries of the table.
void xbox_Nv2aInstallDevice(void);

// Tests start each case afresh.
void xbox_Nv2aForgetKick(void);
void xbox_Nv2aForgetPresent(void);
uint32_t xbox_Nv2aPixelCount(void);
