// The stub exports, the non-volatile settings and device creation; the time exports
// and the busy-poll detector with an injected counter.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "kernel/time_poll.h"
#include "runtime/runtime.h"
#include "tests/kernel/fake_runtime.h"

namespace {

using fake::CallBridge;
using fake::g_host;
using fake::g_runtime;

constexpr uint32_t kValue = 0x00050000;
constexpr uint32_t kType = 0x00050200;
constexpr uint32_t kLength = 0x00050210;

class StubsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(StubsTest, SharedStubs) {
  // g_eax is preset because CallBridge hands back that register; a stub without an answer must
  // leave the 9 in it.
  g_eax = 9;
  CallBridge(xbox_KernelStubNoOp, {1, 2});
  EXPECT_EQ(g_eax, 9u);
  EXPECT_EQ(g_esp, fake::kStackTop);  // the gateway pops, never the stub
  EXPECT_EQ(CallBridge(xbox_KernelStubReturnZero, {}), 0u);
  EXPECT_EQ(CallBridge(xbox_KernelStubReturnOne, {}), 1u);
  EXPECT_EQ(CallBridge(xbox_KernelStubUnsuccessful, {}), 0xC0000001u);
  EXPECT_EQ(CallBridge(ObReferenceObjectByName, {0, 0, 0, 0, 0}), 0xC0000034u);
}

TEST_F(StubsTest, NonVolatileSettings) {
  g_runtime.video_flags = 0x10000;
  g_runtime.language = 2;
  // Dword settings report type 4 and at most 4 bytes, yet the caller's buffer is cleared over its
  // whole length up to 256. Index 0x101 gives its 6 bytes as type 3 when they fit; with a length
  // of 5 it reports a plain dword.
  const struct {
    uint32_t index;
    uint32_t length;
    uint32_t value;         // first dword written (when length >= 4)
    uint32_t type;
    uint32_t result_length;
    uint32_t zeroed;        // bytes of the 0xEE fill that became 0
  } cases[] = {
      {8, 4, 0x10000, 4, 4, 4},   {7, 4, 2, 4, 4, 4},       {7, 2, 0, 4, 2, 2},
      {3, 16, 0, 4, 4, 16},       {0x101, 6, 0, 3, 6, 6},   {0x101, 5, 0, 4, 4, 5},
      {8, 300, 0x10000, 4, 4, 256},
  };
  for (const auto& c : cases) {
    memset(xbox_GuestPtr(kValue), 0xEE, 300);
    xbox_WriteGuest32(kType, 0xFF);
    xbox_WriteGuest32(kLength, 0xFF);
    EXPECT_EQ(CallBridge(ExQueryNonVolatileSetting, {c.index, kType, kValue, c.length, kLength}), 0u);
    EXPECT_EQ(xbox_ReadGuest32(kType), c.type) << c.index;
    EXPECT_EQ(xbox_ReadGuest32(kLength), c.result_length) << c.index;
    if (c.length >= 4 && c.index != 0x101) EXPECT_EQ(xbox_ReadGuest32(kValue), c.value) << c.index;
    // The first byte past the written span must keep the fill: with length 300 that is byte 256.
    EXPECT_EQ(xbox_ReadGuest8(kValue + c.zeroed), 0xEE) << c.index;
    if (c.index == 0x101 && c.length >= 6) {
      const uint8_t mac[6] = {0x00, 0x50, 0xF2, 'Q', 'V', 'E'};
      EXPECT_EQ(memcmp(xbox_GuestPtr(kValue), mac, 6), 0);
    }
  }
  // A null pointer means the caller does not want that output and still gives success, but a
  // non-null type pointer that cannot be reached is refused.
  EXPECT_EQ(CallBridge(ExQueryNonVolatileSetting, {8, 0, 0, 4, 0}), 0u);
  EXPECT_EQ(CallBridge(ExQueryNonVolatileSetting, {8, 0xFD000000, kValue, 4, 0}), NT_STATUS_INVALID_PARAMETER);
}

TEST_F(StubsTest, HalAndEncoderAnswers) {
  xbox_WriteGuest32(kValue, 0xFF);
  // The vector is the answer itself and 11 goes out through the pointer, which may be null.
  EXPECT_EQ(CallBridge(HalGetInterruptVector, {1, kValue}), 33u);
  EXPECT_EQ(xbox_ReadGuest32(kValue), 11u);
  EXPECT_EQ(CallBridge(HalGetInterruptVector, {1, 0}), 33u);
  xbox_WriteGuest32(kValue, 0xFF);
  g_eax = 5;
  CallBridge(AvSendTVEncoderOption, {0, 6, 0, kValue});
  EXPECT_EQ(xbox_ReadGuest32(kValue), 0u);
  EXPECT_EQ(g_eax, 5u);
  EXPECT_EQ(CallBridge(AvSetDisplayMode, {0, 0, 3, 0, 0, 0}), 0u);
  // Reads of 4 and 256 bytes clear exactly that many, so the byte after them keeps the fill. A
  // length of 257 or 0, or the write flag, leaves the buffer untouched.
  const struct {
    uint32_t length;
    uint32_t write;
    bool zeroes;
  } pci[] = {{4, 0, true}, {256, 0, true}, {257, 0, false}, {0, 0, false}, {4, 1, false}};
  for (const auto& c : pci) {
    memset(xbox_GuestPtr(kValue), 0xEE, 300);
    CallBridge(HalReadWritePCISpace, {0, 0, 0, kValue, c.length, c.write});
    EXPECT_EQ(xbox_ReadGuest8(kValue), c.zeroes ? 0 : 0xEE) << c.length;
    if (c.zeroes) EXPECT_EQ(xbox_ReadGuest8(kValue + c.length), 0xEE);
  }
  g_eax = 3;
  CallBridge(HalReturnToFirmware, {2});  // quick reboot: ignored, returns
  EXPECT_EQ(g_eax, 3u);
  CallBridge(KeBugCheck, {0xDEAD});
  EXPECT_EQ(g_eax, 3u);
}

TEST_F(StubsTest, CreateDeviceFillsTheConsoleDeviceObject) {
  EXPECT_EQ(CallBridge(IoCreateDevice, {0x00123400, 16, 0, 0x1B, 0, kValue}), 0u);
  const uint32_t device = xbox_ReadGuest32(kValue);
  ASSERT_NE(device, 0u);
  // The extension lies in the same allocation right behind the 72-byte object, so 16 extension
  // bytes ask for 88 and the pointer at offset 24 is device + 72. Without an extension that
  // pointer is 0.
  EXPECT_EQ(g_runtime.alloc_sizes.back(), 72u + 16u);
  EXPECT_EQ(xbox_ReadGuest16(device), 3);
  EXPECT_EQ(xbox_ReadGuest16(device + 2), 72);
  EXPECT_EQ(xbox_ReadGuest32(device + 8), 0x00123400u);
  EXPECT_EQ(xbox_ReadGuest32(device + 24), device + 72);
  EXPECT_EQ(xbox_ReadGuest8(device + 28), 0x1B);
  EXPECT_EQ(CallBridge(IoCreateDevice, {0, 0, 0, 0x1B, 0, kValue}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(xbox_ReadGuest32(kValue) + 24), 0u);
  g_runtime.heap_fails = true;
  EXPECT_EQ(CallBridge(IoCreateDevice, {0, 0, 0, 0, 0, kValue}), 0xC000009Au);
  EXPECT_EQ(CallBridge(IoCreateDevice, {0, 0xFFFFFFF0, 0, 0, 0, kValue}), 0xC000009Au);  // too large
}

// ---- Time ---------------------------------------------------------------------------------------

TEST(PollDetector, RunsAndCountsJump) {
  // Two rules can make a poll jump. A run of polls with no other kernel call between them jumps
  // from its 152nd poll on, and apart from runs each 2048th poll jumps, as at 2048 and 4096 in the
  // second row.
  const struct {
    const char* name;
    int64_t step;     // kernel calls between polls, the poll included
    int polls;
    std::vector<int> jumps;  // poll numbers (from 1) that jump
  } cases[] = {
      {"back to back", 1, 155, {152, 153, 154, 155}},
      {"one call between", 2, 4100, {2048, 4096}},  // never a run: only the count jumps
      {"two calls between", 3, 2050, {2048}},
  };
  for (const auto& c : cases) {
    PollState state = POLL_STATE_INITIAL;
    std::vector<int> jumps;
    int64_t n = 100;
    for (int i = 1; i <= c.polls; ++i) {
      if (PollStep(&state, n)) jumps.push_back(i);
      n += c.step;
    }
    EXPECT_EQ(jumps, c.jumps) << c.name;
  }
  // A run that breaks restarts: no jump even after many consecutive polls in total.
  PollState state = POLL_STATE_INITIAL;
  int64_t n = 0;
  int jumps = 0;
  for (int i = 0; i < 1000; ++i) {
    // The gap of 5 after each hundred polls keeps a run to about 100, below the 152 needed, and
    // 1000 polls in total stay below 2048, so neither rule fires.
    n += (i % 100 == 99) ? 5 : 1;
    jumps += PollStep(&state, n) ? 1 : 0;
  }
  EXPECT_EQ(jumps, 0);
}

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    g_kernel_import_slots.bridge[144] = KeQueryPerformanceCounter;
    g_kernel_import_slots.bridge[0] = xbox_KernelStubReturnZero;
    g_kernel_import_slots.argument_bytes[0] = 0;
    g_kernel_import_slots.argument_bytes[144] = 0;
  }
  // A kernel call through the gateway, so the total count moves as the game's calls do.
  uint64_t Counter() {
    // The pushed 0 takes the place of the return address; the 64-bit count comes back with its
    // high half in g_edx and its low half in g_eax.
    g_kernel_call_index = 144;
    xbox_GuestPush(0);
    xbox_KernelCallGateway();
    return (static_cast<uint64_t>(g_edx) << 32) | g_eax;
  }
  void OtherCall() {
    g_kernel_call_index = 0;
    xbox_GuestPush(0);
    xbox_KernelCallGateway();
  }
};

