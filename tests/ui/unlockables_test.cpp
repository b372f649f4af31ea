#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "translated/conventions.h"
#include "ui/unlockables.h"

namespace {

constexpr uint32_t RECORD = 0x7FEAE0;
constexpr size_t GUEST_SPAN = 0x900000;

// Guest RAM with the game's words: the record pointer, the loaded flag, a fresh
// profile and the costume requirement tables.
class ProfileRam : public ::testing::Test {
 protected:
  void SetUp() override {
    ram_.assign(GUEST_SPAN, 0);
    xbox_SetGuestBase(reinterpret_cast<uint64_t>(ram_.data()));
    OverlayTakeProfileDirty();
    Put32(0x87CFA8, RECORD);
    ram_[0x801A1C] = 1;
    for (int i = 0; i < 15; ++i) {
      ram_[RECORD + 11992 + i] = 2;
      ram_[0x6959DC + i] = static_cast<uint8_t>(i);
      ram_[0x6E0F08 + i] = 5;
    }
    ram_[0x6959DC + 3] = 25;   // index past the table
    ram_[0x6E0F08 + 4] = 0;    // no requirement
    ram_[0x6E0F08 + 5] = 65;   // beyond the largest
    ram_[0x6E0F08 + 6] = 64;   // the largest
    ram_[0x6959DC + 7] = 24;   // the last index
    ram_[0x6E0F08 + 24] = 1;
  }
  void TearDown() override { xbox_SetGuestBase(0); }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(&ram_[at], &v, 4); }
  uint8_t& At(uint32_t offset) { return ram_[RECORD + offset]; }

  std::vector<uint8_t> ram_;
};

TEST_F(ProfileRam, FreshProfile) {
  UnlockStatus s{};
  ASSERT_EQ(OverlayGetUnlockStatus(&s), 1);
  EXPECT_EQ(s.profile_loaded, 1);
  EXPECT_EQ(s.hidden_unlocked, 0);
  EXPECT_EQ(s.costume_characters, 12);  // characters 3, 4 and 5 have none
  EXPECT_EQ(s.costumes_complete, 1);    // character 7 needs 1
  EXPECT_EQ(s.voices_unlocked, 0);
  EXPECT_EQ(OverlayWipeUnlockables(), 0);
  EXPECT_FALSE(OverlayTakeProfileDirty());
  EXPECT_EQ(OverlayUnlockCharacters(), 3);
  EXPECT_EQ(OverlayUnlockCharacters(), 0);
  EXPECT_EQ(At(11986) + At(11987) + At(11988), 3);
  EXPECT_EQ(OverlayUnlockSystemVoices(), 20);
  // Several changes before the next frame make one save.
  EXPECT_TRUE(OverlayTakeProfileDirty());
  EXPECT_FALSE(OverlayTakeProfileDirty());
  ASSERT_EQ(OverlayGetUnlockStatus(&s), 1);
  EXPECT_EQ(s.hidden_unlocked, 3);
  EXPECT_EQ(s.voices_unlocked, 5);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(At(12024 + i), 1);
  EXPECT_EQ(At(12012), 0);  // between the voices and the further flags
  EXPECT_EQ(At(12023), 0);
}

TEST_F(ProfileRam, CostumesAndWipe) {
  At(11992 + 0) = 9;  // above its requirement: left alone
  At(11992 + 3) = 0;  // no requirement: not raised, but wiped to 2
  At(11992 + 5) = 1;
  EXPECT_EQ(OverlayUnlockCostumes(), 10);  // twelve with one, less 0 and 7, which are there already
  EXPECT_EQ(At(11992 + 0), 9);
  EXPECT_EQ(At(11992 + 1), 5);
  EXPECT_EQ(At(11992 + 3), 0);
  EXPECT_EQ(At(11992 + 4), 2);
  EXPECT_EQ(At(11992 + 5), 1);
  EXPECT_EQ(At(11992 + 6), 64);
  EXPECT_EQ(At(11992 + 7), 2);
  UnlockStatus s{};
  ASSERT_EQ(OverlayGetUnlockStatus(&s), 1);
  EXPECT_EQ(s.costumes_complete, 12);
  EXPECT_EQ(OverlayUnlockCostumes(), 0);
  OverlayUnlockCharacters();
  OverlayUnlockSystemVoices();
  EXPECT_TRUE(OverlayTakeProfileDirty());
  EXPECT_EQ(OverlayWipeUnlockables(), 3 + 13 + 20);  // costumes 3 and 5 back to 2 too
  for (int i = 0; i < 15; ++i) EXPECT_EQ(At(11992 + i), 2) << i;
  EXPECT_TRUE(OverlayTakeProfileDirty());
}

TEST_F(ProfileRam, NoProfile) {
  struct Case {
    const char* what;
    uint32_t pointer;
    uint8_t loaded;
  } cases[] = {
      {"not loaded", RECORD, 0},
      {"loaded flag 2", RECORD, 2},
      {"null pointer", 0, 1},
      {"pointer past guest memory", 0x4000000, 1},
  };
  for (const Case& c : cases) {
    Put32(0x87CFA8, c.pointer);
    ram_[0x801A1C] = c.loaded;
    UnlockStatus s;
    std::memset(&s, 0x5A, sizeof(s));
    EXPECT_EQ(OverlayGetUnlockStatus(&s), 0) << c.what;
    EXPECT_EQ(s.profile_loaded | s.hidden_unlocked | s.costumes_complete | s.costume_characters | s.voices_unlocked, 0)
        << c.what;
    const std::vector<uint8_t> before = ram_;
    EXPECT_EQ(OverlayUnlockCharacters(), -1) << c.what;
    EXPECT_EQ(OverlayUnlockCostumes(), -1) << c.what;
    EXPECT_EQ(OverlayUnlockSystemVoices(), -1) << c.what;
    EXPECT_EQ(OverlayWipeUnlockables(), -1) << c.what;
    EXPECT_TRUE(ram_ == before) << c.what;
    EXPECT_FALSE(OverlayTakeProfileDirty()) << c.what;
  }
  EXPECT_EQ(OverlayGetUnlockStatus(nullptr), 0);
}

}  // namespace
