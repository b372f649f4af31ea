// The host device pointer for programs without the start-up (tests that link the
// frame pump): alone in its file, so a program that defines it keeps its own.
#include "renderer/renderer.h"

HostDevice* g_host_device = nullptr;
