// The speed of translated real code: whole-program workloads of the corpus (its Lua
// interpreter running scripts, its string and table routines, its C library) run
// translated against the same image run natively by the 32-bit loader and under
// qemu-i386. Prints per workload translated/native, qemu/translated and, from a
// callgrind counting run (the clock is noisy on a loaded machine), host instructions
// per guest instruction; names the targets each misses. Never fails on speed.
// Usage: corpus_bench_VARIANT [--short] [--no-count] | --once WORKLOAD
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
#include "tests/translator/real_corpus/corpus_files.h"
#include "tests/translator/mock_runtime.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kStackTop = 0x010BFFF0u;
constexpr double kTargetVsNative = 1.5;  // translated within 1.5x of native 32-bit
constexpr double kTargetVsQemu = 2.0;    // and at least 2x faster than qemu-i386
constexpr int kRunsFull = 7;
constexpr int kRunsShort = 2;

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

// Instructions callgrind counts inside one function of one run; 0 when it cannot.
uint64_t CountInstructions(const std::string& command, const char* function) {
  char out[] = "/tmp/qrvne-callgrind-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return 0;
  close(fd);
  const std::string run = std::string("valgrind --tool=callgrind --collect-atstart=no '--toggle-collect=*") + function + "*'" +
                          " --callgrind-out-file=" + out + " " + command + " >/dev/null 2>&1";
  uint64_t total = 0;
  if (system(run.c_str()) == 0) {
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);) {
      unsigned long long n;
      if (sscanf(line.c_str(), "totals: %llu", &n) == 1 || sscanf(line.c_str(), "summary: %llu", &n) == 1) total = n;
    }
  }
  unlink(out);
  return total;
}

int RunOnce(const std::map<std::string, uint32_t>& symbols, const char* name) {
  for (const Workload& w : kWorkloads) {
    if (strcmp(w.name, name)) continue;
    LoadImage();
    RunTranslatedOnce(symbols.at(w.function), w.index, w.arg);
    printf("eax=%08X edx=%08X\n", g_eax, g_edx);
    return 0;
  }
  return fprintf(stderr, "corpus_bench: no workload %s\n", name), 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false, count = true;
  const char* once = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--short")) short_mode = true, count = false;
    else if (!strcmp(argv[i], "--no-count")) count = false;
    else if (!strcmp(argv[i], "--once") && i + 1 < argc) once = argv[++i];
    else return fprintf(stderr, "usage: %s [--short] [--no-count] | --once WORKLOAD\n", argv[0]), 2;
  }
  if (!mock::MapGuestMemory()) return fprintf(stderr, "corpus_bench: cannot map guest memory\n"), 1;
  const std::string file = ReadFile(CORPUS_XBE);
  std::string reason;
  if (!xbe::Read(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &g_image, &reason))
    return fprintf(stderr, "corpus_bench: %s\n", reason.c_str()), 1;
  const std::map<std::string, uint32_t> symbols = Symbols();
  for (const char* f : {"corpus_lua", "corpus_libc"})
    if (!symbols.count(f)) return fprintf(stderr, "corpus_bench: no symbol %s\n", f), 1;
  if (once) return RunOnce(symbols, once);
  if (count && system("valgrind --version >/dev/null 2>&1") != 0) count = false;

  const int runs = short_mode ? kRunsShort : kRunsFull;
  printf("real code speed, %s (%s mode, best of %d runs; targets: <= %.1fx native 32-bit, >= %.1fx qemu-i386)\n",
         CORPUS_VARIANT, short_mode ? "short" : "full", runs, kTargetVsNative, kTargetVsQemu);
  printf("%-14s %11s %11s %11s %9s %9s %12s %12s %9s  %s\n", "workload", "translated", "native32", "qemu-i386",
         "ours/nat", "qemu/ours", "guest insns", "host insns", "host/gst", "misses");
  for (const Workload& w : kWorkloads) {
    const uint32_t function = symbols.at(w.function);
    const Result t = Translated(function, w, runs);
    const Result n = RunLoader(LoaderCommand(function, w, runs));
    const Result q = RunLoader("qemu-i386 " + LoaderCommand(function, w, runs));
    uint64_t guest = 0, host = 0;
    if (count) {
      guest = CountInstructions(LoaderCommand(function, w, 1), "CountedGuestCall");
      host = CountInstructions(Quote(argv[0]) + " --once " + w.name, "RunTranslatedOnce");
    }
    const double vs_native = n.ok && n.ns ? double(t.ns) / n.ns : 0;
    const double vs_qemu = q.ok && t.ns ? double(q.ns) / t.ns : 0;
    std::string misses;
    if (!n.ok || t.eax != n.eax || t.edx != n.edx) misses += " RESULT-DIFFERS";
    if (vs_native > kTargetVsNative) misses += " native";
    if (q.ok && vs_qemu < kTargetVsQemu) misses += " qemu";
    char ratio[32] = "-";
    if (guest && host) snprintf(ratio, sizeof ratio, "%.2f", double(host) / guest);
    printf("%-14s %9.3fms %9.3fms %9.3fms %8.2fx %8.2fx %12llu %12llu %9s  %s\n", w.name, t.ns / 1e6, n.ns / 1e6,
           q.ns / 1e6, vs_native, vs_qemu, static_cast<unsigned long long>(guest),
           static_cast<unsigned long long>(host), ratio, misses.empty() ? "-" : misses.c_str() + 1);
    fflush(stdout);
  }
  if (!count) printf("(no counting run: %s)\n", short_mode ? "short mode" : "valgrind absent or --no-count");
  return 0;
}
