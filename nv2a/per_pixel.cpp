// Per-pixel combiner draws: when the path is needed, the four texture-shader stage
// textures, the submission of PerPixelVertex lists with the generated pixel shader,
// the inline-array draw and the already expanded point sprites.
#include <cmath>
#include <cstdlib>

#include "nv2a/draw.h"
#include "nv2a/growing_array.h"
#include "nv2a/nv2a.h"
#include "nv2a/per_pixel_internal.h"
#include "nv2a/stage_words.h"
#include "nv2a/vertex.h"
#include "renderer/renderer.h"

namespace {

// Draws primitives whose combiner setup needs a generated pixel shader, using vertices that carry
// four coordinate sets and a specular colour. A draw first checks its inputs and reserves memory,
// then selects the shader from a combiner snapshot, and finally submits a triangle list.
// Submission binds the stage textures, draws, and clears the shader again, so a caller must have
// selected the shader beforehand. The static arrays are scratch space reused from draw to draw,
// and the register state comes from g_pgraph.
constexpr uint32_t kProgramProjective2D = 1;
constexpr uint32_t kProgramBumpEnvMap = 6;
constexpr uint32_t kTwoProjectiveStages = 33;  // stages 0 and 1 projective, 2 and 3 off
constexpr uint32_t kSourceConstant0 = 1, kSourceConstant1 = 2, kSourceTexture1 = 9;
constexpr uint32_t kNvQuads = 8;
constexpr uint32_t kDotProductMask = 0xFFFE0;
constexpr uint32_t kDotProductProgram = 0x2620;
constexpr uint32_t kSmallImage = 16;  // image sizes below it stand for the frame
constexpr float kFrameWidth = 720.0f, kFrameHeight = 480.0f;
constexpr uint32_t kRenderTargetLimit = 512;
// Texture coordinates above this are taken as texel positions instead of fractions of the image.
constexpr float kTexelCoordinates = 1.5f;
constexpr uint32_t kAttributeColour = 3, kAttributeSpecular = 4, kAttributeTexcoord0 = 9;
constexpr float kMaxDepth = 0.9999f;
constexpr float kMaxRhw = 1000000.0f;
constexpr uint32_t kDstsRow = 21;  // aref in x, dsts in y and z

GrowingArray<ScreenVertex> g_inline_screen;
GrowingArray<PerPixelVertex> g_inline_output;
GrowingArray<PerPixelVertex> g_sprite_vertices;

// The low byte of the control word is the stage count, capped so that loops over it stay inside
// the per-stage registers.
uint32_t CombinerStages() {
  const uint32_t c = g_pgraph.combiner_control & 0xFF;
  return c < PGRAPH_COMBINER_STAGES ? c : PGRAPH_COMBINER_STAGES;
}

// Whether any colour or alpha input of combiner stage i reads one of the sources.
bool StageReads(uint32_t i, uint32_t a, uint32_t b) {
  const uint32_t words[2] = {g_pgraph.method_values[(NV_COLOUR_INPUTS + 4 * i) / 4],
                             g_pgraph.method_values[(NV_ALPHA_INPUTS + 4 * i) / 4]};
  for (uint32_t w : words) {
    // Each word packs four inputs, one per byte, with the source in the low four bits. A byte of
    // 0x29 therefore reads source 9, and the upper four bits play no part in the match.
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t source = (w >> shift) & 0xF;
      if (source == a || source == b) return true;
    }
  }
  return false;
}

// The rectangle holds the width in its upper half and the height in its lower half: 0x028001E0 is
// 640 by 480. Each axis is judged alone, so 0x00080100 gives the frame width 720 but a height of
// 256.
float ImageWidth(const PgraphTextureStage& t) {
  const uint32_t w = t.image_rect >> 16;
  return w < kSmallImage ? kFrameWidth : static_cast<float>(w);
}
float ImageHeight(const PgraphTextureStage& t) {
  const uint32_t h = t.image_rect & 0xFFFF;
  return h < kSmallImage ? kFrameHeight : static_cast<float>(h);
}

// A stage program takes five bits of the word. The mask skips stage 0 and compares stages 1 to 3,
// which must hold 17, 9 and 0: 17 * 32 + 9 * 1024 = 0x2620.
bool IsDotProductProgram(uint32_t word) { return (word & kDotProductMask) == kDotProductProgram; }

