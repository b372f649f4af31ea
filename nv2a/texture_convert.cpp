// The texture cache's conversions: format table, de-swizzle, palettes, sampled hash
// and the key's bucket. Pure functions; the benchmark measures them alone.
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/texture_cache.h"
#include "runtime/guest_access.h"

namespace {

// Holds the conversions between guest texture data and what the cache stores, without keeping
// state between calls. The format table decides which path an upload takes; swizzled levels are
// put in row order through two offset tables, and palettes are widened to 256 colours so that a
// byte index is in range. The hash and the bucket serve the cache's change check and its slot
// table.
constexpr uint32_t kMaxSide = 2048;
constexpr uint32_t kHashBasis = 0x811C9DC5u;
constexpr uint32_t kHashPrime = 0x01000193u;
constexpr uint32_t kHashSamples = 256;  // n / 256 x 4 bytes apart: about 64 dwords
constexpr uint32_t kGolden = 0x9E3779B1u;
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kPaletteAlign = 0x3F;
constexpr uint32_t kPaletteLowest = 64;

template <uint32_t kBytes>
void DeswizzleRows(const uint8_t* source, uint8_t* out, uint32_t width, uint32_t height, const uint32_t* u,
                   const uint32_t* v) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = source + static_cast<size_t>(v[y]) * kBytes;
    uint8_t* dst = out + static_cast<size_t>(y) * width * kBytes;
    for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + x * kBytes, row + static_cast<size_t>(u[x]) * kBytes, kBytes);
  }
}

}  // namespace

// Scans the table for the format; an unlisted one returns false and leaves out untouched. A row
// that is neither swizzled nor compressed is linear, with rows a pitch apart.
bool xbox_MapTextureFormat(uint32_t nv, TextureFormatInfo* out) {
  struct Row {
    uint32_t nv, host, bytes;
    bool swizzled, compressed, palettised;
  };
  static const Row kRows[] = {
      {0x00, 0x00, 1, true, false, false}, {0x01, 0x00, 1, true, false, false}, {0x13, 0x00, 1, true, false, false},
      {0x02, 0x03, 2, true, false, false}, {0x03, 0x03, 2, true, false, false}, {0x04, 0x04, 2, true, false, false},
      {0x05, 0x05, 2, true, false, false}, {0x06, 0x06, 4, true, false, false}, {0x07, 0x07, 4, true, false, false},
      {0x0B, 0x06, 1, true, false, true},  {0x0C, 0x0C, 8, false, true, false}, {0x0E, 0x0E, 16, false, true, false},
      {0x0F, 0x0F, 16, false, true, false}, {0x10, 0x10, 2, false, false, false}, {0x11, 0x11, 2, false, false, false},
      {0x12, 0x12, 4, false, false, false}, {0x19, 0x13, 1, true, false, false}, {0x1A, 0x01, 2, true, false, false},
      {0x1C, 0x10, 2, true, false, false}, {0x1D, 0x1D, 2, false, false, false}, {0x1E, 0x1E, 4, false, false, false},
      {0x1F, 0x13, 1, true, false, false}, {0x28, 0x28, 2, true, false, false},
  };
  for (const Row& r : kRows) {
    if (r.nv == nv) {
      *out = TextureFormatInfo{r.host, r.bytes, r.swizzled, r.compressed, r.palettised};
      return true;
    }
  }
  return false;
}

// Interleaves the bits of x and y, x first, until the shorter side runs out; the longer side's
// remaining bits follow in order. In an 8 x 2 level, x = 5 and y = 1 set bits 0, 3 and 1, giving
// 11.
uint32_t xbox_SwizzleOffset(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint32_t off = 0, bit = 0, xm = 1, ym = 1;
  while (xm < width || ym < height) {
    if (xm < width) {
      if (x & xm) off |= 1u << bit;
      ++bit;
      xm <<= 1;
    }
    if (ym < height) {
      if (y & ym) off |= 1u << bit;
      ++bit;
      ym <<= 1;
    }
  }
  return off;
}

void xbox_Deswizzle(const uint8_t* source, uint8_t* out, uint32_t width, uint32_t height, uint32_t bytes) {
  // The offset tables below hold 2048 entries a side, so larger levels are refused and out is not
  // written.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return;
  uint32_t u[kMaxSide], v[kMaxSide];
  // x and y occupy separate bits, so a texel's offset is u[x] + v[y] and the bit loop runs once
  // per column and row, not per texel. In the 8 x 2 case, 9 + 2 = 11.
  for (uint32_t x = 0; x < width; ++x) u[x] = xbox_SwizzleOffset(x, 0, width, height);
  for (uint32_t y = 0; y < height; ++y) v[y] = xbox_SwizzleOffset(0, y, width, height);
  switch (bytes) {
    case 1: DeswizzleRows<1>(source, out, width, height, u, v); break;
    case 2: DeswizzleRows<2>(source, out, width, height, u, v); break;
    case 4: DeswizzleRows<4>(source, out, width, height, u, v); break;
    default: break;
  }
}

uint32_t xbox_TextureHash(const uint8_t* data, uint64_t n) {
  uint32_t hash = static_cast<uint32_t>(n) ^ kHashBasis;
  // 65,536 bytes give a step of 1024 and 64 samples; below 512 bytes the step is 4 and no whole
  // dword is skipped.
  uint64_t step = (n / kHashSamples) * 4;
  if (step < 4) step = 4;
  for (uint64_t o = 0; o + 4 <= n; o += step) {
    uint32_t w;
    std::memcpy(&w, data + o, 4);
    hash = (hash ^ w) * kHashPrime;
  }
  return hash;
}

void xbox_ExpandPalette(uint32_t p, uint32_t out[256]) {
  // Bits 2-3 of the word select 256, 128, 64 or 32 entries.
  const uint32_t count = kPaletteEntries >> ((p >> 2) & 3);
  const uint32_t base = p & ~kPaletteAlign;
  if (p < kPaletteLowest || static_cast<uint64_t>(base) + count * 4 > NV2A_GUEST_LIMIT) {
    for (uint32_t i = 0; i < kPaletteEntries; ++i) out[i] = 0xFF000000u | (i * 0x010101u);
    return;
  }
  std::memcpy(out, GuestHostPointer(base), count * 4);
  // Repeats the last colour, so indices past a short palette still read a defined value.
  for (uint32_t i = count; i < kPaletteEntries; ++i) out[i] = out[count - 1];
}

uint32_t xbox_TextureBucket(uint32_t host_format, uint32_t width, uint32_t height, uint32_t palette,
                            uint32_t address) {
  const uint32_t mixed = (host_format * kGolden) ^ ((height ^ (width << 12)) << 8) ^ palette ^ address;
  // Keeps the top 12 bits, 0 to 4095, which must match TEXTURE_CACHE_SLOTS; changing that count
  // means changing this shift.
  return (mixed * kGolden) >> 20;
}
