// The texture cache: de-swizzle order, format rows, palettes, probing and removal,
// eviction and when an entry is uploaded again.
#include <vector>

#include "runtime/guest_access.h"
#include "tests/nv2a/draw_test_support.h"

namespace {

constexpr uint32_t kTexture = 0x00200000;

// Fills stage 0 only, packing the format word from the format code at bit 8, the level count at
// bit 16 and the log2 sizes at bits 20 and 24. Stage(s, 0x06, 2, 2) gives 0x02210600, a 4 x 4
// texture with one level. The palette and the linear-size fields keep their values.
void Stage(PgraphState& s, uint32_t nv_format, uint32_t log_w, uint32_t log_h, uint32_t levels = 1) {
  PgraphTextureStage& t = s.texture_stages[0];
  t.offset = kTexture;
  t.format = (nv_format << 8) | (levels << 16) | (log_w << 20) | (log_h << 24);
  t.control0 = 1u << 30;
  t.enabled = 1;
}

TEST(TextureConvert, DeswizzleOrder) {
  // Offsets 0-8 of a 4 x 4 level, then the 8 x 2 and 2 x 8 shapes (the longer side takes the high bits).
  const std::pair<uint32_t, uint32_t> square[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0},
                                                  {3, 0}, {2, 1}, {3, 1}, {0, 2}};
  // The bits of x and y alternate, x lowest: (2, 1) puts x's bit 1 at offset bit 2 and y's bit 0
  // at offset bit 1, so 4 + 2 = 6.
  for (uint32_t o = 0; o < 9; ++o) EXPECT_EQ(xbox_SwizzleOffset(square[o].first, square[o].second, 4, 4), o);
  // With a height of 2, y has a single bit, at offset bit 1. The remaining x bits then follow
  // without gaps, so x = 4 lands at 8 and not at 16 as it would in a square.
  EXPECT_EQ(xbox_SwizzleOffset(1, 0, 8, 2), 1u);
  EXPECT_EQ(xbox_SwizzleOffset(0, 1, 8, 2), 2u);
  EXPECT_EQ(xbox_SwizzleOffset(2, 0, 8, 2), 4u);
  EXPECT_EQ(xbox_SwizzleOffset(4, 0, 8, 2), 8u);
  EXPECT_EQ(xbox_SwizzleOffset(7, 1, 8, 2), 15u);
  EXPECT_EQ(xbox_SwizzleOffset(0, 1, 2, 8), 2u);
  EXPECT_EQ(xbox_SwizzleOffset(0, 2, 2, 8), 4u);
  EXPECT_EQ(xbox_SwizzleOffset(0, 4, 2, 8), 8u);
  EXPECT_EQ(xbox_SwizzleOffset(1, 7, 2, 8), 15u);
  // The whole-level conversion agrees with the offsets for every texel size.
  for (uint32_t bytes : {1u, 2u, 4u}) {
    const uint32_t w = 8, h = 4;
    std::vector<uint8_t> src(w * h * bytes), out(w * h * bytes);
    // The largest source is 128 bytes and 7 is odd, so all its byte values differ and a misplaced
    // texel cannot match by chance.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
    xbox_Deswizzle(src.data(), out.data(), w, h, bytes);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t b = 0; b < bytes; ++b) {
          ASSERT_EQ(out[(y * w + x) * bytes + b], src[xbox_SwizzleOffset(x, y, w, h) * bytes + b]) << bytes;
        }
      }
    }
  }
}

