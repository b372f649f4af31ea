// The DirectInput slots over a fake DirectInput world, and the pad layer over the real
// XInput, DirectInput and Raw Input of this machine (in a child of this test program,
// since the slots take their host once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "input/input.h"
#include "input/pad_dinput.h"
#include "input/pad_dinput_host.h"
#include "tests/input/dinput_fakes.h"

namespace {

constexpr char kRealApisVariable[] = "QRVNE_INPUT_REAL_APIS";
constexpr DWORD kScanWaitMs = 10000;

// With no buffer the call returns the size the value needs, terminator included, and 0 if the
// variable is not set. The value "1" gives 2; what it says does not matter.
bool RealApis() { return GetEnvironmentVariableA(kRealApisVariable, nullptr, 0) != 0; }

// The fake world is the slots' host unless this is the child that uses the real one.
const bool g_fake_host_installed = [] {
  // Runs during static initialisation, before main and so before a test can touch the slots. The
  // bool exists to give this code an initialiser to run in.
  if (!RealApis()) PadDinputUseHost(fakedi::Host());
  return true;
}();

}  // namespace

// The window the slots attach devices to (the renderer's, in the program).
void* HostGetWindow(void) {
  // Made once, on the first call, and never shown, since the style lacks WS_VISIBLE. Later calls
  // return the same handle.
  static HWND window = CreateWindowExA(0, "STATIC", "input test", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
  return window;
}

namespace {

using fakedi::Controller;
using fakedi::TheWorld;

// The slots belong to the process and outlive a test, so each test begins and ends with an empty
// list applied. The fixture owns the controllers; the world just points to them.
class DirectInputSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RealApis()) GTEST_SKIP() << "the child for the real APIs";
    Publish({}, {});
  }
  void TearDown() override {
    // The empty list must be applied before the records are deleted: releasing a device still
    // writes to its controller. The check is repeated because gtest runs TearDown even after SetUp
    // has skipped the test.
    if (!RealApis()) Publish({}, {});
    for (Controller* c : owned_) delete c;
  }
  Controller* Make(uint32_t n) {
    Controller* c = new Controller;
    c->instance = fakedi::MakeGuid(n);
    // Make(3) gets 0x02000003, so controllers made with different numbers can be told apart by
    // these ids as well.
    c->vendor_product = 0x02000000u + n;
    owned_.push_back(c);
    return c;
  }
  // Lists the controllers, runs a scan and applies it.
  static uint32_t Publish(const std::vector<Controller*>& listed, const std::vector<PadRawHid>& hids) {
    {
      std::lock_guard<std::mutex> hold(TheWorld().lock);
      TheWorld().listed = listed;
      TheWorld().hids = hids;
    }
    // Read before the request, so that a scan which finishes at once still shows as a change.
    const uint32_t before = PadDinputScanGeneration();
    PadDinputRequestScan();
    // The elapsed time is an unsigned difference, which stays right when the tick count wraps to
    // 0.
    const DWORD start = GetTickCount();
    while (PadDinputScanGeneration() == before && GetTickCount() - start < kScanWaitMs) Sleep(5);
    // An ASSERT needs a function that returns void, so after a timeout this reports the failure
    // and carries on.
    EXPECT_NE(PadDinputScanGeneration(), before) << "no scan finished";
    // The scan alone attaches nothing; the refresh applies its result and returns the mask, with
    // bit n set for slot n.
    return PadDinputRefresh();
  }
  // Reads one of the int fields under the lock. The flags, the arrays and the magnitudes have
  // other types and are read inside Change.
  static int Read(Controller* c, int Controller::*field) {
    std::lock_guard<std::mutex> hold(TheWorld().lock);
    return c->*field;
  }
  template <typename F>
  static void Change(F change) {
    // The lock is held while the function runs, so it must not call a slot function, Read or
    // Publish: these lock again and would wait forever.
    std::lock_guard<std::mutex> hold(TheWorld().lock);
    change();
  }
  std::vector<Controller*> owned_;
};

