// How fast the translator runs (discovery, emission, output) on each image given,
// in entries per second, and what that means for 25,000 entries. Prints figures;
// never fails on time.
//   translator_benchmark OUTDIR XBE PROFILE [XBE PROFILE...]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/translator/translator.h"

namespace {

// Times the whole translation of each image in memory, from parsing the profile to writing the
// output, and reports the fastest of several runs. main checks the arguments and calls Measure
// once per image and profile pair; a pair that fails to parse sets the exit status without
// stopping the others.
constexpr int kRuns = 3;
constexpr double kTargetEntries = 25000;

// A file that cannot be opened yields an empty string, with no error raised here.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Measure(const char* xbe_path, const char* profile_path, const std::string& out) {
  const std::string bytes = ReadFile(xbe_path), profile = ReadFile(profile_path);
  double best = 1e9, best_discovery = 0;
  size_t entries = 0, lines = 0;
  for (int run = 0; run < kRuns; ++run) {
    // The clock starts after the files are read, and each run builds a fresh program so nothing
    // carries over.
    const auto start = std::chrono::steady_clock::now();
    translator::Program program;
    std::string error;
    xbe::Image image;
    if (!translator::ParseProfile(profile, &program.profile, &error) ||
        !xbe::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error)) {
      return fprintf(stderr, "translator_benchmark: %s: %s\n", xbe_path, error.c_str()), 1;
    }
    program.image.Load(image);
    translator::Decoder decoder;
    translator::DiscoverProgram(&program, decoder);
    // Measured from the same start, so it includes parsing and loading.
    const double discovery = Seconds(start);
    translator::OutputStats stats;
    translator::WriteOutput(&program, out, &stats);
    const double seconds = Seconds(start);
    // Keeps the discovery time of the fastest run, not the lowest discovery time.
    if (seconds < best) best = seconds, best_discovery = discovery;
    entries = stats.entries;
    lines = stats.lines;
  }
  printf("translator: %s: %zu entries, %zu lines in %.3f s (discovery %.3f s; best of %d)\n", xbe_path, entries,
         lines, best, best_discovery, kRuns);
  // Avoids dividing by zero. 5,000 entries in 2 s give 2,500 per second, hence 10 s for the
  // target.
  if (entries && best > 0) {
    const double rate = entries / best;
    printf("translator: %.0f entries/s; 25,000 entries: about %.1f s\n", rate, kTargetEntries / rate);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2) return fprintf(stderr, "usage: translator_benchmark OUTDIR XBE PROFILE [XBE PROFILE...]\n"), 2;
  printf("translator: %u hardware threads\n", std::thread::hardware_concurrency());
  int status = 0;
  // Each pair writes to its own directory, named after its argument index: 2, 4 and so on.
  for (int i = 2; i + 1 < argc; i += 2) status |= Measure(argv[i], argv[i + 1], std::string(argv[1]) + "/" + std::to_string(i));
  return status;
}
