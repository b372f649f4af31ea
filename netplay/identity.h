// The build id and the game-files hash: pure parts (hash functions, the image's code
// section, sampled files, the guest executable's sections, name order).
#pragma once

#include <cstdint>

constexpr uint32_t kFnv32Basis = 2166136261u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64Prime = 0x100000001B3ull;
// Starting value of the files hash, shared with the frame digests.
constexpr uint64_t kNetplayDigestBasis = 0xCBF29CE484222325ull;
constexpr uint32_t kSampleBlock = 65536;
constexpr uint64_t kSampleStride = 16ull << 20;
constexpr int kHashFolderMaxDepth = 16;
constexpr int kHashPathCapacity = 520;

uint32_t NetplayFnv1a32(uint32_t basis, const void* bytes, uint64_t length);
uint64_t NetplayFold64(uint64_t h, const void* bytes, uint64_t length);
uint64_t NetplayFold64Le(uint64_t h, uint64_t value);  // 8 bytes, least significant first

uint32_t NetplayBuildIdFromSource(const char* text, uint32_t fallback, uint32_t code_hash);
// FNV-1a-32 of the ".text" section of the image mapped at `module_base`, as it would
// be at the image's preferred base (relocated words are put back), so the hash does
// not depend on where the loader placed the program. 0 when it is no image.
uint32_t NetplayHashTextSection(const void* module_base);

// A file read by offset; `read` answers the bytes read, or -1.
struct NetplayFile {
  int64_t (*read)(void* context, uint64_t offset, void* buffer, uint32_t length);
  void* context;
};

uint64_t NetplayHashFileSampled(const NetplayFile* file, uint64_t h, uint64_t base_offset, uint64_t length);
// The guest executable's certificate and sections; false when it does not parse.
bool NetplayHashXbeFile(const NetplayFile* file, uint64_t file_size, uint8_t* buffer, uint64_t* out);

// Case-insensitive (ASCII letters) order of wide names.
int NetplayCompareNamesNoCase(const wchar_t* a, const wchar_t* b);
// Names the files hash leaves out.
bool NetplayHashSkipsName(const wchar_t* name);
// Appends `name` (wide) in UTF-8, ASCII capitals lowered, to the relative path of
// `used` bytes in `path` (capacity kHashPathCapacity); false when it does not fit.
bool NetplayAppendHashPath(char* path, int used, const wchar_t* name, int* length);
bool NetplayEndsWithXbe(const char* path);
