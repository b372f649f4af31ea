// A test over guest RAM with every state of the graphics emulation fresh and the
// method decoder reset, the guest stack at the top of the stack area.
#pragma once

#include <gtest/gtest.h>

#include "nv2a/nv2a.h"
#include "tests/nv2a/nv2a_fixture.h"

namespace fake {

constexpr uint32_t kGuestStack = 0x010BFF00;

class GuestTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { MapGuestRam(); }
  void SetUp() override {
    ASSERT_NE(g_guest_base, 0u);
    Reset();
    xbox_PgraphReset();
    g_esp = kGuestStack;
  }
};

}  // namespace fake
