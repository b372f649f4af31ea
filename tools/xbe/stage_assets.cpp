// Stages a folder that start-up takes for an installed game: the guest executable
// padded to the size the installed game's has, the folder of game files with the
// data file and the two movies the scenes read, and every other file the
// installation holds as a sparse file of its exact size.
//   stage_assets GUEST.xbe ASSETS_FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/movie/movie_writers.h"
#include "tools/xbe/installed_executable.h"
#include "ui/ui.h"

namespace {

// The file the guest's file scene reads: byte i is i * 7 + 3.
constexpr const char* kSceneFile = "QRVN/synthetic.dat";
constexpr uint32_t kSceneFileSize = 256;

// The guest's movies: a flat clip of 30 pictures with one second of stereo ADX, and
// the same pictures without sound.
constexpr const char* kMovieFile = "QRVN/synthetic_movie.sfd";
constexpr const char* kSilentFile = "QRVN/synthetic_silent.sfd";
constexpr int kMovieWidth = 720, kMovieHeight = 480, kMoviePictures = 30;
constexpr int kMovieRateCode = 5;  // 30 pictures a second
constexpr uint32_t kMovieSampleFrames = 48000;
constexpr uint16_t kMovieCutoff = 500;

std::vector<uint8_t> MovieVideo() {
  const int macroblocks = ((kMovieWidth + 15) / 16) * ((kMovieHeight + 15) / 16);
  std::vector<std::vector<int>> dc;
  for (int i = 0; i < kMoviePictures; ++i) dc.push_back(std::vector<int>(macroblocks, 40 + i * 6));
  return moviefix::WriteFlatIntraStream(kMovieWidth, kMovieHeight, dc, 8, -1, kMovieRateCode);
}

std::vector<uint8_t> MovieSound() {
  std::vector<int16_t> samples(kMovieSampleFrames * 2);
  for (uint32_t i = 0; i < kMovieSampleFrames; ++i) {
    const int16_t v = static_cast<int16_t>((i % 109) * 200 - 10900);  // a soft saw tooth
    samples[i * 2] = v;
    samples[i * 2 + 1] = static_cast<int16_t>(-v);
  }
  return moviefix::EncodeAdx(samples, kMovieSampleFrames, kMovieCutoff);
}

bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(size)) == 0;  // the rest is a hole
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stage_assets GUEST.xbe ASSETS_FOLDER\n");
    return 2;
  }
  std::vector<uint8_t> xbe;
  if (!ReadInstalledExecutable("stage_assets", argv[1], &xbe)) return 1;
  const std::string root = argv[2];
  std::vector<uint8_t> scene(kSceneFileSize);
  for (uint32_t i = 0; i < kSceneFileSize; ++i) scene[i] = static_cast<uint8_t>(i * 7 + 3);

  struct Item {
    std::string name;
    const std::vector<uint8_t>* bytes;
    uint64_t size;
  };
  const std::vector<uint8_t> none;
  std::vector<Item> items;
  items.push_back({kRequiredFileTable[0].name, &xbe, kRequiredFileTable[0].size});
  for (int i = 1; i < kRequiredFileCount; ++i)
    items.push_back({kRequiredFileTable[i].name, &none, kRequiredFileTable[i].size});
  items.push_back({kSceneFile, &scene, kSceneFileSize});
  const std::vector<uint8_t> video = MovieVideo();
  const std::vector<uint8_t> movie = moviefix::PackSfd(video, MovieSound(), {});
  const std::vector<uint8_t> silent = moviefix::PackSfd(video, {}, {});
  items.push_back({kMovieFile, &movie, movie.size()});
  items.push_back({kSilentFile, &silent, silent.size()});

  for (const Item& item : items) {
    const std::string path = root + "/" + item.name;
    const size_t slash = path.rfind('/');
    if (!MakeFolders(path.substr(0, slash)) || !WriteFile(path, *item.bytes, item.size)) {
      fprintf(stderr, "stage_assets: cannot write %s (%s)\n", path.c_str(), strerror(errno));
      return 1;
    }
  }
  return 0;
}
