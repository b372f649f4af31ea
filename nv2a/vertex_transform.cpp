// The CPU vertex transform: the per-draw context, a vertex through the game's vertex
// program or the fixed-function route (blending, composite matrix, divide, viewport),
// its colours, and the per-pixel paths' texture coordinates of all four stages.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/pgraph_methods.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"

// Holds one vertex at a time and is overwritten by the next, so a caller has to copy it between
// two calls of xbox_TransformVertex. It is filled only while per_pixel_transform is set.
PerPixelOutputs g_per_pixel_outputs;

namespace {

constexpr float kTinyLength = 1e-12f;
constexpr uint32_t kProgramMode = 2;
constexpr uint32_t kModeMask = 3;
constexpr uint32_t kLightMaskLowByte = 0xFF;
constexpr uint32_t kSkinModelViewSlot = 8;  // model-view j in c[8 + 8j] to c[11 + 8j]
constexpr uint32_t kSkinModelViewStride = 8;
constexpr uint32_t kDepth16 = 1;  // depth field of the surface format
constexpr float kDepth16Max = 65535.0f;
constexpr float kDepth24Max = 16777215.0f;
constexpr float kHalfWidth = 320.0f;  // the 640 x 480 mapping of a matrixless position
constexpr float kHalfHeight = 240.0f;
constexpr uint32_t kTexgenEyeLinear = 0x2400;
constexpr uint32_t kTexgenReflectionMap = 0x8512;
constexpr uint32_t kTexgenStride = 16;  // S, T, R, Q modes of a stage
constexpr uint32_t kTexgenPlaneStride = 64;
constexpr uint32_t kTextureMatrixEnable = 0x0420;
constexpr uint32_t kTexgenModes = 0x03C0;
constexpr uint32_t kTextureMatrixStride = 64;

// The unknown state separates "not read yet" from "off", so the environment is read once and not
// for every vertex.
enum FlipWState : int { kFlipUnknown = 0, kFlipOff, kFlipOn };
FlipWState g_flip_w = kFlipUnknown;

// Method numbers are byte offsets and the table holds dwords, hence the division: 0x0420 is entry
// 0x108.
uint32_t Method(uint32_t method) { return g_pgraph.method_values[method / 4]; }
// Copies the bits instead of converting the number, so 0x3F800000 becomes 1.0 and not a huge
// value.
float MethodFloat(uint32_t method) {
  const uint32_t w = Method(method);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

void Identity(float eye[3][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) eye[r][c] = r == c ? 1.0f : 0.0f;
  }
}

// Takes three rows of the row-major matrix; the fourth would give the eye-space w, which the
// lighting and texture code here does not use.
void ModelView0(float eye[3][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) eye[r][c] = g_pgraph.model_view0[r * 4 + c];
  }
}

// Takes the position's w as 1: the translation column is added unscaled and p[3] is not read.
void EyePosition(const float eye[3][4], const float p[4], float e[3]) {
  for (int r = 0; r < 3; ++r) e[r] = eye[r][0] * p[0] + eye[r][1] * p[1] + eye[r][2] * p[2] + eye[r][3];
}

// A vector of almost no length stays as it is, which avoids a division by zero.
void Normalise(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > kTinyLength) {
    for (int c = 0; c < 3; ++c) v[c] /= len;
  }
}

// Stage 2, coordinate T (1) reads 0x03C0 + 32 + 4 = 0x03E4.
uint32_t TexgenMode(uint32_t stage, uint32_t coordinate) {
  return Method(kTexgenModes + kTexgenStride * stage + 4 * coordinate);
}
bool TextureMatrixEnabled(uint32_t stage) { return Method(kTextureMatrixEnable + 4 * stage) != 0; }
float TextureMatrix(uint32_t stage, uint32_t row, uint32_t column) {
  return MethodFloat(NV_TEXTURE_MATRIX + kTextureMatrixStride * stage + 16 * row + 4 * column);
}
float TexgenPlane(uint32_t stage, uint32_t coordinate, uint32_t element) {
  return MethodFloat(NV_TEXGEN_PLANES + kTexgenPlaneStride * stage + 16 * coordinate + 4 * element);
}

