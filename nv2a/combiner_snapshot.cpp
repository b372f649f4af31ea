// The register-combiner snapshot and its 22 constants, read from the method values of
// the shadow state: what the per-pixel draws hand the renderer's combiner shaders.
#include <cstring>

#include "nv2a/nv2a.h"
#include "nv2a/pgraph_methods.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"

namespace {

// The program word holds five bits per texture stage, stage 0 lowest. The mask covers bits 5 to
// 19, so stages 1 to 3 must match and stage 0 is free.
constexpr uint32_t kDotProductProgramMask = 0xFFFE0;
constexpr uint32_t kDotProductProgram = 0x2620;  // stage 1 = 0x11, stage 2 = 0x09, stage 3 = 0
constexpr uint32_t kPerStageFactor0 = 1u << 12;
constexpr uint32_t kPerStageFactor1 = 1u << 16;
// Rows of the constant block.
constexpr int kRowFactor0 = 0, kRowFactor1 = 8, kRowFog = 16, kRowBump = 17, kRowAlphaReference = 21;

uint32_t Method(uint32_t method) { return g_pgraph.method_values[method / 4]; }

// An ARGB word as (r, g, b, a) / 255.
void Colour(uint32_t argb, float out[4]) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

}  // namespace

void xbox_PgraphSnapshotCombiners(CombinerSnapshot* snapshot, float constants[22][4]) {
  CombinerSnapshot& s = *snapshot;
  memset(&s, 0, sizeof s);
  s.program = Method(NV_SHADER_PROGRAM);
  s.other_stage_input = Method(NV_OTHER_STAGE_INPUT);
  s.control = Method(NV_COMBINER_CONTROL);
  for (uint32_t i = 0; i < PGRAPH_COMBINER_STAGES; ++i) {
    s.colour_in[i] = Method(NV_COLOUR_INPUTS + 4 * i);
    s.colour_out[i] = Method(NV_COLOUR_OUTPUTS + 4 * i);
    s.alpha_in[i] = Method(NV_ALPHA_INPUTS + 4 * i);
    s.alpha_out[i] = Method(NV_ALPHA_OUTPUTS + 4 * i);
  }
  s.final0 = Method(NV_FINAL_COMBINER0);
  s.final1 = Method(NV_FINAL_COMBINER1);
  s.alpha_test = g_pgraph.alpha_test_enable ? 1 : 0;
  // With the test off the function is stored as 0, so states that differ only in an unused
  // function give the same value here.
  s.alpha_func = s.alpha_test ? g_pgraph.alpha_function : 0;
  if ((s.program & kDotProductProgramMask) == kDotProductProgram) s.dot_mapping = Method(NV_DOT_MAPPING);

  // The parameter is really a pointer, so sizeof constants would not give the 352 bytes of the
  // block.
  memset(constants, 0, sizeof(float[22][4]));
  for (uint32_t i = 0; i < PGRAPH_COMBINER_STAGES; ++i) {
    // Without the per-stage bit, the factor of stage 0 fills every row; with it, stage 3 reads its
    // own word at + 12 into row 3.
    const uint32_t stage0 = (s.control & kPerStageFactor0) ? i : 0;
    const uint32_t stage1 = (s.control & kPerStageFactor1) ? i : 0;
    Colour(Method(NV_COMBINER_FACTOR0 + 4 * stage0), constants[kRowFactor0 + i]);
    Colour(Method(NV_COMBINER_FACTOR1 + 4 * stage1), constants[kRowFactor1 + i]);
  }
  const uint32_t fog = Method(NV_FOG_COLOUR);
  // Fog keeps red in the low byte, the reverse of Colour: 0x000000FF is red 1, green 0, blue 0.
  // Its top byte is not used.
  constants[kRowFog][0] = static_cast<float>(fog & 0xFF) / 255.0f;
  constants[kRowFog][1] = static_cast<float>((fog >> 8) & 0xFF) / 255.0f;
  constants[kRowFog][2] = static_cast<float>((fog >> 16) & 0xFF) / 255.0f;
  constants[kRowFog][3] = 1.0f;
  // bm[0] stays 0: stage 0 has no bump-environment matrix.
  for (uint32_t stage = 1; stage < PGRAPH_TEXTURE_STAGES; ++stage) {
    for (uint32_t k = 0; k < 4; ++k) {
      // The matrices begin with stage 1, hence stage - 1: stage 1 reads from offset 0 and fills
      // row 18. The word already holds the bits of a float, so it is copied, not converted.
      const uint32_t bits = Method(NV_BUMP_MATRIX + NV_TEXTURE_STAGE_STRIDE * (stage - 1) + 4 * k);
      memcpy(&constants[kRowBump + stage][k], &bits, sizeof bits);
    }
  }
  // Stays in the range 0 to 255, unlike the colours, which are divided by 255.
  constants[kRowAlphaReference][0] = static_cast<float>(g_pgraph.alpha_reference & 0xFF);
}
