// The form checker's listing records and its data flow: which registers hold a host
// address before each instruction of one function. Private to the form checker.
//
// The flow follows the function's control flow (branches, fall-through; jmp, ret and
// ud2 end a path) and meets the paths at every join: a register holds a host address
// only if it does on every path. Stack slots are tracked by their byte range from the
// current RSP (shifted by push, pop and RSP arithmetic), so a slot holds what the last
// store on each path put into it: a host pointer spilled on one path and a vector
// stored there on another meet as "not host", and a reload after a store that covers
// the slot (of any width, through RSP or through a register known to point into the
// frame, rep movs/stos included) no longer reads the spilled pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formcheck {

struct Operand {
  bool memory = false;
  bool rip = false;
  bool has_disp = false;
  int64_t disp = 0;
  std::string base, index;  // canonical names
  int scale = 1;
  std::string reg;  // a register operand, as written
  bool immediate = false;
  int64_t value = 0;  // an immediate's value
};

struct Instruction {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::string text, mnemonic, where;
  std::vector<Operand> ops;
  int64_t target = -1;     // a direct branch's offset
  bool ends_path = false;  // jmp or ret: no fall-through
  std::string symbol;      // the relocation's symbol (a call's callee)
};

// The 64-bit register a register name is part of ("" for none).
std::string Canonical(const std::string& reg);

// One bit per general register (RAX=0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8..R15).
int RegisterIndex(const std::string& canonical);

// For each instruction, the registers that hold a host address on every path reaching
// it (RSP always). With `pointer_arguments_are_host` the argument registers hold host
// addresses at entry (an out-of-line support helper's pointers to its caller's locals).
// Instructions no path reaches get only RSP.
std::vector<uint16_t> HostRegisters(const std::vector<Instruction>& code, bool pointer_arguments_are_host);

}  // namespace formcheck
