// vs_nv2aff: the console's fixed-function vertex pipeline on the host GPU, in two
// variants (plain vertices; the texture-shader path with texture generation and
// matrices), reproducing the console's 8-bit quantisation of lit colours.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>

#include "renderer/device_internal.h"
#include "renderer/shader_interpolants.h"

namespace {

// Clip 4, MV 3, the four light arrays 16, AmbEmis, Fold and the row of Flags with Pad make 26
// rows. It must match the cbuffer text, as the block is copied in raw.
constexpr UINT kFixedFunctionConstants = 26;
// The 26 rows above plus TG 16, TM 16, TS 4 and SF 1. Each SF word steers one texture unit: bit 0
// turns on its matrix, with bits 1 to 4 each replacing one coordinate by a product of a TG row and
// the eye position; without bit 0, w is forced to 1. Bit 5, if Flags has 0x10 too, puts the
// reflection vector in x and y, and bit 6 sends that through the matrix.
constexpr UINT kTextureShaderConstants = 63;
constexpr UINT kFloat4Bytes = 16;

// Colour comes from the first match in order: Flags 0x4 the vertex colour, 0x1 lighting, 0x2
// AmbEmis, else white. A light's LDir.w of 0 skips it, 1 makes it directional, and other values
// make it a position with attenuation. Flag 0x8 multiplies in whole bytes, with Fold on a 0 to 255
// scale: 200 by 128 gives floor((25600 + 127) / 255) = 100. The clip distances cut away w below
// 0.01 and negative z. The string is in pieces so that the interpolant macro, shared with the
// pixel shaders, can be pasted between them.
const char kVsNv2aff[] = R"(
cbuffer NvFF : register(b0) {
  float4 Clip[4];
  float4 MV[3];
  float4 LDir[4];
  float4 LAmb[4];
  float4 LDif[4];
  float4 LAtt[4];
  float4 AmbEmis;
  float4 Fold;
  uint Flags;
  uint3 Pad;
#if NV2A_TS
  float4 TG[16];
  float4 TM[16];
  float4 TS[4];
  uint4 SF;
#endif
};
struct VsIn {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float4 colour : COLOR0;
#if NV2A_TS
  float4 specular : COLOR1;
  float4 t0 : TEXCOORD0;
  float4 t1 : TEXCOORD1;
  float4 t2 : TEXCOORD2;
  float4 t3 : TEXCOORD3;
#else
  float2 t0 : TEXCOORD0;
#endif
};
)"
    "struct VsOut {\n" HOST_HLSL_INTERPOLANT_MEMBERS "  float2 clip : SV_ClipDistance0;\n};\n"
    R"(float4 Quantise(float4 v) { return clamp(floor(v * 255.0 + 0.5), 0.0, 255.0) / 255.0; }
float3 EyePosition(float3 p) {
  return float3(dot(MV[0].xyz, p) + MV[0].w, dot(MV[1].xyz, p) + MV[1].w, dot(MV[2].xyz, p) + MV[2].w);
}
float3 EyeNormal(float3 n) {
  float3 N = float3(dot(MV[0].xyz, n), dot(MV[1].xyz, n), dot(MV[2].xyz, n));
  float l = length(N);
  return l > 1e-12 ? N / l : N;
}
float4 Lit(float3 P, float3 N) {
  float3 rgb = AmbEmis.rgb;
  for (uint k = 0; k < 4; ++k) {
    float type = LDir[k].w;
    if (type == 0.0) continue;
    float3 L;
    float attenuation = 1.0;
    if (type == 1.0) {
      L = LDir[k].xyz;
    } else {
      L = LDir[k].xyz - P;
      float d = length(L);
      if (d <= 1e-12) continue;
      L = L / d;
      float denominator = LAtt[k].x + LAtt[k].y * d + LAtt[k].z * d * d;
      attenuation = denominator > 1e-12 ? 1.0 / denominator : 1.0;
      if (LAtt[k].w > 0.0 && d > LAtt[k].w) attenuation = 0.0;
    }
    rgb += attenuation * (LAmb[k].rgb + LDif[k].rgb * max(dot(N, L), 0.0));
  }
  return Quantise(float4(rgb, AmbEmis.a));
}
#if NV2A_TS
float3 Normalised(float3 v) {
  float l = length(v);
  return l > 1e-12 ? v / l : v;
}
float4 TexCoord(uint t, float4 T, float4 E, float4 R) {
  uint f = SF[t];
  if ((f & 0x1u) != 0) {
    if ((f & 0x2u) != 0) T.x = dot(TG[4 * t + 0], E);
    if ((f & 0x4u) != 0) T.y = dot(TG[4 * t + 1], E);
    if ((f & 0x8u) != 0) T.z = dot(TG[4 * t + 2], E);
    if ((f & 0x10u) != 0) T.w = dot(TG[4 * t + 3], E);
    T = float4(dot(TM[4 * t + 0], T), dot(TM[4 * t + 1], T), dot(TM[4 * t + 2], T), dot(TM[4 * t + 3], T));
  } else {
    T.w = 1.0;
  }
  float4 outcome = T;
  if ((f & 0x20u) != 0 && (Flags & 0x10u) != 0) {
    outcome.xy = (f & 0x40u) != 0 ? float2(dot(TM[4 * t + 0], R), dot(TM[4 * t + 1], R)) : R.xy;
  }
  outcome.xy *= TS[t].xy;
  return outcome;
}
#endif
VsOut main(VsIn i) {
  VsOut o;
  float4 p = i.position;
  float4 c = float4(dot(Clip[0], p), dot(Clip[1], p), dot(Clip[2], p), dot(Clip[3], p));
  o.position = c;
  o.clip = float2(c.w - 0.01, c.z);
  float4 colour = float4(1, 1, 1, 1);
  if ((Flags & 0x4u) != 0) colour = i.colour;
  else if ((Flags & 0x1u) != 0) colour = Lit(EyePosition(p.xyz), EyeNormal(i.normal));
  else if ((Flags & 0x2u) != 0) colour = Quantise(AmbEmis);
  if ((Flags & 0x8u) != 0) {
    float4 c8 = floor(colour * 255.0 + 0.5);
    colour = floor((c8 * Fold + 127.0) / 255.0) / 255.0;
  }
  o.diffuse = colour;
  o.fog = 1.0;
#if NV2A_TS
  float4 E = float4(EyePosition(p.xyz), 1.0);
  float3 RP = Normalised(E.xyz);
  float3 RN = Normalised(float3(dot(MV[0].xyz, i.normal), dot(MV[1].xyz, i.normal), dot(MV[2].xyz, i.normal)));
  float4 R = float4(RP - 2.0 * dot(RP, RN) * RN, 1.0);
  float4 s0 = TexCoord(0, i.t0, E, R);
  float4 s1 = TexCoord(1, i.t1, E, R);
  float4 s2 = TexCoord(2, i.t2, E, R);
  float4 s3 = TexCoord(3, i.t3, E, R);
  o.t0 = s0.xy;
  o.t1 = s1.xy;
  o.t2 = s2.xy;
  o.t3 = s3.xy;
  o.r = float4(s0.z, s1.z, s2.z, s3.z);
  o.q = float4(s0.w, s1.w, s2.w, s3.w);
  o.specular = i.specular;
#else
  o.r = float4(0, 0, 0, 0);
  o.q = float4(1, 1, 1, 1);
  o.specular = float4(0, 0, 0, 0);
  o.t0 = i.t0;
  o.t1 = i.t0;
  o.t2 = i.t0;
  o.t3 = i.t0;
#endif
  return o;
}
)";

// Offsets follow a packed 40-byte vertex: 16 for position, 12 for normal, 4 for colour and 8 for
// one coordinate pair. The BGRA format lets a little-endian 0xAARRGGBB colour reach the shader as
// red, green, blue, alpha.
const D3D11_INPUT_ELEMENT_DESC kFixedFunctionElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
};
// The same start, then a second colour at 32 and four coordinates of 16 bytes from 36, which makes
// 100 bytes per vertex. The names and indices must match VsIn under NV2A_TS.
const D3D11_INPUT_ELEMENT_DESC kTextureShaderElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 1, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 36, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 52, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 68, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 84, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// Holds the references to one compiled variant. Null members mean it is unavailable, and Bind then
// refuses.
struct Variant {
  ID3D11VertexShader* shader;
  ID3D11InputLayout* layout;
  ID3D11Buffer* constants;
};
Variant g_fixed_function;
Variant g_texture_shader;

