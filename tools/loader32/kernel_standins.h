// Native stand-ins for the console kernel's exports, for guest code run by the
// native loader: a few with real effects, the rest answer 0 and pop their
// arguments as the export does.
#pragma once

#include <cstdint>

namespace loader {

// Guest address of the kernel data page the data imports point into.
constexpr uint32_t kKernelDataPage = 0x01078000;

// Fills the kernel data page and rewrites every import slot of the table (slot i at
// thunk_table + 4 * i, holding 0x80000000 | ordinal): data imports get their field
// in the data page, functions a native stand-in. Answers the number of slots
// rewritten, or -1 when the stand-in code page cannot be made.
int InstallKernelStandIns(uint32_t thunk_table, uint32_t slot_count);

}  // namespace loader
