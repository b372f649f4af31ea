// The record of host handles the kernel layer handed to the guest.
#include "kernel/handle_registry.h"

#include <gtest/gtest.h>

namespace {

// Checks the table that ties a guest's 32-bit handle to the full 64-bit host value: what it
// accepts, how it finds and forgets entries, and how it behaves when full. The table outlives a
// single test, so SetUp empties it first and the expected counts start from zero.
class HandleRegistry : public ::testing::Test {
 protected:
  void SetUp() override { xbox_HandleRegistryReset(); }
};

TEST_F(HandleRegistry, RecordedValuesAreFoundUntilForgotten) {
  ASSERT_TRUE(xbox_HandleRegister(0x1A4));
  ASSERT_TRUE(xbox_HandleRegister(0x00000007000001B0ull));  // the guest sees the low half
  uint64_t host = 0;
  EXPECT_TRUE(xbox_HandleLookup(0x1B0, &host));
  EXPECT_EQ(host, 0x00000007000001B0ull);
  EXPECT_FALSE(xbox_HandleLookup(0x1A8, &host));
  EXPECT_TRUE(xbox_HandleForget(0x1A4, &host));
  EXPECT_EQ(host, 0x1A4u);
  EXPECT_FALSE(xbox_HandleLookup(0x1A4, &host));
  EXPECT_FALSE(xbox_HandleForget(0x1A4, &host));
  EXPECT_TRUE(xbox_HandleLookup(0x1B0, &host));
  EXPECT_EQ(xbox_HandleCount(), 1);
}

TEST_F(HandleRegistry, RefusesValuesThatMeanSomethingElse) {
  // The last value is wider than 32 bits and its low half is 0, so the guest could not tell it
  // from the first one.
  const uint64_t refused[] = {0,          0x66000000, 0x66FFFFFF, 0x66000004, 0x0AD00001, 0xBEEF0001,
                              0xDEAD0001, 0xF1BE0003, 0xDE7FB1A0, 0xFFFFFFFF, 0xFFFFFFFE, 0x100000000ull};
  for (uint64_t value : refused) EXPECT_FALSE(xbox_HandleRegister(value)) << std::hex << value;
  EXPECT_EQ(xbox_HandleCount(), 0);
}

TEST_F(HandleRegistry, RefusesADuplicateAndAFullTable) {
  ASSERT_TRUE(xbox_HandleRegister(0x200));
  EXPECT_FALSE(xbox_HandleRegister(0x200));
  for (int32_t k = 1; k < HANDLE_REGISTRY_CAPACITY; ++k) ASSERT_TRUE(xbox_HandleRegister(0x200 + 4 * k)) << k;
  EXPECT_FALSE(xbox_HandleRegister(0x10));
  // Frees 0x244, inside the filled range, so the value refused just above now fits; the last value
  // recorded must still be found.
  ASSERT_TRUE(xbox_HandleForget(0x200 + 4 * 17, nullptr));
  EXPECT_TRUE(xbox_HandleRegister(0x10));
  EXPECT_TRUE(xbox_HandleLookup(0x200 + 4 * (HANDLE_REGISTRY_CAPACITY - 1), nullptr));
}

}  // namespace
