// GPU fixed-function and texture-shader draws: an indexed triangle primitive fetched
// once per distinct vertex into a compact array, its indices rewritten to 16 bits, and
// drawn by vs_nv2aff. Either variant declines when the primitive does not fit.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/growing_array.h"
#include "nv2a/stage_words.h"
#include "nv2a/vertex.h"
#include "renderer/renderer.h"

// Both draw entry points run the same chain: Accept checks the pipeline state and starts the
// vertex cache, GrowFor sizes the arrays, GatherVertices fills one slot per distinct index, and
// xbox_RewriteIndices turns the slots into triangles before the constants are built and the host
// draws. A false result means nothing was submitted and the caller may try another path, while
// true means the primitive is finished, even if it was dropped. The arrays below are shared by the
// two variants and overwritten by each draw, so their contents matter only until the host call
// returns.
bool g_nv2a_gpu_draws_off = false;

namespace {

constexpr uint32_t kAttributePosition = 0, kAttributeNormal = 2, kAttributeColour = 3, kAttributeSpecular = 4;
constexpr uint32_t kAttributeTexcoord0 = 9;
// Slots run from 0 to 65534, so 0xFFFF never appears in an index list.
constexpr uint32_t kMaxDistinct = 65535;  // 16-bit indices
constexpr uint32_t kTopologyList = 4, kTopologyStrip = 5;
constexpr uint32_t kFirstSkinMode = 1, kLastSkinMode = 6;
constexpr uint32_t kExponentMask = 0x7F800000;

GrowingArray<NvFFVertex> g_ff_vertices;
GrowingArray<NvTsVertex> g_ts_vertices;
GrowingArray<uint16_t> g_indices;
// Entry j is the slot of the vertex that the guest's index j refers to.
GrowingArray<uint16_t> g_remap;

// An exponent of all ones means infinity or NaN. The test is on the bits, so it needs no float
// comparison: 1.0f is 0x3F800000, which masks to 0x3F800000 and passes as finite.
bool NotFinite(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return (bits & kExponentMask) == kExponentMask;
}

// Bits 4 to 7 of the format hold the component count, and a count of zero means the array is off.
// An offset of 0 or one beyond the address mask counts as absent too.
bool ArrayPresent(uint32_t a) {
  const PgraphState& s = g_pgraph;
  const uint32_t o = s.vertex_offsets[a];
  return ((s.vertex_formats[a] >> 4) & 0xF) != 0 && o >= 1 && o <= NV2A_ADDRESS_MASK;
}

// What both variants need of a primitive before anything is fetched.
struct Acceptance {
  bool normals, colours, texture, blending;
  uint32_t smallest;
};

// The vertex cache is begun last, after each test has passed, and only then is every field of the
// result set. Callers must not read it after a false return.
bool Accept(const VertexPipelineContext* ctx, uint32_t host_type, bool fixed_function, bool flip_w,
            Acceptance* a) {
  const PgraphState& s = g_pgraph;
  if (g_nv2a_gpu_draws_off || flip_w) return false;
  if (ctx->program_mode || !s.composite_set) return false;
  if (host_type != D3DPT_TRIANGLELIST && host_type != D3DPT_TRIANGLESTRIP && host_type != D3DPT_TRIANGLEFAN) {
    return false;
  }
  // Only the fixed-function variant refuses a stage 0 texture that is also a framebuffer; offset 0
  // skips the lookup.
  if (fixed_function) {
    const uint32_t t = s.texture_stages[0].offset;
    if (t != 0 && xbox_PgraphIsFramebufferTexture(t)) return false;
  }
  for (float e : s.composite) {
    if (NotFinite(e)) return false;
  }
  if (!ArrayPresent(kAttributePosition)) return false;
  // For fixed function, normals count only when lighting is on, so this field doubles as that
  // variant's lighting switch. The texture-shader variant keeps them when unlit and works out
  // lighting separately.
  a->normals = ArrayPresent(kAttributeNormal) && (!fixed_function || ctx->lighting);
  a->colours = ArrayPresent(kAttributeColour);
  a->texture = ArrayPresent(kAttributeTexcoord0);
  a->blending = s.skin_mode >= kFirstSkinMode && s.skin_mode <= kLastSkinMode;
  // vs_nv2aff lights with the material alpha; one that rounds to 0 would hide what the CPU shows.
  if (fixed_function && !a->colours && a->normals && !(s.material_alpha * 255.0f + 0.5f >= 1.0f)) return false;
  return xbox_VertexCacheBegin(s.indices, s.index_count, &a->smallest);
}

// kDeclined hands the primitive to another path; kDropped ends it with nothing drawn, and the
// caller still reports it as handled.
enum class Gathered { kDeclined, kDropped, kDone };

// The position, normal and blending every variant does alike.
Gathered FetchPosition(uint32_t index, const Acceptance& a, bool lighting, float position[4], float normal[3]) {
  uint32_t packed;
  if (!xbox_FetchVertexAttribute(kAttributePosition, index, position, &packed)) return Gathered::kDeclined;
  for (int c = 0; c < 4; ++c) {
    // One bad component drops the whole primitive, not just this vertex, because GatherVertices
    // stops at the first result other than kDone.
    if (NotFinite(position[c])) return Gathered::kDropped;
  }
  // The zero stays in the vertex when there is no normal array, so a slot reused from an earlier
  // draw cannot leak its old normal.
  normal[0] = normal[1] = normal[2] = 0.0f;
  if (a.normals) {
    float n[4];
    if (!xbox_FetchVertexAttribute(kAttributeNormal, index, n, &packed)) return Gathered::kDeclined;
    normal[0] = n[0], normal[1] = n[1], normal[2] = n[2];
  }
  // Skinning is done here on the CPU, which is why xbox_BuildNvFFConstants writes an identity
  // model-view matrix for blended primitives. The two must change together.
  if (a.blending) xbox_SkinVertex(index, position, lighting && a.normals ? normal : nullptr);
  return Gathered::kDone;
}

// Remapped indices into vertices gathered by `gather(index, slot)`.
template <typename Gather>
Gathered GatherVertices(const Acceptance& a, uint32_t* distinct, Gather gather) {
  const PgraphState& s = g_pgraph;
  *distinct = 0;
  // Guest indices 7, 9, 7 give the remap 0, 1, 0 and a distinct count of 2; the third index is
  // found in the cache and fetches nothing.
  for (uint32_t j = 0; j < s.index_count; ++j) {
    const uint32_t index = s.indices[j];
    uint32_t slot;
    if (xbox_VertexCacheFind(index, a.smallest, &slot)) {
      g_remap.data[j] = static_cast<uint16_t>(slot);
      continue;
    }
    // The limit is tested only after the lookup fails, so a full array still accepts repeats of
    // vertices it already holds.
    if (*distinct >= kMaxDistinct) return Gathered::kDeclined;
    const Gathered g = gather(index, *distinct);
    if (g != Gathered::kDone) return g;
    // An index enters the cache only once its slot is completely filled, so a later hit cannot
    // point at a partial vertex.
    xbox_VertexCacheStore(index, a.smallest, *distinct);
    g_remap.data[j] = static_cast<uint16_t>(*distinct);
    ++*distinct;
  }
  return Gathered::kDone;
}

// Vertices and remap are sized for the worst case in which every index is distinct, since the
// gathering loop writes without bounds checks. The floor of 1 gives g_indices a real buffer even
// when nothing will be written, as for a fan of two.
bool GrowFor(uint32_t host_type, uint32_t quads, bool texture_shader) {
  const uint32_t count = g_pgraph.index_count;
  const uint32_t n = xbox_RewrittenIndexCount(count, host_type, quads);
  const bool vertices = texture_shader ? g_ts_vertices.Reserve(count) : g_ff_vertices.Reserve(count);
  return vertices && g_indices.Reserve(n > 0 ? n : 1) && g_remap.Reserve(count);
}

// Fans and quads are rewritten as separate triangles, so only a strip keeps its own topology.
uint32_t Topology(uint32_t host_type) { return host_type == D3DPT_TRIANGLESTRIP ? kTopologyStrip : kTopologyList; }

}  // namespace