TEST_F(TimeTest, BusyPollingJumpsTheCounterForward) {
  // The host counter stands still here, so an advance comes from the detector: 50 is the starting
  // offset, the first 151 polls add nothing, and the 152nd and 153rd each add 733333 and yield
  // once. A value above 32 bits also tests the g_edx half.
  g_host.counter = 0x1'0000'0000ull;
  g_runtime.perf_offset = 50;
  g_runtime.epoch = 7;  // a new epoch restarts the detector
  g_runtime.fibers_active = true;
  g_runtime.primary = true;
  uint64_t last = 0;
  for (int i = 1; i <= 151; ++i) last = Counter();
  EXPECT_EQ(last, 0x1'0000'0000ull + 50);
  EXPECT_EQ(g_runtime.yields, 0);
  EXPECT_EQ(Counter(), 0x1'0000'0000ull + 50 + 733333);
  EXPECT_EQ(g_runtime.yields, 1);
  EXPECT_EQ(Counter(), 0x1'0000'0000ull + 50 + 2 * 733333);
  // Another call in between breaks the run.
  OtherCall();
  EXPECT_EQ(Counter(), 0x1'0000'0000ull + 50 + 2 * 733333);
  EXPECT_EQ(Counter(), 0x1'0000'0000ull + 50 + 2 * 733333);
  EXPECT_EQ(g_runtime.yields, 2);  // the two jumps only
}

