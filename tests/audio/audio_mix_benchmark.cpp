// The cost of one processor frame (32 samples, 667 µs of sound) with 256 active voices:
// PCM mono and stereo, stereo ADPCM with the filter, and voices fed from mix bins.
// Prints figures only; `--short` runs a few frames for CI, `--frames N` and `--only K`
// (0-3, a single workload) make a fixed run for an instruction count under callgrind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_guest.h"
#include "tests/translated/guest_ram.h"

ApuState* g_apu_state = nullptr;

namespace {

constexpr uint32_t kVoices = 0x00100000;
constexpr uint32_t kPageTable = 0x00120000;
constexpr uint32_t kNotifier = 0x00110000;
constexpr uint32_t kData = 0x00200000;
constexpr uint32_t kDataPages = 256;  // 1 MiB of sample data, looped by every voice
constexpr int kRounds = 5;
constexpr double kFrameMicroseconds = 1e6 * APU_FRAME_SAMPLES / 48000.0;

void Store32(uint32_t address, uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(g_guest_base + address), &value, 4);
}

enum Workload { kPcmMono, kPcmStereo, kAdpcmStereoFiltered, kBinFed };
const char* const kNames[] = {"PCM mono", "PCM stereo", "ADPCM stereo + filter", "bin-fed"};

ApuState* Setup(Workload w) {
  std::memset(reinterpret_cast<void*>(g_guest_base + kVoices), 0, APU_VOICE_COUNT * APU_VOICE_RECORD_BYTES);
  auto* s = new ApuState();
  s->guest_base = g_guest_base;
  s->cells[APU_REG_VOICE_ARRAY_BASE] = kVoices;
  s->cells[APU_REG_PAGE_TABLE_BASE] = kPageTable;
  s->cells[APU_REG_NOTIFIER_BASE] = kNotifier;
  s->cells[APU_REG_SETUP_ENGINE_CONTROL] = APU_SE_PROCESSING;
  for (int l = 0; l < APU_LIST_COUNT; ++l) s->cells[APU_REG_LIST_HEAD[l]] = APU_VOICE_NONE;
  for (uint32_t i = 0; i < kDataPages; ++i) Store32(kPageTable + i * 8, kData + i * 4096);
  uint32_t format = 0;
  uint32_t frames = 0;
  switch (w) {
    case kPcmMono:
      format = 1u << APU_FMT_SAMPLE_SIZE_SHIFT | 1u << APU_FMT_CONTAINER_SHIFT;
      frames = kDataPages * 4096 / 2;
      break;
    case kPcmStereo:
      format = APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | 1u << APU_FMT_SAMPLE_SIZE_SHIFT |
               1u << APU_FMT_CONTAINER_SHIFT;
      frames = kDataPages * 4096 / 4;
      break;
    case kAdpcmStereoFiltered:
      format = APU_FMT_STEREO | 1u << APU_FMT_CONTAINERS_SHIFT | APU_CONTAINER_ADPCM << APU_FMT_CONTAINER_SHIFT;
      frames = kDataPages * 4096 / 72 * 64;
      break;
    case kBinFed:
      format = APU_FMT_FROM_BIN | 20u << APU_FMT_CONTAINERS_SHIFT;
      break;
  }
  for (uint32_t v = 0; v < APU_VOICE_COUNT; ++v) {
    const uint32_t r = kVoices + v * APU_VOICE_RECORD_BYTES;
    const bool feeder = w == kBinFed && v % 2 == 0;  // every other voice plays into bin 20
    const uint32_t voice_format =
        feeder ? 1u << APU_FMT_SAMPLE_SIZE_SHIFT | 1u << APU_FMT_CONTAINER_SHIFT | APU_FMT_LOOP : format | APU_FMT_LOOP;
    Store32(r + APU_V_BINS, feeder ? (20 | 20 << 5) : (0 | 1 << 5 | 6 << 10 | 7 << 16 | 8 << 21 | 9 << 26));
    Store32(r + APU_V_FORMAT, voice_format | 2 | 3 << 5);
    Store32(r + APU_V_END, (feeder ? kDataPages * 4096 / 2 : frames) - 1);
    Store32(r + APU_V_ATTENUATION_A, 0x10001000u);
    Store32(r + APU_V_ATTENUATION_B, 0x20002000u);
    Store32(r + APU_V_ATTENUATION_C, 0x30003000u);
    Store32(r + APU_V_FILTER, 0x4000F000u);
    Store32(r + APU_V_FILTER + 4, 0x4000F000u);
    Store32(r + APU_V_PITCH_RELEASE, w == kAdpcmStereoFiltered ? 1u << 16 : 0);
    Store32(r + APU_V_POSITION, (v * 97) % 1000);
    Store32(r + APU_V_LINK, (v + 1 < APU_VOICE_COUNT ? v + 1 : APU_VOICE_NONE) | static_cast<uint32_t>((v % 7) * 300)
                                                                                     << 16);
    Store32(r + APU_V_STATE, APU_STATE_ACTIVE | APU_STATE_NEW_VOICE);
  }
  s->cells[APU_REG_LIST_HEAD[0]] = 0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 20000;
  int only = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) frames = 50;
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = std::atoi(argv[++i]);
  }
  if (!MapTestGuestRam()) {
    std::printf("audio_mix_benchmark: no guest RAM\n");
    return 1;
  }
  // Sample data: a slow ramp for PCM; ADPCM blocks with valid headers and mixed codes.
  for (uint32_t i = 0; i < kDataPages * 4096; i += 2) Store32(kData + i, (i * 37) & 0x7FFF);
  std::printf("audio_mix_benchmark: %d frames of %d active voices, one core, best of %d rounds\n", frames,
              APU_VOICE_COUNT, kRounds);
  for (Workload w : {kPcmMono, kPcmStereo, kAdpcmStereoFiltered, kBinFed}) {
    if (only >= 0 && w != only) continue;
    ApuState* s = Setup(w);
    g_apu_state = s;
    if (w == kAdpcmStereoFiltered) {
      for (uint32_t b = 0; b < kDataPages * 4096 / 36; ++b) Store32(kData + b * 36, 0x00200000u | (b & 0xFFFF));
    }
    for (int i = 0; i < 10; ++i) xbox_ApuRunFrame(s);  // warm: first fetches, tables
    // The best of a few rounds: the machine is shared, and other work only slows a round.
    const int per_round = frames / kRounds > 0 ? frames / kRounds : 1;
    double us = 0.0;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < per_round; ++i) xbox_ApuRunFrame(s);
      const double t =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / per_round;
      if (round == 0 || t < us) us = t;
    }
    std::printf("  %-22s %8.2f us/frame  %6.1f%% of real time  %8.0f voices/ms\n", kNames[w], us,
                100.0 * us / kFrameMicroseconds, APU_VOICE_COUNT / (us / 1000.0));
    if (w == kAdpcmStereoFiltered) {
      for (uint32_t b = 0; b < kDataPages * 4096 / 36; ++b) Store32(kData + b * 36, (b * 37) & 0x7FFF);
    }
    g_apu_state = nullptr;
    delete s;
  }
  return 0;
}