// This must never be less than what xbox_RewriteIndices writes, because the output buffer is sized
// from it. Ten quad indices give 12, with the last two ignored; a fan of five gives 9.
uint32_t xbox_RewrittenIndexCount(uint32_t count, uint32_t host_type, uint32_t quads) {
  if (quads) return 6 * (count / 4);
  if (host_type == D3DPT_TRIANGLEFAN) return count >= 3 ? 3 * (count - 2) : 0;
  return count;
}

// A fan of five becomes (0,1,2), (0,2,3), (0,3,4), each triangle starting from the first vertex.
// Lists and strips are copied unchanged.
uint32_t xbox_RewriteIndices(const uint16_t* r, uint32_t count, uint32_t host_type, uint32_t quads, uint16_t* out) {
  uint32_t n = 0;
  if (quads) {
    for (uint32_t g = 0; g + 4 <= count; g += 4) {
      // The quad is split along the diagonal from its first to its third corner, the same split
      // the CPU transform of indexed quads uses.
      const uint16_t corner[6] = {r[g], r[g + 1], r[g + 2], r[g], r[g + 2], r[g + 3]};
      for (uint16_t c : corner) out[n++] = c;
    }
  } else if (host_type == D3DPT_TRIANGLEFAN) {
    for (uint32_t j = 2; j < count; ++j) {
      out[n++] = r[0];
      out[n++] = r[j - 1];
      out[n++] = r[j];
    }
  } else {
    for (uint32_t j = 0; j < count; ++j) out[n++] = r[j];
  }
  // Fewer than three indices make no triangle. Zero tells both callers to finish without a host
  // draw.
  return n >= 3 ? n : 0;
}

