// Where the host instructions of translated code go, by part of the translation's
// structure: a counting run that dumps per-instruction costs, each instruction
// traced through its inlined frames to the generated line that holds it (helpers of
// translated/conventions.h inline into many lines: the line that called them decides),
// and each generated line classified by what it does.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace bench_structure {

enum Part {
  kHandOver,  // locals to the globals and back at calls, returns, transfers and polls; entry loads
  kHostCalls, // the host call and return, the prologue and epilogue, the return address
  kStack,     // pushes, pops and ESP-relative accesses in guest memory
  kRest,      // the guest instructions' own work (the rules' checks included) and the runtime
  kPartCount
};
extern const char* const kPartLabels[kPartCount];

struct Parts {
  uint64_t host[kPartCount] = {};
  bool ok = false;
};

// The part of each line of one generated source (lines[0] is line 1).
std::vector<Part> ClassifyGeneratedLines(const std::vector<std::string>& lines);

// One instruction's self cost in a callgrind out file (positions "instr line",
// written with --dump-instr=yes --compress-pos=no --compress-strings=no).
struct InstructionCost {
  std::string object, function;
  uint64_t address = 0, cost = 0;
};
std::vector<InstructionCost> ReadCallgrind(std::istream& in);

// The outermost frame of an address's inlined chain in OBJECT: file and line (0 when unknown).
struct Frame {
  std::string file;
  uint32_t line = 0;
};
using Resolver = std::function<std::vector<Frame>(const std::string& object, const std::vector<uint64_t>& addresses)>;
// The generated source a frame's file names, as lines; empty when it is not generated.
using SourceReader = std::function<std::vector<std::string>(const std::string& file)>;

Parts Attribute(const std::vector<InstructionCost>& costs, const Resolver& resolve, const SourceReader& read);

// addr2line -i over the addresses; the outermost frame of each.
std::vector<Frame> ResolveWithAddr2line(const std::string& object, const std::vector<uint64_t>& addresses);
// The sources of DIRECTORY, matched by a frame's file name (debug paths may be relative).
SourceReader GeneratedSourcesIn(const std::string& directory);

// The callgrind options that make an out file Attribute reads.
constexpr const char* kCallgrindOptions = "--dump-instr=yes --compress-pos=no --compress-strings=no --demangle=no";

}  // namespace bench_structure
