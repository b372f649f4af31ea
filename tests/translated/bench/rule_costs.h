// What each rule of translated code costs, for the benchmarks: the same translated
// code is built once per relaxed rule (translated/bench_relaxations.h, builds named
// after cmake/BenchRules.cmake), each build is timed and counted like the full-rules
// build, and the differences are the rule costs; what is left with every rule relaxed
// is the cost of the translation's own structure (the guest register file handed over
// in memory at calls and returns, the guest stack in guest memory, and the rest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/translated/bench/structure_costs.h"

namespace bench_rules {

struct Rule {
  const char* name;   // the build's suffix
  const char* label;  // as the report names it
};
// One rule relaxed per build, in the order of cmake/BenchRules.cmake; kAllRelaxed last.
constexpr Rule kRules[] = {
    {"window", "window test"},     {"access", "volatile access form"}, {"polls", "polls"},
    {"esp", "g_esp before access"}, {"x87", "x87 precision test"},
};
constexpr size_t kRuleCount = sizeof kRules / sizeof kRules[0];
constexpr const char* kAllRelaxed = "all";

// One build's figures on one workload.
struct Measure {
  bool ran = false;          // the build exists and gave figures
  bool same_result = false;  // its result equals the full-rules build's
  uint64_t ns = 0;           // best time
  uint64_t host = 0;         // host instructions in a counting run, 0 without one
  bench_structure::Parts parts;  // those host instructions by part, where broken down
};

struct Figures {
  uint64_t guest = 0;  // guest instructions of the native counting run, 0 without one
  uint64_t native_ns = 0, qemu_ns = 0;
  Measure full;
  Measure relaxed[kRuleCount];
  Measure all;
};

struct Targets {
  double vs_native;  // translated time at most this times native
  double vs_qemu;    // qemu-i386 time at least this times translated
};

// What the figures below mean, to print above them.
const char* Legend();
// "window test +0.62 h/g +9%, ...; every rule relaxed 3.90 h/g, time -30% (4.10x native, qemu 1.90x)":
// what each rule adds in host instructions per guest instruction and in share of the time.
std::string CostLine(const Figures& f);
// The targets missed and what keeps the workload from each: the rules by their cost
// and the structure left with every rule relaxed; "-" when none is missed.
std::string Misses(const Figures& f, const Targets& t);

// The path of a rule build: PREFIX followed by the rule's name; empty when absent.
std::string BuildPath(const std::string& prefix, const char* rule);
// Instructions callgrind counts inside FUNCTION over one run of COMMAND; 0 when it cannot.
// With SOURCES (the directory of the generated code) and PARTS, also broken down by part.
uint64_t CountInstructions(const std::string& command, const char* function, const std::string& sources = "",
                           bench_structure::Parts* parts = nullptr);
// The same for several runs, a few at a time (counts do not depend on the load); the
// runs with a non-empty SOURCES[i] are broken down into (*PARTS)[i].
std::vector<uint64_t> CountInstructionsAll(const std::vector<std::pair<std::string, const char*>>& runs,
                                           const std::vector<std::string>& sources = {},
                                           std::vector<bench_structure::Parts>* parts = nullptr);
// "register hand-over 0.91, guest calls as host calls 0.52, ... h/g"; empty without a breakdown.
std::string PartsText(const Figures& f, const Measure& m);
bool CountingAvailable();

}  // namespace bench_rules
