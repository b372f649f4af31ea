// The NV2A method decoder: every data word of the push buffer updates the shadow of
// the 3D state; begin/end hands primitives to the flush, clears go to the host device.
#include <cstddef>
#include <cstring>

#include "nv2a/host.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_methods.h"
#include "nv2a/pgraph_state.h"
#include "runtime/runtime.h"

// Turns a stream of method and value pairs into the state that the draw code reads. Each method
// looks up its action bits in a table built on first use: early actions run at any time, late ones
// and the plain fields only after a reset has set ready. A begin opens a primitive, index and
// inline words collect in it, and the end flushes it to the host. Several methods feed more than
// one place, so most actions let handling continue, while a few end it.
PgraphState g_pgraph;
// One entry per method word, indexed by method / 4. The constant slot is -1 where the method feeds
// no constant.
MethodActionTable g_method_actions;

namespace {

constexpr uint32_t kMethodLimit = 0x2000;

// Constant slots of the fixed-function matrices and vectors.
constexpr int32_t kSlotComposite = 0;
constexpr int32_t kSlotProjection = 4;
constexpr int32_t kSlotModelView = 8;
constexpr int32_t kSlotInverseModelView = 12;
// Paired matrices interleave: model view k starts at slot 8 + 8k and its inverse at 12 + 8k, so
// the two sets fill slots 8 to 39 without overlapping.
constexpr int32_t kSlotMatrixStride = 8;
constexpr int32_t kSlotEyePosition = 56;
constexpr int32_t kSlotFog = 57;
constexpr int32_t kSlotViewportScale = 58;
constexpr int32_t kSlotViewportOffset = 59;
constexpr int32_t kSlotTexgen = 64;
constexpr int32_t kSlotTextureMatrix = 68;

constexpr uint32_t kClearColourBits = 0xF0;
constexpr uint32_t kClearDepthBit = 0x01;
constexpr uint32_t kClearStencilBit = 0x02;
constexpr uint32_t kHostClearTarget = 1, kHostClearZ = 2, kHostClearStencil = 4;
constexpr uint32_t kTextureEnableBit = 1u << 30;
constexpr uint32_t kInlineLayoutAny = 0x1E0000;
constexpr uint32_t kInlineStrideMask = 0x1F0000;
constexpr uint32_t kInlineStrideMax = 0x100000;
constexpr uint32_t kSixBitsNone = 0x3F;

// The reset block: items 2-24 of the state.
constexpr size_t kResetBegin = offsetof(PgraphState, primitive_open);
// The end is exclusive, so surface_pitch survives a reset. Both bounds are member offsets, which
// makes the field order of PgraphState decide what a reset wipes.
constexpr size_t kResetEnd = offsetof(PgraphState, surface_pitch);

// Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0.
void SetFloat(float* at, uint32_t v) { std::memcpy(at, &v, 4); }

// Bits are added with OR, so a method can carry several actions from separate calls.
void Mark(uint32_t first, uint32_t last_exclusive, uint32_t bits) {
  for (uint32_t m = first; m < last_exclusive; m += 4) g_method_actions.entries[m / 4].actions |= bits;
}

// A matrix of 4 rows (16 methods) per block, `count` blocks `stride` slots apart.
void MarkMatrices(uint32_t base, uint32_t count, int32_t first_slot, int32_t stride) {
  for (uint32_t k = 0; k < count; ++k) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t m = base + 0x40 * k + 4 * i;
      MethodAction& e = g_method_actions.entries[m / 4];
      e.actions |= PGRAPH_ACTION_CONSTANT;
      // The row comes from bits 4 and 5 of the method itself, which works only for a base that is
      // a multiple of 0x40. For model view block 1, word 5 lies in row 1 and goes to slot 8 + 8 +
      // 1 = 17.
      e.constant_slot = first_slot + stride * static_cast<int32_t>(k) + static_cast<int32_t>((m >> 4) & 3);
    }
  }
}

