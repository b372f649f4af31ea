// ADX decoding for the movies' sound track, decoded whole before playback.
#include "movie/adx.h"

#include <cmath>

namespace {

// Turns a stereo 4-bit ADPCM stream into interleaved 16-bit samples. AdxCheck validates the header
// and fills an AdxHeader, from which AdxOutputBytes sizes the output. AdxDecode does not check the
// stream's size itself, so it depends on AdxCheck having passed. Its predictor coefficients follow
// from the header's cutoff.
constexpr uint16_t kSignature = 0x8000;
constexpr uint8_t kEncoding = 3;
constexpr uint8_t kBitsPerSample = 4;
constexpr uint64_t kMinimumStream = 24;
constexpr uint64_t kFrameBytes = kAdxBlockBytes * kAdxChannels;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFixedOne = 4096.0;  // the predictor's coefficients in 4.12 fixed point

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// Rounds up to whole blocks: 33 samples need 2.
uint64_t FrameCount(uint32_t frames) { return (static_cast<uint64_t>(frames) + kAdxSamplesPerBlock - 1) / kAdxSamplesPerBlock; }

int32_t Clamp16(int32_t s) { return s < -32768 ? -32768 : s > 32767 ? 32767 : s; }

}  // namespace

const char* AdxCheck(const uint8_t* s, uint64_t size, AdxHeader* out) {
  if (!s || size < kMinimumStream) return "ADX stream too short";
  if (Be16(s) != kSignature) return "no ADX signature";
  const uint64_t data_start = static_cast<uint64_t>(Be16(s + 2)) + 4;
  // Must precede the subtraction size - data_start below, which would wrap for an offset past the
  // end.
  if (data_start > size) return "ADX data offset beyond the stream";
  if (s[4] != kEncoding) return "ADX encoding not 3";
  if (s[5] != kAdxBlockBytes) return "ADX block size not 18";
  if (s[6] != kBitsPerSample) return "ADX samples not 4-bit";
  if (s[7] != kAdxChannels) return "ADX not stereo";
  if (Be32(s + 8) != kAdxSampleRate) return "ADX not 48 kHz";
  const uint32_t frames = Be32(s + 12);
  if (FrameCount(frames) * kFrameBytes > size - data_start) return "ADX stream shorter than its frame count";
  *out = {data_start, frames, static_cast<uint16_t>(Be16(s + 16))};
  return nullptr;
}

uint64_t AdxOutputBytes(const AdxHeader& header) {
  return static_cast<uint64_t>(header.frames) * kAdxChannels * sizeof(int16_t);
}

// The casts truncate toward zero, so the half added or subtracted rounds to nearest. A cutoff of
// 500 gives c near 0.90336, hence 7400 and -3343; a cutoff of 0 gives c = 1, hence 8192 and -4096.
void AdxCoefficients(uint32_t cutoff, int32_t* c1, int32_t* c2) {
  const double a = std::sqrt(2.0) - std::cos(2.0 * kPi * cutoff / kAdxSampleRate);
  const double b = std::sqrt(2.0) - 1.0;
  const double c = (a - std::sqrt((a + b) * (a - b))) / b;
  *c1 = static_cast<int32_t>(2.0 * c * kFixedOne + 0.5);
  *c2 = static_cast<int32_t>(-c * c * kFixedOne - 0.5);
}

void AdxDecode(const uint8_t* stream, const AdxHeader& header, int16_t* out) {
  int32_t c1, c2;
  AdxCoefficients(header.cutoff, &c1, &c2);
  // Each channel's last two outputs carry over from block to block, so blocks must be decoded in
  // order.
  int32_t p1[kAdxChannels] = {}, p2[kAdxChannels] = {};
  const uint64_t frames = FrameCount(header.frames);
  for (uint64_t k = 0; k < frames; ++k) {
    for (uint32_t ch = 0; ch < kAdxChannels; ++ch) {
      const uint8_t* block = stream + header.data_start + k * kFrameBytes + ch * kAdxBlockBytes;
      const int32_t scale = static_cast<int32_t>(Be16(block));
      for (uint32_t j = 0; j < kAdxSamplesPerBlock; ++j) {
        const uint8_t byte = block[2 + j / 2];
        const int32_t nibble = (j & 1) ? (byte & 0x0F) : (byte >> 4);
        const int32_t n = nibble >= 8 ? nibble - 16 : nibble;
        // History holds clamped values, which keeps the sum of products within 32 bits. With scale
        // 100, nibble 15 is n = -1 and adds -100 to the prediction.
        const int32_t s = Clamp16(scale * n + ((c1 * p1[ch] + c2 * p2[ch]) >> 12));
        p2[ch] = p1[ch];
        p1[ch] = s;
        const uint64_t index = k * kAdxSamplesPerBlock + j;
        // The last block may run past the count: with 33 frames, only j = 0 of the second block is
        // stored.
        if (index < header.frames) out[index * kAdxChannels + ch] = static_cast<int16_t>(s);
      }
    }
  }
}
