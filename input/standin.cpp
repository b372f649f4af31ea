// Stand-in for the pad mapping until input is built: nothing to load.
#include "input/input.h"

bool PadMappingLoad(const char*) { return false; }
