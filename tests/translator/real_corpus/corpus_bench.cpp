// The speed of translated real code: whole-program workloads of the corpus (its Lua
// interpreter running scripts, its string and table routines, its C library) run
// translated against the same image run natively by the 32-bit loader and under
// qemu-i386. Prints per workload translated/native, qemu/translated and, from a
// callgrind counting run (the clock is noisy on a loaded machine), host instructions
// per guest instruction; names the targets each misses. Never fails on speed.
// With the rule builds beside it (corpus_bench_VARIANT_RULE, target corpus_bench_rules)
// it also prints what each rule costs per workload and names what keeps it from the
// targets. Usage: corpus_bench_VARIANT [--short] [--no-count] | --once WORKLOAD |
// --time WORKLOAD RUNS (one build's best time and result, for the full-rules build) |
// --parts WORKLOAD (this build's host instructions per guest instruction by part)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "runtime/runtime.h"
#include "tests/translated/bench/rule_costs.h"
#include "tests/translator/real_corpus/corpus_files.h"
#include "tests/translator/mock_runtime.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kStackTop = 0x010BFFF0u;
constexpr double kTargetVsNative = 1.5;  // translated within 1.5x of native 32-bit
constexpr double kTargetVsQemu = 2.0;    // and at least 2x faster than qemu-i386
constexpr int kRunsFull = 7;
constexpr int kRunsShort = 2;
constexpr int kRunsPerRound = 3;  // a rule build's runs in one process, per round

struct Workload {
  const char* name;
  const char* function;
  uint32_t index, arg;
};

// The interpreter on scripts of each kind, and the C library's routines.
constexpr Workload kWorkloads[] = {
    {"lua_recursion", "corpus_lua", 0, 9},  {"lua_tables", "corpus_lua", 1, 9},
    {"lua_strings", "corpus_lua", 2, 9},    {"lua_float", "corpus_lua", 3, 9},
    {"lua_closures", "corpus_lua", 4, 9},   {"lua_gc", "corpus_lua", 8, 9},
    {"libc_format", "corpus_libc", 0, 5},   {"libc_strtod", "corpus_libc", 1, 2},
    {"libc_memory", "corpus_libc", 2, 3},
};

using corpus::ReadFile;
std::map<std::string, uint32_t> Symbols() { return corpus::Symbols(CORPUS_SYMS); }

uint64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Result {
  uint64_t ns = 0;
  uint32_t eax = 0, edx = 0;
  bool ok = false;
};

xbe::Image g_image;

void LoadImage() {
  mock::ClearGuestMemory();
  for (const xbe::Section& s : g_image.sections) memcpy(xbox_GuestPtr(s.virtual_address), s.data.data(), s.data.size());
  g_eax = g_ecx = g_edx = g_ebx = g_esi = g_edi = 0;
  g_esp = kStackTop;
  g_sehebp = 0;
  g_yield_request = 0;
  g_fpu_control = 0x037F;
}

// The one span a counting run measures.
__attribute__((noinline)) void RunTranslatedOnce(uint32_t function, uint32_t index, uint32_t arg) {
  const uint32_t args[2] = {index, arg};
  mock::CallGuest(function, args, 2);
}

