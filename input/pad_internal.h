// What the input room's files share beyond the public header.
#pragma once

#include <cstdint>

#include "input/input.h"

// The rows' tables back to their start (all rows free, no user probed, no slots).
void PadRowsReset(void);
// The mapping file's path for a module path of module_length characters as
// PadHostModulePath answered it (0: unread, capacity: cut).
void PadMappingPathFor(const char* module_path, uint32_t module_length, uint32_t capacity,
                       char out[PAD_MAPPING_PATH_CAPACITY]);
