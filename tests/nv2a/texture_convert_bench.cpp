// The texture cache's conversions on one core: de-swizzle of 8-, 16- and 32-bit
// levels (square and not), palette expansion, block and linear copies and the sampled
// hash, in MB/s of guest bytes read and host bytes written; also into
// texture_convert_bench.txt.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nv2a/texture_cache.h"

namespace {

constexpr int kRounds = 5;
constexpr double kMiB = 1024.0 * 1024.0;

std::string g_report;

template <typename F>
double BestSeconds(F&& body, int repeats) {
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeats;
    if (s < best) best = s;
  }
  return best;
}

void Report(const char* what, double read_bytes, double written_bytes, double seconds) {
  char line[160];
  snprintf(line, sizeof line, "%-34s read %8.1f MB/s  written %8.1f MB/s\n", what, read_bytes / kMiB / seconds,
           written_bytes / kMiB / seconds);
  fputs(line, stdout);
  g_report += line;
}

volatile uint32_t g_sink;

}  // namespace

int main() {
  const uint32_t sizes[][2] = {{256, 256}, {1024, 1024}, {1024, 256}, {256, 1024}};
  std::vector<uint8_t> src(2048 * 2048 * 4), dst(2048 * 2048 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
  for (const auto& sz : sizes) {
    for (uint32_t bytes : {1u, 2u, 4u}) {
      const double n = static_cast<double>(sz[0]) * sz[1] * bytes;
      const int repeats = n > 2e6 ? 10 : 100;
      const double s = BestSeconds([&] { xbox_Deswizzle(src.data(), dst.data(), sz[0], sz[1], bytes); }, repeats);
      char what[64];
      snprintf(what, sizeof what, "de-swizzle %ux%u %u-bit", sz[0], sz[1], bytes * 8);
      Report(what, n, n, s);
    }
  }
  // Palette expansion of a 1024 x 1024 index level (grey-ramp palette: no guest memory).
  {
    uint32_t palette[256];
    xbox_ExpandPalette(0, palette);
    const uint32_t w = 1024, h = 1024;
    auto* out = reinterpret_cast<uint32_t*>(dst.data());
    const double s = BestSeconds(
        [&] {
          for (uint32_t i = 0; i < w * h; ++i) std::memcpy(out + i, &palette[src[i]], 4);
        },
        10);
    Report("palette expansion 1024x1024", w * h, w * h * 4.0, s);
  }
  // Block rows and linear rows as the upload copies them (pitch-apart rows).
  {
    const uint32_t rows = 256, row = 1024 * 4 / 4 * 4;  // 1024 x 1024 DXT5: 256 rows of 4096 bytes
    const double s = BestSeconds(
        [&] {
          for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst.data() + r * (row + 64), src.data() + r * row, row);
        },
        100);
    Report("block copy 1024x1024 16-byte blocks", rows * row, rows * row, s);
    const uint32_t lrows = 480, lrow = 640 * 4, pitch = 2560;
    const double s2 = BestSeconds(
        [&] {
          for (uint32_t r = 0; r < lrows; ++r) std::memcpy(dst.data() + r * (lrow + 64), src.data() + r * pitch, lrow);
        },
        100);
    Report("linear copy 640x480 32-bit", lrows * lrow, lrows * lrow, s2);
  }
  for (uint32_t side : {256u, 1024u}) {
    const uint64_t n = static_cast<uint64_t>(side) * side * 4;
    const double s = BestSeconds([&] { g_sink = xbox_TextureHash(src.data(), n); }, 1000);
    char what[64];
    snprintf(what, sizeof what, "sampled hash %ux%u 32-bit (level)", side, side);
    Report(what, static_cast<double>(n), 0, s);
  }
  if (FILE* f = fopen("texture_convert_bench.txt", "w")) {
    fputs(g_report.c_str(), f);
    fclose(f);
  }
  return 0;
}
