// The speed of translated code: the guest kernels translated (and compiled -O2)
// against the same bytes run natively as 32-bit code and under qemu-i386. Prints each
// kernel's best time of several runs, the ratios, and the static instruction mix of
// the kernels that miss a target. Reports; never fails on speed.
// Usage: translated_bench <kernels.bin> <bench_native32> [--short]
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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
    std::fprintf(stderr, "usage: %s <kernels.bin> <bench_native32> [--short]\n", argv[0]);
    return 2;
  }
  const bool short_mode = argc > 3 && std::strcmp(argv[3], "--short") == 0;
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

  const int repeats = short_mode ? BENCH_REPEATS_SHORT : BENCH_REPEATS_FULL;
  std::map<std::string, Timing> translated;
  for (int k = 0; k < K_COUNT; ++k) {
    const uint32_t rounds =
        short_mode ? (kKernelRounds[k] + BENCH_SHORT_DIVISOR - 1) / BENCH_SHORT_DIVISOR : kKernelRounds[k];
    uint64_t best = ~0ull, bits = 0;
    for (int r = 0; r < repeats; ++r) {
      const uint64_t t0 = NowNs();
      switch (k) {
        case K_CRC32: bits = CallGuest(bench_crc32, {kBytes, BENCH_BYTES, rounds}, false); break;
        case K_FNV: bits = CallGuest(bench_fnv, {kBytes, BENCH_BYTES, rounds * 8}, false); break;
        case K_SORT: bits = CallGuest(bench_sort, {kWords, kScratch, BENCH_SORT_N, rounds}, false); break;
        case K_MATMUL_X87: bits = CallGuest(bench_matmul_x87, {kDa, kDb, kDc, BENCH_MATRIX_N, rounds}, true); break;
        case K_TRIG_X87: bits = CallGuest(bench_trig_x87, {BENCH_TRIG_N * rounds}, true); break;
        default: {
          const uint64_t d = CallGuest(bench_matmul_sse, {kFa, kFb, kFc, BENCH_MATRIX_N, rounds}, true);
          bits = std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(d)));
          break;
        }
      }
      const uint64_t t = NowNs() - t0;
      if (t < best) best = t;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    translated[kKernelNames[k]] = Timing{best, text};
  }

  const std::string native32 = std::string("'") + argv[2] + "' '" + argv[1] + "'" + (short_mode ? " --short" : "");
  const std::map<std::string, Timing> native = RunNative(native32);
  const std::map<std::string, Timing> qemu = RunNative("qemu-i386 " + native32);

  std::printf("translated code speed (%s mode, best of %d runs; targets: <= %.1fx native 32-bit, >= %.1fx qemu-i386)\n",
              short_mode ? "short" : "full", repeats, kTargetVsNative, kTargetVsQemu);
  std::printf("%-12s %-8s %12s %12s %12s %10s %10s  %s\n", "kernel", "family", "translated", "native32", "qemu-i386",
              "vs native", "qemu/ours", "results");
  std::string missed, unreachable;
  for (int k = 0; k < K_COUNT; ++k) {
    const std::string name = kKernelNames[k];
    const Timing& t = translated[name];
    const auto ni = native.find(name), qi = qemu.find(name);
    const double vs_native = ni != native.end() && ni->second.ns ? double(t.ns) / ni->second.ns : 0;
    const double vs_qemu = qi != qemu.end() && t.ns ? double(qi->second.ns) / t.ns : 0;
    const bool same = ni != native.end() && ni->second.bits == t.bits;
    std::printf("%-12s %-8s %10.3fms %10.3fms %10.3fms %9.2fx %9.2fx  %s\n", name.c_str(), kKernelFamily[k], t.ns / 1e6,
                ni != native.end() ? ni->second.ns / 1e6 : 0.0, qi != qemu.end() ? qi->second.ns / 1e6 : 0.0,
                vs_native, vs_qemu, same ? "equal" : ("differ: " + t.bits + " vs " + (ni != native.end() ? ni->second.bits : "?")).c_str());
    if (vs_native > kTargetVsNative || (vs_qemu > 0 && vs_qemu < kTargetVsQemu)) missed += " " + name;
    // Where qemu-i386 itself runs within 3x of native code, no translation within 2x of
    // native can also be 3x faster than qemu: the second target cannot be met there.
    if (ni != native.end() && qi != qemu.end() && ni->second.ns &&
        double(qi->second.ns) / ni->second.ns < kTargetVsNative * kTargetVsQemu)
      unreachable += " " + name;
  }
  if (native.empty()) std::printf("(the native 32-bit run gave no figures)\n");
  if (qemu.empty()) std::printf("(qemu-i386 gave no figures)\n");
  if (!unreachable.empty())
    std::printf("qemu-i386 within %.0fx of native 32-bit (both targets cannot hold):%s\n",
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
  return 0;
}