// The defaults go in before the fetch, whose result is ignored, so callers do not learn whether
// the attribute was there.
void FetchOrDefault(uint32_t attribute, uint32_t i, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  xbox_FetchVertexAttribute(attribute, i, out, nullptr);
}

// Runs the loaded program on all attributes of one vertex. If no program runs, it returns false
// before writing to out, so the defaults of xbox_TransformVertex survive for the fixed-function
// route.
bool ProgramVertex(uint32_t i, ScreenVertex* out) {
  float inputs[VERTEX_ATTRIBUTES][4];
  for (uint32_t a = 0; a < VERTEX_ATTRIBUTES; ++a) FetchOrDefault(a, i, inputs[a]);
  float o[VERTEX_PROGRAM_OUTPUTS][4];
  const VertexProgramBlock block = xbox_PgraphVertexProgram();
  if (!xbox_RunVertexProgram(&block, inputs, o)) return false;
  const float zscale = g_pgraph.viewport_scale[2];
  const float* pos = o[VERTEX_OUTPUT_POSITION];
  // The program's position is taken as screen coordinates: there is no divide by w and no viewport
  // offset on this route.
  out->x = pos[0];
  out->y = pos[1];
  // Brings depth from the viewport's scale down to a fraction: 32767.5 with a scale of 65535 gives
  // 0.5. A scale of zero leaves it unchanged.
  out->z = zscale != 0.0f ? pos[2] / zscale : pos[2];
  out->rhw = pos[3];
  out->u = o[VERTEX_OUTPUT_TEXCOORD0][0];
  out->v = o[VERTEX_OUTPUT_TEXCOORD0][1];
  const float* d = o[VERTEX_OUTPUT_DIFFUSE];
  out->diffuse = xbox_PackColor(d[0], d[1], d[2], d[3]);
  if (g_pgraph.per_pixel_transform) {
    PerPixelOutputs& pp = g_per_pixel_outputs;
    for (uint32_t k = 0; k < VERTEX_STAGES; ++k) {
      const float* t = o[VERTEX_OUTPUT_TEXCOORD0 + k];
      pp.s[k] = t[0], pp.t[k] = t[1], pp.r[k] = t[2], pp.q[k] = 1.0f;
    }
    const float* sp = o[VERTEX_OUTPUT_SPECULAR];
    pp.specular = xbox_PackColor(sp[0], sp[1], sp[2], sp[3]);
  }
  return true;
}