PadRawHid Hid(uint32_t vendor_product, const char* name) {
  PadRawHid hid = {};
  hid.vendor_product = vendor_product;
  snprintf(hid.name, sizeof(hid.name), "%s", name);
  return hid;
}

// Of five listed controllers, two fall out because their HID name holds "IG_" and one because of
// its type. The other two fill slots 0 and 1, hence mask 0x3. The second name is in lower case, so
// the search for "IG_" has to ignore case.
TEST_F(DirectInputSlots, XInputControllersAndOtherDeviceTypesAreNeverAttached) {
  Controller* xinput = Make(1);
  Controller* xinput_lower = Make(2);
  Controller* plain = Make(3);
  Controller* keyboard = Make(4);
  keyboard->type = 0x13;
  Controller* same_ids = Make(5);  // an XInput controller's ids, but its own HID has no "IG_"
  same_ids->vendor_product = 0x028E045Eu;
  const uint32_t mask =
      Publish({xinput, xinput_lower, plain, keyboard, same_ids},
              {Hid(xinput->vendor_product, "\\\\?\\HID#VID_045E&PID_0201&IG_00#7&1"),
               Hid(xinput_lower->vendor_product, "\\\\?\\hid#vid_045e&pid_0202&ig_01#7&2"),
               Hid(plain->vendor_product, "\\\\?\\HID#VID_045E&PID_0203#7&3"),
               Hid(0x028E045Eu, "\\\\?\\HID#VID_045E&PID_028E#7&4")});
  EXPECT_EQ(mask, 0x3u);
  EXPECT_EQ(Read(xinput, &Controller::creates), 0);
  EXPECT_EQ(Read(xinput_lower, &Controller::creates), 0);
  EXPECT_EQ(Read(keyboard, &Controller::creates), 0);
  EXPECT_EQ(Read(plain, &Controller::creates), 1);
  EXPECT_EQ(Read(same_ids, &Controller::creates), 1);
  EXPECT_EQ(Read(plain, &Controller::live_devices), 1);
  EXPECT_EQ(PadDinputRefresh(), 0x3u) << "an unchanged list applies nothing";
  EXPECT_EQ(Read(plain, &Controller::creates), 1);
}

