// A host sleep for runtime files that stay free of windows.h.
#pragma once

#include <cstdint>

void HostSleepMilliseconds(uint32_t milliseconds);
