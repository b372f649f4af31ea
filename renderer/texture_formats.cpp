/*
 * Maps format codes to Direct3D 11 formats and works out how the system-memory copy of each mip
 * level is laid out. A table search gives the format and the bits per texel; the level geometry
 * uses those bits for plain formats and fixed block sizes for compressed ones. Two luminance
 * formats set the table's format aside: their texture is B8G8R8A8, and their copies must pass
 * through HostExpandLuminance before the upload. The functions share only constant data, so they
 * may be called in any order.
 */
#include "renderer/texture_formats.h"

namespace {

struct FormatEntry {
  uint32_t code;
  HostFormatRow row;
};

// The A8L8 row gives 32 bits, so a copy's row is twice as long as the two-byte texels that
// HostExpandLuminance reads from it.
constexpr FormatEntry kFormats[] = {
    {0, {DXGI_NUMBER_R8_UNORM, 8}},           {1, {DXGI_NUMBER_R8G8_UNORM, 32}},
    {3, {DXGI_NUMBER_B5G5R5A1_UNORM, 16}},    {4, {DXGI_NUMBER_B4G4R4A4_UNORM, 16}},
    {5, {DXGI_NUMBER_B5G6R5_UNORM, 16}},      {6, {DXGI_NUMBER_B8G8R8A8_UNORM, 32}},
    {7, {DXGI_NUMBER_B8G8R8X8_UNORM, 32}},    {11, {DXGI_NUMBER_R8_UNORM, 8}},
    {12, {DXGI_NUMBER_BC1_UNORM, 4}},         {14, {DXGI_NUMBER_BC2_UNORM, 8}},
    {15, {DXGI_NUMBER_BC3_UNORM, 8}},         {16, {DXGI_NUMBER_B5G5R5A1_UNORM, 16}},
    {17, {DXGI_NUMBER_B5G6R5_UNORM, 16}},     {18, {DXGI_NUMBER_B8G8R8A8_UNORM, 32}},
    {19, {DXGI_NUMBER_A8_UNORM, 8}},          {29, {DXGI_NUMBER_B4G4R4A4_UNORM, 16}},
    {30, {DXGI_NUMBER_B8G8R8X8_UNORM, 32}},   {40, {DXGI_NUMBER_R8G8_SNORM, 16}},
    {42, {DXGI_NUMBER_D24_UNORM_S8_UINT, 32}}, {44, {DXGI_NUMBER_D16_UNORM, 16}},
    {101, {DXGI_NUMBER_R16_UINT, 16}},        {102, {DXGI_NUMBER_R32_UINT, 32}},
};

constexpr HostFormatRow kOtherFormat = {DXGI_NUMBER_R8G8B8A8_UNORM, 32};
constexpr uint32_t kBlockEdge = 4;
constexpr uint32_t kBc1BlockBytes = 8;
constexpr uint32_t kBc23BlockBytes = 16;

}  // namespace

HostFormatRow HostFormatLookup(uint32_t format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.code == format) return entry.row;
  }
  return kOtherFormat;
}

uint32_t HostFormatTextureDxgi(uint32_t format) {
  return HostFormatExpandsAtUpload(format) ? DXGI_NUMBER_B8G8R8A8_UNORM : HostFormatLookup(format).dxgi;
}

bool HostFormatExpandsAtUpload(uint32_t format) { return format == XBOX_FORMAT_L8 || format == XBOX_FORMAT_A8L8; }

bool HostFormatIsBlockCompressed(uint32_t format) {
  return format == XBOX_FORMAT_DXT1 || format == XBOX_FORMAT_DXT3 || format == XBOX_FORMAT_DXT5;
}

uint32_t HostTextureLevelCount(uint32_t width, uint32_t height, uint32_t requested) {
  uint32_t count = requested == 0 ? 1 : requested;
  if (count > kHostMaxLevels) count = kHostMaxLevels;
  uint32_t largest = width > height ? width : height;
  uint32_t chain = 1;
  // Counts halvings down to 1: a 256 x 64 texture has a largest side of 256, eight halvings and so
  // a chain of 9 levels.
  while (largest > 1) {
    largest >>= 1;
    ++chain;
  }
  return count < chain ? count : chain;
}

HostLevelGeometry HostTextureLevel(uint32_t format, uint32_t width, uint32_t height, uint32_t level) {
  HostLevelGeometry g = {};
  // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test. The smaller side
  // reaches 0 first and is held at 1 below.
  g.width = level < 32 ? width >> level : 0;
  g.height = level < 32 ? height >> level : 0;
  if (g.width == 0) g.width = 1;
  if (g.height == 0) g.height = 1;
  const uint64_t blocks_across = (static_cast<uint64_t>(g.width) + kBlockEdge - 1) / kBlockEdge;
  uint64_t pitch;
  uint64_t rows;
  if (HostFormatIsBlockCompressed(format)) {
    // A partial block counts as a whole one: DXT1 at width 10 has (10 + 3) / 4 = 3 blocks, a pitch
    // of 24 bytes.
    pitch = blocks_across * (format == XBOX_FORMAT_DXT1 ? kBc1BlockBytes : kBc23BlockBytes);
    rows = (static_cast<uint64_t>(g.height) + kBlockEdge - 1) / kBlockEdge;
  } else {
    pitch = static_cast<uint64_t>(g.width) * HostFormatLookup(format).bits_per_texel / 8;
    rows = g.height;
  }
  g.pitch = static_cast<uint32_t>(pitch);
  g.rows = static_cast<uint32_t>(rows);
  g.bytes = pitch * rows;
  if (g.bytes == 0) g.bytes = 1;
  return g;
}

void HostExpandLuminance(uint32_t format, const uint8_t* copy, uint32_t copy_pitch, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t out_pitch) {
  const bool with_alpha = format == XBOX_FORMAT_A8L8;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = copy + static_cast<uint64_t>(y) * copy_pitch;
    uint8_t* dst = out + static_cast<uint64_t>(y) * out_pitch;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t l = with_alpha ? src[2 * x] : src[x];
      const uint8_t a = with_alpha ? src[2 * x + 1] : 0xFF;
      dst[4 * x + 0] = l;  // B
      dst[4 * x + 1] = l;  // G
      dst[4 * x + 2] = l;  // R
      dst[4 * x + 3] = a;
    }
  }
}
