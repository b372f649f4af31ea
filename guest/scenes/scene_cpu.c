// The processor control page through fs:, and the time-stamp counter.
#include "scene.h"

// Reads five dwords through fs: and compares them with fixed values, except that offset 0 passes
// with any nonzero value, then wants a zero byte and two time-stamp reads that strictly increase,
// returning at the first mismatch.
uint32_t scene_cpu(void) {
  static const struct {
    uint32_t offset, value;
  } fields[] = {{0x00, 0xFFFFFFFFu}, {0x18, 0x0107E000u}, {0x1C, 0x0107E000u},
                {0x20, 0x0107C000u}, {0x28, 0x01070000u}};
  for (uint32_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    const uint32_t v = shape_fs_read(fields[i].offset);
    if (v != fields[i].value && !(fields[i].offset == 0 && v != 0)) return SCENE_FAIL(i + 1, v);
  }
  if (shape_fs_byte24() != 0) return SCENE_FAIL(8, 0);
  const uint64_t a = shape_rdtsc();
  const uint64_t b = shape_rdtsc();
  if (b <= a) return SCENE_FAIL(9, (uint32_t)(b - a));
  return 0;
}