// All words share one slot; the component is taken later from the method number, so the base must
// be a multiple of 16.
void MarkVector(uint32_t base, uint32_t words, int32_t slot) {
  for (uint32_t i = 0; i < words; ++i) {
    MethodAction& e = g_method_actions.entries[(base + 4 * i) / 4];
    e.actions |= PGRAPH_ACTION_CONSTANT;
    e.constant_slot = slot;
  }
}

// Marks the primitive closed only after the host has taken it, so its state is still open during
// the flush. The time spent counts as draw submission.
void Flush() {
  if (g_perf_enabled) PerfBeginPart(PERF_PART_DRAW_SUBMISSION);
  xbox_PgraphFlushPrimitive();
  if (g_perf_enabled) PerfEndPart(PERF_PART_DRAW_SUBMISSION);
  g_pgraph.primitive_open = 0;
}

// Maps to the host's Direct3D topology numbers. Quads share the triangle list number, so draw code
// must still look at primitive_type to split their four corners.
uint32_t HostPrimitive(uint32_t nv_type) {
  switch (nv_type) {
    case 1: return 1;  // points
    case 2: return 2;  // lines
    case 3: case 4: return 3;  // line loop, line strip
    case 6: case 9: return 5;  // triangle strip, quad strip
    case 7: case 10: return 6;  // triangle fan, polygon
    default: return 4;  // triangles, quads
  }
}

// Zero means end, and an end without an open primitive does nothing. Any other value begins a
// primitive of that type with empty index and inline lists.
void BeginEnd(uint32_t v) {
  PgraphState& s = g_pgraph;
  if (v == 0) {
    if (s.primitive_open) Flush();
    return;
  }
  s.primitive_type = v;
  s.primitive_open = 1;
  s.host_primitive_type = HostPrimitive(v);
  s.inline_count = 0;
  s.index_count = 0;
}

void AppendIndex(uint32_t index) {
  PgraphState& s = g_pgraph;
  if (s.index_count < PGRAPH_INDEX_CAPACITY) {
    s.indices[s.index_count++] = index;
  } else {
    // Indices past the capacity are counted but not stored, which keeps the write inside the
    // array.
    ++s.index_overflow;
  }
}

// Selects the target first so that the clear lands on the current surface. Any one of the four
// colour bits clears colour; a value of 0xF1 gives flags 1 + 2 = 3, colour and depth. Depth is
// cleared to 1.0 and stencil to 0.
void ClearSurface(uint32_t v) {
  xbox_PgraphSelectRenderTarget();
  uint32_t flags = 0;
  if (v & kClearColourBits) flags |= kHostClearTarget;
  if (v & kClearDepthBit) flags |= kHostClearZ;
  if (v & kClearStencilBit) flags |= kHostClearStencil;
  if (g_nv2a_host.clear) g_nv2a_host.clear(flags, g_pgraph.colour_clear_value, 1.0f, 0);
}

// The all-ones value 63 marks an absent attribute, so 62 is the highest real offset.
int32_t SixBits(uint32_t v) { return v == kSixBitsNone ? PGRAPH_NO_OFFSET : static_cast<int32_t>(v); }

