// The texture cache: stage 0's guest texture as a host texture, keyed by address,
// size, format and palette, re-uploaded when its sampled hash changes.
#include <cstdlib>
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/pgraph_state.h"
#include "renderer/renderer.h"
#include "runtime/guest_access.h"

namespace {

// Turns stage 0's registers into a host texture. A lookup works out the shape, range-checks and
// hashes the guest bytes, then probes a table of slots that hold entry numbers plus one. On a miss
// it takes an entry, evicting the least recently stamped textures while the budget or the entry
// count is exceeded, and creates and links a new texture. Texels are then uploaded unless a
// swizzled or compressed texture's hash still matches. The bucket is recomputed from an entry's
// key fields, so an entry must be unlinked before its key is overwritten.
constexpr uint32_t kSlotMask = TEXTURE_CACHE_SLOTS - 1;
constexpr uint32_t kBudget = 0xC000000;  // 192 MiB
constexpr uint32_t kMaxLog2 = 12;
constexpr uint32_t kMaxSide = 2048;
constexpr uint32_t kLinearPitchLimit = 0x4000FFFF;
constexpr uint32_t kPalettisedHostFormat = 0x06;
constexpr uint32_t kManagedPool = 1;

TextureCache& Cache() { return g_pgraph.texture_cache; }

uint32_t EntryBucket(const TextureCacheEntry& e) {
  return xbox_TextureBucket(e.host_format, e.width, e.height, e.palette, e.address);
}

// The signed difference keeps the order right when the frame stamp wraps: 0xFFFFFFFF against 1
// gives -2, so it counts as older.
bool Older(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

uint32_t Half(uint32_t v) { return v > 1 ? v >> 1 : 1; }

struct Shape {
  TextureFormatInfo format;
  uint32_t width, height, levels, pitch;
};

// Guest bytes and rows of one level.
uint64_t LevelGuestBytes(const Shape& s, uint32_t w, uint32_t h) {
  // Partial blocks count as whole ones: a 5 x 5 level takes 2 x 2 blocks, and a 1 x 1 level still
  // takes one.
  if (s.format.compressed) return static_cast<uint64_t>((w + 3) / 4) * s.format.bytes * ((h + 3) / 4);
  if (s.format.swizzled) return static_cast<uint64_t>(w) * s.format.bytes * h;
  return static_cast<uint64_t>(s.pitch) * h;
}

// Differs from the guest size in two cases: palettised texels grow from one byte to four, and
// linear rows lose their pitch padding.
uint64_t LevelHostBytes(const Shape& s, uint32_t w, uint32_t h) {
  if (s.format.compressed) return static_cast<uint64_t>((w + 3) / 4) * ((h + 3) / 4) * s.format.bytes;
  return static_cast<uint64_t>(w) * h * (s.format.palettised ? 4 : s.format.bytes);
}

// Rows are copied one at a time because the host's locked pitch may be wider than the row.
void UploadLevel(HostTexture* tex, uint32_t level, const Shape& s, const uint8_t* src, uint32_t w, uint32_t h,
                 const uint32_t* palette) {
  HostLockedRect locked{};
  if (tex->methods->LockRect(tex, level, &locked, nullptr, 0) != 0 || !locked.bits) return;
  auto* dst = static_cast<uint8_t*>(locked.bits);
  const size_t pitch = static_cast<size_t>(locked.pitch);
  if (s.format.compressed) {
    const size_t row = static_cast<size_t>((w + 3) / 4) * s.format.bytes;
    for (uint32_t r = 0; r < (h + 3) / 4; ++r) std::memcpy(dst + r * pitch, src + r * row, row);
  } else if (s.format.swizzled) {
    const size_t row = static_cast<size_t>(w) * s.format.bytes;
    auto* linear = static_cast<uint8_t*>(std::malloc(row * h));
    if (linear) {
      xbox_Deswizzle(src, linear, w, h, s.format.bytes);
      for (uint32_t y = 0; y < h; ++y) {
        if (s.format.palettised) {
          auto* out = reinterpret_cast<uint32_t*>(dst + y * pitch);
          // The index is one byte and the palette has 256 entries, so the read cannot run past its
          // end.
          for (uint32_t x = 0; x < w; ++x) std::memcpy(out + x, &palette[linear[y * row + x]], 4);
        } else {
          std::memcpy(dst + y * pitch, linear + y * row, row);
        }
      }
      std::free(linear);
    }
  } else {
    const size_t row = static_cast<size_t>(w) * s.format.bytes;
    for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * pitch, src + static_cast<size_t>(y) * s.pitch, row);
  }
  tex->methods->UnlockRect(tex, level);
}

bool StageShape(const PgraphTextureStage& st, Shape* out) {
  Shape s{};
  if (!xbox_MapTextureFormat((st.format >> 8) & 0xFF, &s.format)) return false;
  const bool linear = !s.format.swizzled && !s.format.compressed;
  const uint32_t rw = st.image_rect >> 16, rh = st.image_rect & 0xFFFF;
  // Only linear formats take their size from the rectangle, width in the high half; otherwise the
  // format word's log2 fields give it, so a field of 7 means 128 texels.
  if (linear && rw != 0 && rh != 0) {
    s.width = rw;
    s.height = rh;
  } else {
    const uint32_t lw = (st.format >> 20) & 0xF, lh = (st.format >> 24) & 0xF;
    if (lw > kMaxLog2 || lh > kMaxLog2) return false;
    s.width = 1u << lw;
    s.height = 1u << lh;
  }
  if (s.width > kMaxSide || s.height > kMaxSide) return false;
  uint32_t levels = 1;
  // Counts the full chain down to 1 x 1 by the longer side: 256 x 64 has 9 levels. The format's
  // own count is capped to this, and 0 is taken as 1.
  for (uint32_t m = s.width > s.height ? s.width : s.height; m > 1; m >>= 1) ++levels;
  if (linear) {
    levels = 1;
  } else {
    uint32_t field = (st.format >> 16) & 0xF;
    if (field == 0) field = 1;
    if (field < levels) levels = field;
  }
  s.levels = levels;
  if (s.format.compressed) {
    s.pitch = ((s.width + 3) / 4) * s.format.bytes;
  } else if (s.format.swizzled) {
    s.pitch = s.width * s.format.bytes;
  } else {
    s.pitch = st.control1 >> 16;
    // A pitch shorter than a row, or above 0x4000 bytes, is replaced by tightly packed rows.
    if (s.pitch < s.width * s.format.bytes || st.control1 > kLinearPitchLimit) s.pitch = s.width * s.format.bytes;
  }
  *out = s;
  return true;
}

}  // namespace