TEST_F(DirectInputSlots, RumbleGoesToTheActuatorsOnlyWhenItChanges) {
  Controller* one = Make(1);
  one->actuators = 1;
  Controller* two = Make(2);
  two->actuators = 2;
  two->constant_force = false;  // sine effects instead
  Controller* none = Make(3);
  ASSERT_EQ(Publish({one, two, none}, {}), 0x7u);
  Change([&] {
    // DirectInput plays force feedback on a device held exclusively, so the controllers with an
    // actuator are taken that way and the one without is shared.
    EXPECT_EQ(one->cooperative_flags, static_cast<DWORD>(DISCL_EXCLUSIVE | DISCL_BACKGROUND));
    EXPECT_EQ(none->cooperative_flags, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  });

  // One actuator has to serve both motors and gets the larger speed. All three calls have 65535 as
  // the larger one, so one update is sent, with 65535 scaled to 10000.
  PadDinputSetRumble(0, 1000, 65535);
  PadDinputSetRumble(0, 1000, 65535);
  PadDinputSetRumble(0, 65535, 7);  // the same larger speed
  Change([&] {
    EXPECT_EQ(one->effect_updates[0], 1);
    EXPECT_EQ(one->magnitudes[0], 10000);
    EXPECT_EQ(one->effect_updates[1], 0);
  });
  // 32768 * 10000 / 65535 is 5000.08, cut to 5000.
  PadDinputSetRumble(0, 32768, 0);
  Change([&] {
    EXPECT_EQ(one->effect_updates[0], 2);
    EXPECT_EQ(one->magnitudes[0], 5000);
  });

  // With two actuators each motor has its own: 6553 * 10000 / 65535 is 999.9, cut to 999. The
  // second call changes the second motor alone, so the first effect stays at one update while the
  // other reaches two.
  PadDinputSetRumble(1, 6553, 65535);
  PadDinputSetRumble(1, 6553, 0);
  Change([&] {
    EXPECT_TRUE(two->periodic[0] && two->periodic[1]);
    EXPECT_EQ(two->effect_updates[0], 1);
    EXPECT_EQ(two->magnitudes[0], 999);
    EXPECT_EQ(two->effect_updates[1], 2);
    EXPECT_EQ(two->magnitudes[1], 0);
    two->set_parameters_first = DIERR_NOTEXCLUSIVEACQUIRED;
  });
  // The earlier attachment may have acquired the device too, so the test compares with the count
  // at this point.
  const int acquires = Read(two, &Controller::acquires);
  // From (6553, 0) to (0, 0) just the first effect changes, so it meets the planned refusal. The
  // fake does not count refused calls: the total goes from 1 to 2 through the second attempt.
  PadDinputSetRumble(1, 0, 0);  // refused once, acquired, sent again
  Change([&] { EXPECT_EQ(two->effect_updates[0], 2); });
  EXPECT_EQ(Read(two, &Controller::acquires), acquires + 1);
  // These three calls have nothing to compare; they must simply return, even for an index far past
  // the eight slots.
  PadDinputSetRumble(2, 65535, 65535);  // no actuator: nothing happens
  PadDinputSetRumble(7, 65535, 65535);  // a free slot
  PadDinputSetRumble(99, 65535, 65535);
}

// The hat angle is in hundredths of a degree, clockwise from up.
struct HatCase {
  DWORD pov;
  uint16_t buttons;
};

TEST_F(DirectInputSlots, ReadsAxesButtonsHatAndTriggers) {
  Controller* pad = Make(1);
  Controller* pressed = Make(2);
  pressed->state.lRx = 32767;  // first seen fully pressed
  pressed->state.rgdwPOV[0] = 0xFFFFFFFF;
  pad->state.rgdwPOV[0] = 0xFFFFFFFF;
  ASSERT_EQ(Publish({pad, pressed}, {}), 0x3u);
  PadXInputState out = {};
  ASSERT_TRUE(PadDinputGetState(0, &out));  // the rest values: Rx 0, Ry 0
  EXPECT_EQ(out.packet_number, 0u) << "nothing changed yet";
  EXPECT_EQ(out.buttons, 0);

  // 4500 is 45 degrees, up and right: 0x0001 | 0x0008 = 0x0009. 31500 is up and left: 0x0001 |
  // 0x0004 = 0x0005. A centred hat may report 0xFFFF or 0xFFFFFFFF, and both must give no buttons.
  const HatCase hats[] = {{4500, 0x0009}, {9000, 0x0008}, {0xFFFF, 0}, {0xFFFFFFFF, 0},
                          {0, 0x0001},    {27000, 0x0004}, {31500, 0x0005}, {18000, 0x0002}};
  for (const HatCase& h : hats) {
    Change([&] { pad->state.rgdwPOV[0] = h.pov; });
    ASSERT_TRUE(PadDinputGetState(0, &out));
    EXPECT_EQ(out.buttons, h.buttons) << h.pov;
  }

  Change([&] {
    pad->state.rgdwPOV[0] = 0xFFFFFFFF;
    // -40000 lies outside 16 bits and is clamped to -32768. The Y axes are negated, as DirectInput
    // counts downwards: lRz 100 becomes -100, and lY -32768 would become 32768, which is clamped
    // to 32767.
    pad->state.lX = -40000;
    pad->state.lY = -32768;
    pad->state.lZ = 5;
    pad->state.lRz = 100;
    pad->state.lRx = 32767;
    // About half of the way from 0 to 32767: 16384 * 255 / 32767 is 127.5, cut to 127.
    pad->state.lRy = 16384;
    pad->state.rgbButtons[1] = 0x80;  // A
    pad->state.rgbButtons[9] = 0x80;  // Start
    pad->state.rgbButtons[3] = 0x7F;  // not pressed: the high bit
  });
  const uint32_t before = out.packet_number;
  ASSERT_TRUE(PadDinputGetState(0, &out));
  // Many fields changed between the two reads, yet the number moves by one, since it counts
  // changed reads and not changed fields.
  EXPECT_EQ(out.packet_number, before + 1);
  EXPECT_EQ(out.lx, -32768);
  EXPECT_EQ(out.ly, 32767);
  EXPECT_EQ(out.rx, 5);
  EXPECT_EQ(out.ry, -100);
  EXPECT_EQ(out.left_trigger, 255);
  EXPECT_EQ(out.right_trigger, 127);
  EXPECT_EQ(out.buttons, 0x1000 | 0x0010);
  ASSERT_TRUE(PadDinputGetState(0, &out));
  EXPECT_EQ(out.packet_number, before + 1) << "the same state keeps its packet number";
  Change([&] {
    // The axis goes back to rest in the same step, so the 255 expected below can come from the
    // button alone.
    pad->state.rgbButtons[6] = 0x80;  // forces the left trigger
    pad->state.lRx = 0;
  });
  ASSERT_TRUE(PadDinputGetState(0, &out));
  EXPECT_EQ(out.left_trigger, 255);

  // This controller was at 32767 when first seen. The test then moves the axis to 0 and back, and
  // the trigger must read 0 at both ends.
  ASSERT_TRUE(PadDinputGetState(1, &out));
  Change([&] { pressed->state.lRx = 0; });
  ASSERT_TRUE(PadDinputGetState(1, &out));
  EXPECT_EQ(out.left_trigger, 0);
  Change([&] { pressed->state.lRx = 32767; });
  ASSERT_TRUE(PadDinputGetState(1, &out));
  EXPECT_EQ(out.left_trigger, 0) << "a trigger first seen pressed reads 0 from then on";

  EXPECT_FALSE(PadDinputGetState(2, &out)) << "a free slot";
  EXPECT_FALSE(PadDinputGetState(8, &out));
  // Slot 0 is attached and readable, so the null pointer alone makes this call fail.
  EXPECT_FALSE(PadDinputGetState(0, nullptr));
}

TEST_F(DirectInputSlots, LostInputIsAcquiredOnceAndAFailedReadDetachesUntilTheNextScan) {
  Controller* pad = Make(1);
  ASSERT_EQ(Publish({pad}, {}), 0x1u);
  const int acquires = Read(pad, &Controller::acquires);
  // The first read is lost, the slot acquires the device, and the second read succeeds, all within
  // one call.
  Change([&] { pad->lost_reads = 1; });
  PadXInputState out = {};
  EXPECT_TRUE(PadDinputGetState(0, &out));
  EXPECT_EQ(Read(pad, &Controller::acquires), acquires + 1);

  // Now the read after the acquisition is lost too. The slot gives up and releases the device
  // during this very call, which is why live_devices is 0 before a refresh.
  Change([&] { pad->lost_reads = 2; });
  EXPECT_FALSE(PadDinputGetState(0, &out)) << "lost again after the one acquisition";
  EXPECT_EQ(Read(pad, &Controller::live_devices), 0);
  EXPECT_EQ(PadDinputRefresh(), 0u) << "no new scan: stays detached";
  Change([&] { pad->lost_reads = 0; });
  EXPECT_EQ(Publish({pad}, {}), 0x1u);
  // A detached controller is not revived; attaching it again makes a second device.
  EXPECT_EQ(Read(pad, &Controller::creates), 2);
  EXPECT_TRUE(PadDinputGetState(0, &out));

  // The other way to fail: DIERR_UNPLUGGED instead of lost input, with the same result.
  Change([&] { pad->fails_reads = true; });
  EXPECT_FALSE(PadDinputGetState(0, &out));
  EXPECT_EQ(PadDinputRefresh(), 0u);
  Change([&] { pad->fails_reads = false; });
  EXPECT_EQ(Publish({pad}, {}), 0x1u);
  EXPECT_EQ(Read(pad, &Controller::live_devices), 1);
}

TEST_F(DirectInputSlots, ANinthControllerWaitsForAFreeSlot) {
  std::vector<Controller*> nine;
  for (uint32_t n = 0; n < 9; ++n) nine.push_back(Make(n));
  // Eight slots give mask 0xFF, and no device is made for the controller left over.
  EXPECT_EQ(Publish(nine, {}), 0xFFu);
  EXPECT_EQ(Read(nine[8], &Controller::creates), 0);
  std::vector<Controller*> without_third = nine;
  // The controller at index 2 leaves and frees its slot. The ninth takes it, so the mask is full
  // again, while the others keep the devices they had.
  without_third.erase(without_third.begin() + 2);
  EXPECT_EQ(Publish(without_third, {}), 0xFFu);
  EXPECT_EQ(Read(nine[2], &Controller::live_devices), 0);
  EXPECT_EQ(Read(nine[8], &Controller::creates), 1);
  EXPECT_EQ(Read(nine[8], &Controller::live_devices), 1);
  EXPECT_EQ(Read(nine[0], &Controller::creates), 1) << "the others stay where they are";
  EXPECT_EQ(Publish({}, {}), 0u);
  for (Controller* c : nine) EXPECT_EQ(Read(c, &Controller::live_devices), 0);
}

// Under Wine: no pad on any API, every state request 1167, nothing crashes.
TEST(RealApis, NoPadsMeanMaskZeroAnd1167) {
  // The parent starts this same program again and judges it by its exit code; the child skips this
  // block and runs the checks below.
  if (!RealApis()) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
    // The quotes keep a path with spaces in one piece, and the filter limits the child to this
    // test.
    std::string command = std::string("\"") + self + "\" --gtest_filter=RealApis.* --gtest_color=no";
    // The child receives a copy of the environment as it is when the process is created, so the
    // variable must be set before that. It is removed again before the first assertion: a failure
    // would otherwise leave it set, and the tests that follow would take this process for the
    // child.
    SetEnvironmentVariableA(kRealApisVariable, "1");
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process);
    SetEnvironmentVariableA(kRealApisVariable, nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    // Starts as a failure, so the test does not pass if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u) << "the child's checks failed (its output is above)";
    return;
  }
  // From here on in the child, with the system's own APIs. The checks expect a machine without a
  // controller.
  EXPECT_EQ(PadGetConnectedMask(), 0u);
  XboxPadPacket packet = {};
  for (uint32_t row = 0; row < 4; ++row) EXPECT_EQ(PadGetState(row, &packet), PAD_NOT_CONNECTED) << row;
  const uint16_t motors[2] = {100, 200};
  EXPECT_EQ(PadSetRumble(0, motors), PAD_NOT_CONNECTED);
  PadXInputState state = {};
  for (uint32_t d = 0; d < PAD_DEVICE_COUNT; ++d) EXPECT_FALSE(PadGetDeviceState(d, &state)) << d;
  EXPECT_EQ(PadDinputRefresh(), 0u) << "no DirectInput controller";
  PadRequestRescan();
  PadRawHid hids[PAD_RAW_HID_CAPACITY];
  // The machine may have any number of HIDs, so the test checks the limit and not the count.
  EXPECT_LE(g_pad_dinput_system_host.raw_hids(hids, PAD_RAW_HID_CAPACITY), PAD_RAW_HID_CAPACITY);
  char name[64];
  // The name of a key depends on the system, so just its beginning is compared: rfind from
  // position 0 finds "Key " at the start or not at all.
  PadBindingName({PAD_BINDING_KEY, 32}, name, sizeof(name));
  EXPECT_EQ(std::string(name).rfind("Key ", 0), 0u) << name;
  EXPECT_NE(PadMappingPath()[0], 0);
}

}  // namespace
