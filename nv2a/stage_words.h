// Small readers of the shadow state the vertex draw paths share: stage programs, texture
// generation words, inline dwords with their bounds.
#pragma once

#include <cstdint>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/pgraph_methods.h"
#include "nv2a/pgraph_state.h"

enum : uint32_t {
  NV_TEXGEN_EYE_LINEAR = 0x2400,
  NV_TEXGEN_REFLECTION_MAP = 0x8512,
  NV_STAGE_PROGRAM_BITS = 5,
};

inline uint32_t xbox_StageProgram(uint32_t word, uint32_t stage) {
  return (word >> (NV_STAGE_PROGRAM_BITS * stage)) & 0x1F;
}
inline uint32_t xbox_StageProgramWord(void) { return g_pgraph.method_values[NV_SHADER_PROGRAM / 4]; }
// Texgen mode of coordinate c (0 S, 1 T, 2 R, 3 Q) of a stage.
inline uint32_t xbox_TexgenMode(uint32_t stage, uint32_t c) {
  return g_pgraph.method_values[(NV_TEXGEN_MODES + 16 * stage + 4 * c) / 4];
}
inline bool xbox_TextureMatrixEnabled(uint32_t stage) {
  return g_pgraph.method_values[(NV_TEXTURE_MATRIX_ENABLE + 4 * stage) / 4] != 0;
}
// Texgen S or T eye linear with the stage's texture matrix on: coordinates come from the eye.
inline bool xbox_StageEyeLinear(uint32_t stage) {
  return (xbox_TexgenMode(stage, 0) == NV_TEXGEN_EYE_LINEAR || xbox_TexgenMode(stage, 1) == NV_TEXGEN_EYE_LINEAR) &&
         xbox_TextureMatrixEnabled(stage);
}
inline bool xbox_StageFormatLinear(uint32_t stage) {
  return xbox_IsLinearColourFormat((g_pgraph.texture_stages[stage].format >> 8) & 0x7F);
}
inline float xbox_MethodFloat(uint32_t method) {
  float f;
  std::memcpy(&f, &g_pgraph.method_values[method / 4], 4);
  return f;
}

// Inline dwords past the array read as 0.
inline uint32_t xbox_InlineWord(const uint32_t* words, uint64_t i) {
  return i < PGRAPH_INLINE_CAPACITY ? words[i] : 0;
}
inline float xbox_InlineFloat(const uint32_t* words, uint64_t i) {
  const uint32_t w = xbox_InlineWord(words, i);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
