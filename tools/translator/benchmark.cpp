// How long the translator takes on a guest (discovery, emission, output), and what
// that means per 10,000 entries. Prints figures; never fails on time.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/translator/translator.h"

int main(int argc, char** argv) {
  if (argc != 4) return fprintf(stderr, "usage: translator_benchmark QRVN.xbe PROFILE OUTDIR\n"), 2;
  std::ifstream xbe_in(argv[1], std::ios::binary), profile_in(argv[2]);
  std::stringstream xbe_bytes, profile_text;
  xbe_bytes << xbe_in.rdbuf();
  profile_text << profile_in.rdbuf();
  const std::string bytes = xbe_bytes.str();
  constexpr int kRuns = 3;
  double best = 1e9;
  size_t entries = 0, lines = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    translator::Program program;
    std::string error;
    xbe::Image image;
    if (!translator::ParseProfile(profile_text.str(), &program.profile, &error) ||
        !xbe::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error)) {
      return fprintf(stderr, "translator_benchmark: %s\n", error.c_str()), 1;
    }
    program.image.Load(image);
    translator::Decoder decoder;
    translator::DiscoverProgram(&program, decoder);
    translator::OutputStats stats;
    translator::WriteOutput(&program, argv[3], &stats);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
    entries = stats.entries;
    lines = stats.lines;
  }
  printf("translator: %zu entries, %zu lines in %.3f s (best of %d)\n", entries, lines, best, kRuns);
  if (entries) printf("translator: %.3f s per 10,000 entries; the game's 23,565 entries: about %.1f s\n",
                      best * 10000.0 / entries, best * 23565.0 / entries);
  return 0;
}
