// MPEG program-stream demultiplexing for the movie files. Every skip inside a packet
// is checked against the packet's end before a byte is read.
#include "movie/sfd_demux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These are the fourth byte of a start code, after 00 00 01. Just one video and one audio stream
// id are extracted; packets with other ids are stepped over by their length.
constexpr uint8_t kPackHeader = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kAudioStream = 0xC0;
constexpr uint64_t kStartCodeBytes = 4;
constexpr uint64_t kPacketHeadBytes = 6;   // start code and 16-bit length
constexpr uint64_t kMpeg1PackBytes = 12;
constexpr uint64_t kMpeg2PackBytes = 14;  // plus up to 7 stuffing bytes
constexpr uint8_t kStuffing = 0xFF;

// Skips the packet header between p and end; false when it is malformed or runs past end.
bool SkipPacketHeader(const uint8_t* d, uint64_t& p, uint64_t end) {
  while (p < end && d[p] == kStuffing) ++p;
  // If the field's second byte is missing, p stays on a byte from 0x40 to 0x7F, which matches none
  // of the ranges below and is rejected.
  if (p < end && (d[p] & 0xC0) == 0x40 && p + 1 < end) p += 2;  // buffer size field
  if (p >= end) return false;
  const uint8_t b = d[p];
  uint64_t skip;
  if (b >= 0x20 && b <= 0x2F) {
    skip = 5;  // one timestamp
  } else if (b >= 0x30 && b <= 0x3F) {
    skip = 10;  // two timestamps
  } else if (b == 0x0F) {
    skip = 1;
  } else if (b >= 0x80 && b <= 0xBF) {  // MPEG-2 packet header
    // The third byte holds the number of header bytes that follow it, so it must lie inside the
    // packet before it is read.
    if (p + 2 >= end) return false;
    skip = 3 + static_cast<uint64_t>(d[p + 2]);
  } else {
    return false;
  }
  // p is below end here, so the subtraction can't wrap. A skip that lands exactly on end is
  // accepted and leaves an empty payload.
  if (skip > end - p) return false;
  p += skip;
  return true;
}

}  // namespace

// Returns nullptr on success, otherwise a static message with *out left zeroed. On success the
// caller owns both buffers and releases them with free; audio may have size 0, but video may not.
const char* MovieDemuxBytes(const uint8_t* d, uint64_t size, MovieStreams* out) {
  memset(out, 0, sizeof *out);
  if (size == 0) return "empty file";
  // Each buffer is as large as the whole input. Packets don't overlap, so their payloads can't add
  // up to more, and the copies below need no capacity check.
  uint8_t* video = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  uint8_t* audio = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!video || !audio) {
    free(video);
    free(audio);
    return "out of memory";
  }
  uint64_t video_size = 0, audio_size = 0;
  const char* error = nullptr;
  uint64_t q = 0;
  while (!error && q + kPacketHeadBytes <= size) {
    while (q + 3 < size && !(d[q] == 0 && d[q + 1] == 0 && d[q + 2] == 1)) ++q;
    // The scan may have moved q, so the room for a packet head is tested again. A closing 4-byte
    // end code stops here without an error.
    if (q + kPacketHeadBytes > size) break;  // the data end
    const uint8_t code = d[q + 3];
    if (code == kPackHeader) {
      if ((d[q + 4] & 0xC0) == 0x40) {
        if (q + kMpeg2PackBytes > size) {
          error = "truncated pack header";
        } else {
          // The low three bits of byte 13 count the stuffing: 0xFB gives 14 + 3 = 17 bytes.
          q += kMpeg2PackBytes + (d[q + 13] & 7);
        }
      } else {
        q += kMpeg1PackBytes;
      }
      continue;
    }
    if (code == kEndCode) {
      q += kStartCodeBytes;
      continue;
    }
    const uint64_t length = (static_cast<uint64_t>(d[q + 4]) << 8) | d[q + 5];
    const uint64_t end = q + kPacketHeadBytes + length;
    // Applies to every stream id, including those that aren't extracted.
    if (length == 0 || end > size) {
      error = "packet runs past the end of the file";
      break;
    }
    if (code == kVideoStream || code == kAudioStream) {
      uint64_t p = q + kPacketHeadBytes;
      if (!SkipPacketHeader(d, p, end)) {
        error = "malformed packet header";
        break;
      }
      if (code == kVideoStream) {
        memcpy(video + video_size, d + p, static_cast<size_t>(end - p));
        video_size += end - p;
      } else {
        memcpy(audio + audio_size, d + p, static_cast<size_t>(end - p));
        audio_size += end - p;
      }
    }
    // Jumping to the end keeps start codes inside the payload from being taken for packets.
    q = end;
  }
  if (!error && video_size == 0) error = "no video stream";
  if (error) {
    free(video);
    free(audio);
    return error;
  }
  *out = {video, video_size, audio, audio_size};
  return nullptr;
}

// Any failure gives false with null pointers and zero sizes; the demuxer's message is dropped.
bool MovieDemuxProgramStream(const char* path, uint8_t** video, uint64_t* video_size, uint8_t** audio,
                             uint64_t* audio_size) {
  *video = *audio = nullptr;
  *video_size = *audio_size = 0;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  bool ok = fseeko64(f, 0, SEEK_END) == 0;
  const int64_t size = ok ? ftello64(f) : -1;
  ok = ok && size > 0 && fseeko64(f, 0, SEEK_SET) == 0;
  uint8_t* data = ok ? static_cast<uint8_t*>(malloc(static_cast<size_t>(size))) : nullptr;
  ok = data && fread(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  fclose(f);
  MovieStreams streams;
  ok = ok && MovieDemuxBytes(data, static_cast<uint64_t>(size), &streams) == nullptr;
  // The streams are copies, so the file data can go on both paths.
  free(data);
  if (!ok) return false;
  *video = streams.video;
  *video_size = streams.video_size;
  *audio = streams.audio;
  *audio_size = streams.audio_size;
  return true;
}
