// The shadow of the NV2A 3D state the method decoder keeps, and the table that drives
// it: the contract with draw-state translation, render-target selection, the texture
// cache, pixel-shader generation and the draw paths. Fields in their fixed order.
#pragma once

#include <cstdint>

constexpr uint32_t PGRAPH_METHOD_COUNT = 2048;  // 3D-class methods 0x0000-0x1FFC, by offset / 4
constexpr uint32_t PGRAPH_INLINE_CAPACITY = 81920;
constexpr uint32_t PGRAPH_INDEX_CAPACITY = 65536;
constexpr uint32_t PGRAPH_COMBINER_STAGES = 8;
constexpr uint32_t PGRAPH_POINT_PARAMETERS = 8;
constexpr uint32_t PGRAPH_WINDOW_CLIPS = 8;
constexpr uint32_t PGRAPH_TEXTURE_STAGES = 4;
constexpr uint32_t PGRAPH_PROGRAM_CAPACITY = 136;
constexpr uint32_t PGRAPH_CONSTANT_CAPACITY = 192;
constexpr uint32_t PGRAPH_VERTEX_ARRAYS = 16;
constexpr uint32_t PGRAPH_LIGHTS = 4;
constexpr int32_t PGRAPH_NO_OFFSET = -1;

#include "nv2a/texture_cache.h"  // kept here; the decoder only clears it with the reset block

struct PgraphTextureStage {
  uint32_t offset;
  uint32_t format;
  uint32_t address;
  uint32_t control0;
  uint32_t control1;
  uint32_t filter;
  uint32_t image_rect;  // width in bits 16-31, height in bits 0-15
  uint32_t palette;
  uint32_t enabled;     // bit 30 of control 0
};

struct PgraphLight {
  float ambient[3];
  float diffuse[3];
  float specular[3];
  float local_range;
  float infinite_half_vector[3];
  float infinite_direction[3];
  float spot_falloff[3];
  float spot_direction[4];
  float local_position[3];
  float local_attenuation[3];
};
static_assert(sizeof(PgraphLight) == 29 * 4, "29 words a light");

struct PgraphState {
  // 1. Method values.
  uint32_t method_values[PGRAPH_METHOD_COUNT];

  // ---- the reset block: items 2-24 ----
  // 2. Primitive.
  uint32_t primitive_open;
  uint32_t primitive_type;  // NV2A begin value 1-10
  uint32_t host_primitive_type;  // Direct3D numbering
  // 3. Inline array.
  uint32_t inline_words[PGRAPH_INLINE_CAPACITY];
  uint32_t inline_count;
  // 4. Inline vertex layout.
  uint32_t inline_stride;  // words
  uint32_t side_vertex_count;
  uint32_t side_stride_hint;
  uint32_t position_components;
  int32_t texcoord_offset;  // words; -1 none
  int32_t colour_offset;    // words; -1 none
  // 5.
  uint32_t colour_clear_value;
  // 6.
  uint32_t depth_test_enable;
  uint32_t depth_write_enable;
  uint32_t depth_function;
  // 7.
  uint32_t blend_enable;
  uint32_t blend_source;
  uint32_t blend_destination;
  // 8.
  uint32_t cull_enable;
  uint32_t cull_face;
  uint32_t front_face;
  // 9.
  uint32_t stencil_test_enable;
  uint32_t stencil_write_mask;
  uint32_t stencil_function;
  uint32_t stencil_reference;
  uint32_t stencil_function_mask;
  uint32_t stencil_fail;
  uint32_t stencil_depth_fail;
  uint32_t stencil_pass;
  // 10.
  uint32_t alpha_test_enable;
  uint32_t alpha_function;
  uint32_t alpha_reference;
  // 11.
  uint32_t colour_write_mask;
  // 12.
  uint32_t combiner_factor0[PGRAPH_COMBINER_STAGES];
  // 13. Side channel and points.
  uint32_t side_a3;
  uint32_t side_a3_set;
  uint32_t combiner_control;  // copy of method 0x1E60
  uint32_t point_params_enable;
  uint32_t point_smooth_enable;
  uint32_t point_size;
  uint32_t point_params[PGRAPH_POINT_PARAMETERS];
  uint32_t side_a4;
  uint32_t side_a5;
  uint32_t side_a4_set;
  uint32_t side_a6;
  uint32_t side_a7;
  uint32_t side_ab;
  uint32_t side_ab_set;
  uint32_t side_a6_set;
  uint32_t side_factor_colour;  // 24-bit RGB
  uint32_t side_factor_alpha;   // 8 bits
  // 14.
  float viewport_offset[4];
  float viewport_scale[4];
  // 15.
  uint32_t window_clip_type;
  uint32_t window_clip_horizontal[PGRAPH_WINDOW_CLIPS];
  uint32_t window_clip_vertical[PGRAPH_WINDOW_CLIPS];
  // 16.
  uint32_t surface_clip_horizontal;  // x in bits 0-15, width in bits 16-31
  uint32_t surface_clip_vertical;    // y, height
  // 17.
  uint32_t surface_format;
  // 18.
  PgraphTextureStage texture_stages[PGRAPH_TEXTURE_STAGES];
  // 19.
  TextureCache texture_cache;
  uint32_t frame_stamp;
  // 20. Transform program and constants.
  uint32_t program[PGRAPH_PROGRAM_CAPACITY][4];
  float constants[PGRAPH_CONSTANT_CAPACITY][4];
  uint32_t program_load_slot;
  uint32_t constant_load_slot;
  uint32_t program_start;
  uint32_t program_length;  // highest loaded slot + 1
  uint32_t program_loaded;
  uint32_t transform_mode;
  uint32_t skin_mode;
  uint32_t vertex_formats[PGRAPH_VERTEX_ARRAYS];
  uint32_t vertex_formats_changed;
  uint32_t vertex_offsets[PGRAPH_VERTEX_ARRAYS];
  // 21. Index list.
  uint32_t indices[PGRAPH_INDEX_CAPACITY];
  uint32_t index_count;
  uint32_t index_overflow;
  // 22.
  float composite[16];
  uint32_t composite_set;
  // 23. Lighting.
  uint32_t lighting_enable;
  PgraphLight lights[PGRAPH_LIGHTS];
  uint32_t light_enable_mask;
  uint32_t light_control;
  uint32_t colour_material;
  uint32_t specular_enable;
  uint32_t normalization_enable;
  float scene_ambient[3];
  float material_emission[3];
  float material_alpha;
  float specular_params[6];
  // 24.
  uint32_t ready;
  // ---- end of the reset block ----

