// The speed of translated code: the guest kernels translated (and compiled -O2)
// against the same bytes run natively as 32-bit code and under qemu-i386. Prints each
// kernel's best time of several runs, the ratios, host instructions per guest
// instruction from counting runs (full mode), what each rule of translated code costs
// (the rule builds translated_bench_RULE beside it, the same code with one rule
// relaxed) and what keeps each kernel from the targets, and the static instruction mix
// of the kernels that miss one. Reports; never fails on speed, except that
// --check-rules fails when a rule build's results differ from the full-rules build's.
// Usage: translated_bench <kernels.bin> <bench_native32> [--short] [--no-count] [--check-rules]
//        translated_bench <kernels.bin> --print [--short]   (times and results, as bench_native32)
//        translated_bench <kernels.bin> --once KERNEL       (one counting run of the short rounds)
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/translated/bench/rule_costs.h"
#include "tests/translated/guest_ram.h"
#include "translated/translated_code.h"
extern "C" {
#include "bench_kernels.h"
#include "bench_workloads.h"
}

void bench_crc32(void);
void bench_fnv(void);
void bench_sort(void);
void bench_matmul_x87(void);
void bench_trig_x87(void);
void bench_matmul_sse(void);

// Runtime services generated code may name; the kernels make no calls.
uint64_t xbox_ReadGuestTsc(void) { return 0; }
TranslatedFunction xbox_LookupOverride(uint32_t) { return nullptr; }
TranslatedFunction xbox_LookupGuestFunction(uint32_t) { return nullptr; }
TranslatedFunction xbox_LookupKernelThunk(uint32_t) { return nullptr; }
void xbox_ReportUnresolvedCall(uint32_t) {}
void xbox_ReportUnresolvedTailCall(uint32_t) {}
void xbox_ReportGarbageCall(void) {}
void xbox_PreemptionPoint(void) { g_yield_request = 0; }
void xbox_NoOp(void) {}

namespace {

constexpr uint32_t kImageBase = 0x00011000u;
constexpr uint32_t kStackTop = 0x00800000u;
constexpr uint32_t kReturnAddress = 0x0002BEEFu;
// Guest addresses of the inputs.
constexpr uint32_t kBytes = 0x00200000u, kWords = 0x00210000u, kScratch = 0x00220000u, kDa = 0x00230000u,
                   kDb = 0x00240000u, kDc = 0x00250000u, kFa = 0x00260000u, kFb = 0x00270000u, kFc = 0x00280000u;
constexpr double kTargetVsNative = 1.5;  // translated within 1.5x of native 32-bit
constexpr double kTargetVsQemu = 2.0;    // and at least 2x faster than qemu-i386
// Host instructions of one window test and of one poll on x86-64 (gcc -O2), roughly.
constexpr unsigned kWindowTestInstructions = 5;
constexpr unsigned kPollInstructions = 3;
constexpr int kRuleRoundsFull = 3, kRuleRoundsShort = 1;  // rounds of the rule builds' timing

uint64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A cdecl guest call: arguments pushed right to left, a return address, the callee.
uint64_t CallGuest(TranslatedFunction f, std::initializer_list<uint32_t> args, bool returns_float) {
  g_esp = kStackTop;
  const uint32_t* a = args.end();
  while (a != args.begin()) xbox_GuestPush(*--a);
  xbox_GuestPush(kReturnAddress);
  f();
  g_esp += 4 * static_cast<uint32_t>(args.size());
  if (!returns_float) return g_eax;
  const double d = xbox_X87St(0);
  xbox_X87Pop();
  return std::bit_cast<uint64_t>(d);
}

struct Timing {
  uint64_t ns = 0;
  std::string bits;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

uint32_t ShortRounds(int k) { return (kKernelRounds[k] + BENCH_SHORT_DIVISOR - 1) / BENCH_SHORT_DIVISOR; }

// One run of kernel k; the result's bits. The span a counting run measures.
__attribute__((noinline)) uint64_t RunKernelOnce(int k, uint32_t rounds) {
  switch (k) {
    case K_CRC32: return CallGuest(bench_crc32, {kBytes, BENCH_BYTES, rounds}, false);
    case K_FNV: return CallGuest(bench_fnv, {kBytes, BENCH_BYTES, rounds * 8}, false);
    case K_SORT: return CallGuest(bench_sort, {kWords, kScratch, BENCH_SORT_N, rounds}, false);
    case K_MATMUL_X87: return CallGuest(bench_matmul_x87, {kDa, kDb, kDc, BENCH_MATRIX_N, rounds}, true);
    case K_TRIG_X87: return CallGuest(bench_trig_x87, {BENCH_TRIG_N * rounds}, true);
    default: {
      const uint64_t d = CallGuest(bench_matmul_sse, {kFa, kFb, kFc, BENCH_MATRIX_N, rounds}, true);
      return std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(d)));
    }
  }
}

