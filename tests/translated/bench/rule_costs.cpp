/*
 * Turns the timings and instruction counts of the full-rules and relaxed builds into report text,
 * and gathers the counts by running builds under callgrind. Whatever fills a Figures supplies the
 * numbers; CostLine then prices the rules, while Misses compares the ratios with the targets and
 * blames either the rules or the remaining structure. Host instruction counts are preferred and
 * clock times are the fallback, so zero fields mean "not measured" throughout. The counting half
 * works through temporary files and shell commands, and its results can be broken down by part for
 * PartsText to print.
 */
#include "tests/translated/bench/rule_costs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench_rules {

namespace {

// A rule whose relaxation saves less than this is not named as keeping a workload out.
constexpr double kNamedCostHostPerGuest = 0.05;
constexpr double kNamedCostTimeShare = 0.03;  // without a counting run
constexpr size_t kCountsAtOnce = 4;           // the machine is shared

// Arguments beyond the format's conversions are ignored, so callers pass one to three values. Each
// conversion must take a double, and text past 159 characters is cut off.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// A build whose result differs did other work, so its figures must not price a rule. A zero time
// means no measurement.
bool Usable(const Measure& m) { return m.ran && m.same_result && m.ns != 0; }
// Guards the divisions by guest and full.host: callers test this before using a ratio based on
// counts.
bool Counted(const Figures& f, const Measure& m) { return f.guest != 0 && f.full.host != 0 && m.host != 0; }
double HostPerGuest(const Figures& f, const Measure& m) { return double(m.host) / f.guest; }
// Host instructions per guest instruction the relaxation saves.
double CostHostPerGuest(const Figures& f, const Measure& m) {
  // Both counts become doubles before the subtraction, so a relaxed build that executes more gives
  // a negative cost rather than wrapping around. With 1200 host instructions in full, 1000 relaxed
  // and 400 guest, the cost is 0.50.
  return (double(f.full.host) - double(m.host)) / double(f.guest);
}
double TimeShare(const Figures& f, const Measure& m) { return (double(f.full.ns) - double(m.ns)) / double(f.full.ns); }

std::string OneCost(const Figures& f, const Measure& m) {
  std::string out;
  if (Counted(f, m)) out = Format("%+.2f h/g ", CostHostPerGuest(f, m));
  return out + Format("%+.0f%%", 100 * TimeShare(f, m));
}

// The rules whose relaxation pays, the dearest first.
std::string Keepers(const Figures& f) {
  // The cost comes first in the pair so that sorting orders by cost; the index leads back to the
  // rule's label and measure.
  std::vector<std::pair<double, size_t>> costs;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const Measure& m = f.relaxed[i];
    if (!Usable(m)) continue;
    const bool counted = Counted(f, m);
    const double cost = counted ? CostHostPerGuest(f, m) : TimeShare(f, m);
    // The threshold must match the unit of the cost: instructions per guest instruction when
    // counted, a fraction of the time otherwise.
    if (cost >= (counted ? kNamedCostHostPerGuest : kNamedCostTimeShare)) costs.push_back({cost, i});
  }
  std::sort(costs.rbegin(), costs.rend());
  std::string out;
  for (const auto& [cost, i] : costs) {
    out += out.empty() ? "" : ", ";
    out += std::string(kRules[i].label) + " " + OneCost(f, f.relaxed[i]);
  }
  if (!out.empty()) return out;
  // No rule reached its threshold, so the text quotes the threshold in the unit that applies.
  return Counted(f, f.all) ? Format("no rule adds %.2f h/g", kNamedCostHostPerGuest)
                           : Format("no rule takes %.0f%% of the time", 100 * kNamedCostTimeShare);
}

}  // namespace

const char* Legend() {
  return "rule costs: what each rule adds, in host instructions per guest instruction (+h/g, counting runs\n"
         "of builds with that one rule relaxed) and in share of the translated time (+%, clock); what is\n"
         "left with every rule relaxed is the structure. Exact flags have no relaxed build: each consumer\n"
         "computes its condition from the producer's operands in locals, which the compiler folds into one\n"
         "compare and branch. In the misses, \"by count\": the ratios with every rule relaxed are the\n"
         "measured ones scaled by the host instruction counts.\n"
         "by lines: the full-rules build's and the every-rule-relaxed build's host instructions per guest\n"
         "instruction by part, from counting runs that dump each instruction's cost; addr2line -i follows\n"
         "an instruction through its inlined frames (the helpers of the conventions header) to the\n"
         "generated line that holds it, and that line's part decides: register hand-over (locals to the\n"
         "register file, x87, XMM and flags globals and back at calls, returns, transfers and polls, the\n"
         "entry's loads, g_sehebp), guest calls as host calls (the call or indirect-call line with its\n"
         "lookups, return, the return address pushed and popped, the function's first and last lines: the\n"
         "host prologue and epilogue), guest stack (lines that push, pop or address through ESP in guest\n"
         "memory, and the whole block of a push, pop, enter or leave), rest (the guest instructions' own\n"
         "work and runtime code called out of line). A part holds the rules' checks on its lines (a\n"
         "stack access's window test is guest stack); the misses name the every-rule-relaxed parts\n";
}