// The no-operation method doubles as a message channel: the top byte picks the message and the
// rest is its payload. Some messages also raise a flag telling that a value has arrived.
void SideChannel(uint32_t v) {
  PgraphState& s = g_pgraph;
  switch (v >> 24) {
    case 0xA3: s.side_a3 = v; s.side_a3_set = 1; break;
    case 0xA4: s.side_a4 = v; s.side_a4_set = 1; break;
    case 0xA5: s.side_a5 = v; break;
    case 0xA6: s.side_a6 = v; s.side_a6_set = 1; break;
    case 0xA7: s.side_a7 = v; break;
    case 0xA9: s.side_factor_colour = v & 0xFFFFFF; break;
    case 0xAA: s.side_factor_alpha = v & 0xFF; break;
    case 0xAB: s.side_ab = v; s.side_ab_set = 1; break;
    case 0xAC:
      // Accepts strides from 2 to 16 words and ignores the whole message otherwise, leaving the
      // earlier layout in force. As an example, 0xAC052084 means stride 5, two position
      // components, texture coordinates at word 2 and colour at word 4.
      if ((v & kInlineLayoutAny) != 0 && (v & kInlineStrideMask) <= kInlineStrideMax) {
        s.inline_stride = (v >> 16) & 0x1F;
        s.position_components = (v >> 12) & 7;
        s.texcoord_offset = SixBits((v >> 6) & 0x3F);
        s.colour_offset = SixBits(v & 0x3F);
      }
      break;
    case 0xAD:
      s.side_vertex_count = (v >> 8) & 0xFFFF;
      s.side_stride_hint = v & 0xFF;
      break;
    default: break;  // 0xA8 and the rest: nothing
  }
}

void LightParameter(uint32_t method, uint32_t v) {
  // Each light spans 128 bytes. Byte 0xA0 from the start is light 1 with b = 0x20, which is
  // specular component 2. Offsets from 0x74 up match no branch and are ignored.
  PgraphLight& l = g_pgraph.lights[(method - NV_LIGHTS) / 128];
  const uint32_t b = method & 0x7F;
  if (b < 0x0C) SetFloat(&l.ambient[b / 4], v);
  else if (b < 0x18) SetFloat(&l.diffuse[(b - 0x0C) / 4], v);
  else if (b < 0x24) SetFloat(&l.specular[(b - 0x18) / 4], v);
  else if (b < 0x28) SetFloat(&l.local_range, v);
  else if (b < 0x34) SetFloat(&l.infinite_half_vector[(b - 0x28) / 4], v);
  else if (b < 0x40) SetFloat(&l.infinite_direction[(b - 0x34) / 4], v);
  else if (b < 0x4C) SetFloat(&l.spot_falloff[(b - 0x40) / 4], v);
  else if (b < 0x5C) SetFloat(&l.spot_direction[(b - 0x4C) / 4], v);
  else if (b < 0x68) SetFloat(&l.local_position[(b - 0x5C) / 4], v);
  else if (b < 0x74) SetFloat(&l.local_attenuation[(b - 0x68) / 4], v);
}

// Bits 0-7: they run before the ready check; true when handling ends here.
bool EarlyActions(uint32_t bits, const MethodAction& e, uint32_t method, uint32_t v) {
  PgraphState& s = g_pgraph;
  // The low two bits of the word number choose the component inside the slot.
  if (bits & PGRAPH_ACTION_CONSTANT) SetFloat(&s.constants[e.constant_slot][(method / 4) & 3], v);
  if (bits & PGRAPH_ACTION_COMBINER_CONTROL) s.combiner_control = v;
  if (bits & PGRAPH_ACTION_SIDE_CHANNEL) SideChannel(v);
  if (bits & PGRAPH_ACTION_POINT_PARAMS_ENABLE) s.point_params_enable = v;
  if (bits & PGRAPH_ACTION_POINT_SMOOTH) s.point_smooth_enable = v;
  if (bits & PGRAPH_ACTION_POINT_SIZE) s.point_size = v;
  if (bits & PGRAPH_ACTION_POINT_PARAM) s.point_params[(method - NV_POINT_PARAMS) / 4] = v;
  if (bits & PGRAPH_ACTION_COMBINER_FACTOR0) {
    s.combiner_factor0[(method - NV_COMBINER_FACTOR0) / 4] = v;
    return true;
  }
  return false;
}

