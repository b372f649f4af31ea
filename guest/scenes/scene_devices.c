// The graphics and audio register windows, reached by constant addresses.
#include "scene.h"

// Checks two register windows against fixed tables: device_nv2a and then device_apu fill the same
// array, which is compared in order with the matching table, and the first difference returns the
// value seen. The what text serves the reader only, since no check uses it.
struct device_expectation {
  const char* what;
  uint32_t value;
};

static const struct device_expectation nv2a_expected[] = {
    {"PBUS 0xFD001804 (PCI command word) reads 0 at start", 0u},
    {"PBUS 0xFD001804 holds the value written back, bit 2 set", 4u},
    {"PCRTC 0xFD600140 (interrupt enable) holds the 0 written", 0u},
    {"PTIMER 0xFD009140 (interrupt enable) holds the 0 written", 0u},
    {"PGRAPH 0xFD40014C, a store never written, reads 0", 0u},
};

static const struct device_expectation apu_expected[] = {
    {"the busy wait on 0xFE820010 re-reads it on all 16 passes", 16u},
    {"0xFE820010 reports the method queue's free space", 128u},
    {"0xFE820014, a method, reads 0 after the store", 0u},
    {"the byte cell 0xFE800002 holds the byte stored", 0x5Au},
    {"the byte cell 0xFE800003 is a cell of its own", 0u},
};

void device_nv2a(uint32_t* out);
void device_apu(uint32_t* out);

uint32_t scene_devices(void) {
  // Both tables have five rows; a longer one needs a larger array, as each loop runs to its
  // table's length.
  uint32_t seen[5];
  device_nv2a(seen);
  for (uint32_t i = 0; i < sizeof nv2a_expected / sizeof nv2a_expected[0]; ++i)
    if (seen[i] != nv2a_expected[i].value) return SCENE_FAIL(1 + i, seen[i]);
  device_apu(seen);
  for (uint32_t i = 0; i < sizeof apu_expected / sizeof apu_expected[0]; ++i)
    if (seen[i] != apu_expected[i].value) return SCENE_FAIL(6 + i, seen[i]);
  return 0;
}
