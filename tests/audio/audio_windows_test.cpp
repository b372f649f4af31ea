// The audio processor in the program's own glue under Wine: accesses to the guest
// window fault and complete through the fault handler, the thread stays away with
// QRVNE_NOAPUTHREAD, and the movie voice refuses chunks outside 1..2048 frames.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "audio/apu.h"
#include "runtime/runtime.h"
#include "tests/support/xbe_fixture.h"

void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

__attribute__((noinline)) uint32_t LoadAt(uint64_t host) { return *reinterpret_cast<volatile uint32_t*>(host); }
__attribute__((noinline)) void StoreAt(uint64_t host, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(host) = v; }
__attribute__((noinline)) uint8_t LoadByteAt(uint64_t host) { return *reinterpret_cast<volatile uint8_t*>(host); }
__attribute__((noinline)) void StoreByteAt(uint64_t host, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(host) = v; }
uint64_t Window(uint32_t offset) { return g_guest_base + APU_WINDOW_GUEST + offset; }

// One guest space and one processor for the whole program, as in QRVNE.exe.
class AudioProgram : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
    ASSERT_TRUE(xbox_MemoryLayoutInit(xbe.data(), xbe.size()));
    AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(xbox_VectoredFaultHandler));
    _putenv("QRVNE_NOAPUTHREAD=1");
    g_apu_state = xbox_ApuInit(g_guest_base);
    ASSERT_NE(g_apu_state, nullptr);
  }
};
const auto* const kProgram = ::testing::AddGlobalTestEnvironment(new AudioProgram);

TEST(AudioWindow, AccessesCompleteThroughTheFaultHandler) {
  StoreAt(Window(APU_REG_ANTECEDENT_VOICE), 0x00012345);
  EXPECT_EQ(LoadAt(Window(APU_REG_ANTECEDENT_VOICE)), 0x00012345u);
  EXPECT_EQ(g_apu_state->cells[APU_REG_ANTECEDENT_VOICE], 0x00012345u);
  EXPECT_EQ(LoadAt(Window(APU_METHOD_FREE_SPACE)), 128u);
  StoreAt(Window(APU_METHOD_WINDOW + APU_M_CURRENT_VOICE), 77);
  EXPECT_EQ(LoadAt(Window(APU_REG_CURRENT_VOICE)), 77u);
  StoreByteAt(Window(2), 0x5A);
  EXPECT_EQ(LoadByteAt(Window(2)), 0x5A);
  EXPECT_EQ(LoadByteAt(Window(3)), 0);
  // Still the emulation, never a page of plain memory: the method reads 0 after its store.
  StoreAt(Window(APU_METHOD_WINDOW + 0x14), 0xC0FFEE);
  EXPECT_EQ(LoadAt(Window(APU_METHOD_WINDOW + 0x14)), 0u);
}

TEST(AudioThread, WithoutTheThreadNoFrameRunsAndTheClockAdvances) {
  StoreAt(Window(APU_REG_SETUP_ENGINE_CONTROL), APU_SE_PROCESSING);
  const uint32_t clock_before = LoadAt(Window(APU_REG_AUDIO_CLOCK));
  Sleep(50);
  EXPECT_EQ(g_apu_state->frame_counter, 0u);
  EXPECT_EQ(g_apu_state->parked, 1);
  EXPECT_NE(LoadAt(Window(APU_REG_AUDIO_CLOCK)), clock_before);
}

TEST(MovieVoice, RefusesChunksOutside1To2048Frames) {
  static int16_t frames[2049][2];
  if (!AudioOutIsXAudio2()) GTEST_SKIP() << "no XAudio2 here";
  ASSERT_TRUE(MovieVoiceCreate());
  EXPECT_TRUE(MovieVoiceCreate());  // one voice, kept
  EXPECT_FALSE(MovieVoiceSubmit(frames[0], 0, false));
  EXPECT_FALSE(MovieVoiceSubmit(frames[0], 2049, false));
  EXPECT_FALSE(MovieVoiceSubmit(nullptr, 16, false));
  EXPECT_TRUE(MovieVoiceSubmit(frames[0], 2048, true));
  MovieVoiceDestroy();
  EXPECT_FALSE(MovieVoiceSubmit(frames[0], 16, false));
  EXPECT_EQ(MovieVoiceSamplesPlayed(), 0u);
}

}  // namespace
