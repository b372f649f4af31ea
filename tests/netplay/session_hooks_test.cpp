// The determinism hooks and the guest game adapter over test guest RAM, a fake fiber
// world and fake game routines.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "netplay/session.h"
#include "runtime/guest_access.h"
#include "tests/netplay/session_fakes.h"
#include "tests/translated/guest_ram.h"

namespace {

uint8_t* Guest(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_guest_base + address)); }

}  // namespace

void xbox_HookRand(void);
void xbox_HookSessionByteStore(void);
uint32_t NetplayFilterPadMask(uint32_t mask);
uint32_t NetplayForcedPadMask(void);

namespace {

constexpr uint32_t kStackTop = 0x00F00000;

class Hooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(g_guest_base != 0 || MapTestGuestRam()); }
  void SetUp() override {
    g_fake = {};
    g_fake.getter_eax = 0;
    g_session_state = SESSION_OFF;
    g_boot_session = 0;
    g_seed_word_address = 0;
    g_game_rand_calls = g_worker_rand_calls = 0;
    g_rand_call_site_count = 0;
    g_session_armed = 0;
    g_session_mirror = 0;
    g_session_driver = nullptr;
    // Zero states make a worker's first draw take the replacement path that the tests below
    // compute by hand.
    memset(g_fiber_rand_states, 0, sizeof(g_fiber_rand_states));
    g_esp = kStackTop;
  }
  // A call from `return_address`: the hook pops it.
  uint32_t CallRand(uint32_t return_address = 0x123456) {
    // Pushes the return address as a guest call does; the hook's own draw and the fall-through to
    // the game's routine must both pop it.
    g_esp -= 4;
    GuestStore32(g_esp, return_address);
    xbox_HookRand();
    EXPECT_EQ(g_esp, kStackTop);
    return g_eax;
  }
  void Worker(int32_t slot) {
    g_fake.fibers_active = true;
    g_fake.primary = false;
    g_fake.slot = slot;
  }
};

// Independent model of one draw: it advances the caller's state and returns bits 16 to 30. From
// 777 the state becomes 777 * 214013 + 2531011 = 168819112, and shifting that right by 16 gives
// 2575.
uint32_t Lcg(uint32_t* s) {
  *s = *s * 214013u + 2531011u;
  return (*s >> 16) & 0x7FFF;
}

TEST_F(Hooks, FiberStatesAreSeededPerSlot) {
  xbox_SeedFiberRandStates(0xCAFEF00D);
  // The product wraps at 32 bits. Slot 1 gets 0xCAFEF00D ^ 0x9E3779B1 = 0x54C989BC, and | 1 makes
  // it 0x54C989BD. An odd state is never zero, so a seeded slot doesn't start in the replacement
  // path.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(g_fiber_rand_states[i], (0xCAFEF00D ^ (i * 0x9E3779B1u)) | 1u) << i;
}

TEST_F(Hooks, OutsideASessionTheGamesOwnRandRuns) {
  Worker(5);
  EXPECT_EQ(CallRand(), 0xBEEFu);
  EXPECT_EQ(g_fake.game_rand_calls, 1);
  EXPECT_EQ(g_rand_call_site_count, 0);
  EXPECT_EQ(g_game_rand_calls + g_worker_rand_calls, 0u);
}

TEST_F(Hooks, WorkersDrawFromTheirSlotAndTheGameFromItsSeedWord) {
  g_session_state = SESSION_RUNNING;
  g_seed_word_address = 0x00200000;
  GuestStore32(g_seed_word_address, 777);
  uint32_t expected_word = 777;
  EXPECT_EQ(CallRand(), Lcg(&expected_word));
  EXPECT_EQ(GuestLoad32(g_seed_word_address), expected_word);
  EXPECT_EQ(g_game_rand_calls, 1u);

  // Slot 70 steps entry 63, but its zero state is replaced using 70 itself.
  Worker(70);
  // 0x12345 | 70 is 0x12347; using the clamped 63 would give 0x1237F, so the two can be told
  // apart.
  uint32_t s = 70u | 0x12345u;
  EXPECT_EQ(CallRand(), Lcg(&s));
  EXPECT_EQ(g_fiber_rand_states[63], s);
  EXPECT_EQ(CallRand(), Lcg(&s));
  EXPECT_EQ(g_worker_rand_calls, 2u);
  EXPECT_EQ(g_fake.game_rand_calls, 0);
  g_fake.coroutine = true;  // a coroutine draws like the game fiber
  EXPECT_EQ(CallRand(), Lcg(&expected_word));
  EXPECT_EQ(g_fiber_rand_states[63], s);
}

