/*
 * Turns one combiner snapshot into the text of an HLSL pixel shader.
 * HostGenerateNv2aPixelShaderHlsl walks the texture stages once without writing, to reject
 * unsupported programs, then writes the prologue, texture reads, combiner stages, final combiner
 * and optional alpha test. The text passes through one Writer whose overflow flag stays set, so
 * success is judged once at the end. Emitted statements share HLSL variables that stand for
 * registers: HostCombinerInputExpr makes the reads and HostCombinerRegisterName picks the targets,
 * so the order of emitted lines is the order of data flow. No state outlives a call.
 */
#include "renderer/nv2a_ps_generator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "renderer/shader_interpolants.h"

namespace {

constexpr uint32_t kProgramNone = 0;
constexpr uint32_t kProgramProjective2D = 1;
constexpr uint32_t kProgramBumpEnv = 6;
// The program word has five bits per stage. This value is 17 for stage 1 and 9 for stage 2 (17 <<
// 5 | 9 << 10 = 0x2620), with 0 for stage 3.
constexpr uint32_t kDotProductProgram = 0x2620;
// Covers bits 5 to 19, stages 1 to 3. Stage 0 is left out of the match and is checked by itself
// like a stage of any other program.
constexpr uint32_t kDotProductMask = 0xFFFE0;
constexpr uint32_t kMaxCombinerStages = 8;
constexpr uint32_t kAlphaFuncNever = 0x200;
constexpr uint32_t kAlphaFuncLastTested = 0x206;
// Room for one mapped operand such as (-2.0 * max(c0[7].rgb, 0.0) + 1.0). snprintf would cut a
// longer one without any error, so a longer mapping needs this checked.
constexpr int kExprBytes = 96;

struct Writer {
  char* text;
  int capacity;
  int length;
  bool overflow;
  // The format string is argument 2 for the attribute because the hidden this pointer is argument
  // 1.
  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (overflow) return;
    va_list args;
    va_start(args, format);
    const int room = capacity - length;
    const int n = vsnprintf(text + length, room > 0 ? static_cast<size_t>(room) : 0, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, without the terminator. With room for 10 bytes a
    // piece of 10 characters has already lost its last one, hence >= and not >.
    if (n < 0 || n >= room) {
      overflow = true;
      return;
    }
    length += n;
  }
};

// The cbuffer's order and sizes are the layout of the 352 bytes copied in raw by the binding code.
// The dm functions turn a colour into a vector: for dm1 byte 128 is 0 and 255 is 1; for dm2 byte
// 127 is 1, 128 is -1 and 255 just below 0; for dm3 bytes are two's complement, so 255 is -1/127.
// The variable zero stands in for registers that cannot be read.
const char* const kPrologue[] = {
    "Texture2D tex0 : register(t0); Texture2D tex1 : register(t1);\n",
    "Texture2D tex2 : register(t2); Texture2D tex3 : register(t3);\n",
    "SamplerState s0 : register(s0); SamplerState s1 : register(s1);\n",
    "SamplerState s2 : register(s2); SamplerState s3 : register(s3);\n",
    "cbuffer N2 : register(b0) { float4 c0[8]; float4 c1[8]; float4 fogc; float4 bm[4]; float aref; float2 dsts; "
    "float pad; };\n",
    "float3 dm0(float4 c) { return c.rgb; }\n",
    "float3 dm1(float4 c) { return (c.rgb * 255.0 - 128.0) / 127.0; }\n",
    "float3 dm2(float4 c) { float3 x = c.rgb * 255.0; return (x >= 128.0) ? (x - 255.5) / 127.5 : (x + 0.5) / 127.5; "
    "}\n",
    "float3 dm3(float4 c) { float3 x = c.rgb * 255.0; return (x >= 128.0) ? (x - 256.0) / 127.0 : x / 127.0; }\n",
    HOST_HLSL_INTERPOLANTS,
    "float4 main(Interpolants i) : SV_TARGET {\n",
    "  float4 zero = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0, fogr = fogc, v0 = i.diffuse, v1 = i.specular;\n",
};

// Bits 15 to 17 choose scale and bias; 0, 5 and 7 leave the value alone. Each string must hold
// exactly one %s, since Mapped uses it as a format. An output word of 0x10000 gives 2, so cab
// becomes (cab * 2.0).
const char* OutputMapping(uint32_t output) {
  switch ((output >> 15) & 7) {
    case 1: return "(%s - 0.5)";
    case 2: return "(%s * 2.0)";
    case 3: return "((%s - 0.5) * 2.0)";
    case 4: return "(%s * 4.0)";
    case 6: return "(%s * 0.5)";
    default: return "(%s)";
  }
}

void Mapped(uint32_t output, const char* name, char* out) {
  snprintf(out, kExprBytes, OutputMapping(output), name);
}

// Bit 8 of the control word picks the test on r0.a: at least one half, or the lowest bit of its
// byte value. The text reads r0.a before the stage writes any register, so it sees the value left
// by the stage before.
const char* Mux(uint32_t control, bool colour) {
  const bool msb = (control >> 8) & 1;
  if (colour) return msb ? "(r0.a >= 0.5) ? ccd : cab" : "((uint)(r0.a * 255.0) & 1u) ? ccd : cab";
  return msb ? "(r0.a >= 0.5) ? acd : aab" : "((uint)(r0.a * 255.0) & 1u) ? acd : aab";
}

// The stage a bump or dot-product stage reads its offsets from.
uint32_t InputStage(uint32_t stage, uint32_t other_stage_input) {
  // Stage 2 has one bit to choose stage 0 or 1, stage 3 has two bits, and stage 1 can only read
  // stage 0. The word 0x210000 gives 1 for stage 2 and 2 for stage 3.
  if (stage == 2) return (other_stage_input >> 16) & 1;
  if (stage == 3) return (other_stage_input >> 20) & 3;
  return 0;
}

// Called first with emit false, only to learn whether the program is supported, then with emit
// true. Both passes must take the same branches, because the result of the second is not looked
// at.
bool TextureStages(const CombinerSnapshot& s, Writer& w, bool emit) {
  const bool dot_product = (s.program & kDotProductMask) == kDotProductProgram;
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t p = (s.program >> (5 * stage)) & 0x1F;
    if (dot_product && stage > 0) {
      // Stage 3 has program 0 in this mode and t3 keeps its zero. Stage 1 yields only dot1; stage
      // 2 adds dot2 and samples with the pair.
      if (stage == 3) continue;
      // Four bits per stage, starting with stage 1. Only dm0 to dm3 exist, so a mapping with bit 2
      // set rejects the program.
      const uint32_t m = (s.dot_mapping >> (4 * (stage - 1))) & 7;
      if (m & 4) return false;
      if (emit) {
        w.Put("  float dot%u = dot(float3(i.t%u, i.r[%u]), dm%u(t%u));\n", stage, stage, stage, m,
              InputStage(stage, s.other_stage_input));
        if (stage == 2) w.Put("  t2 = tex2.Sample(s2, float2(dot1, dot2) * dsts);\n");
      }
      continue;
    }
    if (p == kProgramNone) continue;
    if (p == kProgramProjective2D) {
      if (emit) w.Put("  t%u = tex%u.Sample(s%u, i.t%u / i.q[%u]);\n", stage, stage, stage, stage, stage);
      continue;
    }
    // Stage 0 has no earlier stage to take offsets from, so a bump program there falls through to
    // the rejection.
    if (p == kProgramBumpEnv && stage > 0) {
      const uint32_t g = InputStage(stage, s.other_stage_input);
      if (emit) {
        // bm[stage] is a 2 x 2 matrix with x and z feeding the first coordinate, y and w the
        // second. With (1, 0, 0, 1) the offset is added unchanged.
        w.Put("  { float2 d = t%u.rg; t%u =tex%u.Sample(s%u, i.t%u + float2(bm[%u].x * d.x + bm[%u].z * d.y, "
              "bm[%u].y * d.x + bm[%u].w * d.y)); }\n",
              g, stage, stage, stage, stage, stage, stage, stage, stage);
      }
      continue;
    }
    return false;
  }
  return true;
}

