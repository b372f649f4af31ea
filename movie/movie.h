// Movie playback's public interface: what other rooms may call.
#pragma once

bool MovieIsActive(void);
// The movie player's vblank tick, run by the kernel's vblank wait on the game fiber.
void MovieVblankTick(void);
