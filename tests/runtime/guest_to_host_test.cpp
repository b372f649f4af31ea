// The address rule of translated code, with the guest base set to chosen values
// (no memory is touched).
#include <gtest/gtest.h>

#include "translated/conventions.h"

TEST(GuestToHost, WindowAboveTheBase) {
  struct Case {
    uint64_t base;
    uint32_t guest;
    uint64_t host;
  };
  const Case cases[] = {
      // Host pointers inside the window pass through.
      {0x10000000, 0x10001000, 0x10001000},
      {0x10000000, 0x10000000u + 0x73FFFFFFu, 0x10000000ull + 0x73FFFFFF},
      // Guest addresses outside it are offset by the base.
      {0x10000000, 0x10000000u + 0x74000000u, 0x10000000ull + 0x10000000 + 0x74000000},
      {0x10000000, 0x0FFFFFFF, 0x10000000ull + 0x0FFFFFFF},
      {0x10000000, 0x00000000, 0x10000000},
      {0x10000000, 0xFD000000, 0x10000000ull + 0xFD000000},
      {0x10000000, 0xFE800000, 0x10000000ull + 0xFE800000},
      {0x70000000, 0x6FFFFFFF, 0x70000000ull + 0x6FFFFFFF},
      {0x70000000, 0x70000010, 0x70000010},
      {0x70000000, 0xE3FFFFFF, 0xE3FFFFFF},
      {0x70000000, 0xE4000000, 0x70000000ull + 0xE4000000},
      // A base with a zero low half has no window: every value goes through the base.
      {0x100000000ull, 0x00001000, 0x100001000ull},
      {0x100000000ull, 0x73FFFFFF, 0x100000000ull + 0x73FFFFFF},
      {0x100000000ull, 0xFD000000, 0x100000000ull + 0xFD000000},
      // Before the layout exists every value is taken as it is.
      {0, 0x12345678, 0x12345678},
  };
  for (const Case& c : cases) {
    xbox_SetGuestBase(c.base);
    EXPECT_EQ(xbox_GuestToHost(c.guest), c.host) << std::hex << c.base << " " << c.guest;
  }
  // Below the base every candidate base sends the value through the base.
  const uint64_t bases[] = {0x10000000, 0x20000000, 0x30000000, 0x40000000, 0x60000000, 0x70000000};
  for (uint64_t base : bases) {
    xbox_SetGuestBase(base);
    EXPECT_EQ(xbox_GuestToHost(static_cast<uint32_t>(base) - 1), base + static_cast<uint32_t>(base) - 1);
    // The window never reaches the device windows.
    EXPECT_EQ(xbox_GuestToHost(0xFD000000), base + 0xFD000000);
  }
  xbox_SetGuestBase(0);
}
