// The whole program on the synthetic guest: its input scene reads port 0. With
// "A=4:32" in qrvne_input.ini the space bar is A, and a key presser of this test holds
// space for 2 s and lets it go for 2 s, in turn, through SendInput (it reaches another
// program's key state without focus); without the file there is no pad at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/synthetic_guest.h"

namespace {

constexpr DWORD kHalfPeriodMs = 2000;

void SendSpace(bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = VK_SPACE;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof(input));
}

// Presses and releases space until the stop event is set; space ends released.
DWORD WINAPI KeyPresser(void* stop) {
  bool down = true;
  do {
    SendSpace(down);
    down = !down;
  } while (WaitForSingleObject(static_cast<HANDLE>(stop), kHalfPeriodMs) == WAIT_TIMEOUT);
  SendSpace(false);
  return 0;
}

TEST(SyntheticGuestInput, TheSpaceBarBoundToAReadsPressedThenReleased) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  HANDLE presser = CreateThread(nullptr, 0, KeyPresser, stop, 0, nullptr);
  ASSERT_NE(presser, nullptr);
  const synthetic::GuestRun run = synthetic::Run(L"iguest", nullptr, {{L"qrvne_input.ini", "A=4:32\n"}});
  SetEvent(stop);
  WaitForSingleObject(presser, INFINITE);
  CloseHandle(presser);
  CloseHandle(stop);
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.scenes.find("input PASS\r\n"), std::string::npos) << run.scenes << run.result.output;
}

// The file alone makes port 0 a pad: with nobody pressing space, the scene waits its
// 10 s for A in vain (check 12).
TEST(SyntheticGuestInput, TheMappingFileAloneConnectsPortZero) {
  const synthetic::GuestRun run = synthetic::Run(L"iguest1", nullptr, {{L"qrvne_input.ini", "A=4:32\n"}});
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.scenes.find("input FAIL 0C0000FF\r\n"), std::string::npos) << run.scenes << run.result.output;
}

TEST(SyntheticGuestInput, WithoutAMappingFileNoPortIsConnected) {
  const synthetic::GuestRun run = synthetic::Run(L"iguest0");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  EXPECT_NE(run.scenes.find("input PASS\r\n"), std::string::npos) << run.scenes << run.result.output;
}

}  // namespace