// Each input word packs four operands, the first in the top byte; HostCombinerInputExpr looks only
// at the low eight bits, so the shifts need no mask. All operands are read into locals before any
// register is written, so colour and alpha both see the registers as the previous stage left them.
void CombinerStage(const CombinerSnapshot& s, uint32_t j, Writer& w) {
  char a[kExprBytes], b[kExprBytes], c[kExprBytes], d[kExprBytes];
  const uint32_t cin = s.colour_in[j], cout = s.colour_out[j], ain = s.alpha_in[j], aout = s.alpha_out[j];
  const int stage = static_cast<int>(j);
  w.Put("  {\n");
  HostCombinerInputExpr(cin >> 24, stage, false, false, a, kExprBytes);
  HostCombinerInputExpr(cin >> 16, stage, false, false, b, kExprBytes);
  HostCombinerInputExpr(cin >> 8, stage, false, false, c, kExprBytes);
  HostCombinerInputExpr(cin, stage, false, false, d, kExprBytes);
  w.Put("    float3 ca = %s, cb = %s, cc = %s, cd = %s;\n", a, b, c, d);
  // A dot product is a single number, spread by .xxx so that cab and ccd stay float3 for the sum
  // and the writes.
  w.Put("    float3 cab = %s, ccd = %s;\n", (cout >> 13) & 1 ? "dot(ca, cb).xxx" : "ca * cb",
        (cout >> 12) & 1 ? "dot(cc, cd).xxx" : "cc * cd");
  w.Put("    float3 csum = %s;\n", (cout >> 14) & 1 ? Mux(s.control, true) : "cab + ccd");
  HostCombinerInputExpr(ain >> 24, stage, true, false, a, kExprBytes);
  HostCombinerInputExpr(ain >> 16, stage, true, false, b, kExprBytes);
  HostCombinerInputExpr(ain >> 8, stage, true, false, c, kExprBytes);
  HostCombinerInputExpr(ain, stage, true, false, d, kExprBytes);
  w.Put("    float aab = %s * %s, acd = %s * %s;\n", a, b, c, d);
  w.Put("    float asum = %s;\n", (aout >> 14) & 1 ? Mux(s.control, false) : "aab + acd");
  Mapped(cout, "cab", a);
  Mapped(cout, "ccd", b);
  Mapped(cout, "csum", c);
  // The sum above used the unscaled products; scale, bias and clamp come only now, to each of the
  // three separately. Mapping the products first would scale the sum twice.
  w.Put("    cab = clamp(%s, -1.0, 1.0); ccd = clamp(%s, -1.0, 1.0); csum = clamp(%s, -1.0, 1.0);\n", a, b, c);
  Mapped(aout, "aab", a);
  Mapped(aout, "acd", b);
  Mapped(aout, "asum", c);
  w.Put("    aab = clamp(%s, -1.0, 1.0); acd = clamp(%s, -1.0, 1.0); asum = clamp(%s, -1.0, 1.0);\n", a, b, c);
  if (const char* r = HostCombinerRegisterName((cout >> 4) & 0xF)) {
    w.Put("    %s.rgb = cab;\n", r);
    // Blue copied to alpha comes before the alpha writes below, so an alpha output to the same
    // register wins. Where outputs of one kind share a register, the later statement wins in the
    // same way.
    if ((cout >> 19) & 1) w.Put("    %s.a = cab.b;\n", r);
  }
  if (const char* r = HostCombinerRegisterName(cout & 0xF)) {
    w.Put("    %s.rgb = ccd;\n", r);
    if ((cout >> 18) & 1) w.Put("    %s.a = ccd.b;\n", r);
  }
  if (const char* r = HostCombinerRegisterName((cout >> 8) & 0xF)) w.Put("    %s.rgb = csum;\n", r);
  if (const char* r = HostCombinerRegisterName((aout >> 4) & 0xF)) w.Put("    %s.a = aab;\n", r);
  if (const char* r = HostCombinerRegisterName(aout & 0xF)) w.Put("    %s.a = acd;\n", r);
  if (const char* r = HostCombinerRegisterName((aout >> 8) & 0xF)) w.Put("    %s.a = asum;\n", r);
  w.Put("  }\n");
}

void FinalCombiner(const CombinerSnapshot& s, int stage, Writer& w) {
  if (s.final0 == 0 && s.final1 == 0) {
    w.Put("  float4 res = r0;\n");
    return;
  }
  char a[kExprBytes], b[kExprBytes], c[kExprBytes], d[kExprBytes];
  // sumr comes first because the operands of efr may name it, and both must be declared before the
  // main equation reads them.
  w.Put("  float4 sumr = float4(%s + %s, 0);\n", (s.final1 >> 5) & 1 ? "(1.0 - r0.rgb)" : "r0.rgb",
        (s.final1 >> 6) & 1 ? "(1.0 - v1.rgb)" : "v1.rgb");
  if ((s.final1 >> 7) & 1) w.Put("  sumr = saturate(sumr);\n");
  HostCombinerInputExpr(s.final1 >> 24, stage, false, true, a, kExprBytes);
  HostCombinerInputExpr(s.final1 >> 16, stage, false, true, b, kExprBytes);
  w.Put("  float4 efr = float4(saturate(%s * %s), 0);\n", a, b);
  HostCombinerInputExpr(s.final0 >> 24, stage, false, true, a, kExprBytes);
  HostCombinerInputExpr(s.final0, stage, false, true, d, kExprBytes);
  HostCombinerInputExpr(s.final0 >> 16, stage, false, true, b, kExprBytes);
  HostCombinerInputExpr(s.final0 >> 8, stage, false, true, c, kExprBytes);
  // The blend is d + a * b + (1 - a) * c. With a = 0.25, b = 1, c = 0 and d = 0.5 the result is
  // 0.75.
  w.Put("  float4 res;\n  { float3 fa = saturate(%s); res.rgb = %s + fa * %s + (1.0 - fa) * %s; }\n", a, d, b, c);
  HostCombinerInputExpr(s.final1 >> 8, stage, true, true, a, kExprBytes);
  w.Put("  res.a = %s;\n", a);
}

}  // namespace

// Numbers 1, 2, 3, 14 and 15 are null here because they can only be read; HostCombinerInputExpr
// deals with them before asking.
const char* HostCombinerRegisterName(uint32_t number) {
  switch (number) {
    case 4: return "v0";
    case 5: return "v1";
    case 8: return "t0";
    case 9: return "t1";
    case 10: return "t2";
    case 11: return "t3";
    case 12: return "r0";
    case 13: return "r1";
    default: return nullptr;
  }
}

// Bits 0 to 3 are the register, bit 4 picks alpha and bits 5 to 7 the mapping; higher bits are
// ignored. In colour form 0xC4 gives (v0.rgb), and 0x3C gives (1.0 - saturate(r0.aaa)).
void HostCombinerInputExpr(uint32_t input, int stage, bool alpha_form, bool final_combiner, char* out,
                           int capacity) {
  char reg[16];
  const uint32_t r = input & 0xF;
  if (r == 1 || r == 2) {
    snprintf(reg, sizeof reg, r == 1 ? "c0[%d]" : "c1[%d]", stage);
  } else if (r == 3) {
    snprintf(reg, sizeof reg, "fogr");
  } else if (r == 14 || r == 15) {
    snprintf(reg, sizeof reg, "%s", final_combiner ? (r == 14 ? "sumr" : "efr") : "zero");
  } else {
    const char* name = HostCombinerRegisterName(r);
    snprintf(reg, sizeof reg, "%s", name ? name : "zero");
  }
  const bool alpha = (input >> 4) & 1;
  char value[32];
  // In alpha form a clear alpha bit means blue, as one number is needed; in colour form alpha is
  // repeated three times.
  snprintf(value, sizeof value, "%s.%s", reg, alpha ? (alpha_form ? "a" : "aaa") : (alpha_form ? "b" : "rgb"));
  // Mappings 0 to 5 drop negative values first; only the last two keep the sign. An input of 0.75
  // becomes 0.5 under mapping 2, -0.5 under 3, 0.25 under 4 and -0.25 under 5.
  static const char* const kMappings[8] = {
      "max(%s, 0.0)",        "(1.0 - saturate(%s))",    "(2.0 * max(%s, 0.0) - 1.0)", "(-2.0 * max(%s, 0.0) + 1.0)",
      "(max(%s, 0.0) - 0.5)", "(-max(%s, 0.0) + 0.5)", "(%s)",                       "(-%s)",
  };
  snprintf(out, static_cast<size_t>(capacity), kMappings[(input >> 5) & 7], value);
}

int HostGenerateNv2aPixelShaderHlsl(const CombinerSnapshot* snapshot, char* text, int capacity) {
  if (!snapshot || !text || capacity <= 0) return -1;
  const CombinerSnapshot& s = *snapshot;
  Writer w = {text, capacity, 0, false};
  if (!TextureStages(s, w, false)) return -1;
  for (const char* line : kPrologue) w.Put("%s", line);
  TextureStages(s, w, true);
  // Must follow the texture stages, since r0 starts with the alpha of t0.
  w.Put("  float4 r0 = float4(0, 0, 0, t0.a), r1 = 0;\n");
  uint32_t n = s.control & 0xFF;
  // A count of 0 still runs one stage, and more than 8 would run past c0[8] and c1[8].
  if (n == 0) n = 1;
  if (n > kMaxCombinerStages) n = kMaxCombinerStages;
  for (uint32_t j = 0; j < n; ++j) CombinerStage(s, j, w);
  // The final combiner reads c0 and c1 at the index of the last stage run.
  FinalCombiner(s, static_cast<int>(n - 1), w);
  w.Put("  res = saturate(res);\n");
  if (s.alpha_test && s.alpha_func >= kAlphaFuncNever && s.alpha_func <= kAlphaFuncLastTested) {
    static const char* const kTests[] = {"false", "a < aref", "a == aref", "a <= aref", "a > aref", "a != aref",
                                         "a >= aref"};
    // Alpha is rounded to 0 to 255, so aref is compared on that scale. Function 0x204 gives index
    // 4, a > aref; 0x200 discards every pixel, and values outside 0x200 to 0x206 emit no test.
    w.Put("  { float a = round(res.a * 255.0); if (!(%s)) discard; }\n", kTests[s.alpha_func - kAlphaFuncNever]);
  }
  w.Put("  return res;\n}\n");
  return w.overflow ? -1 : w.length;
}