// Bits 9-25 in bit order; true when a "done" bit ended the handling.
bool LateActions(uint32_t bits, uint32_t method, uint32_t v) {
  PgraphState& s = g_pgraph;
  if (bits & PGRAPH_ACTION_PROGRAM) {
    // The loader gets the word's position in the method window, of which it uses only the low two
    // bits; the slot is kept in the state.
    xbox_PgraphLoadTransformProgram((method - NV_PROGRAM) / 4, v);
    return true;
  }
  if (bits & PGRAPH_ACTION_PROGRAM_CONSTANT) {
    xbox_PgraphLoadTransformConstant((method - NV_PROGRAM_CONSTANT) / 4, v);
    return true;
  }
  if (bits & PGRAPH_ACTION_ARRAY_FORMAT) {
    s.vertex_formats[(method - NV_ARRAY_FORMAT) / 4] = v;
    // Raised on every write, even if the value is the same as before.
    s.vertex_formats_changed = 1;
    return true;
  }
  if (bits & PGRAPH_ACTION_ARRAY_OFFSET) {
    s.vertex_offsets[(method - NV_ARRAY_OFFSET) / 4] = v;
    return true;
  }
  if (bits & PGRAPH_ACTION_MODEL_VIEW0) {
    // The first model view matrix is kept a second time here, since the early constant action has
    // already stored it in the constant slots.
    SetFloat(&s.model_view0[(method - NV_MODEL_VIEW) / 4], v);
    return true;
  }
  if (bits & PGRAPH_ACTION_LIGHTING_ENABLE) s.lighting_enable = v;
  if (bits & PGRAPH_ACTION_LIGHT) LightParameter(method, v);
  if (bits & PGRAPH_ACTION_LIGHT_MASK) s.light_enable_mask = v;
  if (bits & PGRAPH_ACTION_LIGHT_CONTROL) s.light_control = v;
  if (bits & PGRAPH_ACTION_COLOUR_MATERIAL) s.colour_material = v;
  if (bits & PGRAPH_ACTION_SPECULAR_ENABLE) s.specular_enable = v;
  if (bits & PGRAPH_ACTION_NORMALIZATION) s.normalization_enable = v;
  if (bits & PGRAPH_ACTION_SCENE_AMBIENT) SetFloat(&s.scene_ambient[(method - NV_SCENE_AMBIENT) / 4], v);
  if (bits & PGRAPH_ACTION_MATERIAL_EMISSION) SetFloat(&s.material_emission[(method - NV_MATERIAL_EMISSION) / 4], v);
  if (bits & PGRAPH_ACTION_MATERIAL_ALPHA) SetFloat(&s.material_alpha, v);
  if (bits & PGRAPH_ACTION_SPECULAR_PARAM) SetFloat(&s.specular_params[(method - NV_SPECULAR_PARAMS) / 4], v);
  if (bits & PGRAPH_ACTION_COMPOSITE) {
    SetFloat(&s.composite[(method - NV_COMPOSITE) / 4], v);
    // Set by the first word already, so it does not prove that all 16 have arrived.
    s.composite_set = 1;
    return true;
  }
  return false;
}

uint32_t Bool(uint32_t v) { return v != 0 ? 1 : 0; }

// Splits the method into a stage number and a byte offset within the stage. Offsets without a case
// are dropped here, though their raw value is still in method_values.
void TextureStage(uint32_t method, uint32_t v) {
  PgraphTextureStage& t = g_pgraph.texture_stages[(method - NV_TEXTURE_STAGE) / NV_TEXTURE_STAGE_STRIDE];
  switch ((method - NV_TEXTURE_STAGE) % NV_TEXTURE_STAGE_STRIDE) {
    case 0x00: t.offset = v; break;
    case 0x04: t.format = v; break;
    case 0x08: t.address = v; break;
    // Enabling is bit 30 of this control word, so each write to it also decides whether the stage
    // is on.
    case 0x0C: t.control0 = v; t.enabled = (v & kTextureEnableBit) ? 1 : 0; break;
    case 0x10: t.control1 = v; break;
    case 0x14: t.filter = v; break;
    case 0x1C: t.image_rect = v; break;
    case 0x20: t.palette = v; break;
    default: break;
  }
}