// The pixel shader of the current combiner registers, its dependent lookup scaled by (ds, dt).
bool SelectPixelShader(float ds, float dt) {
  CombinerSnapshot snapshot;
  float constants[kNv2aConstants][4];
  xbox_PgraphSnapshotCombiners(&snapshot, constants);
  constants[kDstsRow][1] = ds;
  constants[kDstsRow][2] = dt;
  return HostSelectNv2aPixelShader(&snapshot, constants);
}

}  // namespace

// Answers true at the first feature found that calls for the path: a bump program on stages 1 to
// 3, a projective stage with eye-linear coordinates, a later combiner stage reading texture 1, or
// a combiner stage reading a constant.
bool xbox_NeedsPerPixelPath(void) {
  const uint32_t word = xbox_StageProgramWord();
  for (uint32_t k = 1; k < PGRAPH_TEXTURE_STAGES; ++k) {
    if (xbox_StageProgram(word, k) == kProgramBumpEnvMap) return true;
  }
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    if (xbox_StageProgram(word, k) == kProgramProjective2D && g_pgraph.texture_stages[k].enabled &&
        xbox_StageEyeLinear(k)) {
      return true;
    }
  }
  const uint32_t c = g_pgraph.combiner_control & 0xFF;
  const uint32_t stages = CombinerStages();
  if (word == kTwoProjectiveStages && c > 1) {
    // Starts at 1 because a read of texture 1 in the first combiner stage does not call for this
    // path. The source is passed twice since StageReads tests for two.
    for (uint32_t i = 1; i < stages; ++i) {
      if (StageReads(i, kSourceTexture1, kSourceTexture1)) return true;
    }
  }
  for (uint32_t i = 0; i < stages; ++i) {
    if (StageReads(i, kSourceConstant0, kSourceConstant1)) return true;
  }
  return false;
}

// Both outputs are written on every path, so callers may pass uninitialised floats.
void xbox_DotProductScales(float* ds, float* dt) {
  *ds = *dt = 1.0f;
  if (!IsDotProductProgram(xbox_StageProgramWord()) || !xbox_StageFormatLinear(2)) return;
  const PgraphTextureStage& t = g_pgraph.texture_stages[2];
  *ds = 1.0f / ImageWidth(t);
  *dt = 1.0f / ImageHeight(t);
}

bool xbox_SelectPerPixelShader(void) {
  float ds, dt;
  xbox_DotProductScales(&ds, &dt);
  return SelectPixelShader(ds, dt);
}

// Applies the draw state, then replaces the texture of each stage in turn. A texture comes from a
// copy of the current frame, the previous frame, a host render target or the texture cache, tested
// in that order.
void xbox_BindShaderStageTextures(uint32_t programs, uint32_t hint) {
  PgraphState& s = g_pgraph;
  HostDevice* dev = HostGetDevice();
  if (!dev) return;
  // The hint holds only while the draw state is applied and returns to 0 straight after, so it
  // does not leak into the next draw.
  s.screen_space_fallback = hint;
  const VertexSummary summary{0, 0.0f, 0.0f};
  VertexAdjustment unused{};
  xbox_PgraphApplyDrawState(dev, &summary, &unused);
  s.screen_space_fallback = 0;
  for (uint32_t i = 0; i < PGRAPH_TEXTURE_STAGES; ++i) {
    // Unbinding first means that a stage without a program, a disabled stage or a failed cache
    // lookup ends with no texture instead of an earlier draw's.
    dev->methods->SetTexture(dev, i, nullptr);
    if (xbox_StageProgram(programs, i) == 0 || !s.texture_stages[i].enabled) continue;
    const uint32_t t = s.texture_stages[i].offset;
    if (xbox_PgraphIsFramebufferTexture(t)) {
      if ((t & NV2A_ADDRESS_MASK) == xbox_PgraphCurrentMainBuffer()) {
        HostBindFrameCopy(i);
      } else {
        HostBindPreviousFrame(i);
      }
    } else if (HostIsRenderTargetTexture(t)) {
      HostBindRenderTargetTexture(t, i);
    } else {
      // The cache looks at stage 0's registers: lend it this stage's.
      const PgraphTextureStage saved = s.texture_stages[0];
      // Stage 0 must be put back before the loop goes on, because later stages and later draws
      // read its registers.
      s.texture_stages[0] = s.texture_stages[i];
      HostTexture* texture = xbox_TextureCacheLookup(dev);
      s.texture_stages[0] = saved;
      if (texture) dev->methods->SetTexture(dev, i, texture);
    }
    xbox_PgraphApplySampler(dev, i);
  }
}