  // Kept across resets.
  uint32_t surface_pitch;
  uint32_t surface_colour_offset;
  uint32_t blend_colour;  // initially 0xFFFFFFFF
  float model_view0[16];
  uint32_t screen_space_fallback;
  uint32_t per_pixel_transform;  // set by the per-pixel draws while they transform vertices
};

// Action bits of a method.
enum : uint32_t {
  PGRAPH_ACTION_CONSTANT = 1u << 0,
  PGRAPH_ACTION_COMBINER_CONTROL = 1u << 1,
  PGRAPH_ACTION_SIDE_CHANNEL = 1u << 2,
  PGRAPH_ACTION_POINT_PARAMS_ENABLE = 1u << 3,
  PGRAPH_ACTION_POINT_SMOOTH = 1u << 4,
  PGRAPH_ACTION_POINT_SIZE = 1u << 5,
  PGRAPH_ACTION_POINT_PARAM = 1u << 6,
  PGRAPH_ACTION_COMBINER_FACTOR0 = 1u << 7,
  PGRAPH_ACTION_PROGRAM = 1u << 9,
  PGRAPH_ACTION_PROGRAM_CONSTANT = 1u << 10,
  PGRAPH_ACTION_ARRAY_FORMAT = 1u << 11,
  PGRAPH_ACTION_ARRAY_OFFSET = 1u << 12,
  PGRAPH_ACTION_MODEL_VIEW0 = 1u << 13,
  PGRAPH_ACTION_LIGHTING_ENABLE = 1u << 14,
  PGRAPH_ACTION_LIGHT = 1u << 15,
  PGRAPH_ACTION_LIGHT_MASK = 1u << 16,
  PGRAPH_ACTION_LIGHT_CONTROL = 1u << 17,
  PGRAPH_ACTION_COLOUR_MATERIAL = 1u << 18,
  PGRAPH_ACTION_SPECULAR_ENABLE = 1u << 19,
  PGRAPH_ACTION_NORMALIZATION = 1u << 20,
  PGRAPH_ACTION_SCENE_AMBIENT = 1u << 21,
  PGRAPH_ACTION_MATERIAL_EMISSION = 1u << 22,
  PGRAPH_ACTION_MATERIAL_ALPHA = 1u << 23,
  PGRAPH_ACTION_SPECULAR_PARAM = 1u << 24,
  PGRAPH_ACTION_COMPOSITE = 1u << 25,
};
constexpr uint32_t PGRAPH_ACTIONS_BEFORE_READY = 0xFFu;  // bits 0-7

struct MethodAction {
  uint32_t actions;
  int32_t constant_slot;  // -1 when none
};
struct MethodActionTable {
  MethodAction entries[PGRAPH_METHOD_COUNT];
  bool built;
};

extern PgraphState g_pgraph;
extern MethodActionTable g_method_actions;

void xbox_PgraphBuildMethodTable(void);
void xbox_PgraphLoadTransformProgram(uint32_t word, uint32_t value);
void xbox_PgraphLoadTransformConstant(uint32_t word, uint32_t value);
