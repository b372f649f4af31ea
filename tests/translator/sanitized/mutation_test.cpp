// Mutated images through the readers and the translator, built with the address and
// undefined-behaviour sanitizers: bytes of the code, of the data (the jump and
// pointer tables) and of the headers flipped, a bounded number of times with a fixed
// seed. Every run ends in a clear refusal or a translation (problems listed), never
// a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/translator/translator.h"
#include "tools/xbe/elf_image.h"

namespace {

std::vector<uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small deterministic generator: the same flips on every machine.
struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// File offsets of the image's sections' raw bytes, and of the header before them.
struct Regions {
  std::vector<std::pair<uint32_t, uint32_t>> code, data;  // [offset, offset + size)
  uint32_t header = 0;
};

Regions RegionsOf(const std::vector<uint8_t>& file) {
  Regions r;
  xbe::Image image;
  std::string reason;
  if (!xbe::Read(file.data(), file.size(), &image, &reason)) return r;
  r.header = 0x1000 < file.size() ? 0x1000 : static_cast<uint32_t>(file.size());
  // Raw bytes follow the header in section order; find each section's bytes in the file.
  for (const xbe::Section& s : image.sections) {
    if (s.data.size() < 16) continue;
    for (size_t off = 0; off + s.data.size() <= file.size(); off += 4) {
      if (!memcmp(file.data() + off, s.data.data(), 16) && !memcmp(file.data() + off, s.data.data(), s.data.size())) {
        const auto range = std::make_pair(static_cast<uint32_t>(off), static_cast<uint32_t>(off + s.data.size()));
        (s.name == ".text" ? r.code : r.data).push_back(range);
        break;
      }
    }
  }
  return r;
}

// One translation of a (maybe refused) image: true when it ended with a clear
// answer (a refusal with a reason, or a translation).
bool TranslateOnce(const std::vector<uint8_t>& file, const std::string& profile, const std::string& out) {
  translator::Program program;
  std::string error;
  if (!translator::ParseProfile(profile, &program.profile, &error)) return !error.empty();
  xbe::Image image;
  if (!xbe::Read(file.data(), file.size(), &image, &error)) return !error.empty();
  program.image.Load(image);
  translator::Decoder decoder;
  translator::DiscoverProgram(&program, decoder);
  translator::OutputStats stats;
  translator::WriteOutput(&program, out, &stats);
  return true;
}

void MutateAndTranslate(const char* xbe, const char* profile_path, int rounds, double seconds, uint64_t seed) {
  const std::vector<uint8_t> original = ReadBytes(xbe);
  ASSERT_FALSE(original.empty()) << xbe;
  const std::string profile = ReadText(profile_path);
  const Regions regions = RegionsOf(original);
  ASSERT_FALSE(regions.code.empty()) << xbe;
  Random random{seed};
  const auto start = std::chrono::steady_clock::now();
  const std::string out = std::string(MUTATION_OUT) + "/" + std::to_string(seed);
  mkdir(MUTATION_OUT, 0755);
  int done = 0;
  for (int round = 0; round < rounds; ++round) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
    std::vector<uint8_t> file = original;
    const int flips = 1 + static_cast<int>(random.Below(16));
    for (int k = 0; k < flips; ++k) {
      const uint32_t where = random.Below(3);
      uint32_t offset;
      if (where == 0 || regions.data.empty()) {
        const auto& r = regions.code[random.Below(static_cast<uint32_t>(regions.code.size()))];
        offset = r.first + random.Below(r.second - r.first);
      } else if (where == 1) {
        const auto& r = regions.data[random.Below(static_cast<uint32_t>(regions.data.size()))];
        offset = r.first + random.Below(r.second - r.first);
      } else {
        offset = random.Below(regions.header);
      }
      file[offset] ^= static_cast<uint8_t>(1u << random.Below(8));
    }
    EXPECT_TRUE(TranslateOnce(file, profile, out)) << xbe << " round " << round;
    ++done;
  }
  EXPECT_GT(done, 0);
  printf("%s: %d mutated images\n", xbe, done);
}

TEST(MutatedImages, SnippetsAreRefusedOrTranslated) {
  MutateAndTranslate(SNIPPETS_XBE, SNIPPETS_PROFILE, 120, 60, 1);
}

TEST(MutatedImages, RealCorpusIsRefusedOrTranslated) {
  MutateAndTranslate(CORPUS_XBE, CORPUS_PROFILE, 8, 90, 2);
}

TEST(MutatedImages, ElfFilesAreRefusedOrRead) {
  const std::vector<uint8_t> original = ReadBytes(CORPUS_ELF);
  ASSERT_GT(original.size(), 256u);
  Random random{3};
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> file = original;
    // Mostly the headers and tables at the start and the section table at the end.
    for (int k = 0; k < 1 + static_cast<int>(random.Below(8)); ++k) {
      const uint32_t span = random.Below(2) ? 4096u : static_cast<uint32_t>(file.size());
      const uint32_t offset = random.Below(2) ? random.Below(span) : static_cast<uint32_t>(file.size()) - 1 - random.Below(span);
      file[offset] ^= static_cast<uint8_t>(1u << random.Below(8));
    }
    if (round % 50 == 0) file.resize(random.Below(static_cast<uint32_t>(file.size())));
    xbe::ElfImage elf;
    std::string reason;
    if (!xbe::ReadElf32(file.data(), file.size(), &elf, &reason)) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    xbe::Image image;
    if (!xbe::AddElfSections(elf, 0x11000, 0x0106DAE0, &image, &reason)) EXPECT_FALSE(reason.empty());
    (void)xbe::FormatSymbolListing(elf);
  }
}

}  // namespace
