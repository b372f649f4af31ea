// The .sfd demultiplexer: an MPEG program stream split into its video (0xE0) and
// audio (0xC0) elementary streams.
#pragma once

#include <cstdint>

struct MovieStreams {
  uint8_t* video;  // malloc'ed; the caller frees both
  uint64_t video_size;
  uint8_t* audio;
  uint64_t audio_size;
};

// Over bytes in memory: null on success (at least one video byte), else the reason,
// with nothing handed out.
const char* MovieDemuxBytes(const uint8_t* data, uint64_t size, MovieStreams* out);

// Reads the whole file and demultiplexes it; false on a missing or empty file, a
// short read, a failed allocation or a parse error.
bool MovieDemuxProgramStream(const char* path, uint8_t** video, uint64_t* video_size, uint8_t** audio,
                             uint64_t* audio_size);