std::string CostLine(const Figures& f) {
  std::string out;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const Measure& m = f.relaxed[i];
    out += out.empty() ? "" : ", ";
    out += kRules[i].label;
    // The ran test comes first because same_result is also false by default for a build that never
    // ran.
    out += !m.ran ? " not built" : !m.same_result ? " RESULT-DIFFERS (not used)" : " " + OneCost(f, m);
  }
  out += "; every rule relaxed ";
  if (!f.all.ran) return out + "not built";
  if (!f.all.same_result) return out + "RESULT-DIFFERS (not used)";
  if (Counted(f, f.all)) out += Format("%.2f h/g, ", HostPerGuest(f, f.all));
  // TimeShare is positive for time saved, so the sign is flipped to show a change: a share of 0.30
  // prints as -30%.
  out += Format("time %+.0f%%", -100 * TimeShare(f, f.all));
  // The parenthesis opened here is closed below under the same native_ns condition. The qemu ratio
  // sits inside it and is therefore printed only along with a native one.
  if (f.native_ns) out += Format(" (%.2fx native", double(f.all.ns) / f.native_ns);
  if (f.native_ns && f.qemu_ns) out += Format(", qemu %.2fx", double(f.qemu_ns) / f.all.ns);
  out += f.native_ns ? ")" : "";
  const std::string full = PartsText(f, f.full), all = PartsText(f, f.all);
  if (!full.empty()) out += "; by lines, full rules: " + full;
  if (!all.empty()) out += "; every rule relaxed: " + all;
  return out;
}

std::string Misses(const Figures& f, const Targets& t) {
  if (!f.full.ns) return "-";
  const double vs_native = f.native_ns ? double(f.full.ns) / f.native_ns : 0;
  const double vs_qemu = f.qemu_ns ? double(f.qemu_ns) / f.full.ns : 0;
  // Without a native time the ratio is 0, which cannot exceed a positive target. The qemu
  // comparison runs the other way, where 0 would count as a miss, so it needs its own test for a
  // measured time.
  const bool misses_native = vs_native > t.vs_native, misses_qemu = f.qemu_ns && vs_qemu < t.vs_qemu;
  if (!misses_native && !misses_qemu) return "-";
  std::string out;
  if (misses_native) out += Format("native %.2fx", vs_native);
  if (misses_qemu) out += (out.empty() ? "" : ", ") + Format("qemu %.2fx", vs_qemu);
  // Without a usable build that relaxes everything, rules and structure cannot be told apart, so
  // only the missed ratios are reported.
  if (!Usable(f.all)) return out + (f.all.ran ? " (every rule relaxed: RESULT-DIFFERS)" : "");
  out += ": " + Keepers(f) + "; every rule relaxed:";
  if (Counted(f, f.all)) out += Format(" %.2f h/g,", HostPerGuest(f, f.all));
  // What keeps it out of each missed target: the rules, when relaxing all of them
  // reaches the target, else the structure that is left. With counting runs the
  // ratios with every rule relaxed are the measured ones scaled by the host counts
  // (the clock of short runs on a loaded machine is the rougher figure).
  const bool counted = Counted(f, f.all);
  // The fraction of the full build's cost left once every rule is relaxed. At 0.7, a ratio of
  // 4.00x native becomes 2.80x: a target of 3 then puts the blame on the rules, a target of 2.5 on
  // the structure.
  const double scale = counted ? double(f.all.host) / double(f.full.host) : double(f.all.ns) / double(f.full.ns);
  std::string rules, structure;
  const auto add = [](std::string& to, const char* target) { to += (to.empty() ? "" : " and ") + std::string(target); };
  if (misses_native) {
    const double all = vs_native * scale;
    out += Format(" %.2fx native", all);
    add(all > t.vs_native ? structure : rules, "native");
  }
  if (misses_qemu) {
    // Translated time is the divisor in this ratio, so it is divided by the scale: 1.50x at 0.7
    // becomes 2.14x.
    const double all = vs_qemu / scale;
    out += std::string(misses_native ? "," : "") + Format(" qemu %.2fx", all);
    add(all < t.vs_qemu ? structure : rules, "qemu");
  }
  if (counted) out += " by count";
  out += ", so ";
  if (!structure.empty()) {
    out += "the structure keeps it out of " + structure;
    // The breakdown with every rule relaxed shows the structure alone; the full-rules one is the
    // fallback and is labelled, since it includes the rules' checks.
    const std::string parts = PartsText(f, f.all.parts.ok ? f.all : f.full);
    if (!parts.empty()) out += std::string(" (") + (f.all.parts.ok ? "" : "full rules: ") + parts + ")";
    out += rules.empty() ? "" : ", ";
  }
  if (!rules.empty()) out += std::string(structure.empty() ? "the rules keep it out of " : "the rules out of ") + rules;
  return out;
}

