// What the renderer asks of the other rooms, answered by the tests: the video
// settings, the performance monitor, the overlay and the movie flag, all settable.
#pragma once

#include <cstdint>

namespace fake {

extern bool movie_active;
extern int widescreen;
extern int internal_resolution;
extern int widescreen_applied;  // calls of SettingsApplyWidescreenToGame
extern int overlay_frames;      // calls of OverlayRenderFrame

}  // namespace fake
