// The compiled-shader cache: requests keyed by a 64-bit FNV-1a hash of everything that
// changes the compiler's output, answered from memory, and kept in
// "assets/qrvne_shader_cache.bin" so later runs skip compiling. Pure: the compiler
// and its blobs sit behind a seam (the Direct3D one is in shader_cache_win.cpp).
#pragma once

#include <cstdint>

constexpr uint32_t kShaderCacheMagic = 0x31434853;  // "SHC1"
constexpr uint32_t kShaderCacheMaxRecord = 0x2000000;
constexpr uint64_t kShaderCacheMaxLoaded = 0x2000000;  // 32 MiB

// The layout of D3D_SHADER_MACRO: a table ended by a null name.
struct HostShaderMacro {
  const char* name;
  const char* value;
};

struct HostShaderRequest {
  const char* source;
  uint64_t length;
  const char* source_name;  // not part of the key
  const HostShaderMacro* macros;
  const char* entry;
  const char* target;
  uint32_t flags;
};

// The compiler and its blobs, as opaque objects the caller owns.
struct HostShaderCompiler {
  void* context;
  // The compiler's result; on success *code holds a blob whose bytes code_bytes gives.
  long (*compile)(void* context, const HostShaderRequest& request, void** code, void** errors);
  const void* (*code_bytes)(void* context, void* code, uint32_t* size);
  // A new blob holding a copy of the bytes, or null.
  void* (*make_blob)(void* context, const void* bytes, uint32_t size);
};

uint64_t HostShaderCacheKey(const HostShaderRequest& request);

// D3DCompile's contract: errors (when asked for) is cleared and set only by a real compile.
long HostShaderCacheCompile(const HostShaderCompiler& compiler, const HostShaderRequest& request, void** code,
                            void** errors);
void HostLoadShaderCache(void);
bool HostShaderCacheStore(uint64_t key, const void* bytes, uint32_t size);
// Forgets a key whose bytes turned out unusable and rewrites the file without it.
void HostShaderCacheDrop(uint64_t key);

// For tests: another file, and the cache emptied and not yet loaded.
void HostShaderCacheReset(const char* path);
uint32_t HostShaderCacheEntryCount(void);
