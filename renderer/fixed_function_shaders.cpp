// The fixed-function pipeline on Direct3D 11: vs_ffp and ps_ffp, driven by three
// constant buffers filled from the stored Direct3D 8 state before every draw, and the
// input layouts of the vertex formats.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdlib>
#include <cstring>

#include "renderer/device_internal.h"
#include "renderer/fixed_function.h"
#include "renderer/shader_interpolants.h"

namespace {

// Number of formats held in the fixed array before new ones go to the heap block.
constexpr uint32_t kLayoutCacheSize = 32;

// The cbuffers must match HostTransformCB and HostLightingCB byte for byte, and the hex flags
// repeat the HOST_FF values. Pretransformed positions are mapped to clip space and multiplied by
// W, so the later divide by w restores them: x 480 on a width of 640 with w 0.5 gives W 2 and clip
// x 1.0, hence 0.5 after the divide. Lighting needs both the lighting and normal flags and
// replaces the vertex colours. Fog 1 means unfogged: in mode 1 with start 10 and end 110, a
// distance of 35 gives 0.75.
const char kVsFfp[] = HOST_HLSL_INTERPOLANTS R"(
cbuffer TransformCB : register(b0) {
  float4x4 WorldViewProj;
  float4x4 World;
  float4x4 WorldInvTranspose;
  float2 ScreenSize;
  uint Flags;
  float Pad0;
  float4 EyePos;
  float4 FogParams;
};
struct LightRecord {
  float4 PosType;
  float4 DirRange;
  float4 Diffuse;
  float4 Ambient;
  float4 Specular;
  float4 Atten;
  float4 Spot;
};
cbuffer LightingCB : register(b1) {
  float4 GlobalAmbient;
  float4 MatDiffuse;
  float4 MatAmbient;
  float4 MatSpecular;
  float4 MatEmissive;
  float MatPower;
  uint NumLights;
  float2 Pad1;
  LightRecord Lights[8];
};
struct VsIn {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float4 diffuse : COLOR0;
  float4 specular : COLOR1;
  float2 t0 : TEXCOORD0;
  float2 t1 : TEXCOORD1;
  float2 t2 : TEXCOORD2;
  float2 t3 : TEXCOORD3;
  float4 q : TEXCOORD5;
  float4 r : TEXCOORD6;
};
Interpolants main(VsIn i) {
  Interpolants o;
  o.t0 = i.t0;
  o.t1 = i.t1;
  o.t2 = i.t2;
  o.t3 = i.t3;
  o.fog = 1.0;
  bool extras = (Flags & 0x8000u) != 0;
  o.q = extras ? i.q : float4(1, 1, 1, 1);
  o.r = extras ? i.r : float4(0, 0, 0, 0);
  // A D3DCOLOR read as R8G8B8A8 arrives as (b, g, r, a).
  o.diffuse = (Flags & 0x2u) != 0 ? i.diffuse.zyxw : float4(1, 1, 1, 1);
  o.specular = (Flags & 0x4u) != 0 ? i.specular.zyxw : float4(0, 0, 0, 0);
  if ((Flags & 0x1u) != 0) {
    float w = i.position.w;
    float W = (w > 0.0 && !isinf(w)) ? 1.0 / w : 1.0;
    o.position = float4(((i.position.x / ScreenSize.x) * 2.0 - 1.0) * W,
                        (1.0 - (i.position.y / ScreenSize.y) * 2.0) * W, i.position.z * W, W);
    return o;
  }
  float4 p = float4(i.position.xyz, 1.0);
  o.position = mul(p, WorldViewProj);
  float3 P = mul(p, World).xyz;
  if ((Flags & 0x10u) != 0 && (Flags & 0x8u) != 0) {
    // Normals go by the inverse's transpose: the matrix times the normal as a column.
    float3 N = normalize(mul((float3x3)WorldInvTranspose, i.normal));
    float3 V = normalize(EyePos.xyz - P);
    float3 diffuse = MatEmissive.rgb + MatAmbient.rgb * GlobalAmbient.rgb;
    float3 specular = float3(0, 0, 0);
    uint count = min(NumLights, 8u);
    for (uint k = 0; k < count; ++k) {
      LightRecord l = Lights[k];
      float3 L;
      float attenuation = 1.0;
      float spot = 1.0;
      int type = (int)l.PosType.w;
      if (type == 3) {
        L = -normalize(l.DirRange.xyz);
      } else {
        float3 to_light = l.PosType.xyz - P;
        float d = length(to_light);
        if (l.DirRange.w > 0.0 && d > l.DirRange.w) continue;
        L = to_light / max(d, 0.0001);
        attenuation = 1.0 / (l.Atten.x + l.Atten.y * d + l.Atten.z * d * d);
        if (type == 2) {
          float cone = saturate((dot(-L, normalize(l.DirRange.xyz)) - l.Spot.y) / max(l.Spot.x - l.Spot.y, 0.0001));
          spot = pow(cone, l.Atten.w);
        }
      }
      float n_dot_l = max(dot(N, L), 0.0);
      diffuse += attenuation * spot * (l.Ambient.rgb * MatAmbient.rgb + n_dot_l * l.Diffuse.rgb * MatDiffuse.rgb);
      if (n_dot_l > 0.0 && MatPower > 0.0) {
        specular += attenuation * spot * pow(max(dot(N, normalize(L + V)), 0.0), MatPower) * l.Specular.rgb *
                    MatSpecular.rgb;
      }
    }
    o.diffuse = float4(saturate(diffuse), MatDiffuse.a);
    o.specular = float4(saturate(specular), 0.0);
  }
  int mode = (int)FogParams.w;
  if (mode != 0) {
    float d = distance(EyePos.xyz, P);
    if (mode == 1) o.fog = saturate((FogParams.y - d) / (FogParams.y - FogParams.x));
    else if (mode == 2) o.fog = saturate(exp(-FogParams.z * d));
    else if (mode == 3) o.fog = saturate(exp(-(FogParams.z * d) * (FogParams.z * d)));
  }
  return o;
}
)";