// Texture coordinates of stage k for the per-pixel paths; eye null when the
// position could not be read, normal null when none was read.
void StageCoordinates(uint32_t i, uint32_t k, const float (*eye)[4], const float p[4], const float* normal) {
  PerPixelOutputs& pp = g_per_pixel_outputs;
  float c[4];
  FetchOrDefault(VERTEX_ATTRIBUTE_TEXCOORD0 + k, i, c);
  const bool s_eye = TexgenMode(k, 0) == kTexgenEyeLinear, t_eye = TexgenMode(k, 1) == kTexgenEyeLinear;
  const bool matrix = TextureMatrixEnabled(k);
  // The texture matrix applies here only when S or T is eye-linear. In the other case the fetched
  // coordinates pass through with q set to 1.
  if (eye && (s_eye || t_eye) && matrix) {
    float e[3];
    EyePosition(eye, p, e);
    float strq[4];
    for (uint32_t j = 0; j < 4; ++j) {
      // Each coordinate picks its own source, so generated and fetched ones can mix. A plane (0,
      // 0, 1, 5) and an eye-space z of 3 give 3 + 5 = 8.
      strq[j] = TexgenMode(k, j) == kTexgenEyeLinear
                    ? e[0] * TexgenPlane(k, j, 0) + e[1] * TexgenPlane(k, j, 1) + e[2] * TexgenPlane(k, j, 2) +
                          TexgenPlane(k, j, 3)
                    : c[j];
    }
    float out[4];
    for (uint32_t r = 0; r < 4; ++r) {
      out[r] = TextureMatrix(k, r, 0) * strq[0] + TextureMatrix(k, r, 1) * strq[1] +
               TextureMatrix(k, r, 2) * strq[2] + TextureMatrix(k, r, 3) * strq[3];
    }
    pp.s[k] = out[0], pp.t[k] = out[1], pp.r[k] = out[2], pp.q[k] = out[3];
  } else {
    pp.s[k] = c[0], pp.t[k] = c[1], pp.r[k] = c[2], pp.q[k] = 1.0f;
  }
  // The mode of S alone selects the reflection map. It replaces s and t and leaves r and q as the
  // branch above set them.
  if (TexgenMode(k, 0) == kTexgenReflectionMap && eye && normal) {
    float E[3], N[3];
    EyePosition(eye, p, E);
    // The eye is the origin of eye space, so the normalised position is the direction from the eye
    // to the vertex.
    Normalise(E);
    for (int r = 0; r < 3; ++r) N[r] = eye[r][0] * normal[0] + eye[r][1] * normal[1] + eye[r][2] * normal[2];
    Normalise(N);
    const float ne = N[0] * E[0] + N[1] * E[1] + N[2] * E[2];
    float R[3];
    // Mirrors E about the normal, which must have unit length for this formula. E = (0, 0, 1) and
    // N = (0, 0, -1) give a dot product of -1 and R = (0, 0, -1), straight back to the eye.
    for (int c2 = 0; c2 < 3; ++c2) R[c2] = E[c2] - 2.0f * ne * N[c2];
    if (matrix) {
      for (uint32_t r = 0; r < 2; ++r) {
        // The fourth column is added unscaled, as if the reflection vector had a w of 1.
        const float v = TextureMatrix(k, r, 0) * R[0] + TextureMatrix(k, r, 1) * R[1] +
                        TextureMatrix(k, r, 2) * R[2] + TextureMatrix(k, r, 3);
        (r == 0 ? pp.s[k] : pp.t[k]) = v;
      }
    } else {
      pp.s[k] = R[0], pp.t[k] = R[1];
    }
  }
}

}  // namespace

// Looks at the first character only, so "1" and "10" both turn the flip on. Later changes to the
// environment show only after xbox_ForgetFlipW.
bool xbox_FlipWRequested(void) {
  if (g_flip_w == kFlipUnknown) {
    const char* v = std::getenv("QRVNE_FLIPW");
    g_flip_w = (v && v[0] == '1') ? kFlipOn : kFlipOff;
  }
  return g_flip_w == kFlipOn;
}

void xbox_ForgetFlipW(void) { g_flip_w = kFlipUnknown; }

// A matrix that was set but holds nothing except zeros is refused, since it would send every
// vertex to the same point.
bool xbox_CompositeMatrixUsable(void) {
  const PgraphState& s = g_pgraph;
  if (!s.composite_set) return false;
  for (float e : s.composite) {
    if (!(e == 0.0f)) return true;  // NaN counts as not 0
  }
  return false;
}

// Gathers the decisions that hold for a whole draw, so xbox_TransformVertex need not repeat them
// per vertex. It has to be rebuilt after a change to the lights, the transform mode or the
// composite matrix.
void xbox_BuildVertexPipelineContext(VertexPipelineContext* ctx) {
  const PgraphState& s = g_pgraph;
  std::memset(ctx, 0, sizeof(*ctx));
  const bool usable = xbox_CompositeMatrixUsable();
  const uint32_t mask = s.light_enable_mask;
  ctx->composite_usable = usable ? 1 : 0;
  // A loaded program also runs outside program mode if the composite matrix is unusable, because
  // the fixed-function route would then have no matrix to project with.
  ctx->program_mode = (s.program_loaded && ((s.transform_mode & kModeMask) == kProgramMode || !usable)) ? 1 : 0;
  ctx->lighting = (s.lighting_enable && (mask & kLightMaskLowByte) != 0 && usable) ? 1 : 0;
  // The opposite test on the light mask makes this exclusive with lighting: with no light on, the
  // colour is the same for the whole draw.
  ctx->constant_colour = (s.lighting_enable && (mask & kLightMaskLowByte) == 0 && s.colour_material == 0 && usable) ? 1 : 0;
  for (uint32_t k = 0; k < PGRAPH_LIGHTS; ++k) {
    // Two bits per light, light 0 lowest: mask 0x9 gives type 1 for light 0 and type 2 for light
    // 1.
    const uint32_t type = (mask >> (2 * k)) & 3;
    ctx->light_types[k] = type;
    if (type == VERTEX_LIGHT_INFINITE) {
      float* d = ctx->infinite_directions[k];
      std::memcpy(d, s.lights[k].infinite_direction, sizeof(float) * 3);
      // Normalised here once per draw, because xbox_LightVertex uses the direction as it stands.
      Normalise(d);
    }
    // Tells xbox_LightVertex that it needs the eye-space position; a spot light counts because it
    // too is lit from a point.
    if (type == VERTEX_LIGHT_LOCAL || type == VERTEX_LIGHT_SPOT) ctx->any_local_light = 1;
  }
}