std::map<std::string, Timing> TimeKernels(bool short_mode) {
  const int repeats = short_mode ? BENCH_REPEATS_SHORT : BENCH_REPEATS_FULL;
  std::map<std::string, Timing> out;
  for (int k = 0; k < K_COUNT; ++k) {
    const uint32_t rounds = short_mode ? ShortRounds(k) : kKernelRounds[k];
    uint64_t best = ~0ull, bits = 0;
    for (int r = 0; r < repeats; ++r) {
      const uint64_t t0 = NowNs();
      bits = RunKernelOnce(k, rounds);
      const uint64_t t = NowNs() - t0;
      if (t < best) best = t;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    out[kKernelNames[k]] = Timing{best, text};
  }
  return out;
}

std::map<std::string, Timing> RunNative(const std::string& command) {
  std::map<std::string, Timing> out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char name[64], bits[32];
  unsigned long long ns = 0;
  while (std::fscanf(pipe, "%63s %llu %31s", name, &ns, bits) == 3) out[name] = Timing{ns, bits};
  pclose(pipe);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kernels.bin> <bench_native32> [--short] [--no-count] [--check-rules]\n", argv[0]);
    return 2;
  }
  bool short_mode = false, count = true, check_rules = false, print = false;
  const char* once = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--short")) short_mode = true, count = false;
    else if (!std::strcmp(argv[i], "--no-count")) count = false;
    else if (!std::strcmp(argv[i], "--check-rules")) check_rules = true;
    else if (!std::strcmp(argv[i], "--print")) print = true;
    else if (!std::strcmp(argv[i], "--once") && i + 1 < argc) once = argv[++i];
    else if (i != 2) return std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]), 2;
  }
  if (!MapTestGuestRam()) {
    std::fprintf(stderr, "cannot map guest RAM\n");
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const size_t n = std::fread(xbox_GuestPtr(kImageBase), 1, 0x100000, f);  // the image's constants
  std::fclose(f);
  if (n == 0) return 1;
  bench_fill(xbox_GuestPtr(kBytes), reinterpret_cast<uint32_t*>(xbox_GuestPtr(kWords)),
             reinterpret_cast<double*>(xbox_GuestPtr(kDa)), reinterpret_cast<double*>(xbox_GuestPtr(kDb)),
             reinterpret_cast<float*>(xbox_GuestPtr(kFa)), reinterpret_cast<float*>(xbox_GuestPtr(kFb)));
  g_fpu_control = 0x027F;  // as the native side, so x87 results are comparable

  if (once) {
    for (int k = 0; k < K_COUNT; ++k) {
      if (std::strcmp(kKernelNames[k], once)) continue;
      std::printf("%s %016" PRIx64 "\n", once, RunKernelOnce(k, ShortRounds(k)));
      return 0;
    }
    return std::fprintf(stderr, "no kernel %s\n", once), 2;
  }
  std::map<std::string, Timing> translated = TimeKernels(short_mode);
  if (print) {
    for (const auto& [name, t] : translated)
      std::printf("%s %llu %s\n", name.c_str(), static_cast<unsigned long long>(t.ns), t.bits.c_str());
    return 0;
  }

  const std::string kernels = Quote(argv[1]);
  const std::string native32 = Quote(argv[2]) + " " + kernels + (short_mode ? " --short" : "");
  const std::map<std::string, Timing> native = RunNative(native32);
  const std::map<std::string, Timing> qemu = RunNative("qemu-i386 " + native32);

  // The rule builds, and this one as a process like them, in rounds that run each in
  // turn, so a change of the machine's load falls on all alike; the best of all rounds.
  const auto merge = [](std::map<std::string, Timing>& into, const std::map<std::string, Timing>& run) {
    for (const auto& [name, t] : run) {
      const auto it = into.find(name);
      if (it == into.end()) into[name] = t;
      else if (t.ns < it->second.ns) it->second.ns = t.ns;
    }
  };
  std::map<std::string, Timing> rule_runs[bench_rules::kRuleCount + 1];
  std::string rule_paths[bench_rules::kRuleCount + 1];
  bool any_rules = false, rules_differ = false;
  for (size_t i = 0; i <= bench_rules::kRuleCount; ++i) {
    const char* rule = i < bench_rules::kRuleCount ? bench_rules::kRules[i].name : bench_rules::kAllRelaxed;
    rule_paths[i] = bench_rules::BuildPath(TRANSLATED_BENCH_RULE_PREFIX, rule);
    any_rules = any_rules || !rule_paths[i].empty();
  }
  const std::string print_args = " " + kernels + " --print" + (short_mode ? " --short" : "");
  for (int round = 0; any_rules && round < (short_mode ? kRuleRoundsShort : kRuleRoundsFull); ++round) {
    for (size_t i = 0; i <= bench_rules::kRuleCount; ++i)
      if (!rule_paths[i].empty()) merge(rule_runs[i], RunNative(Quote(rule_paths[i]) + print_args));
    merge(translated, RunNative(Quote(argv[0]) + print_args));
  }

  // Counting runs: the guest instructions natively, the host instructions of each build.
  std::map<std::string, bench_rules::Figures> figures;
  for (int k = 0; k < K_COUNT; ++k) {
    const std::string name = kKernelNames[k];
    bench_rules::Figures& fig = figures[name];
    const Timing& t = translated.at(name);
    const auto ni = native.find(name), qi = qemu.find(name);
    fig.native_ns = ni != native.end() ? ni->second.ns : 0;
    fig.qemu_ns = qi != qemu.end() ? qi->second.ns : 0;
    fig.full = {true, ni != native.end() && ni->second.bits == t.bits, t.ns, 0, {}};
    for (size_t i = 0; i <= bench_rules::kRuleCount; ++i) {
      bench_rules::Measure& m = i < bench_rules::kRuleCount ? fig.relaxed[i] : fig.all;
      const auto r = rule_runs[i].find(name);
      if (r == rule_runs[i].end()) continue;
      m = {true, r->second.bits == t.bits, r->second.ns, 0, {}};
      if (!m.same_result) {
        rules_differ = true;
        std::printf("rule build %s: %s gives %s, the full-rules build %s\n", rule_paths[i].c_str(), name.c_str(),
                    r->second.bits.c_str(), t.bits.c_str());
      }
    }
  }
  count = count && bench_rules::CountingAvailable();
  if (count) {
    std::vector<std::pair<std::string, const char*>> runs;
    std::vector<uint64_t*> into;
    // The full-rules and every-rule-relaxed builds broken down by part: their generated
    // kernels lie beside kernels.bin.
    const std::string bin = argv[1], sources = bin.substr(0, bin.find_last_of('/') + 1) + ".";
    std::vector<std::string> by_parts;
    std::vector<bench_structure::Parts*> parts_into;
    const auto add = [&](const std::string& command, uint64_t* count, bench_structure::Parts* parts) {
      runs.push_back({command, "RunKernelOnce"});
      into.push_back(count);
      by_parts.push_back(parts ? sources : "");
      parts_into.push_back(parts);
    };
    for (int k = 0; k < K_COUNT; ++k) {
      const std::string name = kKernelNames[k];
      bench_rules::Figures& fig = figures[name];
      add(Quote(argv[2]) + " " + kernels + " --once " + name, &fig.guest, nullptr);
      add(Quote(argv[0]) + " " + kernels + " --once " + name, &fig.full.host, &fig.full.parts);
      for (size_t i = 0; i <= bench_rules::kRuleCount; ++i) {
        bench_rules::Measure& m = i < bench_rules::kRuleCount ? fig.relaxed[i] : fig.all;
        if (!m.ran) continue;
        add(Quote(rule_paths[i]) + " " + kernels + " --once " + name, &m.host, &m == &fig.all ? &m.parts : nullptr);
      }
    }
    std::vector<bench_structure::Parts> parts;
    const std::vector<uint64_t> counts = bench_rules::CountInstructionsAll(runs, by_parts, &parts);
    for (size_t i = 0; i < counts.size(); ++i) {
      *into[i] = counts[i];
      if (parts_into[i]) *parts_into[i] = parts[i];
    }
  }

  const int repeats = short_mode ? BENCH_REPEATS_SHORT : BENCH_REPEATS_FULL;
  std::printf("translated code speed (%s mode, best of %d runs; targets: <= %.1fx native 32-bit, >= %.1fx qemu-i386)\n",
              short_mode ? "short" : "full", repeats, kTargetVsNative, kTargetVsQemu);
  if (any_rules)
    std::printf("%s", bench_rules::Legend());
  std::printf("%-12s %-8s %12s %12s %12s %10s %10s %9s  %-8s %s\n", "kernel", "family", "translated", "native32",
              "qemu-i386", "vs native", "qemu/ours", "host/gst", "results", "misses");
  std::string missed, unreachable;
  for (int k = 0; k < K_COUNT; ++k) {
    const std::string name = kKernelNames[k];
    const Timing& t = translated.at(name);
    const bench_rules::Figures& fig = figures[name];
    const auto ni = native.find(name);
    const double vs_native = fig.native_ns ? double(t.ns) / fig.native_ns : 0;
    const double vs_qemu = fig.qemu_ns && t.ns ? double(fig.qemu_ns) / t.ns : 0;
    char ratio[32] = "-";
    if (fig.guest && fig.full.host) std::snprintf(ratio, sizeof ratio, "%.2f", double(fig.full.host) / fig.guest);
    std::printf("%-12s %-8s %10.3fms %10.3fms %10.3fms %9.2fx %9.2fx %9s  %-8s %s\n", name.c_str(), kKernelFamily[k],
                t.ns / 1e6, fig.native_ns / 1e6, fig.qemu_ns / 1e6, vs_native, vs_qemu, ratio,
                fig.full.same_result ? "equal" : "differ",
                bench_rules::Misses(fig, {kTargetVsNative, kTargetVsQemu}).c_str());
    if (!fig.full.same_result)
      std::printf("  result %s, native %s\n", t.bits.c_str(), ni != native.end() ? ni->second.bits.c_str() : "?");
    if (fig.all.ran) std::printf("  rule costs: %s\n", bench_rules::CostLine(fig).c_str());
    if (vs_native > kTargetVsNative || (vs_qemu > 0 && vs_qemu < kTargetVsQemu)) missed += " " + name;
    // Where qemu-i386 itself runs within 3x of native code, no translation within 1.5x of
    // native can also be 2x faster than qemu: the two targets cannot both hold there.
    if (fig.native_ns && fig.qemu_ns && double(fig.qemu_ns) / fig.native_ns < kTargetVsNative * kTargetVsQemu) {
      char text[96];
      std::snprintf(text, sizeof text, " %s (qemu %.2fx native)", name.c_str(), double(fig.qemu_ns) / fig.native_ns);
      unreachable += text;
    }
  }
  if (native.empty()) std::printf("(the native 32-bit run gave no figures)\n");
  if (qemu.empty()) std::printf("(qemu-i386 gave no figures)\n");
  if (!any_rules) std::printf("(no rule builds beside the benchmark)\n");
  if (!count) std::printf("(no counting run: %s)\n", short_mode ? "short mode" : "valgrind absent or --no-count");
  if (!unreachable.empty())
    std::printf("qemu-i386 within %.0fx of native 32-bit, so both targets cannot hold:%s\n",
                kTargetVsNative * kTargetVsQemu, unreachable.c_str());
  if (!missed.empty()) {
    std::printf("targets missed by:%s\nstatic instruction mix of the kernels (guest instructions):\n", missed.c_str());
    std::printf("%-18s %8s %6s %6s %6s %8s\n", "function", "integer", "x87", "sse", "mmx", "memory");
    for (const BenchInstructionMix& m : kBenchInstructionMix)
      std::printf("%-18s %8u %6u %6u %6u %8u\n", m.name, m.integer, m.x87, m.sse, m.mmx, m.memory);
    // The innermost loops decide the time: their mix, and what the translation adds
    // per iteration (one window test per guest access, a poll per back edge).
    std::printf("innermost loops (guest instructions per iteration; accesses as translated; added: host\n"
                "instructions the translation adds per iteration for window tests and polls):\n");
    std::printf("%-18s %5s %8s %6s %6s %6s %9s %6s %7s  %-10s %s\n", "function", "depth", "integer", "x87", "sse",
                "mmx", "accesses", "polls", "added", "x87 stack", "most frequent");
    for (const BenchInstructionMix& m : kBenchInstructionMix) {
      if (m.loop_depth == 0) continue;
      const unsigned families[] = {m.loop_integer, m.loop_x87, m.loop_sse, m.loop_mmx, m.loop_accesses};
      const char* names[] = {"integer", "x87", "sse", "mmx", "guest accesses"};
      size_t top = 0;
      for (size_t i = 1; i < sizeof families / sizeof families[0]; ++i)
        if (families[i] > families[top]) top = i;
      const unsigned added = m.loop_accesses * kWindowTestInstructions + m.loop_polls * kPollInstructions;
      std::printf("%-18s %5u %8u %6u %6u %6u %9u %6u %7u  %-10s %s\n", m.name, m.loop_depth, m.loop_integer,
                  m.loop_x87, m.loop_sse, m.loop_mmx, m.loop_accesses, m.loop_polls, added,
                  m.loop_x87 == 0 ? "-" : (m.x87_static ? "static" : "globals"), names[top]);
    }
  }
  if (!check_rules) return 0;
  for (size_t i = 0; i <= bench_rules::kRuleCount; ++i) {
    if (!rule_paths[i].empty()) continue;
    std::printf("rule build %s%s missing\n", TRANSLATED_BENCH_RULE_PREFIX,
                i < bench_rules::kRuleCount ? bench_rules::kRules[i].name : bench_rules::kAllRelaxed);
    rules_differ = true;
  }
  return rules_differ ? 1 : 0;
}
