// A recording host device for the graphics emulation's native tests: the device's
// operation table and the renderer calls the draw side makes, each call written as
// one line ("SetRenderState 22 2"), with the states kept for direct checks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nv2a/draw.h"
#include "renderer/renderer.h"

namespace mock {

struct Texture {
  HostTexture base;  // first: the object the draw side holds
  uint32_t width, height, levels, format;
  std::vector<std::vector<uint8_t>> level_bytes;
  std::vector<uint32_t> level_pitch;
  int locks = 0;
  bool released = false;
  bool data_linear = false;
};

struct Device {
  std::vector<std::string> calls;
  std::map<uint32_t, uint32_t> render_states;
  std::map<uint32_t, uint32_t> stage_states[4];
  HostTexture* stage_textures[4] = {};
  uint32_t vertex_shader = 0;
  bool get_vertex_shader_fails = false;
  std::vector<ScreenVertex> drawn;  // the last DrawPrimitiveUP's vertices (28-byte strides)
  uint32_t drawn_type = 0, drawn_count = 0;
  int draws = 0;
  // Renderer state the draw side reads.
  bool present = true;  // HostGetDevice answers the device
  uint32_t target_width = 640, target_height = 480;
  bool rendering_to_slot = false;
  std::set<uint32_t> render_target_textures;
  bool bind_fails = false;
  bool create_fails = false;
  int lock_fail_level = -1;
  float blend_factor[4] = {};
  int32_t scissor[4] = {};
  std::vector<Texture*> textures;
  // The GPU vertex-shader draws and the combiner pixel shader.
  std::vector<NvFFVertex> ff_vertices;
  std::vector<NvTsVertex> ts_vertices;
  std::vector<uint16_t> gpu_indices;
  uint32_t gpu_topology = 0;
  std::vector<float> gpu_constants;  // the last block, as floats
  int ff_draws = 0, ts_draws = 0;
  bool pixel_shader_fails = false;
  bool pixel_shader_selected = false;
  CombinerSnapshot snapshot = {};
  float pixel_constants[kNv2aConstants][4] = {};
  std::vector<PerPixelVertex> drawn_per_pixel;  // the last DrawPrimitiveUP of 88-byte vertices
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> render_target_sizes;
};
extern Device d;

// Empties the recording, frees the textures; the device answers again.
void Reset();
HostDevice* DeviceObject();
Texture* AsMock(HostTexture* t);
bool Called(const std::string& line);                       // any call equal to line
std::vector<std::string> CallsStartingWith(const std::string& prefix);

}  // namespace mock
