/*
 * Answers the renderer's calls for settings, movie state, overlay and performance marks from plain
 * variables: a test sets a value before the renderer asks for it and reads a counter afterwards,
 * while the performance hooks do nothing.
 */
#include "tests/renderer/fake_runtime.h"

#include "movie/movie.h"
#include "runtime/runtime.h"
#include "ui/ui.h"

namespace fake {

bool movie_active = false;
int widescreen = 0;
int internal_resolution = 1;
int widescreen_applied = 0;
int overlay_frames = 0;

}  // namespace fake

bool MovieIsActive(void) { return fake::movie_active; }
int SettingsGetWidescreen(void) { return fake::widescreen; }
int SettingsGetInternalResolution(void) { return fake::internal_resolution; }
// The width follows the argument, not fake::widescreen: 1 at resolution 2 gives 1708 x 960.
void SettingsGuestTargetSize(int widescreen, uint32_t* width, uint32_t* height) {
  *width = (widescreen == 1 ? 854u : 640u) * static_cast<uint32_t>(fake::internal_resolution);
  *height = 480u * static_cast<uint32_t>(fake::internal_resolution);
}
void SettingsApplyWidescreenToGame(void) { ++fake::widescreen_applied; }
int32_t g_perf_enabled = 0;
void PerfBeginPart(int32_t) {}
void PerfEndPart(int32_t) {}
void PerfFrameBoundary(void) {}
void OverlayRenderFrame(void) { ++fake::overlay_frames; }