// The cbuffer must match HostPixelCB. Stages run in order, each feeding current to the next, and
// the first disabled colour operation ends the chain; a disabled alpha operation keeps the alpha
// so far. In an argument the low four bits pick the source, 0x10 inverts it and 0x20 spreads its
// alpha, so 0x12 is one minus the texel. Operations that mix alpha into colour are handled in
// main, since Operation works per component. Specular is added before fog so that fog covers it;
// neither changes alpha, which the final test reads.
const char kPsFfp[] = HOST_HLSL_INTERPOLANTS R"(
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
Texture2D t3 : register(t3);
SamplerState s0 : register(s0);
SamplerState s1 : register(s1);
SamplerState s2 : register(s2);
SamplerState s3 : register(s3);
cbuffer PixelCB : register(b0) {
  float4 TexFactor;
  float4 FogColor;
  float AlphaRef;
  uint AlphaFunc;
  uint PSFlags;
  uint Pad0;
  uint4 StageColor[4];
  uint4 StageAlpha[4];
};
float4 Argument(uint select, float4 diffuse, float4 current, float4 texel, float4 specular) {
  uint source = select & 15u;
  float4 v = source == 0u ? diffuse : source == 1u ? current : source == 2u ? texel
           : source == 3u ? TexFactor : source == 4u ? specular : current;
  if ((select & 0x10u) != 0) v = 1.0 - v;
  if ((select & 0x20u) != 0) v = v.aaaa;
  return v;
}
float4 Operation(uint op, float4 a1, float4 a2, float4 factors) {
  if (op <= 2u) return a1;
  if (op == 3u) return a2;
  if (op == 4u) return a1 * a2;
  if (op == 5u) return saturate(2.0 * a1 * a2);
  if (op == 6u) return saturate(4.0 * a1 * a2);
  if (op == 7u) return saturate(a1 + a2);
  if (op == 8u) return saturate(a1 + a2 - 0.5);
  if (op == 9u) return saturate(2.0 * (a1 + a2 - 0.5));
  if (op == 10u) return saturate(a1 - a2);
  if (op == 11u) return saturate(a1 + a2 - a1 * a2);
  if (op == 12u) return lerp(a2, a1, factors.x);
  if (op == 13u) return lerp(a2, a1, factors.y);
  if (op == 14u) return lerp(a2, a1, factors.z);
  if (op == 15u) return lerp(a2, a1, factors.w);
  if (op == 24u) return saturate(4.0 * (a1 - 0.5) * (a2 - 0.5));
  return a1 * a2;
}
float4 main(Interpolants i) : SV_Target {
  float4 texels[4];
  texels[0] = t0.Sample(s0, i.t0);
  texels[1] = t1.Sample(s1, i.t1);
  texels[2] = t2.Sample(s2, i.t2);
  texels[3] = t3.Sample(s3, i.t3);
  float4 current = i.diffuse;
  for (uint stage = 0; stage < 4u; ++stage) {
    uint4 c = StageColor[stage];
    uint4 a = StageAlpha[stage];
    if (c.x == 0u || c.x == 1u) break;
    float4 texel = texels[stage];
    float4 factors = float4(i.diffuse.a, texel.a, TexFactor.a, current.a);
    float4 a1 = Argument(c.y, i.diffuse, current, texel, i.specular);
    float4 a2 = Argument(c.z, i.diffuse, current, texel, i.specular);
    float3 colour;
    if (c.x == 18u) colour = saturate(a1.rgb + a1.a * a2.rgb);
    else if (c.x == 19u) colour = saturate(a1.rgb * a2.rgb + a1.a);
    else if (c.x == 20u) colour = saturate(a1.rgb + (1.0 - a1.a) * a2.rgb);
    else if (c.x == 21u) colour = saturate((1.0 - a1.rgb) * a2.rgb + a1.a);
    else if (c.x == 24u) colour = saturate(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5)).xxx;
    else colour = Operation(c.x, a1, a2, factors).rgb;
    float alpha = current.a;
    if (c.w != 0u && c.w != 1u) {
      float b1 = Argument(a.x, i.diffuse, current, texel, i.specular).a;
      float b2 = Argument(a.y, i.diffuse, current, texel, i.specular).a;
      alpha = Operation(c.w, b1.xxxx, b2.xxxx, factors).x;
    }
    current = float4(colour, alpha);
  }
  if ((PSFlags & 0x4u) != 0) current.rgb = saturate(current.rgb + i.specular.rgb);
  if ((PSFlags & 0x2u) != 0) current.rgb = lerp(FogColor.rgb, current.rgb, i.fog);
  if ((PSFlags & 0x1u) != 0) {
    float v = current.a;
    bool passes = AlphaFunc == 1u ? false : AlphaFunc == 2u ? v < AlphaRef : AlphaFunc == 3u ? v == AlphaRef
              : AlphaFunc == 4u ? v <= AlphaRef : AlphaFunc == 5u ? v > AlphaRef : AlphaFunc == 6u ? v != AlphaRef
              : AlphaFunc == 7u ? v >= AlphaRef : true;
    if (!passes) discard;
  }
  return current;
}
)";

