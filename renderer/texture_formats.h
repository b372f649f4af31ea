// Xbox format codes as host textures take them: the Direct3D 11 format, the texel size,
// the level chain and the layout of each level's system-memory copy. Pure: builds natively.
#pragma once

#include <cstdint>

// DXGI format numbers the table uses.
enum : uint32_t {
  DXGI_NUMBER_R8G8B8A8_UNORM = 28,
  DXGI_NUMBER_R32_UINT = 42,
  DXGI_NUMBER_D24_UNORM_S8_UINT = 45,
  DXGI_NUMBER_R8G8_UNORM = 49,
  DXGI_NUMBER_R8G8_SNORM = 51,
  DXGI_NUMBER_D16_UNORM = 55,
  DXGI_NUMBER_R16_UINT = 57,
  DXGI_NUMBER_R8_UNORM = 61,
  DXGI_NUMBER_A8_UNORM = 65,
  DXGI_NUMBER_BC1_UNORM = 71,
  DXGI_NUMBER_BC2_UNORM = 74,
  DXGI_NUMBER_BC3_UNORM = 77,
  DXGI_NUMBER_B5G6R5_UNORM = 85,
  DXGI_NUMBER_B5G5R5A1_UNORM = 86,
  DXGI_NUMBER_B8G8R8A8_UNORM = 87,
  DXGI_NUMBER_B8G8R8X8_UNORM = 88,
  DXGI_NUMBER_B4G4R4A4_UNORM = 115,
};

enum : uint32_t {
  XBOX_FORMAT_L8 = 0,
  XBOX_FORMAT_A8L8 = 1,
  XBOX_FORMAT_DXT1 = 12,
  XBOX_FORMAT_DXT3 = 14,
  XBOX_FORMAT_DXT5 = 15,
  XBOX_FORMAT_INDEX16 = 101,
  XBOX_FORMAT_INDEX32 = 102,
};

constexpr uint32_t kHostMaxLevels = 16;

struct HostFormatRow {
  uint32_t dxgi;            // the format the table names
  uint32_t bits_per_texel;  // as the table gives it (also the copies' pitch)
};

// The table's row for a code; any other code is R8G8B8A8 at 32 bits.
HostFormatRow HostFormatLookup(uint32_t format);
// The format the Direct3D 11 texture is created with: the table's, except that L8 and
// A8L8 become B8G8R8A8 and are expanded at upload (as R8 and R8G8 they would sample
// (L, 0, 0, 1) and (L, A, 0, 1): luminance drawn red, A8L8 without its alpha).
uint32_t HostFormatTextureDxgi(uint32_t format);
// True for the codes whose copies are expanded before the upload.
bool HostFormatExpandsAtUpload(uint32_t format);
bool HostFormatIsBlockCompressed(uint32_t format);

// The requested count, 1 for 0, at most 16 and at most the full chain of the size.
uint32_t HostTextureLevelCount(uint32_t width, uint32_t height, uint32_t requested);

struct HostLevelGeometry {
  uint32_t width, height;
  uint32_t pitch;  // bytes of a row (a row of 4 x 4 blocks for the compressed codes)
  uint32_t rows;
  uint64_t bytes;  // pitch x rows, at least 1
};
HostLevelGeometry HostTextureLevel(uint32_t format, uint32_t width, uint32_t height, uint32_t level);

// Expands an L8 or A8L8 level copy (texels from the start of each row: one byte L, or
// two bytes L then A) into B8G8R8A8 rows of width x 4 bytes, out_pitch apart.
void HostExpandLuminance(uint32_t format, const uint8_t* copy, uint32_t copy_pitch, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t out_pitch);