// The seed word address is still 0 here, so the game fiber has no word to step and the game's
// routine answers. Workers don't depend on it: slot 3 starts from 3 | 0x12345 = 0x12347.
TEST_F(Hooks, WithoutASeedWordTheGameFiberFallsThroughWhileWorkersKeepTheirStreams) {
  g_session_state = SESSION_RUNNING;
  EXPECT_EQ(CallRand(), 0xBEEFu);
  EXPECT_EQ(g_fake.game_rand_calls, 1);
  Worker(3);
  uint32_t s = 3u | 0x12345u;
  EXPECT_EQ(CallRand(), Lcg(&s));
  EXPECT_EQ(g_fake.game_rand_calls, 1);
}

TEST_F(Hooks, FortyEightCallSitesAreKeptAndLaterOnesStillCounted) {
  g_session_state = SESSION_RUNNING;
  // Fifty distinct callers fill the 48 entries and leave two without one. The repeat of 0x1000
  // must still find entry 0 in the full table, giving it 2 calls, and the total is 50 + 1 = 51.
  for (uint32_t i = 0; i < 50; ++i) CallRand(0x1000 + i);
  CallRand(0x1000);
  EXPECT_EQ(g_rand_call_site_count, 48);
  EXPECT_EQ(g_rand_call_sites[0].calls, 2u);
  EXPECT_EQ(g_rand_call_sites[47].return_address, 0x1000u + 47);
  EXPECT_EQ(g_game_rand_calls, 51u);
  xbox_ReportRandCallers(9);
  EXPECT_EQ(g_rand_call_site_count, 48);
  EXPECT_EQ(g_rand_call_sites[0].calls, 0u);
}

TEST_F(Hooks, TheSeedWordCountsOnlyWhenItLiesInGuestRam) {
  // The word lies 20 bytes past the getter's result and needs four whole bytes of RAM. From
  // GUEST_RAM_SIZE - 24 it is the last word; one byte further it would run past the end.
  // 0xFFFFFFF0 + 20 wraps to 4 and has to be refused.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},
      {0x00300000, 0x00300014},
      {GUEST_RAM_SIZE - 24, GUEST_RAM_SIZE - 4},
      {GUEST_RAM_SIZE - 23, 0},
      {0xFFFFFFF0u, 0},  // wraps
      {0x70000000u, 0},  // a host-window value
      {4, 0},
  };
  for (const auto& c : cases) {
    g_fake.getter_eax = c.first;
    // Marker values: the fake getter overwrites both registers and pops a return address, so the
    // lookup must push one and put eax, ecx and esp back.
    g_eax = 1;
    g_ecx = 2;
    g_esp = kStackTop;
    EXPECT_EQ(SessionFindSeedWord(), c.second) << std::hex << c.first;
    EXPECT_EQ(g_eax, 1u);
    EXPECT_EQ(g_ecx, 2u);
    EXPECT_EQ(g_esp, kStackTop);
  }
}

TEST_F(Hooks, TheSessionByteIsStoredDirectlyDuringASession) {
  for (int running = 0; running < 2; ++running) {
    g_session_state = running ? SESSION_RUNNING : SESSION_OFF;
    Guest(0xA94451)[0] = 0;
    g_esp -= 8;
    GuestStore32(g_esp + 4, 0x1234AB);
    xbox_HookSessionByteStore();
    EXPECT_EQ(g_esp, kStackTop - 4);  // cdecl: the caller pops the argument
    g_esp += 4;
    EXPECT_EQ(Guest(0xA94451)[0], running ? 0xAB : 0);
    // The fake routine only counts and stores nothing, so the first pass leaves the byte 0 with
    // one call. The second pass stores the low byte of 0x1234AB and must not add a call.
    EXPECT_EQ(g_fake.game_store_calls, 1);
  }
  g_session_state = SESSION_OFF;
  g_boot_session = 1;
  g_esp -= 8;
  GuestStore32(g_esp + 4, 0x42);
  xbox_HookSessionByteStore();
  EXPECT_EQ(Guest(0xA94451)[0], 0x42);
}

