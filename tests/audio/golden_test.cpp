// The rendered result, byte for byte: a fixed scene of many voices (PCM of every sample
// size, mono and stereo, ADPCM, the filter, 3D voices, streams, bin-fed voices,
// envelopes, pitch changes while playing) hashed over its output frames, the voice
// records the guest reads back and the resampler and filter state. Online play compares
// these across machines, so any change of the mix's arithmetic shows here.
#include <cstdio>
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace audiotest {
namespace {

constexpr int kFrames = 480;
constexpr uint32_t kPages = 64;
constexpr uint32_t kStreamData = kData + kPages * 4096;

// FNV-1a over 64 bits.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void Value(T v) {
    Bytes(&v, sizeof(v));
  }
};

// A small generator, so the data differs from sample to sample without a table.
struct Noise {
  uint32_t x = 0x12345678u;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

enum Container : uint32_t { kByte = 0, kWord = 1, kAdpcm = 2, kDword = 3 };
uint32_t Pcm(uint32_t size, uint32_t container) {
  return size << APU_FMT_SAMPLE_SIZE_SHIFT | container << APU_FMT_CONTAINER_SHIFT;
}

class Golden : public AudioTest {
 protected:
  // Pages laid out of order, so a buffer's reads cross translated page edges.
  static uint32_t PageOf(uint32_t page) { return (page * 37) % kPages; }
  void MapShuffled() {
    for (uint32_t i = 0; i < kPages; ++i) Store32(kPageTable + i * 8, kData + PageOf(i) * 4096);
  }
  void StoreBuffer(uint32_t offset, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t o = offset + static_cast<uint32_t>(i);
      *Guest(kData + PageOf(o >> 12) * 4096 + (o & 0xFFF)) = bytes[i];
    }
  }
  void NoiseBuffer(uint32_t offset, uint32_t bytes, Noise& noise) {
    std::vector<uint8_t> data(bytes);
    for (auto& b : data) b = static_cast<uint8_t>(noise.Next() >> 11);
    StoreBuffer(offset, data.data(), data.size());
  }
  // `blocks` ADPCM blocks of a swept tone with noise.
  void AdpcmBuffer(uint32_t offset, int blocks, int channels, Noise& noise) {
    for (int b = 0; b < blocks; ++b) {
      std::vector<int16_t> pcm(65 * static_cast<size_t>(channels));
      for (size_t i = 0; i < pcm.size(); ++i) {
        const int t = b * 65 + static_cast<int>(i);
        pcm[i] = static_cast<int16_t>(((t * (7 + b)) % 4000 - 2000) * 9 + static_cast<int>(noise.Next() % 2001) - 1000);
      }
      const std::vector<uint8_t> block = EncodeAdpcm(pcm, channels);
      StoreBuffer(offset + static_cast<uint32_t>(b * 36 * channels), block.data(), block.size());
    }
  }
  void Voice(uint32_t voice, uint32_t format, uint32_t base, uint32_t end, uint32_t bins, uint32_t a, uint32_t b,
             uint32_t c, int16_t pitch, uint32_t next) {
    SetField(voice, APU_V_BINS, bins);
    SetField(voice, APU_V_FORMAT, format);
    SetField(voice, APU_V_BUFFER_BASE, base);
    SetField(voice, APU_V_END, end);
    SetField(voice, APU_V_ATTENUATION_A, a);
    SetField(voice, APU_V_ATTENUATION_B, b);
    SetField(voice, APU_V_ATTENUATION_C, c);
    SetField(voice, APU_V_LINK, next | static_cast<uint32_t>(static_cast<uint16_t>(pitch)) << 16);
    SetField(voice, APU_V_STATE, APU_STATE_ACTIVE | APU_STATE_NEW_VOICE);
  }
  void SetPitch(uint32_t voice, int16_t pitch) {
    SetField(voice, APU_V_LINK, (Field(voice, APU_V_LINK) & 0xFFFF) | static_cast<uint32_t>(static_cast<uint16_t>(pitch))
                                                                          << 16);
  }
  void SetEnvelopeState(uint32_t voice, uint32_t shift, uint32_t value) {
    SetField(voice, APU_V_STATE, (Field(voice, APU_V_STATE) & ~(0xFu << shift)) | value << shift);
  }
  void HashState(Hash& hash, const std::vector<uint32_t>& voices) {
    const int slot = static_cast<int>((state->frame_counter - 1) % APU_FRAMES_PER_BATCH) * APU_FRAME_SAMPLES;
    hash.Bytes(state->output[slot], sizeof(int16_t) * 2 * APU_FRAME_SAMPLES);
    for (uint32_t voice : voices) {
      hash.Bytes(Guest(Record(voice, 0)), APU_VOICE_RECORD_BYTES);
      const ApuVoiceState& v = state->voices[voice];
      hash.Value(static_cast<double>(v.phase));
      for (int c = 0; c < 2; ++c) {
        hash.Value(v.previous[c]);
        hash.Value(v.current[c]);
        hash.Value(v.band[c]);
        hash.Value(v.low[c]);
      }
      const ApuStreamState& st = state->streams[voice];
      hash.Value(st.current);
      hash.Value(st.consumed);
    }
    hash.Bytes(Guest(kNotifier), 256 * APU_NOTIFY_SLOT_BYTES);
  }
};