// Turns a position into screen coordinates, a depth and 1/w by one of three routes: through the
// composite matrix, as coordinates already on the screen, or through the fixed 640 x 480 mapping.
void xbox_ProjectPosition(const float position[4], ScreenVertex* out, uint32_t composite_flag) {
  const PgraphState& s = g_pgraph;
  float p[4];
  if (composite_flag) {
    for (int r = 0; r < 4; ++r) {
      const float* m = &s.composite[r * 4];
      p[r] = m[0] * position[0] + m[1] * position[1] + m[2] * position[2] + m[3] * position[3];
    }
    // Negating all four components leaves x/w, y/w and z/w unchanged when w is not 0; what changes
    // is the sign of rhw.
    if (xbox_FlipWRequested()) {
      for (float& f : p) f = -f;
    }
  } else {
    std::memcpy(p, position, sizeof(p));
  }
  // A w of 0 divides by 1 instead, which keeps infinities out of the vertex.
  const float d = p[3] != 0.0f ? 1.0f / p[3] : 1.0f;
  const float x = p[0] * d, y = p[1] * d;
  float z = p[2] * d;
  if (composite_flag) {
    uint32_t w = 0, h = 0;
    xbox_PgraphTargetSize(&w, &h);
    float ox = s.viewport_offset[0], oy = s.viewport_offset[1];
    // The offset counts only if both parts lie within the target. For a target 640 wide, an x
    // offset of 640 fails, and then both parts become 0.
    const bool inside = ox >= 0.0f && oy >= 0.0f && w != 0 && h != 0 && ox < static_cast<float>(w) &&
                        oy < static_cast<float>(h);
    if (!inside) ox = oy = 0.0f;
    out->x = x + ox;
    out->y = y + oy;
    // Depth leaves the matrix in units of the depth buffer, so the divisor follows the surface
    // format.
    z = ((s.surface_format >> 4) & 0xF) == kDepth16 ? z / kDepth16Max : z / kDepth24Max;
  } else if (s.viewport_scale[0] != 0.0f || s.viewport_scale[1] != 0.0f) {
    out->x = x;
    out->y = y;
    if (s.viewport_scale[2] != 0.0f) z = z / s.viewport_scale[2];
  } else {
    // Maps -1 to 1 onto the screen and turns y over: x = -1 gives 0, y = 1 gives the top row 0 and
    // y = -1 gives 480.
    out->x = x * kHalfWidth + kHalfWidth;
    out->y = kHalfHeight - y * kHalfHeight;
  }
  out->z = z;
  out->rhw = d;
}