TEST_F(Hooks, MxcsrFlagsAreIgnoredAndOtherModesCorrected) {
  const uint32_t saved = _mm_getcsr();
  g_mxcsr_corrections = 0;
  struct Case {
    uint32_t mxcsr;
    bool corrected;
  };
  // 0x1F80 masks every exception, rounds to nearest and has no flags set. 0x1FA0 and 0x1F81 only
  // add sticky flags, which ordinary arithmetic can raise, so they pass. The others change
  // behaviour: 0x9F80 flushes to zero, 0x7F80 truncates, and 0x1F40 turns on denormals-are-zero
  // and unmasks invalid operations.
  for (const Case& c : {Case{0x1F80, false}, Case{0x1FA0, false}, Case{0x9F80, true}, Case{0x1F40, true},
                        Case{0x7F80, true}, Case{0x1F81, false}}) {
    const uint32_t before = g_mxcsr_corrections;
    _mm_setcsr(c.mxcsr);
    SessionEnforceMxcsr("at the frame start");
    const uint32_t now = _mm_getcsr();
    // Restored before the checks so that gtest's own code doesn't run in the altered mode.
    _mm_setcsr(saved);
    EXPECT_EQ(g_mxcsr_corrections - before, c.corrected ? 1u : 0u) << std::hex << c.mxcsr;
    if (c.corrected) {
      EXPECT_EQ(now, 0x1F80u) << std::hex << c.mxcsr;
    }
  }
}

TEST_F(Hooks, ThePortTableIsRewrittenForTheMask) {
  for (uint32_t p = 0; p < 4; ++p) memset(Guest(0xA94838 + 128 * p), 0x77, 128);
  memset(Guest(0xA94A70), 0x55, 336);
  xbox_RewriteGamePortTable(3);
  for (uint32_t p = 0; p < 4; ++p) {
    const uint8_t* r = Guest(0xA94838 + 128 * p);
    EXPECT_EQ(r[0], p < 2 ? 1 : 0);
    for (int i = 1; i < 47; ++i) ASSERT_EQ(r[i], 0) << p << " " << i;
    // Clearing stops after byte 46, the last byte of the pad state, which starts at 29 (0xA94855 -
    // 0xA94838) and is 18 long. The word checked next sits at byte 120.
    EXPECT_EQ(r[47], 0x77);
    EXPECT_EQ(GuestLoad32(0xA948B0 + 128 * p), p < 2 ? 0x0AD00001u + p : 0u);
  }
  EXPECT_EQ(Guest(0xA94A70)[335], 0);
  EXPECT_EQ(GuestLoad32(0xA94A68), 3u);
  EXPECT_EQ(NetplayGamePortMask(), 3u);
}

TEST_F(Hooks, PadMasksFollowTheSession) {
  EXPECT_EQ(NetplayFilterPadMask(0xF), 0xFu);
  EXPECT_EQ(NetplayForcedPadMask(), 0u);
  g_session_armed = 1;
  EXPECT_EQ(NetplayFilterPadMask(0x1), 0x1u);  // armed without a driver or the mirror
  g_session_mirror = 1;
  EXPECT_EQ(NetplayFilterPadMask(0x1), 3u);
  g_session_armed = 0;
  g_session_state = SESSION_RUNNING;
  // While running, both ports are reported even for an empty mask; the mirror flag is still set
  // from above.
  EXPECT_EQ(NetplayFilterPadMask(0x0), 3u);
  EXPECT_EQ(NetplayForcedPadMask(), 3u);
}

// ---- The adapter.

