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

// The ping display's setting, [Online] `ShowStats`; the setter writes it to the file at once.
int SettingsGetShowStats(void);
void SettingsSetShowStats(int flag);
