// Stand-in for the overlay until it is built: it takes no messages. The version advice
// until the update checker lands: one text for every pair of tags.
#include <cstdio>

#include "ui/ui.h"

intptr_t OverlayWndProc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

bool OverlayTakeProfileDirty(void) { return false; }

void UpdateVersionAdvice(const char*, const char*, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", "Both of you should use the newest netplay release from the GitHub Releases page.");
}