// The composite matrix yields guest pixels and guest depth values, so its rows are recombined here
// into a matrix that yields clip space.
void xbox_BuildNvFFConstants(NvFFConstants* c, const VertexPipelineContext* ctx, uint32_t lighting,
                             uint32_t colours, uint32_t blending) {
  const PgraphState& s = g_pgraph;
  // Clearing first matters for lights of type 0, which the loop below skips: their direction keeps
  // a fourth component of 0, distinct from the 1 and 2 written for active lights.
  std::memset(c, 0, sizeof *c);
  // The divisor is the largest value of a 16-bit or 24-bit depth buffer, bringing guest depth to
  // the range 0 to 1.
  const float Z = ((s.surface_format >> 4) & 0xF) == 1 ? 65535.0f : 16777215.0f;
  uint32_t w, h;
  xbox_PgraphTargetSize(&w, &h);
  const uint32_t W = HostGetGuestTargetWidth(), H = HostGetGuestTargetHeight();
  float ox = s.viewport_offset[0], oy = s.viewport_offset[1];
  // The offset is used only if it lies inside the target. The comparisons are written in the
  // positive and negated as a whole, so a NaN offset also falls back to zero.
  if (!(ox >= 0.0f && oy >= 0.0f && w != 0 && h != 0 && ox < static_cast<float>(w) && oy < static_cast<float>(h))) {
    ox = oy = 0.0f;
  }
  float sx = 1.0f, sy = 1.0f;
  if (W != 0 && H != 0 && w != 0 && h != 0 && !(W == w && H == h)) {
    sx = static_cast<float>(W) / static_cast<float>(w);
    sy = static_cast<float>(H) / static_cast<float>(h);
  }
  // Without a host target the guest surface stands for it.
  const float tw = static_cast<float>(W != 0 ? W : (w != 0 ? w : 1));
  const float th = static_cast<float>(H != 0 ? H : (h != 0 ? h : 1));
  // These turn guest pixels into clip units, which span 2 across the target. With a guest width of
  // 640 on a host width of 1280, sx is 2 and a is 4/1280, or 1/320, so pixel 640 lands at 2 - 1 =
  // 1, the right edge.
  const float a = 2.0f * sx / tw, b = 2.0f * sy / th;
  const float* C = s.composite;
  // The screen mapping is x' = a * (x + ox) - 1 and y' = 1 - b * (y + oy), with y turned over.
  // Multiplying both through by w, the last composite row, leaves the perspective divide to the
  // GPU.
  for (int k = 0; k < 4; ++k) {
    c->clip[0][k] = a * C[k] + (a * ox - 1.0f) * C[12 + k];
    c->clip[1][k] = (1.0f - b * oy) * C[12 + k] - b * C[4 + k];
    c->clip[2][k] = C[8 + k] / Z;
    c->clip[3][k] = C[12 + k];
  }
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) c->mv[r][k] = blending ? (r == k ? 1.0f : 0.0f) : s.model_view0[4 * r + k];
  }
  for (uint32_t k = 0; k < PGRAPH_LIGHTS; ++k) {
    if (ctx->light_types[k] == 0) continue;
    const PgraphLight& l = s.lights[k];
    // Type 1 takes the direction prepared in the context. Every other non-zero type is handled as
    // a light with a position, and the fourth component tells the two apart.
    if (ctx->light_types[k] == 1) {
      for (int i = 0; i < 3; ++i) c->light_direction[k][i] = ctx->infinite_directions[k][i];
      c->light_direction[k][3] = 1.0f;
    } else {
      for (int i = 0; i < 3; ++i) c->light_direction[k][i] = l.local_position[i];
      c->light_direction[k][3] = 2.0f;
    }
    for (int i = 0; i < 3; ++i) {
      c->light_ambient[k][i] = l.ambient[i];
      c->light_diffuse[k][i] = l.diffuse[i];
      c->light_attenuation[k][i] = l.local_attenuation[i];
    }
    c->light_attenuation[k][3] = l.local_range;
  }
  for (int i = 0; i < 3; ++i) c->ambient_emission[i] = s.scene_ambient[i] + s.material_emission[i];
  c->ambient_emission[3] = s.material_alpha;
  c->flags = 0;
  if (lighting) c->flags |= NVFF_FLAG_LIGHTING;
  if (ctx->constant_colour) c->flags |= NVFF_FLAG_CONSTANT_COLOUR;
  if (colours) c->flags |= NVFF_FLAG_VERTEX_COLOURS;
}