int32_t xbox_TextureCacheFind(uint32_t host_format, uint32_t width, uint32_t height, uint32_t palette,
                              uint32_t address) {
  TextureCache& c = Cache();
  uint32_t slot = xbox_TextureBucket(host_format, width, height, palette, address);
  // Linear probing stops at the first empty slot, which is why removal must close the gaps it
  // makes. The count ends the loop if no slot is empty.
  for (uint32_t n = 0; n < TEXTURE_CACHE_SLOTS && c.slots[slot] != 0; ++n, slot = (slot + 1) & kSlotMask) {
    const TextureCacheEntry& e = c.entries[c.slots[slot] - 1];
    if (e.address == address && e.width == width && e.height == height && e.host_format == host_format &&
        e.palette == palette) {
      return c.slots[slot] - 1;
    }
  }
  return -1;
}

// Unlinks the entry from the slot table only; the texture and its charge are the caller's to
// release. An entry that is not linked leaves the table unchanged.
void xbox_TextureCacheRemove(uint32_t entry) {
  TextureCache& c = Cache();
  if (entry >= TEXTURE_CACHE_ENTRIES) return;
  uint32_t hole = EntryBucket(c.entries[entry]);
  uint32_t n = 0;
  for (; n < TEXTURE_CACHE_SLOTS; ++n, hole = (hole + 1) & kSlotMask) {
    if (c.slots[hole] == 0) return;
    if (static_cast<uint32_t>(c.slots[hole]) == entry + 1) break;
  }
  if (n == TEXTURE_CACHE_SLOTS) return;
  c.slots[hole] = 0;
  for (uint32_t j = (hole + 1) & kSlotMask, k = 0; k < TEXTURE_CACHE_SLOTS && c.slots[j] != 0;
       ++k, j = (j + 1) & kSlotMask) {
    const uint32_t home = EntryBucket(c.entries[c.slots[j] - 1]);
    // Moves back a slot that was probed past the hole, or a later search would stop short of it.
    // With home 10, hole 11 and j 12, 2 >= 1 moves it; with home 12, 0 >= 1 is false and it stays.
    // The mask keeps this true across the table's end.
    if (((j - home) & kSlotMask) >= ((j - hole) & kSlotMask)) {  // the hole lies between home and j
      c.slots[hole] = c.slots[j];
      c.slots[j] = 0;
      hole = j;
    }
  }
}

// Evicts one texture per pass until an entry is free and the charge fits the budget. Textures
// stamped in the current frame are chosen only when no older one is left.
uint32_t xbox_TextureCacheAllocEntry(uint32_t charge) {
  TextureCache& c = Cache();
  const uint32_t now = g_pgraph.frame_stamp;
  for (;;) {
    int32_t free_entry = -1, lru = -1, lru_old = -1;
    for (uint32_t i = 0; i < TEXTURE_CACHE_ENTRIES; ++i) {
      const TextureCacheEntry& e = c.entries[i];
      if (!e.texture) {
        if (free_entry < 0) free_entry = static_cast<int32_t>(i);
        continue;
      }
      if (lru < 0 || Older(e.stamp, c.entries[lru].stamp)) lru = static_cast<int32_t>(i);
      if (e.stamp != now && (lru_old < 0 || Older(e.stamp, c.entries[lru_old].stamp))) lru_old = static_cast<int32_t>(i);
    }
    if (free_entry >= 0 && static_cast<uint64_t>(c.total_charge) + charge <= kBudget) {
      return static_cast<uint32_t>(free_entry);
    }
    const int32_t victim = lru_old >= 0 ? lru_old : lru;
    if (victim < 0) return free_entry >= 0 ? static_cast<uint32_t>(free_entry) : 0;
    TextureCacheEntry& v = c.entries[victim];
    xbox_TextureCacheRemove(static_cast<uint32_t>(victim));
    v.texture->methods->Release(v.texture);
    c.total_charge -= v.charge;
    v.charge = 0;
    v.texture = nullptr;
  }
}

