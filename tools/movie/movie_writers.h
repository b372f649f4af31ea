// Writers of movie data for fixtures and the staged guest assets: an MPEG-1 video
// encoder (with its own reconstruction), a DC-only writer of flat pictures, an ADX
// encoder and an MPEG program-stream (.sfd) packer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moviefix {

class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void PutCode(const char* code);  // a code written as text of '0' and '1'
  void Align();                    // zero bits to the next byte
  void StartCode(uint8_t code);    // aligned 00 00 01 code
  void Bytes(const uint8_t* p, size_t n);
  std::vector<uint8_t>& Data() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int used_ = 0;
};

// Planes of whole macroblocks: Y is (width rounded to 16) x (height rounded to 16).
struct Picture {
  int width = 0, height = 0;
  int pitch = 0, rows = 0;  // of Y; chroma is half in both
  std::vector<uint8_t> y, cb, cr;
};
Picture MakePicture(int width, int height, uint8_t y, uint8_t cb, uint8_t cr);

struct Mpeg1Options {
  int quantiser = 3;
  int frame_rate_code = 5;  // 30 pictures a second
  int intra_period = 12;    // pictures between I pictures (display order)
  int b_pictures = 2;       // between references
  int f_code = 2;
  bool full_pel = false;
  std::vector<std::pair<int, int>> candidates = {{0, 0}};  // half-pel vectors tried
  bool custom_intra_matrix = false;
  int marker_offset = -1;  // bytes between the sequence header and the marker; -1: none
  bool sequence_end = true;
};

struct Mpeg1Encoded {
  std::vector<uint8_t> stream;
  std::vector<Picture> decoded;  // the encoder's reconstruction, display order
  std::vector<char> types;       // 'I', 'P', 'B' in display order
};

Mpeg1Encoded EncodeMpeg1(const std::vector<Picture>& pictures, const Mpeg1Options& options);

// Intra pictures of flat macroblocks, every block DC only. dc holds one value per
// picture and macroblock (luma; chroma is 128 at 8-bit DC), written with dc_bits
// (8, or 11 when the marker makes the decoder read 11-bit DC).
std::vector<uint8_t> WriteFlatIntraStream(int width, int height, const std::vector<std::vector<int>>& dc,
                                          int dc_bits, int marker_offset, int frame_rate_code);

// ADX: stereo 48 kHz, 18-byte blocks; samples interleaved, frames per channel.
std::vector<uint8_t> EncodeAdx(const std::vector<int16_t>& samples, uint32_t frames, uint16_t cutoff);
// The header of the movies' ADX streams with the given fields.
std::vector<uint8_t> AdxHeaderBytes(uint8_t channels, uint32_t rate, uint8_t bits, uint32_t frames,
                                    uint16_t cutoff);

struct SfdOptions {
  size_t packet_payload = 2000;
  bool mpeg2 = false;         // MPEG-2 pack and packet headers
  int stuffing = 0;           // stuffing bytes in each packet header
  bool timestamps = true;
  bool system_header = true;  // an 0xBB packet after the first pack
  bool end_code = true;
};
std::vector<uint8_t> PackSfd(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                             const SfdOptions& options);

}  // namespace moviefix
