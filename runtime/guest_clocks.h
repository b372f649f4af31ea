// The clock's one lock, shared with the preemption ticker. Private to the runtime.
#pragma once

void xbox_ClockLockShared(void);
void xbox_ClockUnlockShared(void);
