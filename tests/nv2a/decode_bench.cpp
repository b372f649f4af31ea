// The walk and the method decoder over a push buffer holding a frame's mix of words
// (matrices, a program, vertex arrays, combiners, the side channel, begin, elements,
// inline words, end), with no host device behind the flush, on one core.
// Prints "nv2a decode: %.1f million methods/s", also into nv2a_decode_bench.txt.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nv2a/host.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "runtime/guest_access.h"
#include "tests/nv2a/host_device_mock.h"

namespace {

constexpr uint32_t kBuffer = 0x00200000;
constexpr int kRepeats = 100;
constexpr int kRounds = 5;

struct Writer {
  std::vector<uint32_t> words;
  uint64_t methods = 0;
  void Packet(uint32_t method, uint32_t count, uint32_t seed, bool non_increasing = false) {
    words.push_back((non_increasing ? 0x40000000u : 0) | count << 18 | method);
    for (uint32_t i = 0; i < count; ++i) words.push_back(seed + i * 0x01010101u);
    methods += count;
  }
};

void Frame(Writer& w) {
  for (int draw = 0; draw < 64; ++draw) {
    w.Packet(0x0480, 16, 0x3F800000);  // model view
    w.Packet(0x0580, 16, 0x3F000000);  // inverse model view
    w.Packet(0x0680, 16, 0x3E800000);  // composite
    w.Packet(0x1E9C, 1, 0);
    w.Packet(0x0B00, 32, 0x00100000);  // program words
    w.Packet(0x1EA4, 1, 96);
    w.Packet(0x0B80, 32, 0x3F800000);  // constants
    w.Packet(0x1760, 16, 0x22);        // array formats
    w.Packet(0x1720, 16, 0x1000);      // array offsets
    w.Packet(0x0260, 8, 0x1C1C1C1C);   // combiner registers
    w.Packet(0x0A60, 8, 0x80808080);   // combiner factors
    w.Packet(0x1E60, 1, 0x1);
    w.Packet(0x0100, 1, 0xAC052083);   // side channel
    w.Packet(0x0100, 1, 0xA3000001);
    w.Packet(0x17FC, 1, 5);            // begin
    w.Packet(0x1800, 64, 0x00010000, true);  // elements
    w.Packet(0x1818, 120, 0x3F800000, true);  // inline words
    w.Packet(0x17FC, 1, 0);            // end
  }
}

bool NoClear(uint32_t, uint32_t, float, uint32_t) { return true; }

}  // namespace

int main() {
  void* reserved = mmap(nullptr, 8ull << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return 1;
  xbox_SetGuestBase((reinterpret_cast<uint64_t>(reserved) + 0xFFFFFFFFull) & ~0xFFFFFFFFull);
  mprotect(reinterpret_cast<void*>(g_guest_base), GUEST_RAM_SIZE, PROT_READ | PROT_WRITE);
  g_nv2a_host.clear = NoClear;
  mock::d.present = false;  // the flush builds its vertices and finds no device
  xbox_PgraphReset();
  Writer w;
  Frame(w);
  std::memcpy(GuestHostPointer(kBuffer), w.words.data(), w.words.size() * 4);
  const uint32_t end = kBuffer + static_cast<uint32_t>(w.words.size() * 4);
  xbox_WalkPushBuffer(kBuffer, end);  // warm
  // The best of a few rounds: the machine may be busy with other work.
  double rate = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) xbox_WalkPushBuffer(kBuffer, end);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double round_rate = static_cast<double>(w.methods) * kRepeats / seconds / 1e6;
    if (round_rate > rate) rate = round_rate;
  }
  char line[96];
  snprintf(line, sizeof line, "nv2a decode: %.1f million methods/s\n", rate);
  fputs(line, stdout);
  if (FILE* f = fopen("nv2a_decode_bench.txt", "w")) {
    fputs(line, f);
    fclose(f);
  }
  return 0;
}
