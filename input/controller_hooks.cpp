// The seven hooks of the game's input library: the gamepad type and pad handles are
// answered from the host's pads, everything else runs the library's own body.
#include <cstring>

#include "input/input.h"
#include "netplay/netplay.h"
#include "translated/conventions.h"

// The game's own bodies; weak, so executables without the translated guest still link.
void sub_003B9913(void) __attribute__((weak));
void sub_003B9935(void) __attribute__((weak));
void sub_003B9E12(void) __attribute__((weak));
void sub_003B9E68(void) __attribute__((weak));
void sub_003B9E74(void) __attribute__((weak));
void sub_003BA04C(void) __attribute__((weak));
void sub_003BA0BF(void) __attribute__((weak));

uint32_t g_pad_last_mask = 0;
uint32_t g_pad_packet_counter = 4096;

namespace {

constexpr uint32_t kPortHandleWords = 0x00A948B0u;  // the game's port records: open handle at +0x78
constexpr uint32_t kPortRecordBytes = 128;
constexpr uint32_t kCapabilitiesBytes = 25;
constexpr uint8_t kSubtypeGamepad = 1;
constexpr uint32_t kFeedbackLeftMotor = 66;
constexpr uint32_t kFeedbackRightMotor = 68;

uint32_t Argument(uint32_t index) { return xbox_ReadGuest32(g_esp + 4 + 4 * index); }

// The stdcall return: the answer, then the return address and the argument words go.
void Complete(uint32_t arguments, uint32_t answer) {
  g_eax = answer;
  g_esp += 4 + 4 * arguments;
}

// A body missing from this executable completes with the library's "nothing" answer.
void RunBody(void (*body)(void), uint32_t arguments, uint32_t answer) {
  if (body) return body();
  Complete(arguments, answer);
}

bool IsPadHandle(uint32_t v) { return v - XBOX_PAD_HANDLE_BASE <= PAD_PORT_COUNT - 1; }

uint32_t ConnectionMask() { return NetplayFilterPadMask(PadGetConnectedMask()); }

void WritePacket(uint32_t guest, const XboxPadState& state) {
  g_pad_packet_counter += 1;
  xbox_WriteGuest32(guest, g_pad_packet_counter);
  std::memcpy(xbox_GuestPtr(guest + 4), &state, sizeof(state));
}

}  // namespace

void xbox_HookXGetDevices(void) {
  if (Argument(0) != XBOX_GAMEPAD_TYPE) return RunBody(sub_003B9913, 1, 0);
  const uint32_t mask = ConnectionMask();
  g_pad_last_mask = mask;
  Complete(1, mask);
}

void xbox_HookXGetDeviceChanges(void) {
  if (Argument(0) != XBOX_GAMEPAD_TYPE) return RunBody(sub_003B9935, 3, 0);
  const uint32_t insertions_at = Argument(1);
  const uint32_t removals_at = Argument(2);
  const uint32_t current = ConnectionMask();
  uint32_t insertions = current & ~g_pad_last_mask;
  const uint32_t removals = g_pad_last_mask & ~current;
  // A forced port counts as inserted on every call until the game opens it.
  const uint32_t forced = NetplayForcedPadMask();
  for (uint32_t port = 0; port < PAD_PORT_COUNT; ++port) {
    if ((forced >> port & 1) && xbox_ReadGuest32(kPortHandleWords + kPortRecordBytes * port) == 0) {
      insertions |= 1u << port;
    }
  }
  g_pad_last_mask = current;
  if (insertions_at) xbox_WriteGuest32(insertions_at, insertions);
  if (removals_at) xbox_WriteGuest32(removals_at, removals);
  Complete(3, (insertions | removals) != 0 ? 1 : 0);
}

void xbox_HookXInputOpen(void) {
  if (Argument(0) != XBOX_GAMEPAD_TYPE) return RunBody(sub_003B9E12, 4, 0);
  const uint32_t port = Argument(1);
  Complete(4, port < PAD_PORT_COUNT ? XBOX_PAD_HANDLE_BASE + port : 0);
}

void xbox_HookXInputClose(void) {
  if (!IsPadHandle(Argument(0))) return RunBody(sub_003B9E68, 1, 0);
  Complete(1, 0);
}

void xbox_HookXInputGetCapabilities(void) {
  if (!IsPadHandle(Argument(0))) return RunBody(sub_003B9E74, 2, PAD_NOT_CONNECTED);
  const uint32_t record = Argument(1);
  if (record) {
    std::memset(xbox_GuestPtr(record), 0, kCapabilitiesBytes);
    xbox_WriteGuest8(record, kSubtypeGamepad);
  }
  Complete(2, 0);
}

void xbox_HookXInputGetState(void) {
  const uint32_t handle = Argument(0);
  if (!IsPadHandle(handle)) return RunBody(sub_003BA04C, 2, PAD_NOT_CONNECTED);
  const uint32_t port = handle - XBOX_PAD_HANDLE_BASE;
  const uint32_t record = Argument(1);
  XboxPadPacket packet = {};
  if (PadGetState(port, &packet) == 0) {
    // The host's packet number stays here: the game sees a new one on every call.
    if (record) WritePacket(record, packet.state);
    return Complete(2, 0);
  }
  if (NetplayForcedPadMask() >> port & 1) {
    if (record) WritePacket(record, XboxPadState{});
    return Complete(2, 0);
  }
  Complete(2, PAD_NOT_CONNECTED);
}

void xbox_HookXInputSetState(void) {
  const uint32_t handle = Argument(0);
  if (!IsPadHandle(handle)) return RunBody(sub_003BA0BF, 2, PAD_NOT_CONNECTED);
  const uint32_t feedback = Argument(1);
  if (feedback) {
    const uint16_t motors[2] = {xbox_ReadGuest16(feedback + kFeedbackLeftMotor),
                                xbox_ReadGuest16(feedback + kFeedbackRightMotor)};
    PadSetRumble(handle - XBOX_PAD_HANDLE_BASE, motors);  // a motor that fails is not the game's concern
    xbox_WriteGuest32(feedback, 0);                        // request complete
  }
  Complete(2, 0);
}