// A null layout records that creation failed for the format, so the failure is remembered and not
// retried on each draw.
struct LayoutEntry {
  uint32_t format;
  ID3D11InputLayout* layout;
};

// Holds the objects that HostInitFixedFunctionShaders creates once and the layouts that
// HostGetInputLayout adds as new formats turn up.
struct FixedFunction {
  ID3D11VertexShader* vs;
  ID3D11PixelShader* ps;
  ID3DBlob* vs_code;  // kept for the input layouts
  ID3D11Buffer* transform;
  ID3D11Buffer* lighting;
  ID3D11Buffer* pixel;
  LayoutEntry layouts[kLayoutCacheSize];
  // Entries below this count are filled; the array fills up before overflow is used.
  uint32_t layout_count;
  // Formats past the cache are made once and kept here, never once a draw.
  LayoutEntry* overflow;
  uint32_t overflow_count;
};
// Starts zeroed as a global, so the null checks in the functions below hold even before
// initialisation.
FixedFunction g_ff;

// Both shaders use the entry point main. On success the caller owns the returned code blob; on
// failure only the HRESULT comes back, as the message text is released unread.
HRESULT Compile(const char* source, size_t size, const char* name, const char* target, ID3DBlob** code) {
  ID3DBlob* errors = nullptr;
  // The zero flags leave matrix packing at the column-major default, which the transposes in
  // HostFillTransformCB depend on.
  const HRESULT hr = D3DCompile(source, size, name, nullptr, nullptr, "main", target, 0, 0, code, &errors);
  if (errors) errors->Release();
  return hr;
}