TEST(TextureConvert, FormatRows) {
  // The byte count is that of the guest data: one index for the palettised 0x0B, although its host
  // format 0x06 has four-byte texels, and one whole block for compressed rows. Different guest
  // codes may share a host format, as 0x19 and 0x1F do.
  struct Row {
    uint32_t nv, host, bytes;
    bool swizzled, compressed, palettised;
  } rows[] = {{0x00, 0x00, 1, true, false, false}, {0x05, 0x05, 2, true, false, false},
              {0x06, 0x06, 4, true, false, false}, {0x0B, 0x06, 1, true, false, true},
              {0x0C, 0x0C, 8, false, true, false}, {0x0F, 0x0F, 16, false, true, false},
              {0x12, 0x12, 4, false, false, false}, {0x19, 0x13, 1, true, false, false},
              {0x1A, 0x01, 2, true, false, false}, {0x1C, 0x10, 2, true, false, false},
              {0x1F, 0x13, 1, true, false, false}, {0x28, 0x28, 2, true, false, false}};
  for (const Row& r : rows) {
    TextureFormatInfo f{};
    ASSERT_TRUE(xbox_MapTextureFormat(r.nv, &f)) << std::hex << r.nv;
    EXPECT_EQ(f.host_format, r.host);
    EXPECT_EQ(f.bytes, r.bytes);
    EXPECT_EQ(f.swizzled, r.swizzled);
    EXPECT_EQ(f.compressed, r.compressed);
    EXPECT_EQ(f.palettised, r.palettised);
  }
  TextureFormatInfo f{};
  for (uint32_t refused : {0x08u, 0x0Du, 0x14u, 0x29u, 0xFFu}) EXPECT_FALSE(xbox_MapTextureFormat(refused, &f));
}

TEST_F(DrawTest, PaletteRules) {
  uint32_t out[256];
  xbox_ExpandPalette(0x20, out);  // below 64: grey ramp
  EXPECT_EQ(out[0], 0xFF000000u);
  EXPECT_EQ(out[0x80], 0xFF808080u);
  auto* guest = fake::Guest32(0x00300000);
  for (uint32_t i = 0; i < 256; ++i) guest[i] = 0x01000000u + i;
  // Bits 2 and 3 of the register shorten the palette: 1 leaves 128 entries and 3 leaves 32. The
  // output still has 256, filled up with the last valid entry, so an index beyond the palette has
  // a defined colour.
  xbox_ExpandPalette(0x00300000 | (1u << 2), out);  // 128 entries
  EXPECT_EQ(out[127], 0x0100007Fu);
  EXPECT_EQ(out[128], 0x0100007Fu);
  EXPECT_EQ(out[255], 0x0100007Fu);
  xbox_ExpandPalette(0x00300000 | (3u << 2), out);  // 32 entries
  EXPECT_EQ(out[31], 0x0100001Fu);
  EXPECT_EQ(out[32], 0x0100001Fu);
  // Only 64 bytes remain before 0x08000000 while 256 entries need 1024, so the grey ramp is used
  // instead of reading past the end.
  xbox_ExpandPalette(0x07FFFFC0, out);  // would end past 128 MiB
  EXPECT_EQ(out[1], 0xFF010101u);
}

TEST_F(DrawTest, SizesLevelsAndRefusals) {
  // Fifteen levels are asked for, but 256 x 128 reaches 1 x 1 after nine, and the count is cut to
  // that.
  Stage(s, 0x06, 8, 7, 15);
  ASSERT_NE(xbox_TextureCacheLookup(dev()), nullptr);
  EXPECT_TRUE(mock::Called("CreateTexture 256 128 9 0x6"));
  Stage(s, 0x06, 8, 7, 4);
  // A fresh address makes this lookup a miss; otherwise the texture cached above could be returned
  // without a new CreateTexture.
  s.texture_stages[0].offset = kTexture + 0x100000;
  ASSERT_NE(xbox_TextureCacheLookup(dev()), nullptr);
  EXPECT_TRUE(mock::Called("CreateTexture 256 128 4 0x6"));
  EXPECT_EQ(s.texture_cache.last_levels, 4u);
  Stage(s, 0x06, 13, 2);  // log2 above 12
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
  Stage(s, 0x06, 12, 2);  // 4096 wide
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
  Stage(s, 0x08, 2, 2);  // unknown format
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
  Stage(s, 0x06, 2, 2);
  s.texture_stages[0].offset = 0;
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
  // A 4 x 4 level of four-byte texels takes 64 bytes and only 16 are left here.
  s.texture_stages[0].offset = 0x07FFFFF0;  // data past 128 MiB
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
  mock::d.create_fails = true;
  // Again an address not used before, since a hit would never reach the failing creation.
  s.texture_stages[0].offset = kTexture + 0x200000;
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), nullptr);
}

