// IMA ADPCM blocks in the 36-bytes-per-channel layout of the IMA ADPCM WAVE format.
#include <cstring>

#include "audio/apu.h"

namespace {

// Decodes one block into interleaved samples. A 4-byte header per channel comes first, then eight
// rounds in which each channel in turn has a 4-byte word of eight codes. Each channel's predictor
// and step index start from its header and carry on from word to word, so its codes must be taken
// in order. The header's own sample plus 64 decoded ones make the 65 per channel.
constexpr int kHeaderBytes = 4;
constexpr int kGroups = 8;
constexpr int kCodesPerWord = 8;
constexpr int kMaxStepIndex = 88;

constexpr int16_t kStepTable[kMaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code without its sign bit: small codes shrink the next step, large ones grow it.
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

void ApuDecodeAdpcm(const uint8_t* block, uint32_t bytes, int channels, int16_t* out) {
  const int samples = APU_ADPCM_BLOCK_SAMPLES * channels;
  // The output needs room for 65 x channels samples even when the block is short; channels may be
  // at most 2, the size of the predictor and index arrays.
  std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
  if (bytes < APU_ADPCM_BLOCK_BYTES * static_cast<uint32_t>(channels)) return;
  int predictor[2] = {0, 0};
  int index[2] = {0, 0};
  for (int c = 0; c < channels; ++c) {
    const uint8_t* header = block + kHeaderBytes * c;
    // Clears again because a bad second header is found after the first channel's sample was
    // stored.
    if (header[2] > kMaxStepIndex || header[3] != 0) {
      std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
      return;
    }
    predictor[c] = static_cast<int16_t>(header[0] | header[1] << 8);
    index[c] = header[2];
    out[c] = static_cast<int16_t>(predictor[c]);
  }
  for (int g = 0; g < kGroups; ++g) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t* word = block + kHeaderBytes * channels + (g * channels + c) * 4;
      for (int j = 0; j < kCodesPerWord; ++j) {
        const int code = (word[j / 2] >> (4 * (j & 1))) & 0xF;
        const int step = kStepTable[index[c]];
        // Each shift truncates on its own, so one multiplication would not match: step 7 with code
        // 3 gives 0 + 1 + 3 = 4, not 7 x 7 / 8 = 6.
        int diff = step >> 3;
        if (code & 1) diff += step >> 2;
        if (code & 2) diff += step >> 1;
        if (code & 4) diff += step;
        int p = code & 8 ? predictor[c] - diff : predictor[c] + diff;
        p = p < -32768 ? -32768 : (p > 32767 ? 32767 : p);
        predictor[c] = p;
        int i = index[c] + kIndexTable[code & 7];
        index[c] = i < 0 ? 0 : (i > kMaxStepIndex ? kMaxStepIndex : i);
        out[(1 + g * kCodesPerWord + j) * channels + c] = static_cast<int16_t>(p);
      }
    }
  }
}