// The methods of the closing table that come in runs of words.
void RangeMethod(uint32_t method, uint32_t v) {
  PgraphState& s = g_pgraph;
  // The upper bound is the start of the vertical registers, so this relies on the two runs being
  // adjacent.
  if (method >= NV_WINDOW_CLIP_HORIZONTAL && method < NV_WINDOW_CLIP_VERTICAL) {
    s.window_clip_horizontal[(method - NV_WINDOW_CLIP_HORIZONTAL) / 4] = v;
    return;
  }
  if (method >= NV_WINDOW_CLIP_VERTICAL && method < NV_WINDOW_CLIP_VERTICAL + 4 * PGRAPH_WINDOW_CLIPS) {
    s.window_clip_vertical[(method - NV_WINDOW_CLIP_VERTICAL) / 4] = v;
    return;
  }
  if (method >= NV_STENCIL_WRITE_MASK && method <= NV_STENCIL_PASS) {
    // The pointers follow the order of the method numbers, one per word. Reordering them would
    // send values to the wrong stencil field.
    uint32_t* stencil[] = {&s.stencil_write_mask, &s.stencil_function, &s.stencil_reference,
                           &s.stencil_function_mask, &s.stencil_fail, &s.stencil_depth_fail, &s.stencil_pass};
    *stencil[(method - NV_STENCIL_WRITE_MASK) / 4] = v;
    return;
  }
  // Viewport words also carry the constant action, so the same value is already in a constant slot
  // when it is stored here.
  if (method >= NV_VIEWPORT_OFFSET && method < NV_VIEWPORT_OFFSET + 16) {
    SetFloat(&s.viewport_offset[(method - NV_VIEWPORT_OFFSET) / 4], v);
    return;
  }
  if (method >= NV_VIEWPORT_SCALE && method < NV_VIEWPORT_SCALE + 16) {
    SetFloat(&s.viewport_scale[(method - NV_VIEWPORT_SCALE) / 4], v);
    return;
  }
  if (method >= NV_TEXTURE_STAGE && method < NV_TEXTURE_STAGE + NV_TEXTURE_STAGE_STRIDE * PGRAPH_TEXTURE_STAGES) {
    TextureStage(method, v);
    return;
  }
}