TEST_F(DrawTest, UploadsSwizzledOnlyWhenTheHashChanges) {
  Stage(s, 0x06, 2, 2);  // 4 x 4 A8R8G8B8
  auto* guest = fake::Guest32(kTexture);
  // Each texel holds its own swizzled offset, so an uploaded texel tells which source position it
  // came from. At (2, 1) that is 6.
  for (uint32_t i = 0; i < 16; ++i) guest[i] = 0xFF000000u | i;
  HostTexture* t = xbox_TextureCacheLookup(dev());
  ASSERT_NE(t, nullptr);
  mock::Texture* m = mock::AsMock(t);
  EXPECT_TRUE(m->data_linear);
  EXPECT_EQ(m->locks, 1);
  uint32_t texel;
  std::memcpy(&texel, m->level_bytes[0].data() + (1 * 4 + 2) * 4, 4);  // (2, 1)
  EXPECT_EQ(texel, 0xFF000000u | xbox_SwizzleOffset(2, 1, 4, 4));
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), t);
  EXPECT_EQ(m->locks, 1);  // unchanged: not uploaded again
  // Changes one word in the middle of the level. At 64 bytes the level is small enough for the
  // hash to notice it, so the same texture is locked and filled a second time.
  guest[5] ^= 1;
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), t);
  EXPECT_EQ(m->locks, 2);
}

TEST_F(DrawTest, LinearTexturesUploadAtEveryLookup) {
  PgraphTextureStage& st = s.texture_stages[0];
  st.offset = kTexture;
  st.format = 0x12u << 8;
  // A linear texture takes its size from this register, width in the high half and height in the
  // low, and its pitch from the high half of control1: 640 texels of four bytes are 2560. The log2
  // fields of the format stay zero.
  st.image_rect = (640u << 16) | 480;
  st.control1 = 2560u << 16;
  st.enabled = 1;
  HostTexture* t = xbox_TextureCacheLookup(dev());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(mock::Called("CreateTexture 640 480 1 0x12"));
  xbox_TextureCacheLookup(dev());
  xbox_TextureCacheLookup(dev());
  // Three lookups give three uploads into a single texture although the guest data never changed.
  EXPECT_EQ(mock::AsMock(t)->locks, 3);
  EXPECT_EQ(mock::CallsStartingWith("CreateTexture").size(), 1u);
}

TEST_F(DrawTest, PalettisedTexturesKeyedByPalette) {
  Stage(s, 0x0B, 2, 2);
  auto* indices = reinterpret_cast<uint8_t*>(fake::Guest32(kTexture));
  for (uint32_t i = 0; i < 16; ++i) indices[i] = static_cast<uint8_t>(i);
  auto* palette = fake::Guest32(0x00300000);
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xAA000000u | i;
  s.texture_stages[0].palette = 0x00300000;
  HostTexture* a = xbox_TextureCacheLookup(dev());
  // Same indices and same address, but a palette starting 16 entries later. The palette must be
  // part of the key, or this lookup would return the first texture with the wrong colours.
  s.texture_stages[0].palette = 0x00300040;
  HostTexture* b = xbox_TextureCacheLookup(dev());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(mock::CallsStartingWith("CreateTexture 4 4 1 0x6").size(), 2u);
  uint32_t texel;
  // Row 1 starts 16 bytes into the level. Texel (0, 1) has swizzled offset 2, which holds index 2
  // and so palette entry 2.
  std::memcpy(&texel, mock::AsMock(a)->level_bytes[0].data() + 4 * 4, 4);  // (0, 1): index 2
  EXPECT_EQ(texel, 0xAA000002u);
  s.texture_stages[0].palette = 0x00300000;
  EXPECT_EQ(xbox_TextureCacheLookup(dev()), a);
}

TEST_F(DrawTest, LevelsAdvanceTheSourceEvenWhenALockFails) {
  Stage(s, 0x06, 2, 2, 3);  // 4 x 4, 2 x 2, 1 x 1
  auto* guest = fake::Guest32(kTexture);
  for (uint32_t i = 0; i < 21; ++i) guest[i] = 0x100 + i;
  // Level 1 cannot be locked, yet its four texels must still be skipped in the source. Without
  // that, level 2 would start at guest[16], 0x110, instead of guest[20], 0x114.
  mock::d.lock_fail_level = 1;
  HostTexture* t = xbox_TextureCacheLookup(dev());
  ASSERT_NE(t, nullptr);
  uint32_t texel;
  std::memcpy(&texel, mock::AsMock(t)->level_bytes[2].data(), 4);
  EXPECT_EQ(texel, 0x100u + 20);  // after 16 and 4 texels
}