TEST_F(Golden, ManyVoicesMixTheSameBits) {
  Noise noise;
  MapShuffled();
  NoiseBuffer(0x00000, 0x8000, noise);  // 16-bit mono/stereo, 8-bit, 24 and 32-bit containers
  AdpcmBuffer(0x10000, 40, 2, noise);
  AdpcmBuffer(0x20000, 40, 1, noise);
  std::vector<uint8_t> stream(0x800);
  for (auto& byte : stream) byte = static_cast<uint8_t>(noise.Next() >> 7);
  std::memcpy(Guest(kStreamData), stream.data(), stream.size());
  for (uint32_t i = 0; i < 4; ++i) {
    Store32(kSegments + i * 8, kStreamData + i * 0x200);
    Store32(kSegments + i * 8 + 4, 1u << 16 | (i == 3 ? 90u : 200u));  // 16-bit frames
  }

  const uint32_t lr = 0 | 1 << 5 | 6 << 10 | 7 << 16 | 8 << 21 | 9 << 26;  // the mixed bins
  // Attenuation words: two 12-bit outputs each (outputs 6 and 7 take their nibbles).
  const uint32_t quiet = 0xA00u << 4 | 0x980u << 20 | 0x8 | 0x9 << 16;
  const uint32_t mid = 0x500u << 4 | 0x620u << 20 | 0x7 | 0x3 << 16;
  const uint32_t loud = 0x300u << 4 | 0x2C0u << 20 | 0xC | 0xA << 16;
  const uint32_t silent = 0xFFFFFFFFu;
  // 3D voices: mono with the filter in mode 3, stereo in mode 1.
  Voice(2, Pcm(1, kWord) | APU_FMT_LOOP | 6 | 7 << 5, 0x0000, 4000, lr, mid, quiet, silent, -700, 3);
  SetField(2, APU_V_PITCH_RELEASE, 3u << 16);
  SetField(2, APU_V_FILTER, 0x6000E800u);
  Voice(3, Pcm(1, kWord) | APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | APU_FMT_LOOP, 0x2000, 1500, lr, quiet,
        mid, quiet, 900, APU_VOICE_NONE);
  SetField(3, APU_V_PITCH_RELEASE, 1u << 16);
  SetField(3, APU_V_FILTER, 0x3000F400u);
  SetField(3, APU_V_FILTER + 4, 0x7FFF0200u);
  // 2D list: every PCM size, ADPCM mono and stereo (filtered), a stream, envelopes.
  Voice(64, Pcm(1, kWord) | APU_FMT_LOOP, 0x0100, 6000, lr, loud, mid, quiet, 0, 65);
  SetField(64, APU_V_LOOP_START, 1234);
  SetField(64, APU_V_AMP_ATTACK, 0xE8000003u);  // attack 3, pitch-envelope scale -24
  SetField(64, APU_V_AMP_DECAY, 0x60002002u);   // hold 2, decay 2, sustain 0x60
  SetField(64, APU_V_PITCH_ATTACK, 0x00000004u);
  SetField(64, APU_V_PITCH_DECAY, 0x40001003u);
  SetField(64, APU_V_AMP_RELEASE, 0x00000006u);
  SetField(64, APU_V_STATE, APU_STATE_ACTIVE | APU_STATE_NEW_VOICE | 1u << APU_STATE_AMP_ENV_SHIFT |
                                1u << APU_STATE_PITCH_ENV_SHIFT);
  SetField(64, APU_V_ENVELOPE_COUNTERS, 3 | 5 << 16);
  Voice(65, Pcm(0, kByte) | APU_FMT_LOOP, 0x4000, 3000, lr, mid, loud, quiet, 2500, 66);
  Voice(66, Pcm(2, kDword) | APU_FMT_LOOP, 0x5000, 900, lr, quiet, quiet, mid, -4096, 67);
  Voice(67, Pcm(3, kDword) | APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | APU_FMT_LOOP, 0x6000, 500, lr, mid,
        quiet, quiet, 16000, 68);
  Voice(68, APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | kAdpcm << APU_FMT_CONTAINER_SHIFT | APU_FMT_LOOP, 0x10000,
        40 * 64 - 1, lr, loud, quiet, mid, 300, 69);
  SetField(68, APU_V_PITCH_RELEASE, 1u << 16);
  SetField(68, APU_V_FILTER, 0x4000F000u);
  SetField(68, APU_V_FILTER + 4, 0x2000D000u);
  SetField(68, APU_V_LOOP_START, 700);
  Voice(69, kAdpcm << APU_FMT_CONTAINER_SHIFT, 0x20000, 40 * 64 - 1, lr, mid, mid, mid, -1500, 70);
  Voice(70, Pcm(1, kWord) | APU_FMT_STREAM | APU_FMT_PERSIST, 0, 0, lr, quiet, loud, quiet, 1200, APU_VOICE_NONE);
  state->streams[70] = ApuStreamState{{0, 2}, {2, 2}, 0, 0};
  // Feeders into bins 20 and 21, then voices fed from them (one clearing its bin).
  Voice(100, Pcm(1, kWord) | APU_FMT_LOOP | 20 | 21 << 5, 0x0800, 5000, 20 | 21 << 5 | 21 << 10 | 20 << 16,
        0x01000080u, silent, 0xFFF0FFF0u, 400, 101);
  Voice(101, APU_FMT_FROM_BIN | 20u << APU_FMT_CONTAINERS_SHIFT | 6 | 7 << 5, 0, 0, lr, mid, quiet, mid, 0, 102);
  Voice(102, APU_FMT_FROM_BIN | APU_FMT_CLEAR_BIN | 21u << APU_FMT_CONTAINERS_SHIFT | 8 | 9 << 5, 0, 0, lr, quiet,
        mid, loud, 0, APU_VOICE_NONE);
  SetField(102, APU_V_PITCH_RELEASE, 1u << 16);
  SetField(102, APU_V_FILTER, 0x5000FC00u);
  state->cells[APU_REG_LIST_HEAD[0]] = 2;
  state->cells[APU_REG_LIST_HEAD[1]] = 64;
  state->cells[APU_REG_LIST_HEAD[2]] = 100;
  state->hrtf_bins[0] = 8;
  state->hrtf_bins[1] = 9;
  state->hrtf_bins[2] = 6;
  state->hrtf_bins[3] = 7;
  state->hrtf_headroom = 1;
  state->submix_headroom[0] = 2;
  state->submix_headroom[1] = 1;
  state->submix_headroom[20] = 3;
  const std::vector<uint32_t> voices = {2, 3, 64, 65, 66, 67, 68, 69, 70, 100, 101, 102};

  Hash hash;
  state->cells[APU_REG_SETUP_ENGINE_CONTROL] = APU_SE_PROCESSING;
  for (int f = 0; f < kFrames; ++f) {
    // Changes while playing: pitch sweeps and jumps, a filter retune, a release.
    SetPitch(65, static_cast<int16_t>(2500 - 37 * f));
    if (f == 40) SetPitch(66, 4096 * 5);
    if (f == 60) SetPitch(69, 0);
    if (f == 90) SetField(68, APU_V_FILTER, 0x1000C000u);
    if (f == 120) {
      SetEnvelopeState(64, APU_STATE_AMP_ENV_SHIFT, 6);
      SetField(64, APU_V_ENVELOPE_COUNTERS, (Field(64, APU_V_ENVELOPE_COUNTERS) & 0xFFFF0000u) | 6 * 16);
    }
    if (f == 130) SetPitch(3, -12000);
    if (f == 200) SetField(2, APU_V_FILTER, 0x7000F800u);
    xbox_ApuRunFrame(state);
    HashState(hash, voices);
  }
  // Sanity of the scene itself: the voices played and notified.
  EXPECT_NE(Field(68, APU_V_POSITION) & APU_FIELD_24, 0u);
  std::printf("golden mix hash: %016llx\n", static_cast<unsigned long long>(hash.h));
  EXPECT_EQ(hash.h, 0xb2a14a2961f7b326ull);
}

}  // namespace
}  // namespace audiotest
