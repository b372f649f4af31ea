// Kernel calls of every form: through a slot, through a register loaded from a slot
// (scene_files.c), by jumping through a slot from an import stub, and a data import.
#include "scene.h"

struct sha_context {
  uint8_t bytes[128];
};

uint32_t scene_kernel(void) {
  if (shape_kernel_frequency() == 0) return SCENE_FAIL(1, 0);
  uint64_t before = 0, after = 0;
  before = KCALL(KeQueryPerformanceCounter, uint64_t, void)();
  after = KCALL(KeQueryPerformanceCounter, uint64_t, void)();
  if (after < before || before == 0) return SCENE_FAIL(2, (uint32_t)before);

  uint64_t system_time = 0;
  sub_002B8FAE(&system_time);
  if (system_time < 0x01C0000000000000ull) return SCENE_FAIL(3, (uint32_t)(system_time >> 40));

  static const uint8_t abc_digest[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                         0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
  struct sha_context sha;
  uint8_t digest[20];
  sub_002FABA6(&sha);
  sub_002FABA0(&sha, "ab", 2);
  sub_002FABA0(&sha, "c", 1);
  sub_002FABAC(&sha, digest);
  if (memcmp(digest, abc_digest, 20) != 0) return SCENE_FAIL(4, digest[0]);

  sub_002FABC4("[guest] kernel scene %d\n", 1);

  const volatile uint32_t* tick = (const volatile uint32_t*)kt_KeTickCount;
  if ((uint32_t)tick != 0x01078020u) return SCENE_FAIL(5, (uint32_t)tick);
  const uint32_t t0 = *tick;
  for (int i = 0; i < 50 && *tick == t0; ++i) sub_000FA3D0(1);
  const uint16_t* version = (const uint16_t*)kt_XboxKrnlVersion;
  if (version[2] != 5849) return SCENE_FAIL(6, version[2]);

  shape_raise_irql();
  sub_003BC92A(0);

  // A quick reboot request is ignored and comes back.
  KCALL(HalReturnToFirmware, void, uint32_t)(2);
  return 0;
}
