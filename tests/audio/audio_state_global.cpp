// The process's audio state pointer, which the runtime defines in the program.
#include "audio/apu.h"

ApuState* g_apu_state = nullptr;