std::string BuildPath(const std::string& prefix, const char* rule) {
  const std::string path = prefix + rule;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool CountingAvailable() { return system("valgrind --version >/dev/null 2>&1") == 0; }

uint64_t CountInstructions(const std::string& command, const char* function, const std::string& sources,
                           bench_structure::Parts* parts) {
  char out[] = "/tmp/qrvne-callgrind-XXXXXX";
  // Creates the file to reserve a unique name; the descriptor is closed at once because valgrind
  // writes by path.
  const int fd = mkstemp(out);
  if (fd < 0) return 0;
  close(fd);
  const bool by_parts = parts && !sources.empty();
  // Collection starts off and is toggled on entering and leaving functions whose name contains the
  // given one, which keeps startup and harness code out of the count.
  const std::string run = std::string("valgrind --tool=callgrind --collect-atstart=no '--toggle-collect=*") + function +
                          "*' " + (by_parts ? bench_structure::kCallgrindOptions : "") +
                          " --callgrind-out-file=" + out + " " + command + " >/dev/null 2>&1";
  uint64_t total = 0;
  if (system(run.c_str()) == 0) {
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) {
      unsigned long long n;
      // Either summary line is accepted, and the last one found wins.
      if (sscanf(line.c_str(), "totals: %llu", &n) == 1 || sscanf(line.c_str(), "summary: %llu", &n) == 1) total = n;
    }
    if (by_parts) {
      // Reading to the end left the stream in a failed state, which must be cleared before it can
      // be rewound for the second pass.
      file.clear();
      file.seekg(0);
      *parts = bench_structure::Attribute(bench_structure::ReadCallgrind(file), bench_structure::ResolveWithAddr2line,
                                          bench_structure::GeneratedSourcesIn(sources));
    }
  }
  unlink(out);
  return total;
}

std::vector<uint64_t> CountInstructionsAll(const std::vector<std::pair<std::string, const char*>>& runs,
                                           const std::vector<std::string>& sources,
                                           std::vector<bench_structure::Parts>* parts) {
  std::vector<uint64_t> counts(runs.size(), 0);
  // Sized before any thread starts, as the workers hold pointers to the elements. Each writes only
  // its own slot, so no lock is needed.
  if (parts) parts->assign(runs.size(), {});
  // Runs go in batches, each joined before the next begins: ten runs go as 4, 4 and 2.
  for (size_t first = 0; first < runs.size(); first += kCountsAtOnce) {
    std::vector<std::thread> workers;
    for (size_t i = first; i < std::min(runs.size(), first + kCountsAtOnce); ++i)
      workers.emplace_back([&, i] {
        const std::string none;
        // A run past the end of sources gets an empty directory, which turns its breakdown off.
        counts[i] = CountInstructions(runs[i].first, runs[i].second, i < sources.size() ? sources[i] : none,
                                      parts ? &(*parts)[i] : nullptr);
      });
    for (std::thread& w : workers) w.join();
  }
  return counts;
}

std::string PartsText(const Figures& f, const Measure& m) {
  // The guest count is the divisor below, so a breakdown without one gives no text. A part with
  // 910 host instructions over 1000 guest ones prints as 0.91.
  if (!m.parts.ok || !f.guest) return "";
  std::string out;
  for (int p = 0; p < bench_structure::kPartCount; ++p)
    out += (out.empty() ? "" : ", ") + std::string(bench_structure::kPartLabels[p]) +
           Format(" %.2f", double(m.parts.host[p]) / f.guest);
  return out + " h/g";
}

}  // namespace bench_rules