// The methods of the closing table: plain fields and the primitive words.
void OtherMethod(uint32_t method, uint32_t v) {
  PgraphState& s = g_pgraph;
  switch (method) {
    case NV_SURFACE_CLIP_HORIZONTAL: s.surface_clip_horizontal = v; break;
    case NV_SURFACE_CLIP_VERTICAL: s.surface_clip_vertical = v; break;
    case NV_SURFACE_FORMAT: s.surface_format = v; break;
    case NV_SURFACE_PITCH: s.surface_pitch = v; break;
    case NV_SURFACE_COLOUR_OFFSET: s.surface_colour_offset = v; break;
    case NV_WINDOW_CLIP_TYPE: s.window_clip_type = v; break;
    case NV_ALPHA_TEST_ENABLE: s.alpha_test_enable = Bool(v); break;
    case NV_BLEND_ENABLE: s.blend_enable = Bool(v); break;
    case NV_CULL_ENABLE: s.cull_enable = Bool(v); break;
    case NV_DEPTH_TEST_ENABLE: s.depth_test_enable = Bool(v); break;
    case NV_SKIN_MODE: s.skin_mode = v; break;
    case NV_STENCIL_TEST_ENABLE: s.stencil_test_enable = Bool(v); break;
    case NV_ALPHA_FUNCTION: s.alpha_function = v; break;
    case NV_ALPHA_REFERENCE: s.alpha_reference = v; break;
    case NV_BLEND_SOURCE: s.blend_source = v; break;
    case NV_BLEND_DESTINATION: s.blend_destination = v; break;
    case NV_BLEND_COLOUR: s.blend_colour = v; break;
    case NV_DEPTH_FUNCTION: s.depth_function = v; break;
    case NV_COLOUR_WRITE_MASK: s.colour_write_mask = v; break;
    case NV_DEPTH_WRITE_ENABLE: s.depth_write_enable = Bool(v); break;
    case NV_CULL_FACE: s.cull_face = v; break;
    case NV_FRONT_FACE: s.front_face = v; break;
    case NV_BEGIN_END: BeginEnd(v); break;
    case NV_ARRAY_ELEMENT16:
      if (s.primitive_open) {
        // Two indices share a word with the low half first: 0x00030002 appends 2 and then 3.
        AppendIndex(v & 0xFFFF);
        AppendIndex(v >> 16);
      }
      break;
    case NV_ARRAY_ELEMENT32:
      if (s.primitive_open) AppendIndex(v);
      break;
    case NV_DRAW_ARRAYS:
      if (s.primitive_open) {
        const uint32_t first = v & 0xFFFFFF;
        // The count is stored less one, so a word adds 1 to 256 indices. 0x03000010 starts at 16
        // and appends 16, 17, 18 and 19.
        const uint32_t count = (v >> 24) + 1;
        for (uint32_t i = 0; i < count; ++i) AppendIndex(first + i);
      }
      break;
    case NV_INLINE_ARRAY:
      // Words beyond the capacity are dropped without being counted.
      if (s.primitive_open && s.inline_count < PGRAPH_INLINE_CAPACITY) s.inline_words[s.inline_count++] = v;
      break;
    case NV_COLOUR_CLEAR_VALUE: s.colour_clear_value = v; break;
    case NV_CLEAR_SURFACE: ClearSurface(v); break;
    case NV_TRANSFORM_MODE: s.transform_mode = v; break;
    case NV_PROGRAM_LOAD_SLOT: s.program_load_slot = v; break;
    case NV_PROGRAM_START: s.program_start = v; break;
    case NV_CONSTANT_LOAD_SLOT: s.constant_load_slot = v; break;
    default: RangeMethod(method, v); break;
  }
}

}  // namespace

