// Guest RAM, a fresh audio processor state and writers of voice records, page tables
// and segment tables for the audio tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_guest.h"
#include "tests/translated/guest_ram.h"

namespace audiotest {

// Where the tests lay the processor's structures in guest RAM.
constexpr uint32_t kVoices = 0x00100000;
constexpr uint32_t kNotifier = 0x00110000;
constexpr uint32_t kPageTable = 0x00120000;
constexpr uint32_t kSegments = 0x00130000;
constexpr uint32_t kData = 0x00200000;
constexpr uint32_t kScratchEnd = 0x00600000;

// A clock the tests move by hand, in microseconds.
inline uint64_t g_fake_now_us = 0;
inline uint32_t g_fake_sleeps = 0;
inline uint64_t FakeCounter(void) { return g_fake_now_us; }
inline void FakeSleep(uint32_t) { ++g_fake_sleeps; }
inline void FakeTimer(void) {}

inline uint8_t* Guest(uint32_t address) { return reinterpret_cast<uint8_t*>(g_guest_base + address); }
inline uint32_t Load32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, Guest(address), 4);
  return v;
}
inline void Store32(uint32_t address, uint32_t value) { std::memcpy(Guest(address), &value, 4); }
inline void Store16(uint32_t address, uint16_t value) { std::memcpy(Guest(address), &value, 2); }

class AudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_guest_base) {
      ASSERT_TRUE(MapTestGuestRam());
    }
  }
  void SetUp() override {
    std::memset(Guest(kVoices), 0, kScratchEnd - kVoices);
    g_apu_host = ApuHostServices{FakeCounter, 1000000, FakeSleep, FakeTimer};
    g_fake_now_us = 1000000;
    g_fake_sleeps = 0;
    ApuLockstepReset();
    g_apu_interrupt_pending = 0;
    AudioOutAttach(AUDIO_OUT_NONE, nullptr);
    state = new ApuState();
    state->guest_base = g_guest_base;
    state->cells[APU_REG_VOICE_ARRAY_BASE] = kVoices;
    state->cells[APU_REG_NOTIFIER_BASE] = kNotifier;
    state->cells[APU_REG_PAGE_TABLE_BASE] = kPageTable;
    state->cells[APU_REG_SEGMENT_TABLE_BASE] = kSegments;
    for (int list = 0; list < APU_LIST_COUNT; ++list) state->cells[APU_REG_LIST_HEAD[list]] = APU_VOICE_NONE;
    g_apu_state = state;
  }
  void TearDown() override {
    g_apu_state = nullptr;
    delete state;
  }

  uint32_t Record(uint32_t voice, uint32_t field) { return kVoices + voice * APU_VOICE_RECORD_BYTES + field; }
  uint32_t Field(uint32_t voice, uint32_t field) { return Load32(Record(voice, field)); }
  void SetField(uint32_t voice, uint32_t field, uint32_t value) { Store32(Record(voice, field), value); }
  void Method(uint32_t method, uint32_t value) { xbox_ApuWriteRegister(state, APU_METHOD_WINDOW + method, value); }
  bool Notified(uint32_t slot) {
    const uint8_t* p = Guest(kNotifier + slot * APU_NOTIFY_SLOT_BYTES + APU_NOTIFY_DONE_BYTES);
    return p[0] == 1 && p[1] == 1;
  }
  uint32_t Next(uint32_t voice) { return Field(voice, APU_V_LINK) & 0xFFFF; }

  // Identity page table over the data area: page i names guest kData + i x 4096.
  void MapPages(uint32_t pages) {
    for (uint32_t i = 0; i < pages; ++i) Store32(kPageTable + i * 8, kData + i * 4096);
  }
  // A mono 16-bit buffer voice at buffer offset 0 with `frames` samples, every output
  // silent but 0 and 1 (bins 0 and 1 at attenuation 0), envelopes off, pitch 0.
  void PcmVoice(uint32_t voice, uint32_t frames, bool loop = false) {
    SetField(voice, APU_V_BINS, 0 | 1 << 5);
    SetField(voice, APU_V_FORMAT,
             1u << APU_FMT_SAMPLE_SIZE_SHIFT | 1u << APU_FMT_CONTAINER_SHIFT | (loop ? APU_FMT_LOOP : 0));
    SetField(voice, APU_V_END, frames - 1);
    SetField(voice, APU_V_ATTENUATION_A, 0x000F000Fu);  // outputs 0, 1 at 0; nibbles of 6, 7 at 0xF
    SetField(voice, APU_V_ATTENUATION_B, 0xFFFFFFFFu);
    SetField(voice, APU_V_ATTENUATION_C, 0xFFFFFFFFu);
    SetField(voice, APU_V_LINK, APU_VOICE_NONE);
    SetField(voice, APU_V_POSITION, 0);
    SetField(voice, APU_V_STATE, APU_STATE_NEW_VOICE);  // the resampler starts afresh
  }
  // Puts a voice alone at the head of the 2D list and turns it on.
  void Start(uint32_t voice, uint32_t on_value = 0) {
    state->cells[APU_REG_ANTECEDENT_VOICE] = 1u << 16;
    Method(APU_M_VOICE_ON, voice | on_value);
  }
  void Process() {
    state->cells[APU_REG_SETUP_ENGINE_CONTROL] = APU_SE_PROCESSING;
    xbox_ApuRunFrame(state);
  }
  int16_t Out(int frame, int channel) { return state->output[frame][channel]; }

  ApuState* state = nullptr;
};

// The tests' own IMA ADPCM encoder: one block per channel set, 65 samples per channel.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& interleaved, int channels);

}  // namespace audiotest
