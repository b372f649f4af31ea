// The movies' ADX audio: 4-bit ADPCM in 18-byte blocks, two channels at 48 kHz.
#pragma once

#include <cstdint>

struct AdxHeader {
  uint64_t data_start;  // byte offset of the first 36-byte frame
  uint32_t frames;      // sample frames per channel
  uint16_t cutoff;      // high-pass cutoff in Hz (sets the predictor)
};

constexpr uint32_t kAdxSamplesPerBlock = 32;
constexpr uint32_t kAdxBlockBytes = 18;
constexpr uint32_t kAdxChannels = 2;
constexpr uint32_t kAdxSampleRate = 48000;

// Null when the stream is one the movies use and holds every frame its header
// counts, else the reason. All sizes in 64 bits, so no count wraps.
const char* AdxCheck(const uint8_t* stream, uint64_t size, AdxHeader* out);
// Bytes of the decoded interleaved 16-bit stereo output.
uint64_t AdxOutputBytes(const AdxHeader& header);
void AdxCoefficients(uint32_t cutoff, int32_t* c1, int32_t* c2);
// Decodes a checked stream into AdxOutputBytes(header) bytes at out.
void AdxDecode(const uint8_t* stream, const AdxHeader& header, int16_t* out);
