// Online play's public interface: what other rooms may call.
#pragma once

#include <cstdint>

int NetplayStartup(void);
void NetplayShutdown(void);
void NetplayReadBootFile(void);
void HandoffResume(void);

// The ports online play makes the game see: the session's mask when it has one, else
// the mask given; and the ports that count as present without a host device.
uint32_t NetplayFilterPadMask(uint32_t mask);
uint32_t NetplayForcedPadMask(void);

// Microseconds the present hook adds to its next frame's due time (0: none).
int32_t NetplayGetPacingHint(void);
// The determinism check of the MXCSR after a host call the game made.
void NetplayCheckMxcsrAfterHostCall(void);
