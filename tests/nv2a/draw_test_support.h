// Shared set-up of the draw-side tests: a fresh emulation, the recording device and
// guest RAM, and small writers of shadow state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_state.h"
#include "tests/nv2a/host_device_mock.h"
#include "tests/nv2a/nv2a_fixture.h"

inline uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

class DrawTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::MapGuestRam();
    fake::Reset();
    xbox_PgraphReset();
  }
  HostDevice* dev() { return mock::DeviceObject(); }
  void Clip(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    s.surface_clip_horizontal = (w << 16) | x;
    s.surface_clip_vertical = (h << 16) | y;
  }
  uint32_t Rs(uint32_t state) { return mock::d.render_states[state]; }
  uint32_t Tss(uint32_t stage, uint32_t state) { return mock::d.stage_states[stage][state]; }
  PgraphState& s = g_pgraph;
};