// The count is in rows of 16 bytes, and the caller's block must be at least that long. On false no
// binding on the context has changed, because the upload comes before the first set call.
bool Bind(Variant& v, const void* constants, UINT count) {
  ID3D11DeviceContext* c = g_host_state.context;
  if (!c || !v.shader || !v.constants) return false;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // The discard leaves the old contents undefined, so the caller passes the full block each time
  // and not just the rows that changed.
  if (FAILED(c->Map(v.constants, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return false;
  memcpy(mapped.pData, constants, count * kFloat4Bytes);
  c->Unmap(v.constants, 0);
  c->VSSetShader(v.shader, nullptr, 0);
  c->IASetInputLayout(v.layout);
  c->VSSetConstantBuffers(0, 1, &v.constants);
  return true;
}

}  // namespace

// Takes "0" or "1" for ts, which becomes the NV2A_TS macro and must agree with the element list
// and block size. On failure some outputs may already be set; they belong to the caller, who
// releases them.
long HostCompileNv2aFixedFunctionVariant(const char* ts, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                         UINT block_bytes, ID3D11VertexShader** shader, ID3D11InputLayout** layout,
                                         ID3D11Buffer** constants) {
  ID3D11Device* device = g_host_state.device;
  if (!device) return HOST_E_FAIL;
  // The null pair marks the end of the list for the compiler.
  const D3D_SHADER_MACRO macros[] = {{"NV2A_TS", ts}, {nullptr, nullptr}};
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // The length leaves out the terminator of the array.
  HRESULT hr = D3DCompile(kVsNv2aff, sizeof kVsNv2aff - 1, "vs_nv2aff", macros, nullptr, "main", "vs_5_0", 0, 0,
                          &code, &errors);
  if (FAILED(hr)) {
    if (errors) {
      fprintf(stderr, "nv2aff VS (NV2A_TS=%s) compile failed: %s\n", ts,
              static_cast<const char*>(errors->GetBufferPointer()));
      errors->Release();
    }
    if (code) code->Release();
    return hr;
  }
  // A successful compile can still return a blob of warnings, which has to be released as well.
  if (errors) errors->Release();
  hr = device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, shader);
  // The input layout is checked against the input signature in the compiled bytes, so the blob
  // must live until after this call.
  if (SUCCEEDED(hr)) hr = device->CreateInputLayout(elements, count, code->GetBufferPointer(), code->GetBufferSize(),
                                                    layout);
  code->Release();
  if (FAILED(hr)) return hr;
  D3D11_BUFFER_DESC desc = {};
  // Direct3D 11 wants constant buffer sizes in multiples of 16, so 420 would become 432; the two
  // sizes used here, 416 and 1008, are multiples already.
  desc.ByteWidth = (block_bytes + 15) & ~15u;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  return device->CreateBuffer(&desc, nullptr, constants);
}

// The plain variant is required and its failure is returned. The other is optional: without it the
// result is still success, and HostBindNv2aTextureShaderVs returns false for the caller to handle.
// The resets release nothing, so no variant may be held on entry.
long HostInitNv2aFixedFunctionShaders(void) {
  g_fixed_function = {};
  g_texture_shader = {};
  const HRESULT hr = HostCompileNv2aFixedFunctionVariant(
      "0", kFixedFunctionElements, ARRAYSIZE(kFixedFunctionElements), kFixedFunctionConstants * kFloat4Bytes,
      &g_fixed_function.shader, &g_fixed_function.layout, &g_fixed_function.constants);
  if (FAILED(hr)) return hr;
  if (FAILED(HostCompileNv2aFixedFunctionVariant(
          "1", kTextureShaderElements, ARRAYSIZE(kTextureShaderElements), kTextureShaderConstants * kFloat4Bytes,
          &g_texture_shader.shader, &g_texture_shader.layout, &g_texture_shader.constants))) {
    fputs("nv2aff: texture-shader VS unavailable\n", stderr);
    // Only the texture-shader draws go without it: a part-made variant binds nothing.
    ReleaseAndClear(g_texture_shader.shader);
    ReleaseAndClear(g_texture_shader.layout);
    ReleaseAndClear(g_texture_shader.constants);
  }
  return HOST_S_OK;
}

bool HostBindNv2aFixedFunctionVs(const float constants[26][4]) {
  return Bind(g_fixed_function, constants, kFixedFunctionConstants);
}

// Replaces the shader, input layout and constant slot 0 that HostBindNv2aFixedFunctionVs sets, so
// each draw must bind the variant that fits its vertices.
bool HostBindNv2aTextureShaderVs(const float constants[63][4]) {
  return Bind(g_texture_shader, constants, kTextureShaderConstants);
}