class Adapter : public Hooks {
 protected:
  // Guest RAM and the session's readiness and left-versus counters outlive a test, so each one
  // starts by clearing the screen bytes and both counters.
  void SetUp() override {
    Hooks::SetUp();
    for (uint32_t a : {0x878390u, 0x878391u, 0x878392u, 0x852F9Fu, 0x85300Fu, 0x852F45u, 0x8783C8u, 0x806458u,
                       0x87D49Du, 0x80B55Fu}) {
      Guest(a)[0] = 0;
    }
    GuestStore32(0x875C5C, 0);
    GuestStore32(0x87645C, 0);
    SessionResetLeftVersusCounter();
    SessionResetReadiness();
  }
  void Screen(uint8_t mode, uint8_t sub) {
    Guest(0x878392)[0] = mode;
    Guest(0x878391)[0] = sub;
  }
  void CharacterSelect(bool posed) {
    Screen(5, 2);
    Guest(0x852F9F)[0] = 1;
    Guest(0x85300F)[0] = 1;
    GuestStore32(0x875C5C, posed ? 1 : 0);
    GuestStore32(0x87645C, posed ? 9 : 0);
  }
  void Fight() {
    Screen(5, 0);
    Guest(0x852F9F)[0] = 0;
    Guest(0x8783C8)[0] = 1;
  }
};

TEST_F(Adapter, ScreensAndTheirKeys) {
  CharacterSelect(true);
  EXPECT_TRUE(SessionGuestAtCharacterSelect());
  EXPECT_TRUE(SessionGuestPosed());
  EXPECT_FALSE(SessionGuestInFight());
  const uint32_t select = SessionGuestScreenKey();
  // Mode fills the top byte and sub-screen the next, so mode 5 with sub-screen 2 gives 0x0502 in
  // the upper half. The low half carries status bits: 2 at the select, 1 in a fight.
  EXPECT_EQ(select, 0x05020002u);
  Fight();
  EXPECT_TRUE(SessionGuestInFight());
  const uint32_t fight = SessionGuestScreenKey();
  EXPECT_EQ(fight, 0x05000001u);
  Guest(0x855C10)[0] ^= 0xFF;  // a byte outside the key's sources
  Guest(0x806458)[0] = 1;      // counts only outside a fight
  EXPECT_EQ(SessionGuestScreenKey(), fight);
  Guest(0x8783C8)[0] = 0;
  EXPECT_FALSE(SessionGuestInFight());
  // Either byte is enough for a fight: 0x8783C8 is already 0 here.
  Guest(0x852F45)[0] = 0xFF;
  EXPECT_TRUE(SessionGuestInFight());
  Guest(0x852F45)[0] = 0;
  EXPECT_EQ(SessionGuestScreenKey(), 0x05000100u);
  Guest(0x87D49D)[0] = 2;
  EXPECT_TRUE(SessionGuestTagBattle());
}

TEST_F(Adapter, LeavingVersus) {
  Screen(5, 2);
  Guest(0x806458)[0] = 1;
  EXPECT_TRUE(SessionGuestLeftVersus());  // sub-screen 2 with the flag: at once
  Guest(0x806458)[0] = 0;
  Screen(5, 1);
  EXPECT_TRUE(SessionGuestLeftVersus());
  Screen(3, 0);
  EXPECT_TRUE(SessionGuestLeftVersus());
  Screen(5, 2);  // undecided: not yet the select, no flag
  for (int i = 0; i < 1800; ++i) ASSERT_FALSE(SessionGuestLeftVersus()) << i;
  EXPECT_TRUE(SessionGuestLeftVersus());  // call 1,801
  Screen(5, 3);
  EXPECT_FALSE(SessionGuestLeftVersus());
  Screen(5, 7);
  EXPECT_FALSE(SessionGuestLeftVersus());  // the counter started again
}

TEST_F(Adapter, ReadinessNeedsTenQuietCallsAtThePosedSelect) {
  CharacterSelect(false);
  // Twice the needed run: calls without the pose must not count towards the ten.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(SessionReadyAtCharacterSelect());
  CharacterSelect(true);
  int first = -1;
  for (int i = 0; i < 30 && first < 0; ++i) {
    if (i == 5) ++g_fake.file_calls;  // the game streams a character
    if (SessionReadyAtCharacterSelect()) first = i;
  }
  EXPECT_EQ(first, 15);  // call 5 restarted the count; calls 6..15 are the ten
  EXPECT_TRUE(SessionReadyAtCharacterSelect());
}

TEST_F(Adapter, MirrorSide) {
  Guest(0x878390)[0] = 3;
  EXPECT_EQ(SessionGuestMirrorSide(), -1);
  Guest(0x80B55F)[0] = 1;
  EXPECT_EQ(SessionGuestMirrorSide(), 1);
  Guest(0x878390)[0] = 2;
  EXPECT_EQ(SessionGuestMirrorSide(), 0);
}

