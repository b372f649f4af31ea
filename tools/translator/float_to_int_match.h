// Recognises the guest run-time's float-to-integer routine by its code shape, for
// profiles that cannot name its address: the calls of a match are replaced inline.
#pragma once

#include <vector>

#include "tools/translator/translator.h"

namespace translator {

// True when the instructions (a straight run from the entry, in address order) save
// the control word, load a copy with the rounding field at truncate, fistp ST(0) as a
// 64-bit integer into their own stack slot, restore the control word, load the two
// halves into EAX and EDX, restore ESP (and EBP or any register they pushed) and ret.
// Nothing else: no calls or branches, no memory but their own stack slots, no other
// x87 work, no register written besides EAX, EDX and a restored EBP.
bool IsFloatToIntRoutine(const InsnList& body);

// Every function body of the program that has the shape, into
// program->float_to_int_recognised, each listed in the notes. Hooked entries are left
// alone.
void RecogniseFloatToInt(Program* program);

}  // namespace translator
