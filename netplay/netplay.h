// Online play's public interface: what other rooms may call.
#pragma once

int NetplayStartup(void);
void NetplayShutdown(void);
void NetplayReadBootFile(void);
void HandoffResume(void);
#include <cstdint>
// Microseconds the present hook adds to its next frame's due time (0: none).
int32_t NetplayGetPacingHint(void);
// The determinism check of the MXCSR after a host call the game made.
void NetplayCheckMxcsrAfterHostCall(void);
