// Stand-in for the overlay until it is built: it takes no messages.
#include "ui/ui.h"

intptr_t OverlayWndProc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

void OverlayRenderFrame(void) {}
