// The values the start-up makes and keeps for the whole run, and the presets the
// hooks and kernel bridges find in place when the game starts. In the runtime
// library so every program that links the runtime has them.
#include "audio/audio.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"

void* g_main_thread = nullptr;
HostDirect3D* g_host_direct3d = nullptr;
HostDevice* g_host_device = nullptr;
ApuState* g_apu_state = nullptr;
void* g_host_sound = nullptr;

uint32_t g_vblank_event = 0;
uint32_t g_tracked_thread_ctx = 0;

void xbox_ApplyHookPresets(void) {
  g_vblank_event = 0x003572BC;       // the game's vblank event object
  g_tracked_thread_ctx = 0x000F70C0;  // start context of the game thread the runtime tracks
  g_yield_request = 1;                // the first poll enters the preemption point
}
