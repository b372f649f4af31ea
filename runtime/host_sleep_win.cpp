#include <windows.h>

#include "runtime/host_sleep.h"

void HostSleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }
