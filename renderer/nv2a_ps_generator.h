// HLSL pixel shaders generated from a snapshot of the NV2A texture-shader stages,
// register combiners and final combiner. Pure: builds natively; compiling and binding
// are in nv2a_pixel_shaders.cpp.
#pragma once

#include <cstdint>

#include "renderer/renderer.h"  // CombinerSnapshot

constexpr int kNv2aShaderTextBytes = 0x6000;

// The expression of an input byte: the register, its component (colour or alpha form)
// and its mapping. The final combiner also reads sumr and efr.
void HostCombinerInputExpr(uint32_t input, int stage, bool alpha_form, bool final_combiner, char* out, int capacity);
// A destination register's name, or null for a number that writes nothing.
const char* HostCombinerRegisterName(uint32_t number);
// The text's length, or -1 for an unsupported program or a text that does not fit.
int HostGenerateNv2aPixelShaderHlsl(const CombinerSnapshot* snapshot, char* text, int capacity);