TEST_F(Adapter, PadsAreWrittenFieldByFieldAtTheirUnalignedOffsets) {
  XboxPadState pad = {};
  pad.buttons = 0x8421;
  for (int i = 0; i < 8; ++i) pad.analog[i] = static_cast<uint8_t>(0x10 + i);
  pad.lx = -2;
  pad.ly = 0x1234;
  pad.rx = -32768;
  pad.ry = 32767;
  SessionWriteGuestPad(1, &pad, 4097);
  const uint8_t* p = Guest(0xA94855 + 128);
  EXPECT_EQ(GuestLoad32(0xA94851 + 128), 4097u);
  // Little-endian, with no gaps between fields: 0x8421 becomes 21 84, then come the eight analog
  // bytes, then -2 as FE FF, 0x1234 as 34 12, -32768 as 00 80 and 32767 as FF 7F.
  const uint8_t want[18] = {0x21, 0x84, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(0, memcmp(p, want, 18));
  XboxPadState back = {};
  SessionReadGuestPad(1, &back);
  EXPECT_EQ(0, memcmp(&back, &pad, sizeof(pad)));
  SessionClearGuestPad(1);
  EXPECT_EQ(GuestLoad32(0xA94851 + 128), 4097u);
  SessionReadGuestPad(1, &back);
  EXPECT_EQ(back.buttons, 0);
  EXPECT_EQ(back.ry, 0);
}

TEST_F(Adapter, TheProfileTravelsWithoutTheTwoLocalBytes) {
  std::vector<uint8_t> other(kSessionProfileSize, 0x33);
  Guest(0x7EF8E0 + 61978)[0] = 0xA1;
  Guest(0x7EF8E0 + 61979)[0] = 0xA2;
  uint8_t layout[16];
  for (int i = 0; i < 16; ++i) layout[i] = static_cast<uint8_t>(i);
  // The layout has to land after the profile bytes; the other order would leave the 0x33 fill
  // where the checks below expect 0 to 15 and 0x99.
  SessionWriteProfile(other.data(), layout, 0x99);
  EXPECT_EQ(Guest(0x7EF8E0 + 61978)[0], 0xA1);
  EXPECT_EQ(Guest(0x7EF8E0 + 61979)[0], 0xA2);
  EXPECT_EQ(Guest(0x7EF8E0)[0], 0x33);
  EXPECT_EQ(Guest(0x7EF8E0 + 74055)[0], 0x33);
  uint8_t got[16], got_byte = 0;
  SessionGetButtonLayout(1, got, &got_byte);  // port 1's layout lies inside the profile
  EXPECT_EQ(0, memcmp(got, layout, 16));
  EXPECT_EQ(got_byte, 0x99);
}

TEST_F(Adapter, UnlockingRaisesCostumesToTheirRank) {
  std::vector<uint8_t> copy(kSessionProfileSize, 0);
  // Entries 0 to 13 list characters 0 to 13, and each character's rank is its number plus one.
  // Character 14 has rank 15 but no entry, because the last entry is changed to 25.
  for (int i = 0; i < 15; ++i) Guest(0x6959DC + i)[0] = static_cast<uint8_t>(i);
  Guest(0x6959DC + 14)[0] = 25;  // no such character
  for (int c = 0; c < 25; ++c) Guest(0x6E0F08 + c)[0] = static_cast<uint8_t>(c + 1);
  Guest(0x6E0F08 + 3)[0] = 65;  // out of range
  copy[73944 + 2] = 9;          // already above its rank
  // Costumes are only ever raised: character 2 has rank 3 and keeps 9. Character 3 stays 0 because
  // 65 is refused, and 14 stays 0 since no entry lists it.
  SessionUnlockProfile(copy.data());
  EXPECT_EQ(copy[73938], 1);
  EXPECT_EQ(copy[73940], 1);
  EXPECT_EQ(copy[73944 + 0], 1);
  EXPECT_EQ(copy[73944 + 1], 2);
  EXPECT_EQ(copy[73944 + 2], 9);
  EXPECT_EQ(copy[73944 + 3], 0);
  EXPECT_EQ(copy[73944 + 13], 14);
  EXPECT_EQ(copy[73944 + 14], 0);
}

}  // namespace
