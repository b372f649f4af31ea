// Set-up shared by the draw-path tests of the vertex pipeline: positions in guest RAM,
// a composite matrix that leaves x and y in surface pixels, and index lists.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/nv2a/draw_test_support.h"
#include "tests/nv2a/vertex_test_support.h"

namespace vtxdraw {

constexpr uint32_t kPositions = 0x10000;  // guest address of the position array
constexpr uint32_t kColours = 0x20000;
constexpr uint32_t kTexcoords = 0x30000;
constexpr uint32_t kNormals = 0x40000;
constexpr float kDepth24 = 16777215.0f;

class VertexDraw : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    unsetenv("QRVNE_NOCLIP");
    unsetenv("QRVNE_FLIPW");
    xbox_ForgetFlipW();
    g_nv2a_gpu_draws_off = false;
    Clip(0, 0, 640, 480);
    // x and y pass through, z scaled into the 24-bit depth range, w kept.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, kDepth24, 0, 0, 0, 0, 1};
    std::memcpy(s.composite, m, sizeof m);
    s.composite_set = 1;
  }
  void TearDown() override {
    g_nv2a_gpu_draws_off = false;
    unsetenv("QRVNE_NOCLIP");
    unsetenv("QRVNE_FLIPW");
    xbox_ForgetFlipW();
  }
  // Positions (x, y, z, w) as a float4 array.
  void Positions(const std::vector<std::array<float, 4>>& p) {
    std::vector<float> f;
    for (const auto& v : p) f.insert(f.end(), v.begin(), v.end());
    vtx::PutFloats(kPositions, f.data(), static_cast<uint32_t>(f.size()));
    vtx::SetArray(VERTEX_ATTRIBUTE_POSITION, VERTEX_TYPE_FLOAT, 4, 16, kPositions);
  }
  void Colours(const std::vector<uint32_t>& argb) {
    vtx::PutBytes(kColours, argb.data(), static_cast<uint32_t>(4 * argb.size()));
    vtx::SetArray(VERTEX_ATTRIBUTE_DIFFUSE, VERTEX_TYPE_BGRA_BYTES, 4, 4, kColours);
  }
  void Primitive(uint32_t nv_type, uint32_t host_type, std::initializer_list<uint32_t> indices) {
    s.primitive_type = nv_type;
    s.host_primitive_type = host_type;
    s.index_count = 0;
    for (uint32_t i : indices) s.indices[s.index_count++] = i;
  }
};

}  // namespace vtxdraw
