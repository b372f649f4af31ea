// The form checker: over the disassembly of generated mingw objects, every host
// instruction that reaches guest memory must be one of the forms all three fault
// decoders take (loads 8B, 0F B6, 0F B7; stores 89, 66 89, 88, C7 /0, C6 /0; 0F 10 and
// 0F 11 plain, F3 or F2; the rep movs/stos block operations), with a [r64], [r64 +
// disp] or [r64 + r64] operand and no address-size, segment or lock prefix.
//
// Which accesses reach guest memory is decided per function by a data flow over its
// control flow (form_check_flow.h), registers and stack slots along each path:
// RIP-relative operands (host globals, with -mcmodel=small), scaled indexes (a guest
// address is a zero-extended 32-bit value added to the base, which no scaled index
// forms) and addresses formed from RSP or from a RIP-relative lea (host arrays), also
// when spilled to a slot and reloaded, are host accesses; every other memory operand is
// taken to be a guest access. In an out-of-line support helper (an xbox_ function) the
// pointer arguments are host addresses too.
#pragma once

#include <string>
#include <vector>

namespace formcheck {

struct Result {
  size_t functions = 0;
  size_t guest_accesses = 0;
  std::vector<std::string> violations;  // "function+offset: instruction (why)"
};

// Checks a listing as `objdump -d -r --insn-width=16` prints it (AT&T syntax).
Result CheckListing(const std::string& listing);

}  // namespace formcheck
