// The present hook on an injected counter: pacing, the vblank, the movie force-end,
// the profile save, the screenshot seam; the surface hook and the back-buffer size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "movie/movie.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "runtime/runtime.h"
#include "tests/nv2a/guest_test.h"

// Runs the present and surface hooks against fake game bodies that count their calls and spoil
// registers, then checks what the hooks left in guest memory, in the registers and in the recorder
// g. Each present goes through Present::Call, which plays the guest caller and checks the stack
// and saved registers afterwards. The counters are process-wide, so SetUp clears them before each
// test.
int g_game_presents = 0;
int g_game_surfaces = 0;
int g_profile_saves = 0;
// The game's bodies behind the hooks.
void sub_0034AF80(void) {
  ++g_game_presents;
  g_eax = 0x600D;
  // Spoils the callee-saved registers on purpose: Call expects 1, 2 and 3 back, so the hook has to
  // restore them, while the 0x600D in EAX must come through.
  g_ebx = g_esi = g_edi = 0xBAD;
  g_esp += 4;
}
void sub_003447D0(void) {
  ++g_game_surfaces;
  g_esp += 8;
}
void sub_00023D00(void) {
  ++g_profile_saves;
  g_eax = 1;
  // Of the bodies here only this one spoils g_sehebp, so the profile test is where Call's check
  // for 4 shows that the hook restores it.
  g_sehebp = 0xBAD;
  g_esp += 4;
}

