// The texture cache's storage (kept inside the shadow state) and the conversions its
// uploads run: pure functions over guest bytes, shared with their benchmark.
#pragma once

#include <cstdint>

struct HostTexture;

constexpr uint32_t TEXTURE_CACHE_ENTRIES = 1024;
constexpr uint32_t TEXTURE_CACHE_SLOTS = 4096;

struct TextureCacheEntry {
  HostTexture* texture;  // null: free
  uint32_t address;
  uint32_t width;
  uint32_t height;
  uint32_t host_format;
  uint32_t levels;
  uint32_t palette;  // 0 when not palettised
  uint32_t hash_valid;
  uint32_t hash;
  uint32_t stamp;
  uint32_t charge;
};

struct TextureCache {
  TextureCacheEntry entries[TEXTURE_CACHE_ENTRIES];
  int16_t slots[TEXTURE_CACHE_SLOTS];  // entry index + 1; 0 empty
  uint32_t total_charge;
  HostTexture* last_texture;
  uint32_t last_width;
  uint32_t last_height;
  uint32_t last_host_format;
  uint32_t last_levels;
};

struct TextureFormatInfo {
  uint32_t host_format;
  uint32_t bytes;  // per texel (the index for palettised formats); block bytes when compressed
  bool swizzled;
  bool compressed;
  bool palettised;
};

// NV2A colour format -> host format and layout; false for the refused ones.
bool xbox_MapTextureFormat(uint32_t nv_format, TextureFormatInfo* out);
// Texel (x, y) of a w x h swizzled level lies `bytes` x this offset in.
uint32_t xbox_SwizzleOffset(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// De-swizzles a whole level into rows of width x bytes.
void xbox_Deswizzle(const uint8_t* source, uint8_t* out, uint32_t width, uint32_t height, uint32_t bytes);
// Sampled content hash over n bytes of level 0.
uint32_t xbox_TextureHash(const uint8_t* data, uint64_t n);
// 256 ARGB entries from a palette word (grey ramp when it cannot be read).
void xbox_ExpandPalette(uint32_t palette_word, uint32_t out[256]);
// Guest bytes of the upload's levels; the home bucket of a key.
uint32_t xbox_TextureBucket(uint32_t host_format, uint32_t width, uint32_t height, uint32_t palette, uint32_t address);
