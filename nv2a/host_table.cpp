// The host table the pure parts call through; filled at start-up.
#include "nv2a/host.h"

Nv2aHost g_nv2a_host = {};
