// Movie playback's public interface: what other rooms may call.
#pragma once

bool MovieIsActive(void);
// The movie player's vblank tick, run by the kernel's vblank wait on the game fiber.
void MovieVblankTick(void);
#include <cstdint>
// Set while a host movie plays: the present hook pushes the game's own player to its end.
extern uint32_t g_movie_force_game_end;
bool MovieOwnsScreen(void);  // the movie presenter draws the frames
void MoviePresentFrame(void);