// Entries made by hand in one probe chain: the key decides each home bucket.
TEST_F(DrawTest, ProbeChainsSurviveRemoval) {
  TextureCache& c = s.texture_cache;
  // Find three addresses with one home bucket.
  const uint32_t home = xbox_TextureBucket(6, 4, 4, 0, 0x1000);
  std::vector<uint32_t> same;
  for (uint32_t a = 0x1000; same.size() < 3 && a < 0x4000000; a += 0x40) {
    if (xbox_TextureBucket(6, 4, 4, 0, a) == home) same.push_back(a);
  }
  ASSERT_EQ(same.size(), 3u);
  static HostTexture dummy{};
  for (uint32_t i = 0; i < 3; ++i) {
    c.entries[i] = TextureCacheEntry{&dummy, same[i], 4, 4, 6, 1, 0, 0, 0, 0, 0};
    // A slot holds the entry index plus one, so that zero can mean empty. The mask wraps a chain
    // that runs past the last slot.
    c.slots[(home + i) & (TEXTURE_CACHE_SLOTS - 1)] = static_cast<int16_t>(i + 1);
  }
  xbox_TextureCacheRemove(1);  // the middle of the chain
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, same[0]), 0);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, same[1]), -1);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, same[2]), 2);
  EXPECT_EQ(c.slots[(home + 1) & (TEXTURE_CACHE_SLOTS - 1)], 3);  // shifted back into the hole
  EXPECT_EQ(c.slots[(home + 2) & (TEXTURE_CACHE_SLOTS - 1)], 0);
  // Removes the head this time. Entry 2 must move up once more, as an empty home bucket would end
  // its probe at once.
  xbox_TextureCacheRemove(0);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, same[2]), 2);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, 0x1234540), -1);  // an empty slot ends the probe
}

TEST_F(DrawTest, EvictionWithTheBudgetFull) {
  TextureCache& c = s.texture_cache;
  s.frame_stamp = 8;
  Stage(s, 0x06, 2, 2);
  for (uint32_t i = 0; i < 3; ++i) {
    s.texture_stages[0].offset = kTexture + i * 0x1000;
    ASSERT_NE(xbox_TextureCacheLookup(dev()), nullptr);
  }
  // Adding 256 would pass the budget by 56. Evicting one entry of 128 brings the total back under
  // it, so exactly one eviction is expected.
  c.total_charge = 0xC000000 - 200;  // room once one 128-byte entry goes
  // Every entry stamped this frame: the least recently used overall (the first on ties).
  HostTexture* first = c.entries[0].texture;
  const uint32_t e = xbox_TextureCacheAllocEntry(256);
  EXPECT_TRUE(mock::AsMock(first)->released);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, kTexture), -1);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, kTexture + 0x2000), 2);
  // An entry of an earlier frame goes before older-looking ones of this frame.
  c.entries[1].stamp = 8;
  c.entries[2].stamp = 7;
  // The calls above changed the total, so it is set again to need just one eviction.
  c.total_charge = 0xC000000 - 200;  // room once one 128-byte entry goes
  HostTexture* old = c.entries[2].texture;
  xbox_TextureCacheAllocEntry(256);
  EXPECT_TRUE(mock::AsMock(old)->released);
  EXPECT_EQ(xbox_TextureCacheFind(6, 4, 4, 0, kTexture + 0x1000), 1);
}

TEST(TextureConvert, SampledHash) {
  std::vector<uint32_t> words(4096, 7);
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  const uint32_t h = xbox_TextureHash(bytes, words.size() * 4);
  // For a level this large only some words are read. Word 1 is not among them, so the hash stays
  // the same; word 64, at byte 256, is.
  words[1] = 8;  // between two sample points of a 16 KiB level
  EXPECT_EQ(xbox_TextureHash(bytes, words.size() * 4), h);
  words[64] = 8;  // a sample point
  EXPECT_NE(xbox_TextureHash(bytes, words.size() * 4), h);
  EXPECT_NE(xbox_TextureHash(bytes, 16), xbox_TextureHash(bytes, 20));  // the size is in the hash
}

}  // namespace
