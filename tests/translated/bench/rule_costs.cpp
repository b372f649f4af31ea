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

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

bool Usable(const Measure& m) { return m.ran && m.same_result && m.ns != 0; }
bool Counted(const Figures& f, const Measure& m) { return f.guest != 0 && f.full.host != 0 && m.host != 0; }
double HostPerGuest(const Figures& f, const Measure& m) { return double(m.host) / f.guest; }
// Host instructions per guest instruction the relaxation saves.
double CostHostPerGuest(const Figures& f, const Measure& m) {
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
  std::vector<std::pair<double, size_t>> costs;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const Measure& m = f.relaxed[i];
    if (!Usable(m)) continue;
    const bool counted = Counted(f, m);
    const double cost = counted ? CostHostPerGuest(f, m) : TimeShare(f, m);
    if (cost >= (counted ? kNamedCostHostPerGuest : kNamedCostTimeShare)) costs.push_back({cost, i});
  }
  std::sort(costs.rbegin(), costs.rend());
  std::string out;
  for (const auto& [cost, i] : costs) {
    out += out.empty() ? "" : ", ";
    out += std::string(kRules[i].label) + " " + OneCost(f, f.relaxed[i]);
  }
  if (!out.empty()) return out;
  return Counted(f, f.all) ? Format("no rule adds %.2f h/g", kNamedCostHostPerGuest)
                           : Format("no rule takes %.0f%% of the time", 100 * kNamedCostTimeShare);
}

}  // namespace

const char* Legend() {
  return "rule costs: what each rule adds, in host instructions per guest instruction (+h/g, counting runs\n"
         "of builds with that one rule relaxed) and in share of the translated time (+%, clock); what is\n"
         "left with every rule relaxed is the structure: the guest register file in memory at calls and\n"
         "returns, the guest stack in guest memory, guest calls as host calls. Exact flags have no relaxed\n"
         "build: each consumer computes its condition from the producer's operands in locals, which the\n"
         "compiler folds into one compare and branch. In the misses, \"by count\": the ratios with every rule\n"
         "relaxed are the measured ones scaled by the host instruction counts\n";
}

std::string CostLine(const Figures& f) {
  std::string out;
  for (size_t i = 0; i < kRuleCount; ++i) {
    const Measure& m = f.relaxed[i];
    out += out.empty() ? "" : ", ";
    out += kRules[i].label;
    out += !m.ran ? " not built" : !m.same_result ? " RESULT-DIFFERS (not used)" : " " + OneCost(f, m);
  }
  out += "; every rule relaxed ";
  if (!f.all.ran) return out + "not built";
  if (!f.all.same_result) return out + "RESULT-DIFFERS (not used)";
  if (Counted(f, f.all)) out += Format("%.2f h/g, ", HostPerGuest(f, f.all));
  out += Format("time %+.0f%%", -100 * TimeShare(f, f.all));
  if (f.native_ns) out += Format(" (%.2fx native", double(f.all.ns) / f.native_ns);
  if (f.native_ns && f.qemu_ns) out += Format(", qemu %.2fx", double(f.qemu_ns) / f.all.ns);
  return out + (f.native_ns ? ")" : "");
}

std::string Misses(const Figures& f, const Targets& t) {
  if (!f.full.ns) return "-";
  const double vs_native = f.native_ns ? double(f.full.ns) / f.native_ns : 0;
  const double vs_qemu = f.qemu_ns ? double(f.qemu_ns) / f.full.ns : 0;
  const bool misses_native = vs_native > t.vs_native, misses_qemu = f.qemu_ns && vs_qemu < t.vs_qemu;
  if (!misses_native && !misses_qemu) return "-";
  std::string out;
  if (misses_native) out += Format("native %.2fx", vs_native);
  if (misses_qemu) out += (out.empty() ? "" : ", ") + Format("qemu %.2fx", vs_qemu);
  if (!Usable(f.all)) return out + (f.all.ran ? " (every rule relaxed: RESULT-DIFFERS)" : "");
  out += ": " + Keepers(f) + "; every rule relaxed:";
  if (Counted(f, f.all)) out += Format(" %.2f h/g,", HostPerGuest(f, f.all));
  // What keeps it out of each missed target: the rules, when relaxing all of them
  // reaches the target, else the structure that is left. With counting runs the
  // ratios with every rule relaxed are the measured ones scaled by the host counts
  // (the clock of short runs on a loaded machine is the rougher figure).
  const bool counted = Counted(f, f.all);
  const double scale = counted ? double(f.all.host) / double(f.full.host) : double(f.all.ns) / double(f.full.ns);
  std::string rules, structure;
  const auto add = [](std::string& to, const char* target) { to += (to.empty() ? "" : " and ") + std::string(target); };
  if (misses_native) {
    const double all = vs_native * scale;
    out += Format(" %.2fx native", all);
    add(all > t.vs_native ? structure : rules, "native");
  }
  if (misses_qemu) {
    const double all = vs_qemu / scale;
    out += std::string(misses_native ? "," : "") + Format(" qemu %.2fx", all);
    add(all < t.vs_qemu ? structure : rules, "qemu");
  }
  if (counted) out += " by count";
  out += ", so ";
  if (!structure.empty()) out += "the structure keeps it out of " + structure + (rules.empty() ? "" : ", ");
  if (!rules.empty()) out += std::string(structure.empty() ? "the rules keep it out of " : "the rules out of ") + rules;
  return out;
}

std::string BuildPath(const std::string& prefix, const char* rule) {
  const std::string path = prefix + rule;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool CountingAvailable() { return system("valgrind --version >/dev/null 2>&1") == 0; }

uint64_t CountInstructions(const std::string& command, const char* function) {
  char out[] = "/tmp/qrvne-callgrind-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return 0;
  close(fd);
  const std::string run = std::string("valgrind --tool=callgrind --collect-atstart=no '--toggle-collect=*") + function +
                          "*' --callgrind-out-file=" + out + " " + command + " >/dev/null 2>&1";
  uint64_t total = 0;
  if (system(run.c_str()) == 0) {
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) {
      unsigned long long n;
      if (sscanf(line.c_str(), "totals: %llu", &n) == 1 || sscanf(line.c_str(), "summary: %llu", &n) == 1) total = n;
    }
  }
  unlink(out);
  return total;
}

std::vector<uint64_t> CountInstructionsAll(const std::vector<std::pair<std::string, const char*>>& runs) {
  std::vector<uint64_t> counts(runs.size(), 0);
  for (size_t first = 0; first < runs.size(); first += kCountsAtOnce) {
    std::vector<std::thread> workers;
    for (size_t i = first; i < std::min(runs.size(), first + kCountsAtOnce); ++i)
      workers.emplace_back([&, i] { counts[i] = CountInstructions(runs[i].first, runs[i].second); });
    for (std::thread& w : workers) w.join();
  }
  return counts;
}

}  // namespace bench_rules