// Clears every entry before marking, so it can be run again without leaving old bits. Overlapping
// marks are intended: composite words, for instance, feed both constant slots and a separate
// matrix.
void xbox_PgraphBuildMethodTable(void) {
  for (MethodAction& e : g_method_actions.entries) e = MethodAction{0, -1};
  MarkMatrices(NV_COMPOSITE, 1, kSlotComposite, 0);
  MarkMatrices(NV_PROJECTION, 1, kSlotProjection, 0);
  MarkMatrices(NV_MODEL_VIEW, 4, kSlotModelView, kSlotMatrixStride);
  MarkMatrices(NV_INVERSE_MODEL_VIEW, 4, kSlotInverseModelView, kSlotMatrixStride);
  MarkMatrices(NV_TEXGEN_PLANES, 4, kSlotTexgen, kSlotMatrixStride);
  MarkMatrices(NV_TEXTURE_MATRIX, 4, kSlotTextureMatrix, kSlotMatrixStride);
  MarkVector(NV_EYE_POSITION, 4, kSlotEyePosition);
  MarkVector(NV_FOG_PARAMS, 3, kSlotFog);
  MarkVector(NV_VIEWPORT_SCALE, 4, kSlotViewportScale);
  MarkVector(NV_VIEWPORT_OFFSET, 4, kSlotViewportOffset);
  Mark(NV_COMBINER_CONTROL, NV_COMBINER_CONTROL + 4, PGRAPH_ACTION_COMBINER_CONTROL);
  Mark(NV_NO_OPERATION, NV_NO_OPERATION + 4, PGRAPH_ACTION_SIDE_CHANNEL);
  Mark(NV_POINT_PARAMS_ENABLE, NV_POINT_PARAMS_ENABLE + 4, PGRAPH_ACTION_POINT_PARAMS_ENABLE);
  Mark(NV_POINT_SMOOTH_ENABLE, NV_POINT_SMOOTH_ENABLE + 4, PGRAPH_ACTION_POINT_SMOOTH);
  Mark(NV_POINT_SIZE, NV_POINT_SIZE + 4, PGRAPH_ACTION_POINT_SIZE);
  Mark(NV_POINT_PARAMS, NV_POINT_PARAMS + 4 * PGRAPH_POINT_PARAMETERS, PGRAPH_ACTION_POINT_PARAM);
  Mark(NV_COMBINER_FACTOR0, NV_COMBINER_FACTOR0 + 4 * PGRAPH_COMBINER_STAGES, PGRAPH_ACTION_COMBINER_FACTOR0);
  Mark(NV_PROGRAM, NV_PROGRAM + 0x80, PGRAPH_ACTION_PROGRAM);
  Mark(NV_PROGRAM_CONSTANT, NV_PROGRAM_CONSTANT + 0x80, PGRAPH_ACTION_PROGRAM_CONSTANT);
  Mark(NV_ARRAY_FORMAT, NV_ARRAY_FORMAT + 4 * PGRAPH_VERTEX_ARRAYS, PGRAPH_ACTION_ARRAY_FORMAT);
  Mark(NV_ARRAY_OFFSET, NV_ARRAY_OFFSET + 4 * PGRAPH_VERTEX_ARRAYS, PGRAPH_ACTION_ARRAY_OFFSET);
  Mark(NV_MODEL_VIEW, NV_MODEL_VIEW + 0x40, PGRAPH_ACTION_MODEL_VIEW0);
  Mark(NV_LIGHTING_ENABLE, NV_LIGHTING_ENABLE + 4, PGRAPH_ACTION_LIGHTING_ENABLE);
  Mark(NV_LIGHTS, NV_LIGHTS_KEPT_END, PGRAPH_ACTION_LIGHT);
  Mark(NV_LIGHT_ENABLE_MASK, NV_LIGHT_ENABLE_MASK + 4, PGRAPH_ACTION_LIGHT_MASK);
  Mark(NV_LIGHT_CONTROL, NV_LIGHT_CONTROL + 4, PGRAPH_ACTION_LIGHT_CONTROL);
  Mark(NV_COLOUR_MATERIAL, NV_COLOUR_MATERIAL + 4, PGRAPH_ACTION_COLOUR_MATERIAL);
  Mark(NV_SPECULAR_ENABLE, NV_SPECULAR_ENABLE + 4, PGRAPH_ACTION_SPECULAR_ENABLE);
  Mark(NV_NORMALIZATION_ENABLE, NV_NORMALIZATION_ENABLE + 4, PGRAPH_ACTION_NORMALIZATION);
  Mark(NV_SCENE_AMBIENT, NV_SCENE_AMBIENT + 12, PGRAPH_ACTION_SCENE_AMBIENT);
  Mark(NV_MATERIAL_EMISSION, NV_MATERIAL_EMISSION + 12, PGRAPH_ACTION_MATERIAL_EMISSION);
  Mark(NV_MATERIAL_ALPHA, NV_MATERIAL_ALPHA + 4, PGRAPH_ACTION_MATERIAL_ALPHA);
  Mark(NV_SPECULAR_PARAMS, NV_SPECULAR_PARAMS + 24, PGRAPH_ACTION_SPECULAR_PARAM);
  Mark(NV_COMPOSITE, NV_COMPOSITE + 0x40, PGRAPH_ACTION_COMPOSITE);
  // Set last, because the method handler takes it as proof that the table is complete.
  g_method_actions.built = true;
}

