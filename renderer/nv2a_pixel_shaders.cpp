// The generated combiner pixel shaders on the device: one per distinct snapshot,
// compiled through the shader cache, kept in a cache of 32 and bound with their
// 352-byte constant buffer by every draw while one is current.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>

#include "renderer/device_internal.h"
#include "renderer/nv2a_ps_generator.h"
#include "renderer/shader_cache.h"

namespace {

constexpr uint32_t kShaderEntries = 32;
constexpr UINT kConstantBytes = kNv2aConstants * 16;  // the cbuffer N2: 352 bytes
constexpr uint32_t kOptimisationLevel3 = 0x8000;
constexpr int kReportedCacheSize = 128;
// The N2 block in the generated text has c0[8], c1[8], fogc, bm[4] and one row shared by aref,
// dsts and pad: 8 + 8 + 1 + 4 + 1 = 22 rows of 16 bytes. A changed row count stops the build here
// until the HLSL text is changed with it.
static_assert(kConstantBytes == 352, "cbuffer N2");

// A failed snapshot is stored too, with its null shader, so later draws that use it get a quick
// refusal instead of another compile.
struct ShaderEntry {
  CombinerSnapshot snapshot;
  ID3D11PixelShader* shader;  // null: no shader can be had for this snapshot
};

// Entries below count are filled; count grows to 32 and stays there. The entries own their
// shaders, while current only borrows one of them, so evicting that entry must clear it. The
// constants are a CPU copy taken at selection and uploaded at each bind.
struct CombinerShaders {
  ShaderEntry entries[kShaderEntries];
  uint32_t count;
  uint32_t replace;
  ID3D11PixelShader* current;
  float constants[kNv2aConstants][4];
  ID3D11Buffer* buffer;
};
CombinerShaders g_ps;
// One scratch buffer serves every generation, so two selections must not run at the same time.
char g_text[kNv2aShaderTextBytes];

// Overwrites g_ps.buffer without releasing it, so it is called only while that pointer is null.
// Mapping with WRITE_DISCARD at bind time needs the dynamic usage and CPU write access set here.
HRESULT CreateBuffer() {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = kConstantBytes;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  return g_host_state.device->CreateBuffer(&desc, nullptr, &g_ps.buffer);
}

// Returns a shader the caller owns, or null. The text need not end at a terminator for the
// compiler, as its length is passed along.
ID3D11PixelShader* Compile(const char* text, int length) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = HostCompileShaderCached(text, static_cast<uint64_t>(length), "nv2a_ps", nullptr, "main", "ps_5_0",
                                       kOptimisationLevel3, &code, &errors);
  if (FAILED(hr) || !code) {
    fprintf(stderr, "NV2A PS compile failed: %s\n%s\n",
            errors ? static_cast<const char*>(errors->GetBufferPointer()) : "?", text);
    if (errors) errors->Release();
    if (code) code->Release();
    return nullptr;
  }
  if (errors) errors->Release();
  ID3D11PixelShader* shader = nullptr;
  hr = g_host_state.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader);
  code->Release();
  if (SUCCEEDED(hr)) return shader;
  // Bytes the device refuses (a damaged record from the file): drop them and compile
  // once anew, so one bad record does not disable the shader on every later run.
  const HostShaderRequest request = {text, static_cast<uint64_t>(length), "nv2a_ps", nullptr, "main", "ps_5_0",
                                     kOptimisationLevel3};
  // The request repeats the arguments of the compile call, so that the key made from it can name
  // the record that call used. Change both together.
  HostShaderCacheDrop(HostShaderCacheKey(request));
  hr = HostCompileShaderCached(text, static_cast<uint64_t>(length), "nv2a_ps", nullptr, "main", "ps_5_0",
                               kOptimisationLevel3, &code, nullptr);
  if (FAILED(hr) || !code) return nullptr;
  shader = nullptr;
  if (FAILED(g_host_state.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                    &shader))) {
    shader = nullptr;
  }
  code->Release();
  return shader;
}

ID3D11PixelShader* Make(const CombinerSnapshot* snapshot) {
  const int length = HostGenerateNv2aPixelShaderHlsl(snapshot, g_text, sizeof g_text);
  if (length < 0 || !g_host_state.device) return nullptr;
  return Compile(g_text, length);
}

}  // namespace

// The memset forgets pointers without releasing them, so no shader or buffer may be held when this
// is called.
long HostInitCombinerShaders(void) {
  memset(&g_ps, 0, sizeof g_ps);
  if (!g_host_state.device) return HOST_E_FAIL;
  const HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    fprintf(stderr, "NV2A combiners: Failed to create constant buffer: 0x%08lX\n", static_cast<unsigned long>(hr));
    return hr;
  }
  fprintf(stderr, "NV2A combiners: Initialized (cache size=%d)\n", kReportedCacheSize);
  return HOST_S_OK;
}

// On false the earlier current shader and constants stay in force, unless the eviction below took
// that shader. A caller that wants none must call HostClearNv2aPixelShader.
bool HostSelectNv2aPixelShader(const CombinerSnapshot* snapshot, const float constants[22][4]) {
  if (!snapshot || !constants) return false;
  ID3D11PixelShader* shader = nullptr;
  bool found = false;
  for (uint32_t i = 0; i < g_ps.count; ++i) {
    // The comparison is over raw bytes, so any difference in the snapshot, even in padding, counts
    // as another shader.
    if (memcmp(&g_ps.entries[i].snapshot, snapshot, sizeof *snapshot) == 0) {
      shader = g_ps.entries[i].shader;
      found = true;
      break;
    }
  }
  if (!found) {
    shader = Make(snapshot);
    uint32_t slot;
    if (g_ps.count < kShaderEntries) {
      slot = g_ps.count++;
    } else {
      // Eviction goes in order of insertion and hits do not refresh an entry: the 33rd distinct
      // snapshot takes slot 0, the 34th slot 1 and the 65th slot 0 again.
      slot = g_ps.replace++ % kShaderEntries;
      ShaderEntry& old = g_ps.entries[slot];
      // The shader going may be the current one: it stops being current with it.
      if (old.shader && old.shader == g_ps.current) g_ps.current = nullptr;
      ReleaseAndClear(old.shader);
    }
    g_ps.entries[slot].snapshot = *snapshot;
    g_ps.entries[slot].shader = shader;
  }
  if (!shader) return false;
  // A buffer that could not be made at start-up is tried again here.
  if (!g_ps.buffer && (!g_host_state.device || FAILED(CreateBuffer()))) return false;
  memcpy(g_ps.constants, constants, sizeof g_ps.constants);
  g_ps.current = shader;
  return true;
}

void HostClearNv2aPixelShader(void) { g_ps.current = nullptr; }

bool HostBindCombinerShader(void) {
  ID3D11DeviceContext* c = g_host_state.context;
  if (!g_ps.current || !c || !g_ps.buffer) return false;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Discarding gives fresh memory, so draws already queued keep their own constants. The old
  // contents are lost, which is why the whole block is copied each time.
  if (FAILED(c->Map(g_ps.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return false;
  memcpy(mapped.pData, g_ps.constants, kConstantBytes);
  c->Unmap(g_ps.buffer, 0);
  c->PSSetShader(g_ps.current, nullptr, 0);
  c->PSSetConstantBuffers(0, 1, &g_ps.buffer);
  return true;
}
