// QRVNE.exe on the synthetic guest with the raw capture on: the audio scene's voice
// reaches the output whole, once and in order, between silences.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

constexpr int kMixedFrames = 4736;  // the block in which the one-shot ends is not mixed

int Expected(int i) { return static_cast<int>((1000 + 6 * i) / 32768.0f * 32767.0f); }

TEST(AudioCapture, HoldsTheScenesVoiceOnceAndInOrder) {
  const std::wstring path = child::MakeTempFolder(L"acap") + L"\\capture.raw";
  SetEnvironmentVariableW(L"QRVNE_WAVCAP", path.c_str());
  const synthetic::GuestRun run = synthetic::Run(L"acapt");
  SetEnvironmentVariableW(L"QRVNE_WAVCAP", nullptr);
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  ASSERT_NE(run.scenes.find("audio PASS\r\n"), std::string::npos) << run.scenes << run.result.output;

  const std::string raw = child::ReadFile(path);
  ASSERT_EQ(raw.size() % 4096, 0u) << "whole batches of 1,024 frames";
  const auto* frames = reinterpret_cast<const int16_t*>(raw.data());
  const size_t count = raw.size() / 4;
  size_t first = 0;
  while (first < count && frames[2 * first] == 0 && frames[2 * first + 1] == 0) ++first;
  ASSERT_LE(first + kMixedFrames, count) << "the voice is not all there: " << count << " frames";
  for (int i = 0; i < kMixedFrames; ++i) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_NEAR(frames[2 * (first + i) + c], Expected(i), 1) << "frame " << i << " channel " << c;
    }
  }
  for (size_t i = first + kMixedFrames; i < count; ++i) {
    ASSERT_EQ(frames[2 * i], 0) << "frame " << i - first;
    ASSERT_EQ(frames[2 * i + 1], 0) << "frame " << i - first;
  }
}

}  // namespace