// Stores one of the four words of an instruction. The length is a high-water mark: after writing
// slot 9 it is at least 10, and loading a lower slot does not shorten it.
void xbox_PgraphLoadTransformProgram(uint32_t word, uint32_t value) {
  PgraphState& s = g_pgraph;
  const uint32_t slot = s.program_load_slot;
  if (slot < PGRAPH_PROGRAM_CAPACITY) {
    s.program[slot][word & 3] = value;
    if (slot + 1 > s.program_length) s.program_length = slot + 1;
    s.program_loaded = 1;
  }
  // The slot moves on after the fourth word, whatever came before it. It also advances beyond the
  // capacity, where the words themselves are not stored.
  if ((word & 3) == 3) ++s.program_load_slot;
}

// Works like the program loader, but writes the slots that the fixed-function matrices and vectors
// use too, so the later write wins.
void xbox_PgraphLoadTransformConstant(uint32_t word, uint32_t value) {
  PgraphState& s = g_pgraph;
  const uint32_t slot = s.constant_load_slot;
  if (slot < PGRAPH_CONSTANT_CAPACITY) SetFloat(&s.constants[slot][word & 3], value);
  if ((word & 3) == 3) ++s.constant_load_slot;
}

// Entry point for each data word; the subchannel is not looked at. Methods from 0x2000 up or not
// on a word boundary are dropped before any table access.
void xbox_PgraphHandleMethod(uint32_t, uint32_t method, uint32_t value) {
  if (!g_method_actions.built) xbox_PgraphBuildMethodTable();
  if (method >= kMethodLimit || (method & 3)) return;
  // The raw value is recorded before everything else, even when no action follows or the state is
  // not ready. Combiner inputs are read from here.
  g_pgraph.method_values[method / 4] = value;
  const MethodAction& e = g_method_actions.entries[method / 4];
  if (e.actions & PGRAPH_ACTIONS_BEFORE_READY) {
    if (EarlyActions(e.actions, e, method, value)) return;
  }
  // Until the first reset, only the early actions and the raw record take effect.
  if (!g_pgraph.ready) return;
  if ((e.actions & ~PGRAPH_ACTIONS_BEFORE_READY) && LateActions(e.actions, method, value)) return;
  OtherMethod(method, value);
}

// An open primitive is flushed before the stamp rises, so it still belongs to the frame that is
// ending.
void xbox_PgraphEndFrame(void) {
  if (g_pgraph.primitive_open) Flush();
  ++g_pgraph.frame_stamp;
}

void xbox_PgraphReset(void) {
  PgraphState& s = g_pgraph;
  // Zeroes the block in one go, which is why the defaults that are not zero have to be set after
  // it.
  std::memset(reinterpret_cast<uint8_t*>(&s) + kResetBegin, 0, kResetEnd - kResetBegin);
  // The starting inline layout is five words: x and y, a coordinate pair at word 2 and a colour at
  // word 4. It holds until a valid side-channel message replaces it.
  s.inline_stride = 5;
  s.position_components = 2;
  s.texcoord_offset = 2;
  s.colour_offset = 4;
  s.colour_clear_value = 0xFF000000u;
  s.depth_test_enable = 1;
  s.depth_write_enable = 1;
  s.depth_function = 0x201;  // less
  s.cull_face = 0x405;       // back
  s.front_face = 0x901;      // counter-clockwise
  s.stencil_write_mask = 0xFF;
  s.stencil_function = 0x207;  // always
  s.stencil_function_mask = 0xFF;
  s.stencil_fail = s.stencil_depth_fail = s.stencil_pass = 0x1E00;  // keep
  // One byte per channel, with all four switched on.
  s.colour_write_mask = 0x01010101u;
  // From here on the method handler lets the late actions and plain fields through.
  s.ready = 1;
}

// The blend colour's start value sits outside the reset block.
struct PgraphStart {
  // Starts the blend colour as opaque white at program start-up; a reset leaves it as it is.
  PgraphStart() { g_pgraph.blend_colour = 0xFFFFFFFFu; }
};
// Must stay below g_pgraph in the same source file: objects there are initialised in order of
// definition, so the state exists before this constructor writes to it.
static PgraphStart g_pgraph_start;
