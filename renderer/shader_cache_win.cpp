// The shader cache over the run-time compiler: D3DCompile behind the cache's seam.
#include <windows.h>

#include <d3dcompiler.h>

#include "renderer/device_internal.h"
#include "renderer/shader_cache.h"

namespace {

// Compile and HostCompileShaderCached cast macro tables between the two types without copying, so
// stepping through a table relies on equal element sizes.
static_assert(sizeof(HostShaderMacro) == sizeof(D3D_SHADER_MACRO), "the macro tables share one layout");

// The HRESULT passes through unchanged, and the cache treats negative values as failure. The null
// include handler means source containing #include does not compile.
long Compile(void*, const HostShaderRequest& r, void** code, void** errors) {
  return D3DCompile(r.source, static_cast<SIZE_T>(r.length), r.source_name,
                    reinterpret_cast<const D3D_SHADER_MACRO*>(r.macros), nullptr, r.entry, r.target, r.flags, 0,
                    reinterpret_cast<ID3DBlob**>(code), reinterpret_cast<ID3DBlob**>(errors));
}

// The pointer leads into the blob itself, so it is valid only while the blob is alive.
const void* CodeBytes(void*, void* code, uint32_t* size) {
  ID3DBlob* blob = static_cast<ID3DBlob*>(code);
  *size = static_cast<uint32_t>(blob->GetBufferSize());
  return blob->GetBufferPointer();
}

// The new blob carries one reference, which passes to the caller. Null sends the cache on to
// another entry or a real compile.
void* MakeBlob(void*, const void* bytes, uint32_t size) {
  ID3DBlob* blob = nullptr;
  if (FAILED(D3DCreateBlob(size, &blob))) return nullptr;
  memcpy(blob->GetBufferPointer(), bytes, size);
  return blob;
}

const HostShaderCompiler kCompiler = {nullptr, Compile, CodeBytes, MakeBlob};

}  // namespace

long HostCompileShaderCached(const char* source, uint64_t length, const char* source_name,
                             const D3D_SHADER_MACRO* macros, const char* entry, const char* target, uint32_t flags,
                             ID3DBlob** code, ID3DBlob** errors) {
  // source_name reaches the compiler but not the key, so identical source under two names shares
  // one entry.
  const HostShaderRequest request = {source,        length, source_name, reinterpret_cast<const HostShaderMacro*>(macros),
                                     entry,         target, flags};
  return HostShaderCacheCompile(kCompiler, request, reinterpret_cast<void**>(code), reinterpret_cast<void**>(errors));
}
