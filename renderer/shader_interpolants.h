// What every vertex shader of the renderer hands to the pixel shaders, as HLSL text:
// one list of interpolants, so any of the vertex shaders links with any of the pixel
// shaders (the fixed-function ones, the combiner ones) register for register.
#pragma once

// The members, for a vertex shader that adds system values after them.
#define HOST_HLSL_INTERPOLANT_MEMBERS   \
  "  float4 position : SV_Position;\n" \
  "  float4 diffuse : COLOR0;\n"       \
  "  float4 specular : COLOR1;\n"      \
  "  float2 t0 : TEXCOORD0;\n"         \
  "  float2 t1 : TEXCOORD1;\n"         \
  "  float2 t2 : TEXCOORD2;\n"         \
  "  float2 t3 : TEXCOORD3;\n"         \
  "  float fog : TEXCOORD4;\n"         \
  "  float4 q : TEXCOORD5;\n"          \
  "  float4 r : TEXCOORD6;\n"

// q holds each stage's projective divisor and r its third coordinate (1 and 0 where
// a vertex shader has none).
#define HOST_HLSL_INTERPOLANTS "struct Interpolants {\n" HOST_HLSL_INTERPOLANT_MEMBERS "};\n"