// Direct3D 11 wants constant buffer sizes in multiples of 16; the three structs passed here are
// 240, 992 and 176 bytes.
HRESULT CreateConstantBuffer(UINT bytes, ID3D11Buffer** out) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  // Dynamic usage with CPU write access is what permits the discarding map in Upload.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  return g_host_state.device->CreateBuffer(&desc, nullptr, out);
}

// A buffer whose map fails keeps what it held.
void Upload(ID3D11Buffer* buffer, const void* data, size_t bytes) {
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Discarding hands back fresh memory, so draws already queued keep the values they were issued
  // with. The old contents are lost, so callers pass the whole struct, not just the changed
  // fields.
  if (FAILED(g_host_state.context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  memcpy(mapped.pData, data, bytes);
  g_host_state.context->Unmap(buffer, 0);
}

// Returns a new reference that HostGetInputLayout stores or releases, or null on failure. It needs
// vs_code, which its caller checks first.
ID3D11InputLayout* CreateLayout(uint32_t format) {
  HostInputElement elements[kHostFfElements];
  HostFixedFunctionLayout(format, elements);
  D3D11_INPUT_ELEMENT_DESC desc[kHostFfElements];
  for (uint32_t i = 0; i < kHostFfElements; ++i) {
    // The elements read from input slot 0 and advance per vertex, for which the instance step rate
    // must be 0.
    desc[i] = {elements[i].semantic, elements[i].index, static_cast<DXGI_FORMAT>(elements[i].dxgi), 0,
               elements[i].offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
  }
  ID3D11InputLayout* layout = nullptr;
  // Direct3D checks the elements against the input signature in the vertex shader bytecode, which
  // is why vs_code outlives the shader's creation.
  if (FAILED(g_host_state.device->CreateInputLayout(desc, kHostFfElements, g_ff.vs_code->GetBufferPointer(),
                                                    g_ff.vs_code->GetBufferSize(), &layout))) {
    return nullptr;
  }
  return layout;
}

}  // namespace

// Must succeed before drawing: until the shaders exist HostApplyFixedFunction does nothing, and
// without vs_code HostGetInputLayout returns null. The result is the first failure met, or
// success.
long HostInitFixedFunctionShaders(void) {
  ID3D11Device* device = g_host_state.device;
  if (!device) return HOST_E_FAIL;
  memset(&g_ff, 0, sizeof g_ff);
  ID3DBlob* ps_code = nullptr;
  // The size leaves out the terminating null of the string literal.
  HRESULT hr = Compile(kVsFfp, sizeof kVsFfp - 1, "vs_ffp", "vs_5_0", &g_ff.vs_code);
  if (FAILED(hr)) return hr;
  hr = Compile(kPsFfp, sizeof kPsFfp - 1, "ps_ffp", "ps_5_0", &ps_code);
  if (FAILED(hr)) return hr;
  hr = device->CreateVertexShader(g_ff.vs_code->GetBufferPointer(), g_ff.vs_code->GetBufferSize(), nullptr, &g_ff.vs);
  // Each step runs only if the one before succeeded, so hr keeps the first error.
  if (SUCCEEDED(hr)) hr = device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr,
                                                    &g_ff.ps);
  // Pixel bytecode has no use once the shader is made, unlike the vertex bytecode; releasing it
  // before the check covers both outcomes.
  ps_code->Release();
  if (FAILED(hr)) return hr;
  hr = CreateConstantBuffer(sizeof(HostTransformCB), &g_ff.transform);
  if (SUCCEEDED(hr)) hr = CreateConstantBuffer(sizeof(HostLightingCB), &g_ff.lighting);
  if (SUCCEEDED(hr)) hr = CreateConstantBuffer(sizeof(HostPixelCB), &g_ff.pixel);
  return hr;
}

// Finds the layout for a format, or makes it on first use. The cache keeps the reference, so
// callers must not release the result, and they must accept null.
ID3D11InputLayout* HostGetInputLayout(uint32_t format) {
  if (!g_host_state.device || !g_ff.vs_code) return nullptr;
  for (uint32_t i = 0; i < g_ff.layout_count; ++i) {
    if (g_ff.layouts[i].format == format) return g_ff.layouts[i].layout;
  }
  for (uint32_t i = 0; i < g_ff.overflow_count; ++i) {
    if (g_ff.overflow[i].format == format) return g_ff.overflow[i].layout;
  }
  ID3D11InputLayout* layout = CreateLayout(format);
  // A null layout is stored too, which is how a failed format is remembered.
  if (g_ff.layout_count < kLayoutCacheSize) {
    g_ff.layouts[g_ff.layout_count++] = {format, layout};
    return layout;
  }
  // The first call passes a null pointer, so realloc acts as malloc. The result goes to a separate
  // variable because on failure the old block is still valid and still in use.
  LayoutEntry* grown =
      static_cast<LayoutEntry*>(realloc(g_ff.overflow, (g_ff.overflow_count + 1) * sizeof(LayoutEntry)));
  if (!grown) {
    // Nowhere to keep it: do not hand out a layout that would leak on every draw.
    if (layout) layout->Release();
    return nullptr;
  }
  g_ff.overflow = grown;
  // The count rises only after the larger block is in place, so a search never reads past its end.
  g_ff.overflow[g_ff.overflow_count++] = {format, layout};
  return layout;
}

// Readies the context for one draw: shaders, input layout, then the three constant buffers rebuilt
// from the current state. Vertex buffers, textures and samplers are left to the caller.
void HostApplyFixedFunction(uint32_t format) {
  HostDeviceState& s = g_host_state;
  if (!s.context || !g_ff.vs || !g_ff.ps) return;
  ID3D11DeviceContext* c = s.context;
  c->VSSetShader(g_ff.vs, nullptr, 0);
  c->PSSetShader(g_ff.ps, nullptr, 0);
  // On null the call is skipped and the layout already bound stays.
  if (ID3D11InputLayout* layout = HostGetInputLayout(format)) c->IASetInputLayout(layout);
  HostTransformCB transform;
  // The format decides the flags here as well as the layout above, so both must come from the same
  // value: the flags tell the shader which inputs hold real data.
  HostFillTransformCB(s.d3d8, format, s.guest_width, s.guest_height, &transform);
  Upload(g_ff.transform, &transform, sizeof transform);
  HostLightingCB lighting;
  HostFillLightingCB(s.d3d8, &lighting);
  Upload(g_ff.lighting, &lighting, sizeof lighting);
  HostPixelCB pixel;
  HostFillPixelCB(s.d3d8, &pixel);
  Upload(g_ff.pixel, &pixel, sizeof pixel);
  // Array order sets the registers: transform goes to b0 and lighting to b1, as the vertex shader
  // declares.
  ID3D11Buffer* vertex_buffers[2] = {g_ff.transform, g_ff.lighting};
  c->VSSetConstantBuffers(0, 2, vertex_buffers);
  // The pixel stage has its own register numbering, so this b0 does not collide with the transform
  // buffer.
  c->PSSetConstantBuffers(0, 1, &g_ff.pixel);
}
