// QRVNE.exe on the translated synthetic guest: a second guest thread runs as a fiber
// beside the main loop, and the guest's own coroutines run through their hooks.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/synthetic_guest.h"

TEST(GuestFibersRun, AThreadAndACoroutineRunBesideTheMainLoop) {
  const synthetic::GuestRun run = synthetic::Run(L"gfibers");
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  ASSERT_FALSE(run.result.timed_out) << run.result.output;
  const std::string& out = run.result.output;
  const size_t primary = out.find("[FIBER] primary fiber initialized\n");
  const size_t entry = out.find("--- Calling xbe_entry_point() ---\n");
  ASSERT_NE(primary, std::string::npos) << out;
  EXPECT_LT(primary, entry) << out;
  // The guest's second thread becomes slot 1 with a stack of its own, runs and ends.
  const size_t spawned = out.find("[FIBER] spawned #1 routine=0x");
  ASSERT_NE(spawned, std::string::npos) << out;
  EXPECT_NE(out.find(" stack_top=0x0503FFF0 handle=0xBEEF0001\n", spawned), std::string::npos) << out;
  EXPECT_NE(out.find("[FIBER] fiber #1 (0x", spawned), std::string::npos) << out;
  EXPECT_EQ(out.find("[FIBER] yield-spin deadlock"), std::string::npos) << out;
  EXPECT_EQ(out.find("OUT OF GUEST HEAP"), std::string::npos) << out;
  EXPECT_EQ(out.find("[CINIT]"), std::string::npos) << out;
  // A healthy run is short: its scenes wait by the guest's ticks, so no stall is reported.
  EXPECT_EQ(out.find("[WDOG]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[HOOK]"), std::string::npos) << out;
  const std::string& scenes = run.scenes;
  for (const char* scene :
       {"static_init PASS", "kernel PASS", "preemption PASS", "hooks PASS", "coroutines PASS", "locks PASS"}) {
    EXPECT_NE(scenes.find(std::string(scene) + "\r\n"), std::string::npos) << scene << "\n" << scenes << out;
  }
}