// Expects a triangle list and an already selected pixel shader. A count that is no multiple of 3
// loses its remainder: 7 vertices draw 2 triangles.
void xbox_SubmitPerPixelVertices(HostDevice* dev, uint32_t programs, PerPixelVertex* v, uint32_t count,
                                 uint32_t hint) {
  xbox_BindShaderStageTextures(programs, hint);
  xbox_SubmitScreenVertices(dev, D3DPT_TRIANGLELIST, count / 3, v, sizeof(PerPixelVertex), PER_PIXEL_VERTEX_FORMAT);
  HostClearNv2aPixelShader();
  // Stages 1 to 3 are emptied so their textures do not carry over into draws that use stage 0
  // alone.
  for (uint32_t stage = 1; stage < PGRAPH_TEXTURE_STAGES; ++stage) dev->methods->SetTexture(dev, stage, nullptr);
}

// Takes sprites already expanded to triangles and moves their single coordinate pair to stage 3.
// False means nothing was drawn, and the checks and the reservation come before shader selection
// so that such an exit leaves no new shader behind.
bool xbox_DrawPerPixel(HostDevice* dev, ScreenVertex* v, uint32_t count, uint32_t hint) {
  const PgraphState& s = g_pgraph;
  if (!s.point_smooth_enable || s.texture_stages[3].offset == 0 || xbox_StageProgram(xbox_StageProgramWord(), 3) == 0) {
    return false;
  }
  if (!g_sprite_vertices.Reserve(count)) return false;
  PerPixelVertex* out = g_sprite_vertices.data;
  if (!xbox_SelectPerPixelShader()) return false;
  // Scales the caller's array in place, so v is changed once this point is reached.
  xbox_ScaleScreenVertices(v, count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    PerPixelVertex p{};
    p.x = v[i].x, p.y = v[i].y, p.z = v[i].z, p.rhw = v[i].rhw;
    p.diffuse = v[i].diffuse;
    p.st[3][0] = v[i].u;
    p.st[3][1] = v[i].v;
    // A q of 1 leaves the coordinates unchanged under a projective divide.
    for (float& q : p.q) q = 1.0f;
    out[i] = p;
  }
  xbox_SubmitPerPixelVertices(dev, xbox_StageProgramWord(), out, count, hint);
  return true;
}

