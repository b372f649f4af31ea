// Without XAudio2 (its library disabled for this test): the engine does not start, the
// waveOut fallback opens, and the synthetic guest's audio scene still passes on it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "audio/apu.h"
#include "runtime/runtime.h"
#include "tests/support/synthetic_guest.h"

void xbe_entry_point(void) {}
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, xbe_entry_point}};
extern const uint32_t g_guest_function_count = 1;

namespace {

TEST(AudioWithoutXAudio2, TheWaveOutFallbackOpens) {
  EXPECT_FALSE(AudioOutInit());
  EXPECT_FALSE(AudioOutIsXAudio2());
  ASSERT_TRUE(AudioOutOpenWaveOut());
  EXPECT_TRUE(AudioOutIsWaveOut());
  EXPECT_EQ(AudioOutQueuedBuffers(), -1);
}

TEST(AudioWithoutXAudio2, TheGuestsAudioScenePasses) {
  const synthetic::GuestRun run = synthetic::Run(L"awave");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.result.output.find("  APU: MCPX APU emulation initialized\n"), std::string::npos) << run.result.output;
  EXPECT_NE(run.scenes.find("audio PASS\r\n"), std::string::npos) << run.scenes << run.result.output;
}

}  // namespace