HostTexture* xbox_TextureCacheLookup(HostDevice* device) {
  TextureCache& c = Cache();
  const PgraphTextureStage& st = g_pgraph.texture_stages[0];
  const uint32_t a = st.offset;
  if (a == 0 || a > NV2A_ADDRESS_MASK) return nullptr;
  Shape s;
  if (!StageShape(st, &s)) return nullptr;
  uint64_t guest_size = 0;
  for (uint32_t l = 0, w = s.width, h = s.height; l < s.levels; ++l, w = Half(w), h = Half(h)) {
    guest_size += LevelGuestBytes(s, w, h);
  }
  // The sum is 64-bit, so it cannot wrap. It must pass before the hash reads guest memory; level
  // 0, which the hash covers, is the first part of this range.
  if (a + guest_size > NV2A_GUEST_LIMIT) return nullptr;
  const auto* guest = static_cast<const uint8_t*>(GuestHostPointer(a));
  const uint32_t rows0 = s.format.compressed ? (s.height + 3) / 4 : s.height;
  const uint32_t hash = xbox_TextureHash(guest, static_cast<uint64_t>(s.pitch) * rows0);
  // Zeroed for other formats so that a leftover palette register does not give the same texture
  // two keys.
  const uint32_t p = s.format.palettised ? st.palette : 0;
  const uint32_t code = s.format.host_format;

  int32_t index = xbox_TextureCacheFind(code, s.width, s.height, p, a);
  if (index < 0) {
    // A null device fails only on a miss; a texture already cached can still be found and
    // refreshed.
    if (!device) return nullptr;
    uint64_t bytes = 0;
    for (uint32_t l = 0, w = s.width, h = s.height; l < s.levels; ++l, w = Half(w), h = Half(h)) {
      bytes += LevelHostBytes(s, w, h);
    }
    // The largest shape, 2048 x 2048 at 4 bytes with all 12 levels, is about 22.4 million bytes,
    // so the doubled figure fits in 32 bits.
    const uint32_t charge = static_cast<uint32_t>(2 * bytes);
    const uint32_t e = xbox_TextureCacheAllocEntry(charge);
    if (c.entries[e].texture) return nullptr;  // nothing could be freed
    HostTexture* tex = nullptr;
    const uint32_t create_format = s.format.palettised ? kPalettisedHostFormat : code;
    // The entry is filled only after creation succeeds, so a failure here leaves it free and
    // uncharged.
    if (device->methods->CreateTexture(device, s.width, s.height, s.levels, 0, create_format, kManagedPool, &tex) != 0 ||
        !tex) {
      return nullptr;
    }
    HostTextureSetDataLinear(tex, 1);
    c.entries[e] = TextureCacheEntry{tex, a, s.width, s.height, code, s.levels, p, 0, 0, 0, charge};
    c.total_charge += charge;
    // The slot is searched for after the allocation because an eviction there may have shifted
    // slots. At most 1024 of the 4096 are in use, so an empty one turns up.
    uint32_t slot = xbox_TextureBucket(code, s.width, s.height, p, a);
    for (uint32_t n = 0; n < TEXTURE_CACHE_SLOTS && c.slots[slot] != 0; ++n) slot = (slot + 1) & kSlotMask;
    c.slots[slot] = static_cast<int16_t>(e + 1);
    index = static_cast<int32_t>(e);
  }
  TextureCacheEntry& e = c.entries[index];
  // Stamped on hits as well as misses, before the early return, since eviction order depends on
  // it.
  e.stamp = g_pgraph.frame_stamp;
  c.last_texture = e.texture;
  c.last_width = e.width;
  c.last_height = e.height;
  c.last_host_format = e.host_format;
  c.last_levels = e.levels;
  const bool linear = !s.format.swizzled && !s.format.compressed;
  // Linear textures are uploaded on each lookup, whatever their hash. A new entry starts with
  // hash_valid 0, so its first use falls through to the upload.
  if (!linear && e.hash_valid && e.hash == hash) return e.texture;
  e.hash_valid = linear ? 0 : 1;
  e.hash = hash;

  uint32_t palette[256];
  if (s.format.palettised) xbox_ExpandPalette(p, palette);
  const uint8_t* src = guest;
  for (uint32_t l = 0, w = s.width, h = s.height; l < s.levels; ++l, w = Half(w), h = Half(h)) {
    UploadLevel(e.texture, l, s, src, w, h, palette);
    src += LevelGuestBytes(s, w, h);  // on to the next level even when this one could not be locked
  }
  return e.texture;
}
