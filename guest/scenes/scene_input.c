// The input library's seven functions, called at their own addresses: the runtime
// answers the gamepad type and pad handles, other types reach the library's body.
// With a pad (or a key binding) on port 0 it waits for A to be pressed, then released.
#include "scene.h"

#define GAMEPAD_TYPE 0x003B845Cu
#define OTHER_TYPE 0x003B8460u
#define PAD_HANDLE 0x0AD00001u
#define NOT_CONNECTED 1167u
#define CAPABILITIES_BYTES 25u
#define FEEDBACK_BYTES 72u
#define PACKET_BYTES 22u
#define PACKET_ANALOG_A 6u  // packet number (4), buttons (2), then the analog bytes
#define WAIT_MS 10000u  // for each change of A

static uint32_t packet_number(const uint8_t* packet) {
  uint32_t n;
  memcpy(&n, packet, 4);
  return n;
}

// Reads port 0 until A reads the wanted pressure; 0 when it did, else a failure code.
static uint32_t wait_for_a(uint8_t wanted, uint32_t* last_packet, uint32_t check) {
  const volatile uint32_t* tick = (const volatile uint32_t*)kt_KeTickCount;  // milliseconds
  const uint32_t start = *tick;
  uint8_t packet[PACKET_BYTES];
  while (*tick - start < WAIT_MS) {
    const uint32_t result = sub_003BA04C(PAD_HANDLE, packet);
    if (result != 0) return SCENE_FAIL(check, result);
    const uint32_t n = packet_number(packet);
    if (n <= *last_packet) return SCENE_FAIL(check + 1, n);
    *last_packet = n;
    if (packet[PACKET_ANALOG_A] == wanted) return 0;
    sub_000FA3D0(1);  // a turn for the other threads
  }
  return SCENE_FAIL(check + 2, wanted);
}

uint32_t scene_input(void) {
  const uint32_t queries = hooked_state[kDeviceQueries];
  if (sub_003B9913(OTHER_TYPE) != 0 || hooked_state[kDeviceQueries] != queries + 1)
    return SCENE_FAIL(1, hooked_state[kDeviceQueries] - queries);
  const uint32_t handle = sub_003B9E12(GAMEPAD_TYPE, 0, 0, 0);
  if (handle != PAD_HANDLE) return SCENE_FAIL(2, handle);
  if (sub_003B9E12(GAMEPAD_TYPE, 4, 0, 0) != 0) return SCENE_FAIL(3, 0);

  uint8_t capabilities[CAPABILITIES_BYTES + 1];
  memset(capabilities, 0xCC, sizeof capabilities);
  if (sub_003B9E74(PAD_HANDLE, capabilities) != 0) return SCENE_FAIL(4, 0);
  if (capabilities[0] != 1 || capabilities[1] != 0 || capabilities[CAPABILITIES_BYTES - 1] != 0 ||
      capabilities[CAPABILITIES_BYTES] != 0xCC)
    return SCENE_FAIL(5, capabilities[0]);

  uint8_t feedback[FEEDBACK_BYTES];
  memset(feedback, 0, sizeof feedback);
  const uint32_t pending = 0x103;
  memcpy(feedback, &pending, 4);
  feedback[66] = 0x34;  // left motor
  feedback[69] = 0x12;  // right motor
  uint32_t status;
  if (sub_003BA0BF(PAD_HANDLE, feedback) != 0) return SCENE_FAIL(6, 0);
  memcpy(&status, feedback, 4);
  if (status != 0) return SCENE_FAIL(7, status);

  const uint32_t mask = sub_003B9913(GAMEPAD_TYPE);
  uint32_t insertions = 0xFFFFFFFFu, removals = 0xFFFFFFFFu;
  if (sub_003B9935(GAMEPAD_TYPE, &insertions, &removals) != 0 || insertions != 0 || removals != 0)
    return SCENE_FAIL(8, insertions);

  uint8_t packet[PACKET_BYTES];
  if (!(mask & 1)) {
    const uint32_t result = sub_003BA04C(PAD_HANDLE, packet);
    if (result != NOT_CONNECTED) return SCENE_FAIL(9, result);
  } else {
    uint32_t last_packet = 0;
    uint32_t failed = wait_for_a(255, &last_packet, 10);
    if (!failed) failed = wait_for_a(0, &last_packet, 13);
    if (failed) return failed;
  }
  if (sub_003B9E68(PAD_HANDLE) != 0) return SCENE_FAIL(16, 0);
  return 0;
}
