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

namespace {

struct RequiredFile {
  const char* name;
  uint64_t size;
};

// The installed game's files; the first is the executable itself.
constexpr RequiredFile kRequiredFiles[] = {
    {"QRVN.xbe", 8228864},           {"default.xbe", 65536},           {"Telm.xbe", 4354048},
    {"dashupdate.xbe", 58421248},    {"update.xbe", 2326528},          {"xtalkamp.bin", 23084},
    {"qrvn.txt", 4},                 {"qrvs.xbx", 10240},              {"qrvs20001.sim", 4096},
    {"qrvs20002.sim", 4096},         {"QRVN/2_VI_WIDE_B.sfd", 36182016}, {"QRVN/4_VI_STD_B.sfd", 36595712},
    {"QRVN/bgm.afs", 335177728},     {"QRVN/voice.afs", 21843968},     {"QRVN/cg01.afs", 268677120},
    {"QRVN/cg02.afs", 272769024},    {"QRVN/cg03.afs", 306339840},     {"QRVN/cg04.afs", 297947136},
    {"QRVN/cg05.afs", 297947136},    {"QRVN/cg06.afs", 79734784},      {"QRVN/datadvd.afs", 381280256},
    {"QRVN/datahdd.afs", 267153408}, {"QRVN/datahdd2.afs", 415268864}, {"QRVN/qrvn_op.sfd", 553394176},
    {"QRVN/QRV_G4.sfd", 482758656},  {"QRVN/ombra.aix", 3102720},      {"Media/ArialUni.Ttf", 23274572},
    {"Media/dlcustom.xpr", 1574912}, {"Media/Fonts/Font.xpr", 69632},  {"Media/Sound.xsb", 684},
    {"Media/Wave.xwb", 190012},
};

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
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    fprintf(stderr, "stage_assets: cannot read %s\n", argv[1]);
    return 1;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0 && xbe.size() <= kRequiredFiles[0].size)
    xbe.insert(xbe.end(), chunk, chunk + n);
  fclose(in);
  if (xbe.size() > kRequiredFiles[0].size) {
    fprintf(stderr, "stage_assets: %s is larger than %llu bytes\n", argv[1],
            static_cast<unsigned long long>(kRequiredFiles[0].size));
    return 1;
  }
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
  items.push_back({kRequiredFiles[0].name, &xbe, kRequiredFiles[0].size});
  for (size_t i = 1; i < sizeof kRequiredFiles / sizeof kRequiredFiles[0]; ++i)
    items.push_back({kRequiredFiles[i].name, &none, kRequiredFiles[i].size});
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