// Draws vertices stored directly in the push buffer. f holds the words, V is the vertex count, S
// the stride in words and P the number of position components. False leaves the primitive undrawn.
bool xbox_DrawInlinePerPixel(HostDevice* dev, const uint32_t* f, uint32_t V, uint32_t S, uint32_t P) {
  const PgraphState& s = g_pgraph;
  // Quads are cut into a triangle list below; other types keep their host topology for finding
  // corners, although the output is a list in every case.
  const uint32_t type = s.primitive_type == kNvQuads ? static_cast<uint32_t>(D3DPT_TRIANGLELIST) : s.host_primitive_type;
  if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN) return false;
  int32_t offsets[PGRAPH_VERTEX_ARRAYS];
  // The layout derived from the array formats must agree with the given stride and start with the
  // position, otherwise the word offsets below would point at the wrong data.
  if (xbox_InlineLayoutFromArrays(offsets) != S || offsets[0] != 0) return false;
  const uint32_t word = xbox_StageProgramWord();
  float ds, dt;
  xbox_DotProductScales(&ds, &dt);

  float du[PGRAPH_TEXTURE_STAGES], dv[PGRAPH_TEXTURE_STAGES];
  for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
    du[k] = dv[k] = 1.0f;
    const int32_t o = offsets[kAttributeTexcoord0 + k];
    // Under the dot-product program only stage 0 may be rescaled; the coordinates of the other
    // stages pass through with a divisor of 1.
    if (!xbox_StageFormatLinear(k) || o < 0 || (IsDotProductProgram(word) && k != 0)) continue;
    float max_s = 0.0f, max_t = 0.0f;
    for (uint32_t i = 0; i < V; ++i) {
      const uint64_t at = static_cast<uint64_t>(i) * S + static_cast<uint32_t>(o);
      // fmax returns the other operand when one is NaN, so a bad coordinate does not spoil the
      // maximum.
      max_s = std::fmax(max_s, xbox_InlineFloat(f, at));
      max_t = std::fmax(max_t, xbox_InlineFloat(f, at + 1));
    }
    // One large axis is enough to rescale both. With a largest s of 640 on an image 640 wide, du
    // becomes 640 and that corner ends at 1.0; with a largest value of 1.0 on both axes the
    // divisors stay 1.
    if (max_s > kTexelCoordinates || max_t > kTexelCoordinates) {
      const PgraphTextureStage& t = s.texture_stages[k];
      du[k] = ImageWidth(t);
      dv[k] = ImageHeight(t);
      uint32_t w, h;
      // For a render target under 512 on both axes, the host's size replaces the one from the
      // image rectangle.
      if (HostGetRenderTargetSize(t.offset, &w, &h) && w < kRenderTargetLimit && h < kRenderTargetLimit) {
        du[k] = static_cast<float>(w);
        dv[k] = static_cast<float>(h);
      }
    }
  }

  const uint32_t triangles = s.primitive_type == kNvQuads ? 2 * (V / 4) : xbox_TriangleCount(type, V);
  // Three output vertices per input are enough: a strip or fan has V - 2 triangles, and quads need
  // only six vertices for four.
  if (!g_inline_screen.Reserve(V) || !g_inline_output.Reserve(3 * V)) return false;
  ScreenVertex* sv = g_inline_screen.data;
  PerPixelVertex* out = g_inline_output.data;
  if (triangles == 0) return false;
  const int32_t colour = offsets[kAttributeColour], specular = offsets[kAttributeSpecular];
  for (uint32_t i = 0; i < V; ++i) {
    const uint64_t base = static_cast<uint64_t>(i) * S;
    ScreenVertex& v = sv[i];
    v.x = xbox_InlineFloat(f, base);
    v.y = xbox_InlineFloat(f, base + 1);
    v.z = 0.0f;
    if (P >= 3) {
      const float z = xbox_InlineFloat(f, base + 2);
      // NaN and negative depths become 0, and depths above 0.9999 are pulled back to it.
      v.z = (std::isnan(z) || z < 0.0f) ? 0.0f : (z > kMaxDepth ? kMaxDepth : z);
    }
    v.rhw = 1.0f;
    if (P >= 4) {
      const float w = xbox_InlineFloat(f, base + 3);
      // Zero, negative, NaN and huge values fail this test and leave rhw at 1.
      if (w > 0.0f && w < kMaxRhw) v.rhw = w;
    }
    v.diffuse = colour >= 0 ? xbox_InlineWord(f, base + static_cast<uint32_t>(colour)) : 0xFFFFFFFFu;
    v.u = v.v = 0.0f;
  }
  xbox_ScaleScreenVertices(sv, V, 1);

  uint32_t n = 0;
  for (uint32_t t = 0; t < triangles; ++t) {
    uint32_t corners[3];
    if (s.primitive_type == kNvQuads) {
      // Triangles 2t and 2t + 1 share quad t: triangle 3 uses corners 4, 6 and 7.
      static const uint32_t kQuadCorners[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (int j = 0; j < 3; ++j) corners[j] = 4 * (t / 2) + kQuadCorners[t % 2][j];
    } else {
      xbox_TriangleCorners(type, t, corners);
    }
    for (uint32_t c : corners) {
      const ScreenVertex& v = sv[c];
      const uint64_t base = static_cast<uint64_t>(c) * S;
      PerPixelVertex p{};
      p.x = v.x, p.y = v.y, p.z = v.z, p.rhw = v.rhw;
      p.diffuse = v.diffuse;
      p.specular = specular >= 0 ? xbox_InlineWord(f, base + static_cast<uint32_t>(specular)) : 0;
      for (uint32_t k = 0; k < PGRAPH_TEXTURE_STAGES; ++k) {
        p.q[k] = 1.0f;
        const int32_t o = offsets[kAttributeTexcoord0 + k];
        if (o < 0) continue;
        const uint32_t size = (s.vertex_formats[kAttributeTexcoord0 + k] >> 4) & 0xF;
        const uint64_t at = base + static_cast<uint32_t>(o);
        // The component count sits in bits 4 to 7 of the format. With fewer than two components
        // the coordinates stay 0, and the third one is not rescaled.
        if (size >= 2) {
          p.st[k][0] = xbox_InlineFloat(f, at) / du[k];
          p.st[k][1] = xbox_InlineFloat(f, at + 1) / dv[k];
        }
        if (size >= 3) p.r[k] = xbox_InlineFloat(f, at + 2);
      }
      out[n++] = p;
    }
  }
  if (n < 3) return false;
  // Selected last, so none of the earlier exits leaves a pixel shader active.
  if (!SelectPixelShader(ds, dt)) return false;
  xbox_SubmitPerPixelVertices(dev, word, out, n, 1);
  return true;
}