namespace {

using fake::g;
using fake::Guest32;

constexpr uint32_t kStack = fake::kGuestStack;
constexpr uint32_t kDevice = 0x00100000;
constexpr int64_t kFrame = 10000000 / 60;  // 166,666 counts

uint32_t g_vblank_blocks[8];
uint32_t g_vblank_words[8][3];
int g_vblank_calls = 0;
void VblankCallback() {
  const uint32_t block = GuestLoad32(g_esp + 4);
  g_vblank_blocks[g_vblank_calls & 7] = block;
  // The words are copied during the call because later presents reuse the block; a block of 0 is
  // not read.
  for (int i = 0; i < 3 && block; ++i) g_vblank_words[g_vblank_calls & 7][i] = GuestLoad32(block + 4 * i);
  ++g_vblank_calls;
  g_esp += 4;  // returns without popping its argument; the hook puts ESP back
}

class Present : public fake::GuestTest {
 protected:
  void SetUp() override {
    fake::GuestTest::SetUp();
    g_game_presents = g_game_surfaces = g_profile_saves = g_vblank_calls = 0;
    g.counter = 1000000;
  }
  static void Call() {
    g_ebx = 1, g_esi = 2, g_edi = 3, g_sehebp = 4;
    // Takes the place of the guest's return address. The game's body pops it, so ESP must end
    // where it began.
    GuestPushValue(0xCA11E7);
    xbox_HookPresent();
    EXPECT_EQ(g_esp, kStack);
    EXPECT_EQ(g_eax, 0x600Du);
    EXPECT_EQ(g_ebx, 1u);
    EXPECT_EQ(g_esi, 2u);
    EXPECT_EQ(g_edi, 3u);
    EXPECT_EQ(g_sehebp, 4u);
  }
};

TEST_F(Present, PacesToSixtyFramesASecond) {
  Call();  // the first: due = now, no wait
  EXPECT_EQ(g.timer_periods, 1);
  EXPECT_TRUE(g.sleeps.empty());
  EXPECT_EQ(g_game_presents, 1);
  EXPECT_EQ(g.frame_pumps, 1);
  EXPECT_EQ(g_pgraph.frame_stamp, 1u);
  EXPECT_EQ(g.tsc_advances, 1);
  EXPECT_EQ(g.mxcsr_checks, 1);
  // 5 ms early: sleeps 4 ms, then spins.
  g.counter = 1000000 + kFrame - 50000;
  // The counter stands at 1,116,666 with 1,166,666 due, and 50,000 counts are 5 ms. The counter
  // has to move on its own here, or the spin would not reach the due time.
  g.counter_step = 1000;
  Call();
  ASSERT_EQ(g.sleeps.size(), 1u);
  EXPECT_EQ(g.sleeps[0], 4u);
  EXPECT_GE(g.counter, 1000000 + kFrame);
  EXPECT_LT(g.counter, 1000000 + kFrame + 20000);
  EXPECT_EQ(g.timer_periods, 1);
  // 2 ms early: only spins.
  g.sleeps.clear();
  g.counter = 1000000 + 2 * kFrame - 20000;
  Call();
  EXPECT_TRUE(g.sleeps.empty());
  EXPECT_GE(g.counter, 1000000 + 2 * kFrame);
}

TEST_F(Present, MoreThanAFrameLateStartsOver) {
  g.counter_step = 0;
  Call();  // due = 1,000,000 + one frame afterwards
  // Late by more than the 166,666 counts of a frame. Without a restart the following frame would
  // be due at 1,333,332, already behind the counter at 1,366,666, and would not wait.
  g.counter = 1000000 + kFrame + 200000;  // 200,000 counts after the due time
  Call();
  EXPECT_TRUE(g.sleeps.empty());
  // The due time restarted from now: the next frame waits a whole frame.
  const int64_t restarted = g.counter;
  g.counter_step = 1000;
  Call();
  EXPECT_GE(g.counter, restarted + kFrame);
  ASSERT_FALSE(g.sleeps.empty());
  EXPECT_EQ(g.sleeps[0], 15u);  // 16.6 ms remain
}

TEST_F(Present, PacingHintMovesTheDueTime) {
  Call();
  g.pacing_hint = 1000;  // microseconds: 10,000 counts
  g.counter = 1000000 + kFrame;
  g.counter_step = 100;
  Call();
  // 1,166,666 plus the hint's 10,000 gives 1,176,666; the upper bound leaves room for two counter
  // steps of 100.
  EXPECT_GE(g.counter, 1000000 + kFrame + 10000);
  EXPECT_LT(g.counter, 1000000 + kFrame + 10200);
}

TEST_F(Present, VblankSignalsTheEventAndCallsTheCallback) {
  *Guest32(0x3554F8) = kDevice;
  *Guest32(kDevice + 0x1DB8) = 0x00300000;
  g.functions[0x00300000] = VblankCallback;
  for (int i = 0; i < 3; ++i) {
    *Guest32(kDevice + 0x1DC0) = 0;
    Call();
    EXPECT_EQ(*Guest32(kDevice + 0x1DC0), 1u);
  }
  // The wake goes to the word before the one that is set: +0x1DBC is woken, +0x1DC0 becomes 1.
  EXPECT_EQ(g.wakes, (std::vector<uint32_t>{kDevice + 0x1DBC, kDevice + 0x1DBC, kDevice + 0x1DBC}));
  ASSERT_EQ(g_vblank_calls, 3);
  EXPECT_NE(g_vblank_blocks[0], 0u);
  // The first and third calls got the same block, so only the copies in g_vblank_words can tell
  // the calls apart.
  EXPECT_EQ(g_vblank_blocks[0], g_vblank_blocks[2]);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_vblank_words[i][0], i + 1);
    EXPECT_EQ(g_vblank_words[i][1], i + 1);
    EXPECT_EQ(g_vblank_words[i][2], 0u);
  }
  *Guest32(kDevice + 0x1DB8) = 0x00300004;  // not a function start: the event only
  *Guest32(kDevice + 0x1DC0) = 0;
  Call();
  EXPECT_EQ(g_vblank_calls, 3);
  EXPECT_EQ(*Guest32(kDevice + 0x1DC0), 1u);
}

TEST_F(Present, CallbackBlockThatCannotBeAllocatedPassesZero) {
  *Guest32(0x3554F8) = kDevice;
  *Guest32(kDevice + 0x1DB8) = 0x00300000;
  g.functions[0x00300000] = VblankCallback;
  g.heap_fails = true;
  Call();
  ASSERT_EQ(g_vblank_calls, 1);
  EXPECT_EQ(g_vblank_blocks[0], 0u);
}

TEST_F(Present, MovieForceEndAndMovieFrames) {
  constexpr uint32_t kPlayer = 0x00200000, kStream = 0x00200100;
  *Guest32(0xA942D8) = kPlayer;
  *Guest32(kPlayer + 0x08) = 2;
  *Guest32(kPlayer + 0x40) = kStream;
  *Guest32(kStream + 0x48) = 4;
  Call();  // not forced: untouched
  EXPECT_EQ(*Guest32(kStream + 0x48), 4u);
  g_movie_force_game_end = 1;
  g.movie_owns_screen = true;
  Call();
  EXPECT_EQ(*Guest32(kStream + 0x48), 6u);
  EXPECT_EQ(*Guest32(kPlayer + 0x08), 3u);
  EXPECT_EQ(g.movie_frames, 1);
  EXPECT_EQ(g.frame_pumps, 1);
  EXPECT_EQ(g_frame_heartbeat, 1);
  EXPECT_EQ(g_pgraph.frame_stamp, 1u);  // the movie's frame does not end the graphics frame
}

