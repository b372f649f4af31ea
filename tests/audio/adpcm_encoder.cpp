// The tests' own IMA ADPCM encoder, independent of the decoder under test.
#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

// Packs one block of IMA ADPCM: 4 header bytes per channel, then 64 four-bit codes for each. A
// Channel carries its predictor and step index from one Encode call to the next, so each channel's
// samples must be fed in order. The channels take turns, eight codes at a time.
const int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// A small difference moves the step down one place, a large one up by as much as eight; the sign
// bit plays no part.
const int kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Channel {
  int predictor;
  int index;
  int Encode(int sample) {
    const int step = kSteps[index];
    int diff = sample - predictor;
    int code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    if (diff >= step) {
      code |= 4;
      diff -= step;
    }
    if (diff >= step / 2) {
      code |= 2;
      diff -= step / 2;
    }
    // With step 2272, predictor 0 and sample 1000, only this bit is set: delta becomes 284 + 568 =
    // 852, and the index drops from 60 to 59.
    if (diff >= step / 4) code |= 1;
    // Track the decoder's reconstruction, so the next code corrects its error.
    int delta = step / 8;
    if (code & 1) delta += step / 4;
    if (code & 2) delta += step / 2;
    if (code & 4) delta += step;
    predictor += code & 8 ? -delta : delta;
    predictor = predictor < -32768 ? -32768 : (predictor > 32767 ? 32767 : predictor);
    index += kIndexMoves[code & 7];
    index = index < 0 ? 0 : (index > 88 ? 88 : index);
    return code;
  }
};

}  // namespace

// interleaved holds 65 samples per channel; the first of each goes into the header.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& interleaved, int channels) {
  std::vector<uint8_t> block(36 * channels, 0);
  // Room for two channels at most.
  Channel state[2] = {};
  for (int c = 0; c < channels; ++c) {
    const int16_t first = interleaved[c];
    state[c].predictor = first;
    state[c].index = 60;
    block[c * 4] = static_cast<uint8_t>(first & 0xFF);
    block[c * 4 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(first) >> 8);
    block[c * 4 + 2] = static_cast<uint8_t>(state[c].index);
  }
  for (int g = 0; g < 8; ++g) {
    for (int c = 0; c < channels; ++c) {
      // Skips the headers; in stereo, group 1 of channel 1 starts at byte 8 + 3 * 4 = 20.
      uint8_t* word = &block[4 * channels + (g * channels + c) * 4];
      for (int j = 0; j < 8; ++j) {
        const int code = state[c].Encode(interleaved[(1 + g * 8 + j) * channels + c]);
        // The earlier sample of each pair goes into the low half of the byte.
        word[j / 2] |= static_cast<uint8_t>(code << (4 * (j & 1)));
      }
    }
  }
  return block;
}

}  // namespace audiotest