// Blends in place, so p and n hold eye-space values afterwards. A mode outside 1 to 6 leaves both
// untouched, and n may be null for an unlit vertex.
void xbox_SkinVertex(uint32_t vertex_index, float p[4], float n[3]) {
  const uint32_t mode = g_pgraph.skin_mode;
  if (mode < 1 || mode > 6) return;
  const uint32_t count = (mode + 3) / 2;  // 1-2: two matrices, 3-4: three, 5-6: four
  float w[4];
  FetchOrDefault(VERTEX_ATTRIBUTE_WEIGHTS, vertex_index, w);
  // Odd modes carry one weight fewer, and the last is what remains to 1: mode 3 with weights 0.5
  // and 0.3 sets the third to 0.2.
  if (mode & 1) {
    float rest = 1.0f;
    for (uint32_t j = 0; j + 1 < count; ++j) rest -= w[j];
    w[count - 1] = rest;
  }
  // The sums need their own storage, because each matrix has to see the unblended p and n.
  float bp[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float bn[3] = {0.0f, 0.0f, 0.0f};
  for (uint32_t j = 0; j < count; ++j) {
    const float (*m)[4] = &g_pgraph.constants[kSkinModelViewSlot + kSkinModelViewStride * j];
    for (int r = 0; r < 4; ++r) {
      bp[r] += w[j] * (m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3] * p[3]);
    }
    if (n) {
      for (int r = 0; r < 3; ++r) bn[r] += w[j] * (m[r][0] * n[0] + m[r][1] * n[1] + m[r][2] * n[2]);
    }
  }
  std::memcpy(p, bp, sizeof(bp));
  if (n) std::memcpy(n, bn, sizeof(bn));
}

// Takes one vertex through the whole transform. The order matters: defaults first, then position
// and lighting, then the vertex's own attributes, which replace what came before.
void xbox_TransformVertex(uint32_t i, ScreenVertex* out, const VertexPipelineContext* ctx) {
  const PgraphState& s = g_pgraph;
  out->x = out->y = out->z = 0.0f;
  out->rhw = 1.0f;
  out->diffuse = 0xFFFFFFFFu;
  out->u = out->v = 0.0f;
  // When the program cannot run, control drops through to the fixed-function route.
  if (ctx->program_mode && ProgramVertex(i, out)) return;

  const bool per_pixel = s.per_pixel_transform != 0;
  float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float n[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float eye[3][4];
  bool have_eye = false, have_normal = false;
  if (xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_POSITION, i, p, nullptr)) {
    // The normal is fetched here only for a lit draw, and a vertex without one falls back to the
    // unlit branch below.
    const bool lit = ctx->lighting && xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_NORMAL, i, n, nullptr);
    have_normal = lit;
    if (s.skin_mode >= 1 && s.skin_mode <= 6) {
      xbox_SkinVertex(i, p, lit ? n : nullptr);
      Identity(eye);  // the blended position is in eye space already
    } else {
      ModelView0(eye);
    }
    have_eye = true;
    xbox_ProjectPosition(p, out, s.composite_set);
    if (lit) {
      out->diffuse = xbox_LightVertex(p, n, eye, ctx);
    } else {
      // An unlit vertex still needs its normal for a reflection map, which StageCoordinates
      // computes on the per-pixel paths alone.
      if (per_pixel) have_normal = xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_NORMAL, i, n, nullptr);
      if (ctx->constant_colour) {
        out->diffuse = xbox_PackColor(s.scene_ambient[0] + s.material_emission[0],
                                      s.scene_ambient[1] + s.material_emission[1],
                                      s.scene_ambient[2] + s.material_emission[2], s.material_alpha);
      }
    }
  }
  float c[4];
  uint32_t packed = 0;
  // A diffuse colour stored with the vertex replaces the lit or constant one, so this step has to
  // follow the lighting.
  if (xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_DIFFUSE, i, c, &packed)) out->diffuse = packed;
  if (xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_TEXCOORD0, i, c, nullptr)) {
    out->u = c[0];
    out->v = c[1];
  }
  if (!per_pixel) return;
  for (uint32_t k = 0; k < VERTEX_STAGES; ++k) {
    // Null pointers pass on what could not be read: without an eye matrix StageCoordinates skips
    // texture generation, and without a normal it skips the reflection map.
    StageCoordinates(i, k, have_eye ? eye : nullptr, p, have_normal ? n : nullptr);
  }
  // The fetch packs float-typed colours itself, so the packed value serves every type.
  g_per_pixel_outputs.specular =
      xbox_FetchVertexAttribute(VERTEX_ATTRIBUTE_SPECULAR, i, c, &packed) ? packed : 0;
}