Result Translated(uint32_t function, const Workload& w, int runs) {
  Result r;
  r.ns = ~0ull;
  for (int i = 0; i < runs; ++i) {
    LoadImage();
    const uint64_t start = NowNs();
    RunTranslatedOnce(function, w.index, w.arg);
    const uint64_t ns = NowNs() - start;
    if (ns < r.ns) r.ns = ns;
  }
  r.eax = g_eax, r.edx = g_edx, r.ok = true;
  return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string LoaderCommand(uint32_t function, const Workload& w, int runs) {
  char tail[96];
  snprintf(tail, sizeof tail, " call 0x%X %u %u --repeat=%d", function, w.index, w.arg, runs);
  return Quote(LOADER32) + " " + Quote(CORPUS_XBE) + tail;
}

Result RunLoader(const std::string& command) {
  Result r;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return r;
  char line[512];
  unsigned long long ns = 0;
  bool timed = false;
  while (fgets(line, sizeof line, pipe)) {
    if (sscanf(line, "best_ns=%llu", &ns) == 1) timed = true;
    unsigned popped;
    if (sscanf(line, "eax=%x edx=%x popped=%u", &r.eax, &r.edx, &popped) == 3) r.ok = timed;
  }
  pclose(pipe);
  r.ns = ns;
  return r;
}

const Workload* FindWorkload(const char* name) {
  for (const Workload& w : kWorkloads)
    if (!strcmp(w.name, name)) return &w;
  fprintf(stderr, "corpus_bench: no workload %s\n", name);
  return nullptr;
}

int RunOnce(const std::map<std::string, uint32_t>& symbols, const char* name) {
  const Workload* w = FindWorkload(name);
  if (!w) return 2;
  LoadImage();
  RunTranslatedOnce(symbols.at(w->function), w->index, w->arg);
  printf("eax=%08X edx=%08X\n", g_eax, g_edx);
  return 0;
}

// In the loader's words, so RunLoader reads a rule build's figures too.
int RunTimed(const std::map<std::string, uint32_t>& symbols, const char* name, int runs) {
  const Workload* w = FindWorkload(name);
  if (!w || runs < 1) return 2;
  const Result r = Translated(symbols.at(w->function), *w, runs);
  printf("best_ns=%llu\neax=%08X edx=%08X popped=0\n", static_cast<unsigned long long>(r.ns), r.eax, r.edx);
  return 0;
}

// The rule builds' figures on one workload, beside the full-rules build's: in rounds
// that run every build in turn (this one too, as a process like the others), so a
// change of the machine's load falls on all of them alike; the best of all rounds.
void MeasureRules(const Workload& w, int runs, const char* self, const Result& full, bench_rules::Figures* f) {
#if defined(CORPUS_RULE_PREFIX)
  std::vector<std::pair<std::string, bench_rules::Measure*>> builds;
  for (size_t i = 0; i < bench_rules::kRuleCount; ++i)
    builds.push_back({bench_rules::BuildPath(CORPUS_RULE_PREFIX, bench_rules::kRules[i].name), &f->relaxed[i]});
  builds.push_back({bench_rules::BuildPath(CORPUS_RULE_PREFIX, bench_rules::kAllRelaxed), &f->all});
  if (builds.back().first.empty()) return;
  builds.push_back({self, &f->full});
  for (auto& [path, m] : builds)
    if (m != &f->full) m->ns = ~0ull, m->same_result = true;
  for (int round = 0; round < runs; ++round) {
    for (auto& [path, m] : builds) {
      if (path.empty()) continue;
      const Result r = RunLoader(Quote(path) + " --time " + w.name + " " + std::to_string(kRunsPerRound));
      m->ran = r.ok;
      m->same_result = m->same_result && r.ok && r.eax == full.eax && r.edx == full.edx;
      if (r.ok && r.ns < m->ns) m->ns = r.ns;
    }
  }
#else
  (void)w, (void)runs, (void)self, (void)full, (void)f;
#endif
}

// The generated sources the rule builds share, beside the image.
std::string GeneratedSources() {
  const std::string xbe = CORPUS_XBE;
  return xbe.substr(0, xbe.rfind('/')) + "/generated";
}

// Guest instructions of the native run, then host instructions of each build that ran;
// the full-rules build's and the every-rule-relaxed build's broken down by part.
void CountRules(uint32_t function, const Workload& w, const char* self, bench_rules::Figures* f) {
  std::vector<std::pair<std::string, const char*>> runs = {{LoaderCommand(function, w, 1), "CountedGuestCall"},
                                                           {Quote(self) + " --once " + w.name, "RunTranslatedOnce"}};
  std::vector<std::string> sources = {"", GeneratedSources()};
  std::vector<bench_rules::Measure*> builds = {&f->full};
#if defined(CORPUS_RULE_PREFIX)
  const auto add = [&](const char* rule, bench_rules::Measure* m) {
    if (!m->ran) return;
    runs.push_back({Quote(bench_rules::BuildPath(CORPUS_RULE_PREFIX, rule)) + " --once " + w.name, "RunTranslatedOnce"});
    sources.push_back(m == &f->all ? GeneratedSources() : "");
    builds.push_back(m);
  };
  for (size_t i = 0; i < bench_rules::kRuleCount; ++i) add(bench_rules::kRules[i].name, &f->relaxed[i]);
  add(bench_rules::kAllRelaxed, &f->all);
#endif
  std::vector<bench_structure::Parts> parts;
  const std::vector<uint64_t> counts = bench_rules::CountInstructionsAll(runs, sources, &parts);
  f->guest = counts[0];
  for (size_t i = 0; i < builds.size(); ++i) builds[i]->host = counts[i + 1], builds[i]->parts = parts[i + 1];
}

// One workload's counting runs and this build's breakdown by part.
int PrintParts(const std::map<std::string, uint32_t>& symbols, const char* name, const char* self) {
  const Workload* w = FindWorkload(name);
  if (!w || !bench_rules::CountingAvailable()) return 2;
  bench_rules::Figures f;
  CountRules(symbols.at(w->function), *w, self, &f);
  if (!f.guest || !f.full.host || !f.full.parts.ok) return fprintf(stderr, "corpus_bench: no counting run\n"), 1;
  printf("%s: %.2f h/g: %s\n", name, double(f.full.host) / f.guest, bench_rules::PartsText(f, f.full).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false, count = true;
  const char* once = nullptr;
  const char* parts = nullptr;
  int timed_runs = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--short")) short_mode = true, count = false;
    else if (!strcmp(argv[i], "--no-count")) count = false;
    else if (!strcmp(argv[i], "--once") && i + 1 < argc) once = argv[++i];
    else if (!strcmp(argv[i], "--time") && i + 2 < argc) once = argv[++i], timed_runs = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--parts") && i + 1 < argc) parts = argv[++i];
    else return fprintf(stderr, "usage: %s [--short] [--no-count] | --once WORKLOAD | --time WORKLOAD RUNS | --parts WORKLOAD\n", argv[0]), 2;
  }
  if (!mock::MapGuestMemory()) return fprintf(stderr, "corpus_bench: cannot map guest memory\n"), 1;
  const std::string file = ReadFile(CORPUS_XBE);
  std::string reason;
  if (!xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &g_image, &reason))
    return fprintf(stderr, "corpus_bench: %s\n", reason.c_str()), 1;
  const std::map<std::string, uint32_t> symbols = Symbols();
  for (const char* f : {"corpus_lua", "corpus_libc"})
    if (!symbols.count(f)) return fprintf(stderr, "corpus_bench: no symbol %s\n", f), 1;
  if (once) return timed_runs ? RunTimed(symbols, once, timed_runs) : RunOnce(symbols, once);
  if (parts) return PrintParts(symbols, parts, argv[0]);
  if (count && !bench_rules::CountingAvailable()) count = false;

  const int runs = short_mode ? kRunsShort : kRunsFull;
  printf("real code speed, %s (%s mode, best of %d runs; targets: <= %.1fx native 32-bit, >= %.1fx qemu-i386)\n",
         CORPUS_VARIANT, short_mode ? "short" : "full", runs, kTargetVsNative, kTargetVsQemu);
#if defined(CORPUS_RULE_PREFIX)
  if (!bench_rules::BuildPath(CORPUS_RULE_PREFIX, bench_rules::kAllRelaxed).empty())
    printf("%s", bench_rules::Legend());
#endif
  printf("%-14s %11s %11s %11s %9s %9s %12s %12s %9s  %s\n", "workload", "translated", "native32", "qemu-i386",
         "ours/nat", "qemu/ours", "guest insns", "host insns", "host/gst", "misses");
  bool any_rules = false;
  for (const Workload& w : kWorkloads) {
    const uint32_t function = symbols.at(w.function);
    const Result t = Translated(function, w, runs);
    const Result n = RunLoader(LoaderCommand(function, w, runs));
    const Result q = RunLoader("qemu-i386 " + LoaderCommand(function, w, runs));
    bench_rules::Figures f;
    f.native_ns = n.ok ? n.ns : 0;
    f.qemu_ns = q.ok ? q.ns : 0;
    f.full = {true, n.ok && t.eax == n.eax && t.edx == n.edx, t.ns, 0, {}};
    MeasureRules(w, runs, argv[0], t, &f);
    if (count) CountRules(function, w, argv[0], &f);
    const double vs_native = f.native_ns ? double(f.full.ns) / f.native_ns : 0;
    const double vs_qemu = f.qemu_ns && f.full.ns ? double(f.qemu_ns) / f.full.ns : 0;
    std::string misses = f.full.same_result ? "" : "RESULT-DIFFERS ";
    misses += bench_rules::Misses(f, {kTargetVsNative, kTargetVsQemu});
    char ratio[32] = "-";
    if (f.guest && f.full.host) snprintf(ratio, sizeof ratio, "%.2f", double(f.full.host) / f.guest);
    printf("%-14s %9.3fms %9.3fms %9.3fms %8.2fx %8.2fx %12llu %12llu %9s  %s\n", w.name, f.full.ns / 1e6, n.ns / 1e6,
           q.ns / 1e6, vs_native, vs_qemu, static_cast<unsigned long long>(f.guest),
           static_cast<unsigned long long>(f.full.host), ratio, misses.c_str());
    if (f.all.ran) printf("  rule costs: %s\n", bench_rules::CostLine(f).c_str()), any_rules = true;
    fflush(stdout);
  }
  if (!any_rules) printf("(no rule builds beside the benchmark: cmake --build build --target corpus_bench_rules)\n");
  if (!count) printf("(no counting run: %s)\n", short_mode ? "short mode" : "valgrind absent or --no-count");
  return 0;
}