TEST_F(Present, ProfileSaveWhenTheOverlayChangedIt) {
  g.profile_dirty = true;
  testing::internal::CaptureStderr();
  Call();
  // The 1 is the EAX that the save body returned.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[EXTRAS] profile save -> 1\n");
  EXPECT_EQ(g_profile_saves, 1);
  // The first present used up the request, so a second one saves nothing.
  Call();
  EXPECT_EQ(g_profile_saves, 1);
}

TEST_F(Present, ScreenshotWordAsksForAPicture) {
  setenv("QRVNE_SCREENSHOT_DIR", "C:\\shots", 1);
  setenv("QRVNE_SCREENSHOT_WORD", "0x00355100", 1);
  // Called after the environment changes, here and at the end, so that no settings from an earlier
  // present stay in use.
  xbox_Nv2aForgetPresent();
  Call();
  EXPECT_EQ(g_pending_screenshot_path[0], 0);
  *Guest32(0x00355100) = 7;
  Call();
  EXPECT_STREQ(g_pending_screenshot_path, "C:\\shots\\shot_7.bmp");
  // Cleared once the path is made, so a request gives one picture and not one on each present.
  EXPECT_EQ(*Guest32(0x00355100), 0u);
  unsetenv("QRVNE_SCREENSHOT_DIR");
  unsetenv("QRVNE_SCREENSHOT_WORD");
  xbox_Nv2aForgetPresent();
}

TEST_F(Present, SurfaceSetKeepsThirtyTwoAddressesInARing) {
  constexpr uint32_t kResource = 0x00200000;
  auto create = [](uint32_t data, uint32_t created) {
    *Guest32(kResource + 4) = data;
    *Guest32(kResource + 20) = created;
    GuestPushValue(kResource);
    GuestPushValue(0xCA11E7);
    xbox_HookRememberSurface();
    EXPECT_EQ(g_esp, kStack);
  };
  create(0x80001000, 0);  // not created: not recorded
  EXPECT_EQ(xbox_GetSurfaceAddressSet()->count, 0u);
  for (uint32_t i = 0; i < 32; ++i) create(0x80000000 + 0x10000 * i, 1);
  const SurfaceAddressSet* set = xbox_GetSurfaceAddressSet();
  EXPECT_EQ(set->count, 32u);
  EXPECT_EQ(set->addresses[1], 0x10000u);  // physical form
  // 0x80010000 was stored as 0x00010000, so this is a duplicate and the ring does not move.
  create(0x00010000, 1);  // already there
  EXPECT_EQ(set->ring_index, 0u);
  // With all 32 slots taken, new addresses replace the oldest, here slots 0 and 1.
  create(0x07000000, 1);
  create(0x07010000, 1);
  EXPECT_EQ(set->addresses[0], 0x07000000u);
  EXPECT_EQ(set->addresses[1], 0x07010000u);
  EXPECT_EQ(set->ring_index, 2u);
  // 1 + 32 + 1 + 2 calls: the game's body runs for the unrecorded and the duplicate surface too.
  EXPECT_EQ(g_game_surfaces, 36);
}

TEST_F(Present, BackBufferSize) {
  uint32_t w = 1, h = 1;
  *Guest32(0xE658F0) = 640;
  *Guest32(0xE658F4) = 480;
  EXPECT_TRUE(xbox_GetGameBackBufferSize(&w, &h));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  *Guest32(0xE658F0) = 32;
  w = h = 1;
  EXPECT_FALSE(xbox_GetGameBackBufferSize(&w, &h));
  // A refused size leaves the outputs alone, which is why they were set to 1 first.
  EXPECT_EQ(w, 1u);
  *Guest32(0xE658F0) = 0xFFFFFFFF;  // negative
  EXPECT_FALSE(xbox_GetGameBackBufferSize(&w, &h));
}

}  // namespace
