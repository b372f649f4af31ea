// The loader: reads a movie file from the assets folder, splits it into its video
// and audio streams and decodes the whole ADX track, on a thread of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "movie/adx.h"
#include "movie/movie_player.h"
#include "movie/sfd_demux.h"

namespace {

constexpr char kAssetsPrefix[] = "assets\\";

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// A component of only dots names a parent or the folder itself (the file system folds
// "..." into ".."), never a movie file.
bool HasDotOnlyComponent(const char* name) {
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == 0 || IsSlash(*p)) {
      bool dots = p > part;
      for (const char* q = part; q < p; ++q) dots = dots && *q == '.';
      if (dots) return true;
      if (*p == 0) return false;
      part = p + 1;
    }
  }
}

void FreeBuffers(MovieLoaderBlock& block) {
  free(block.video);
  free(block.samples);
  block.video = nullptr;
  block.samples = nullptr;
}

void DecodeAudio(MovieLoaderBlock& block, const uint8_t* audio, uint64_t audio_size) {
  AdxHeader header;
  if (AdxCheck(audio, audio_size, &header) != nullptr) return;
  const uint64_t bytes = AdxOutputBytes(header);
  int16_t* samples = bytes ? static_cast<int16_t*>(malloc(static_cast<size_t>(bytes))) : nullptr;
  if (!samples) return;
  AdxDecode(audio, header, samples);
  block.samples = samples;
  block.sample_frames = header.frames;
  block.audio_ready = true;
}

}  // namespace

bool MovieAssetPath(const char* name, char* out) {
  out[0] = 0;
  if (HasDotOnlyComponent(name)) return false;
  // A cut path would name another file.
  const int n = snprintf(out, kMovieNameBytes, "%s%s", kAssetsPrefix, name);
  if (n < 0 || static_cast<size_t>(n) >= kMovieNameBytes) {
    out[0] = 0;
    return false;
  }
  return true;
}

void MovieLoaderThread(void) {
  MovieLoaderBlock& block = g_movie_player.loader;
  char path[kMovieNameBytes];
  if (!MovieAssetPath(block.name, path) || !MovieHostFileExists(path)) return;
  memcpy(block.path, path, sizeof path);
  uint8_t* video = nullptr;
  uint8_t* audio = nullptr;
  uint64_t video_size = 0, audio_size = 0;
  block.demultiplexed = MovieDemuxProgramStream(path, &video, &video_size, &audio, &audio_size);
  if (!block.demultiplexed) return;
  block.video = video;
  block.video_size = video_size;
  DecodeAudio(block, audio, audio_size);
  free(audio);
}

void MovieWaitLoader(void) {
  MovieLoaderBlock& block = g_movie_player.loader;
  if (block.thread) MovieHostJoinThread(block.thread);
  block.thread = nullptr;
}

void MovieJoinLoader(void) {
  MovieLoaderBlock& block = g_movie_player.loader;
  MovieWaitLoader();
  FreeBuffers(block);
  memset(&block, 0, sizeof block);
}

uint8_t* MovieLoaderTakeVideo(uint64_t* size) {
  MovieLoaderBlock& block = g_movie_player.loader;
  uint8_t* video = block.video;
  *size = block.video_size;
  block.video = nullptr;
  block.video_size = 0;
  return video;
}

void MovieStartLoader(const char* name) {
  MovieJoinLoader();
  MovieLoaderBlock& block = g_movie_player.loader;
  snprintf(block.name, sizeof block.name, "%s", name);
  void* thread = nullptr;
  if (MovieHostStartThread(MovieLoaderThread, &thread)) {
    block.thread = thread;
  } else {
    MovieLoaderThread();
  }
}
