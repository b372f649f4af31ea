// Says which shader compiler the Windows programs load: the tests' own, which compiles
// the HLSL the renderer's shaders use, or Wine's built-in one, which rejects a ?: already.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>

int main() {
  const char source[] = "float4 main(float4 c : COLOR0) : SV_Target { return c.x > 0.5 ? c : c.yxzw; }";
  HMODULE module = LoadLibraryA("d3dcompiler_47.dll");
  pD3DCompile compile =
      module ? reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile"))) : nullptr;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = compile ? compile(source, strlen(source), "hlsl_check", nullptr, nullptr, "main", "ps_5_0", 0, 0,
                                       &code, &errors)
                             : E_FAIL;
  if (code) code->Release();
  if (errors) errors->Release();
  if (SUCCEEDED(hr)) {
    puts("[HLSL] test compiler in use");
    return 0;
  }
  puts("[HLSL] FATAL: the built-in compiler was loaded");
  return 1;
}