// Each stage's planes and matrix occupy 64 bytes of the method space, and the division by 4 turns
// the byte offset into a word index. Without scale arrays the texture coordinates stay unscaled.
void xbox_BuildNvTsStages(NvTsConstants* c, const float u_scale[4], const float v_scale[4]) {
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    std::memcpy(c->texgen[k], &g_pgraph.method_values[(NV_TEXGEN_PLANES + 64 * k) / 4], sizeof c->texgen[k]);
    std::memcpy(c->texture_matrix[k], &g_pgraph.method_values[(NV_TEXTURE_MATRIX + 64 * k) / 4],
                sizeof c->texture_matrix[k]);
    c->texel_scale[k][0] = u_scale ? u_scale[k] : 1.0f;
    c->texel_scale[k][1] = v_scale ? v_scale[k] : 1.0f;
    c->texel_scale[k][2] = c->texel_scale[k][3] = 0.0f;
    uint32_t bits = 0;
    if (xbox_StageEyeLinear(k)) {
      bits |= NVTS_EYE_LINEAR;
      for (uint32_t i = 0; i < 4; ++i) {
        // Coordinate i sets bit i + 1, so the first gives 2 and the fourth gives 16.
        if (xbox_TexgenMode(k, i) == NV_TEXGEN_EYE_LINEAR) bits |= 2u << i;
      }
    }
    if (xbox_TexgenMode(k, 0) == NV_TEXGEN_REFLECTION_MAP) bits |= NVTS_REFLECTION_S;
    if (xbox_TextureMatrixEnabled(k)) bits |= NVTS_TEXTURE_MATRIX;
    c->texgen_bits[k] = bits;
  }
}

