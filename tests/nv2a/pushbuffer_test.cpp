// The push-buffer walk and the kick over guest RAM built by a small push-buffer
// writer: word classes, packets, stops, wrap and restart, callbacks, reports.
#include <gtest/gtest.h>

#include <vector>

#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "runtime/runtime.h"
#include "tests/nv2a/guest_test.h"

namespace {

using fake::g;
using fake::Guest32;

constexpr uint32_t kDevice = 0x00100000;
constexpr uint32_t kStart = 0x00200000;
constexpr uint32_t kEnd = 0x00210000;
constexpr uint32_t kStack = fake::kGuestStack;
constexpr uint32_t kGameDevicePointer = 0x3554F8;

// Packs a packet header: the method in the low bits, the data count from bit 18, and bit 30 to
// send all data to one method. Header(0x0358, 2) is 0x00080358.
uint32_t Header(uint32_t method, uint32_t count, bool non_increasing = false) {
  return (non_increasing ? 0x40000000u : 0) | count << 18 | method;
}

// Writes words at a guest address and remembers where it is.
struct PushBuffer {
  uint32_t at;
  explicit PushBuffer(uint32_t start) : at(start) {}
  PushBuffer& Word(uint32_t w) {
    *Guest32(at) = w;
    at += 4;
    return *this;
  }
  PushBuffer& Method(uint32_t method, std::initializer_list<uint32_t> data, bool non_increasing = false) {
    Word(Header(method, static_cast<uint32_t>(data.size()), non_increasing));
    for (uint32_t d : data) Word(d);
    return *this;
  }
};

// Gives the device object the words the kick reads: put at +0, the buffer's start at +0x24 and its
// end at +0x28. Tests write packets into guest RAM first and then kick or walk them.
class Kick : public fake::GuestTest {
 protected:
  void SetUp() override {
    fake::GuestTest::SetUp();
    *Guest32(kDevice + 0x24) = kStart;
    *Guest32(kDevice + 0x28) = kEnd;
    *Guest32(kGameDevicePointer) = kDevice;
  }
  static void RunKick(uint32_t put) {
    *Guest32(kDevice) = put;
    g_ecx = kDevice;
    GuestPushValue(0xCA11E7);
    // Taken after the push: the hook pops the return address and nothing else, since the device
    // arrives in ECX.
    const uint32_t esp = g_esp;
    xbox_HookPushBufferKick();
    EXPECT_EQ(g_esp, esp + 4);
  }
  static uint32_t Value(uint32_t method) { return g_pgraph.method_values[method / 4]; }
};

TEST_F(Kick, PacketsReachTheDecoderAndTheHostMethods) {
  PushBuffer pb(kStart);
  pb.Method(0x17CC, {1})                       // one word, increasing: a query begins
      .Method(0x0358, {0x11, 0x22})            // increasing: 0x358 then 0x35C
      .Method(0x17CC, {1, 1}, true)            // non-increasing: both to 0x17CC
      .Word(0)                                 // empty
      .Word(0x80000000)                        // other word
      .Method(0x0100, {});                     // count 0
  EXPECT_EQ(xbox_WalkPushBuffer(kStart, pb.at), pb.at);
  // One from the first packet and two from the non-increasing one. Were its second word sent on to
  // 0x17D0, there would be only two.
  EXPECT_EQ(g.occlusion_begins, 3);
  EXPECT_EQ(Value(0x0358), 0x11u);
  EXPECT_EQ(Value(0x035C), 0x22u);
  EXPECT_EQ(g_pgraph.colour_write_mask, 0x11u);
}

TEST_F(Kick, StopsAndAnIncompleteEnd) {
  struct Case {
    uint32_t word;
    const char* what;
  };
  const Case stops[] = {{0x00200001, "old-style jump"}, {0x20001000, "jump"}, {0x00020000, "return"},
                        {0x00200002, "call"}};
  for (const Case& c : stops) {
    PushBuffer pb(kStart);
    pb.Method(0x0354, {7}).Word(c.word).Method(0x0354, {9});
    // The packet before the stop takes two words, 8 bytes. The walk returns the address of the
    // stop word itself and does not reach the 9.
    EXPECT_EQ(xbox_WalkPushBuffer(kStart, pb.at), kStart + 8) << c.what;
    EXPECT_EQ(Value(0x0354), 7u) << c.what;
  }
  PushBuffer pb(kStart);
  pb.Method(0x0354, {1, 2, 3});
  EXPECT_EQ(xbox_WalkPushBuffer(kStart, pb.at - 4), pb.at - 4);  // its data runs past put
  // An incomplete packet is dropped whole: even its first data word, which lies before put, is not
  // applied.
  EXPECT_NE(Value(0x0354), 1u);
}

TEST_F(Kick, WalksFromTheLastStopAndWraps) {
  PushBuffer head(kStart);
  head.Method(0x0354, {0x201}).Method(0x035C, {1});
  RunKick(head.at);
  EXPECT_EQ(Value(0x0354), 0x201u);
  // The game wraps: the tail from the last stop to the end, then the head to put.
  PushBuffer tail(head.at);
  tail.Method(0x0358, {0x55});
  while (tail.at < kEnd) tail.Word(0);
  // Overwrites the first packet of the head. Put becomes kStart + 8, below the last stop at kStart
  // + 0x10, which makes this kick a wrap.
  PushBuffer again(kStart);
  again.Method(0x0354, {0x203});
  RunKick(again.at);
  EXPECT_EQ(Value(0x0358), 0x55u);
  EXPECT_EQ(Value(0x0354), 0x203u);
  // A last stop outside the buffer restarts at its start.
  *Guest32(kDevice + 0x24) = kStart + 0x1000;
  PushBuffer moved(kStart + 0x1000);
  moved.Method(0x0354, {0x207});
  RunKick(moved.at);
  EXPECT_EQ(Value(0x0354), 0x207u);
}

TEST_F(Kick, AJumpBackRestartsOnlyWithMoreThanOneWordLeft) {
  for (uint32_t left : {4u, 8u}) {
    SetUp();
    PushBuffer head(kStart);
    head.Method(0x0354, {0x204});  // words at the start, reached only by a restart
    PushBuffer pb(kStart + 0x100);
    RunKick(kStart + 0x100);  // the last stop is now there
    pb.Method(0x0358, {1}).Word(0x20000000 | kStart);
    // The writer is already past the jump at kStart + 0x108, so left counts from the jump to put
    // with the jump included: 4 gives put at +0x10C, 8 gives +0x110.
    pb.at += left - 4;
    // The kick above walked the head and set this value. It is cleared so that a 0x204 seen later
    // can come only from a restart.
    g_pgraph.method_values[0x0354 / 4] = 0;
    RunKick(pb.at);
    EXPECT_EQ(Value(0x0358), 1u);
    EXPECT_EQ(Value(0x0354), left == 4 ? 0u : 0x204u) << left;
  }
}

uint32_t g_callback_args[4];
int g_callback_calls = 0;
void Callback() {
  // The argument sits above the return address. The index wraps at 4, so the long run of calls at
  // the end stays inside the array.
  g_callback_args[g_callback_calls & 3] = GuestLoad32(g_esp + 4);
  ++g_callback_calls;
  g_ebx = g_esi = g_edi = 0xDEAD;  // clobbers the callee-saved registers
  g_esp += 4;
}

TEST_F(Kick, QueuedCallbacksRunOnceWithTheirContext) {
  g_callback_calls = 0;
  g.functions[0x00300000] = Callback;
  PushBuffer pb(kStart);
  // 0x1D8C supplies the function, 0x1D90 its argument, and 0x0100 queues the pair as it stands at
  // that moment. The second entry changes only the argument and keeps the function.
  pb.Method(0x1D8C, {0x00300000}).Method(0x1D90, {0xC0C0}).Method(0x0100, {6});
  pb.Method(0x1D90, {0xC1C1}).Method(0x0100, {7}).Method(0x0100, {5});
  pb.Method(0x1D8C, {0x00300010}).Method(0x0100, {6});  // not a function start: skipped
  g_ebx = 1, g_esi = 2, g_edi = 3, g_eax = 4, g_edx = 5;
  RunKick(pb.at);
  EXPECT_EQ(g_callback_calls, 2);
  EXPECT_EQ(g_callback_args[0], 0xC0C0u);
  EXPECT_EQ(g_callback_args[1], 0xC1C1u);
  EXPECT_EQ(g_ebx, 1u);
  EXPECT_EQ(g_esi, 2u);
  EXPECT_EQ(g_edi, 3u);
  EXPECT_EQ(g_eax, 4u);
  EXPECT_EQ(g_edx, 5u);
  // Put has not moved, so there is nothing new to walk and a third call could come only from a
  // leftover entry.
  RunKick(pb.at);  // the queue was emptied
  EXPECT_EQ(g_callback_calls, 2);
  // 64 at most.
  PushBuffer many(pb.at);
  many.Method(0x1D8C, {0x00300000});
  for (int i = 0; i < 70; ++i) many.Method(0x0100, {6});
  RunKick(many.at);
  EXPECT_EQ(g_callback_calls, 2 + 64);
}

TEST_F(Kick, DeviceObjectAfterTheKick) {
  *Guest32(kDevice + 0x08) = 4;  // put from +0x770
  *Guest32(kDevice + 0x770) = kStart;
  *Guest32(kDevice + 0x2C) = 100;
  *Guest32(kDevice + 0x30) = 0x00400000;
  *Guest32(kDevice + 0x2478) = 0xFE7CE;
  g_ecx = kDevice;
  GuestPushValue(0);
  xbox_HookPushBufferKick();
  EXPECT_EQ(*Guest32(kDevice + 0x1C20), 0x355000u);
  EXPECT_EQ(*Guest32(0x355040), kStart & 0x0FFFFFFF);
  EXPECT_EQ(*Guest32(0x355044), kStart & 0x0FFFFFFF);
  // The word that +0x30 points to gets the value at +0x2C less 2: 100 - 2 = 98.
  EXPECT_EQ(*Guest32(0x00400000), 98u);
  EXPECT_EQ(*Guest32(kDevice + 0x1DE4), 0xFE7CEu);
  const uint32_t esp = g_esp;  // a device of 0: only the return
  g_ecx = 0;
  xbox_HookPushBufferKick();
  EXPECT_EQ(g_esp, esp + 4);
}

TEST_F(Kick, GarbageDeviceObjectsAreNotWalked) {
  struct Case {
    uint32_t start, end;
  };
  const Case cases[] = {
      {0xFC000000u, 0xFD001000u},  // would read the register window
      {0x00200000u, 0x0A200004u},  // more than 128 MB
      {0, 0x1000},
      {0x3000, 0x2000},
  };
  // A refused range skips only the walk; the check at the end of the loop shows that the device
  // object is still filled in.
  for (const Case& c : cases) {
    *Guest32(kDevice + 0x24) = c.start;
    *Guest32(kDevice + 0x28) = c.end;
    RunKick(c.end);  // nothing mapped there: a walk would fault
    EXPECT_EQ(*Guest32(kDevice + 0x1C20), 0x355000u);
  }
}

TEST_F(Kick, WalkAtTheTopOfTheAddressSpaceEnds) {
  fake::MapGuestPage(0xFFFF0000u);
  for (uint32_t a = 0xFFFF0000u; a != 0; a += 4) *Guest32(a) = 0;
  // Three zero words are read, up to 0xFFFFFFFC. Stepping over the next one would wrap the address
  // to 0, below put, and the walk would go on from the bottom of memory.
  EXPECT_EQ(xbox_WalkPushBuffer(0xFFFFFFF0u, 0xFFFFFFFFu), 0xFFFFFFFCu);
  *Guest32(0xFFFFFFF8u) = Header(0x0354, 3);  // its data would wrap past 2^32
  // Header and three data words would end at 2^32 + 8, which in 32 bits is 8 and looks smaller
  // than put. The packet has to count as incomplete, so put comes back.
  EXPECT_EQ(xbox_WalkPushBuffer(0xFFFFFFF8u, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(Kick, PixelCountAndReports) {
  constexpr uint32_t kBlock = 0x00500000;
  *Guest32(kDevice + 0x7D4 + 8) = kBlock;  // the third pointer
  *Guest32(kBlock + 0x20 + 12) = 0xFFFFFFFF;
  *Guest32(kBlock + 0x30 + 12) = 0x12345678;  // not pending
  g.tick = 4321;
  g.occlusion_results = {100, 23};
  PushBuffer pb(kStart);
  // A reset, then two begin and end pairs, whose results add up: 100 + 23 = 123.
  pb.Method(0x17C8, {1}).Method(0x17CC, {1}).Method(0x17CC, {0}).Method(0x17CC, {1}).Method(0x17CC, {0});
  pb.Method(0x17D0, {kBlock | 0x20}).Method(0x17D0, {kBlock | 0x30}).Method(0x17D0, {0x00600020});
  RunKick(pb.at);
  EXPECT_EQ(xbox_Nv2aPixelCount(), 123u);
  // A pending slot gets the tick, a zero word, the pixel count, and a 0 over its 0xFFFFFFFF, so it
  // is no longer pending.
  EXPECT_EQ(*Guest32(kBlock + 0x20), 4321u);
  EXPECT_EQ(*Guest32(kBlock + 0x24), 0u);
  EXPECT_EQ(*Guest32(kBlock + 0x28), 123u);
  EXPECT_EQ(*Guest32(kBlock + 0x2C), 0u);
  EXPECT_EQ(*Guest32(kBlock + 0x30), 0u);  // untouched
  EXPECT_EQ(*Guest32(kBlock + 0x3C), 0x12345678u);
  PushBuffer reset(pb.at);
  reset.Method(0x17C8, {2}).Method(0x17C8, {1});
  RunKick(reset.at);
  EXPECT_EQ(xbox_Nv2aPixelCount(), 0u);
}

TEST_F(Kick, SessionReportsUseTheVirtualClockAndLogEight) {
  constexpr uint32_t kBlock = 0x00500000;
  *Guest32(kDevice + 0x7D4) = kBlock;
  g_virtual_clock_on = 1;
  testing::internal::CaptureStderr();
  // The slot is marked pending again before each report, because a report clears the mark and a
  // slot without it is left untouched.
  for (int i = 0; i < 10; ++i) {
    *Guest32(kBlock + 12) = 0xFFFFFFFF;
    xbox_HandleHostMethod(0x17D0, kBlock);
    EXPECT_EQ(*Guest32(kBlock), 0x7E57u);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The first search wants the whole line with slot and count, the later ones only the prefix.
  for (size_t at = out.find("GET_REPORT in a session: slot 00500000, pixel count 0\n"); at != std::string::npos;
       at = out.find("GET_REPORT", at + 1))
    ++lines;
  EXPECT_EQ(lines, 8u);
}

}  // namespace
