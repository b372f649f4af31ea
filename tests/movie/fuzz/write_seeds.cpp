// Writes the fuzzers' seed corpora from the fixture writers: demux/, adx/, mpeg1/.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/movie/movie_fixtures.h"

namespace {

// Answers true only if every byte was written and the close succeeded; fclose runs first in the
// return, so a short write still closes the file.
bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: movie_fuzz_seeds FOLDER\n");
    return 2;
  }
  using namespace moviefix;
  const std::string root = argv[1];
  // The empty entry makes the root before its subfolders, as mkdir creates one level. Results are
  // ignored, so existing folders do no harm and a missing one shows up when Save fails.
  for (const char* sub : {"", "/demux", "/adx", "/mpeg1"}) mkdir((root + sub).c_str(), 0755);
  Mpeg1Options o;
  o.candidates = CandidatesFor(2, 1, 2);
  o.intra_period = 6;
  const std::vector<uint8_t> clip = EncodeMpeg1(MovingClip(32, 32, 7, 2, 1), o).stream;
  // One value for each 16x16 macroblock: 48x32 is 3 x 2 = 6.
  const std::vector<uint8_t> flat = WriteFlatIntraStream(48, 32, {std::vector<int>(6, 1500)}, 11, 0, 5);
  std::vector<int16_t> samples(70 * 2);
  // The ramp wraps past 16 bits: i = 105 gives 32655, i = 106 gives 32966, stored as -32570.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 311);
  const std::vector<uint8_t> adx = EncodeAdx(samples, 70, 500);
  SfdOptions mpeg2;
  mpeg2.mpeg2 = true;
  mpeg2.stuffing = 2;
  mpeg2.packet_payload = 300;
  // The chain stops at the first failure, leaving later seeds unwritten.
  bool ok = Save(root + "/mpeg1/clip", clip) && Save(root + "/mpeg1/flat11", flat) &&
            Save(root + "/adx/tone", adx) && Save(root + "/demux/mpeg1", PackSfd(clip, adx, {})) &&
            Save(root + "/demux/mpeg2", PackSfd(flat, adx, mpeg2));
  if (!ok) fprintf(stderr, "movie_fuzz_seeds: cannot write into %s\n", root.c_str());
  return ok ? 0 : 1;
}