bool xbox_DrawGpuFixedFunction(HostDevice* dev, const VertexPipelineContext* ctx, uint32_t host_type,
                               uint32_t quads) {
  const bool flip_w = xbox_FlipWRequested();
  PgraphState& s = g_pgraph;
  Acceptance a;
  if (!Accept(ctx, host_type, true, flip_w, &a)) return false;
  if (!GrowFor(host_type, quads, false)) return false;
  // Stays true only while every fetched packed colour is exactly 0, alpha included; opaque black,
  // 0xFF000000, already clears it.
  bool all_black = true;
  uint32_t distinct;
  const Gathered g = GatherVertices(a, &distinct, [&](uint32_t index, uint32_t slot) {
    NvFFVertex& v = g_ff_vertices.data[slot];
    const Gathered p = FetchPosition(index, a, true, v.position, v.normal);
    if (p != Gathered::kDone) return p;
    float unused[4];
    v.colour = 0xFFFFFFFFu;
    if (a.colours) {
      if (!xbox_FetchVertexAttribute(kAttributeColour, index, unused, &v.colour)) return Gathered::kDeclined;
      if (v.colour != 0) all_black = false;
    }
    v.texcoord[0] = v.texcoord[1] = 0.0f;
    if (a.texture) {
      float t[4];
      uint32_t packed;
      if (!xbox_FetchVertexAttribute(kAttributeTexcoord0, index, t, &packed)) return Gathered::kDeclined;
      v.texcoord[0] = t[0], v.texcoord[1] = t[1];
    }
    return Gathered::kDone;
  });
  if (g == Gathered::kDeclined) return false;
  // Returning true keeps the caller from sending a non-finite primitive through the CPU path.
  if (g == Gathered::kDropped) return true;
  const uint32_t n = xbox_RewriteIndices(g_remap.data, s.index_count, host_type, quads, g_indices.data);
  if (n == 0) return true;

  // The summary needs to know whether the colours carry nothing. Without a colour array this is
  // decided from the constant colour, and only when no lighting would change it.
  uint32_t colourless = 0;
  if (a.colours) {
    colourless = all_black ? 1 : 0;
  } else if (!a.normals && ctx->constant_colour) {
    const float* am = s.scene_ambient;
    const float* em = s.material_emission;
    colourless = xbox_PackColor(am[0] + em[0], am[1] + em[1], am[2] + em[2], s.material_alpha) == 0 ? 1 : 0;
  }
  const VertexSummary summary{colourless, 0.0f, 0.0f};
  VertexAdjustment adjust{};
  // This has to come before the constants are finished, because the adjustment it returns may
  // replace the colour through the fold fields.
  xbox_PgraphApplyDrawState(dev, &summary, &adjust);
  xbox_ClearSideChannelFlags();
  NvFFConstants constants;
  xbox_BuildNvFFConstants(&constants, ctx, a.normals, a.colours, a.blending);
  // The colour is packed with alpha on top and unpacked to red, green, blue, alpha in the range 0
  // to 255, not 0 to 1: 0x80FF4000 becomes 255, 64, 0, 128.
  if (adjust.use_constant_colour) {
    constants.flags |= NVFF_FLAG_FOLD;
    const uint32_t k = adjust.constant_colour;
    constants.fold[0] = static_cast<float>((k >> 16) & 0xFF);
    constants.fold[1] = static_cast<float>((k >> 8) & 0xFF);
    constants.fold[2] = static_cast<float>(k & 0xFF);
    constants.fold[3] = static_cast<float>(k >> 24);
  }
  const bool scissor = xbox_PgraphApplyScissor();
  dev->methods->BeginScene(dev);
  // The constants go over as plain rows of four floats, so the field order and padding of the
  // structure are part of the contract with the shader.
  HostDrawFixedFunction(g_ff_vertices.data, distinct, g_indices.data, n, Topology(host_type),
                        reinterpret_cast<const float(*)[4]>(&constants));
  if (scissor) HostResetScissor();
  return true;
}