TEST_F(TimeTest, VirtualClockKeepsARunPerFiber) {
  g_virtual_clock_on = 1;
  g_runtime.virtual_counter = 12345;
  g_runtime.fibers_active = true;
  g_runtime.epoch = 9;
  int jumps_seen = 0;
  for (int i = 0; i < 160; ++i) {
    // The two fibers take turns, so the total count moves by 2 between polls of one fiber, while
    // its own count moves by 1. Runs are judged by the latter here, and each fiber jumps on polls
    // 152 to 160, 9 times.
    for (int32_t slot : {0, 4}) {
      g_runtime.slot = slot;
      g_runtime.primary = slot == 0;
      g_runtime.fiber_kernel_calls = static_cast<uint32_t>(i + 1);  // each fiber polls back to back
      // The virtual counter itself stays put; a jump goes to fiber_offset_added instead.
      EXPECT_EQ(Counter(), 12345u);
    }
  }
  jumps_seen = static_cast<int>(g_runtime.fiber_offset_added / 733333);
  EXPECT_EQ(jumps_seen, 2 * (160 - 151));
  EXPECT_EQ(g_runtime.run_laps.size(), 160u - 151u);  // only the primary fiber runs laps
  EXPECT_EQ(g_runtime.yields, 0);
}

TEST_F(TimeTest, FrequencyAndSystemTime) {
  g_host.frequency = 10000000;  // what Wine reports; nothing assumes it
  CallBridge(KeQueryPerformanceFrequency, {});
  EXPECT_EQ(g_eax, 10000000u);
  EXPECT_EQ(g_edx, 0u);
  g_host.frequency = 0x1'2345'6789ull;
  CallBridge(KeQueryPerformanceFrequency, {});
  EXPECT_EQ(g_eax, 0x23456789u);
  EXPECT_EQ(g_edx, 1u);

  const uint32_t out = 0x00060000;
  g_host.system_time = 0x01DB'0000'1234'5678ull;
  EXPECT_EQ(CallBridge(KeQuerySystemTime, {out}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(out), 0x12345678u);
  EXPECT_EQ(xbox_ReadGuest32(out + 4), 0x01DB0000u);
  // With the virtual clock on, the time must come from the runtime and not the host.
  g_virtual_clock_on = 1;
  g_runtime.virtual_system_time = 0x0000'0002'0000'0003ull;
  CallBridge(KeQuerySystemTime, {out});
  EXPECT_EQ(xbox_ReadGuest32(out), 3u);
  EXPECT_EQ(xbox_ReadGuest32(out + 4), 2u);
  EXPECT_EQ(CallBridge(KeQuerySystemTime, {0}), 0u);
}

}  // namespace
