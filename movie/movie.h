// Movie playback's public interface: what other rooms may call.
#pragma once

#include <cstdint>

// A movie was selected and has not ended.
bool MovieIsActive(void);
// The movie, not the game, presents this frame (also while a new selection waits).
bool MovieOwnsScreen(void);
// The presenter's work for one frame; run by the present hook and the vblank tick.
void MoviePresentFrame(void);
// The movie player's vblank tick, run by the kernel's vblank wait on the game fiber.
void MovieVblankTick(void);
// Set when the game's own movie object is to be pushed to its end state by the
// present hook; cleared by each selection.
extern uint8_t g_movie_force_game_end;

// Dispatch entries of the replaced guest functions mwPlyStartFname (0x31BBB0) and the
// game's movie stop (0xF9A10).
void xbox_HookMwPlyStartFname(void);
void xbox_HookGameMovieStop(void);