bool xbox_DrawGpuTextureShader(HostDevice* dev, const VertexPipelineContext* ctx, uint32_t host_type,
                               uint32_t quads, uint32_t stage_programs, const float u_scale[4],
                               const float v_scale[4]) {
  const bool flip_w = xbox_FlipWRequested();
  PgraphState& s = g_pgraph;
  Acceptance a;
  if (!Accept(ctx, host_type, false, flip_w, &a)) return false;
  if (!GrowFor(host_type, quads, true)) return false;
  // Normals may be present without lighting here, so both conditions are needed before skinning
  // touches the normal or the lighting flag is set.
  const bool lighting = ctx->lighting && a.normals;
  uint32_t distinct;
  const Gathered g = GatherVertices(a, &distinct, [&](uint32_t index, uint32_t slot) {
    NvTsVertex& v = g_ts_vertices.data[slot];
    const Gathered p = FetchPosition(index, a, lighting, v.position, v.normal);
    if (p != Gathered::kDone) return p;
    float unused[4];
    v.diffuse = 0xFFFFFFFFu;
    if (a.colours && !xbox_FetchVertexAttribute(kAttributeColour, index, unused, &v.diffuse)) {
      return Gathered::kDeclined;
    }
    // Unlike a colour array that is present but unreadable, a missing specular colour or texture
    // coordinate does not decline the draw; it gets a default.
    if (!xbox_FetchVertexAttribute(kAttributeSpecular, index, unused, &v.specular)) v.specular = 0;
    for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
      uint32_t packed;
      float* t = v.texcoord[k];
      if (!xbox_FetchVertexAttribute(kAttributeTexcoord0 + k, index, t, &packed)) {
        t[0] = t[1] = t[2] = 0.0f;
        t[3] = 1.0f;
      }
    }
    return Gathered::kDone;
  });
  if (g == Gathered::kDeclined) return false;
  const uint32_t n =
      g == Gathered::kDropped ? 0 : xbox_RewriteIndices(g_remap.data, s.index_count, host_type, quads, g_indices.data);
  // Every exit that returns true clears the pixel shader first, and every exit that returns false
  // leaves it as it was.
  if (n == 0) {
    HostClearNv2aPixelShader();
    return true;
  }
  NvTsConstants constants;
  xbox_BuildNvFFConstants(&constants.ff, ctx, lighting, a.colours, a.blending);
  // Set even when unlit, so this flag says the vertex normals are real and not the zero filler.
  if (a.normals) constants.ff.flags |= NVFF_FLAG_NORMALS;
  xbox_BuildNvTsStages(&constants, u_scale, v_scale);
  xbox_BindShaderStageTextures(stage_programs, 0);
  const bool scissor = xbox_PgraphApplyScissor();
  dev->methods->BeginScene(dev);
  HostDrawTextureShader(g_ts_vertices.data, distinct, g_indices.data, n, Topology(host_type),
                        reinterpret_cast<const float(*)[4]>(&constants));
  if (scissor) HostResetScissor();
  HostClearNv2aPixelShader();
  // Stages from 1 up are unbound so their textures do not carry over into later draws; stage 0 is
  // left bound.
  for (uint32_t stage = 1; stage < PGRAPH_TEXTURE_STAGES; ++stage) dev->methods->SetTexture(dev, stage, nullptr);
  return true;
}
