// HLSL pixel shaders generated from a snapshot of the NV2A texture-shader stages,
// register combiners and final combiner. Pure: builds natively; compiling and binding
// are in nv2a_pixel_shaders.cpp.
#pragma once

#include <cstdint>

// 40 words, compared as 160 bytes.
struct CombinerSnapshot {
  uint32_t program;           // texture-shader stage programs, 5 bits a stage
  uint32_t other_stage_input;
  uint32_t control;           // combiner control
  uint32_t colour_in[8];
  uint32_t colour_out[8];
  uint32_t alpha_in[8];
  uint32_t alpha_out[8];
  uint32_t final0, final1;
  uint32_t alpha_test;        // 0 or 1
  uint32_t alpha_func;        // 0 when the test is off
  uint32_t dot_mapping;       // only for the dot-product program, else 0
};
static_assert(sizeof(CombinerSnapshot) == 160, "the snapshot is 40 words");

constexpr uint32_t kNv2aConstants = 22;  // c0[8], c1[8], fogc, bm[4], (aref, dsts, pad)
constexpr int kNv2aShaderTextBytes = 0x6000;

// The expression of an input byte: the register, its component (colour or alpha form)
// and its mapping. The final combiner also reads sumr and efr.
void HostCombinerInputExpr(uint32_t input, int stage, bool alpha_form, bool final_combiner, char* out, int capacity);
// A destination register's name, or null for a number that writes nothing.
const char* HostCombinerRegisterName(uint32_t number);
// The text's length, or -1 for an unsupported program or a text that does not fit.
int HostGenerateNv2aPixelShaderHlsl(const CombinerSnapshot* snapshot, char* text, int capacity);
