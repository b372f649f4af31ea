// Vertex attributes read from the game's arrays in guest RAM, the per-draw vertex
// cache, and the inline vertex layout the attribute formats imply.
#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"
#include "translated/conventions.h"

// Decodes vertex attributes from guest arrays into four floats and an optional packed colour,
// using a format word that holds type, size and stride. The same word gives the dword layout of
// inline vertices. This cache lets a draw reuse vertices it has already output; opening it for a
// draw advances the generation, which makes the older stamps stale without clearing them.
VertexCache g_vertex_cache;

namespace {

constexpr float kByteScale = 1.0f / 255.0f;
constexpr float kSnorm16Scale = 1.0f / 32767.0f;
constexpr uint64_t kFetchReach = 16;  // the widest attribute: four floats
constexpr uint32_t kMaxComponents = 4;

// Type is in bits 0-3, size in bits 4-7 and stride in the rest: 0x1832 is three floats, 24 bytes
// apart.
uint32_t FormatType(uint32_t f) { return f & 0xF; }
uint32_t FormatSize(uint32_t f) { return (f >> 4) & 0xF; }
uint32_t FormatStride(uint32_t f) { return f >> 8; }

void ReadFloats(const uint8_t* p, uint32_t n, float out[4]) { std::memcpy(out, p, n * sizeof(float)); }

// Writes only the first n components; the rest keep the defaults the caller has set.
void ReadShorts(const uint8_t* p, uint32_t n, float scale, float out[4]) {
  for (uint32_t c = 0; c < n; ++c) {
    int16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    out[c] = static_cast<float>(v) * scale;
  }
}

}  // namespace

bool xbox_FetchVertexAttribute(uint32_t attribute, uint32_t vertex_index, float out[4], uint32_t* packed) {
  const PgraphState& s = g_pgraph;
  if (attribute >= VERTEX_ATTRIBUTES) return false;
  const uint32_t f = s.vertex_formats[attribute];
  const uint32_t size = FormatSize(f);
  if (size == 0) return false;
  const uint32_t o = s.vertex_offsets[attribute];
  if (o == 0 || o > NV2A_ADDRESS_MASK) return false;
  const uint32_t addr = o + vertex_index * FormatStride(f);  // wraps as the console's sum does
  // Checks 16 bytes whatever the format, so the reads below, including the four colour bytes taken
  // for a smaller size, stay inside guest memory.
  if (static_cast<uint64_t>(addr) + kFetchReach > NV2A_GUEST_LIMIT) return false;

  // Set before decoding, so a two-component attribute reads as (x, y, 0, 1).
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  const uint32_t n = size < kMaxComponents ? size : kMaxComponents;
  const uint8_t* p = xbox_GuestPtr(addr);
  switch (FormatType(f)) {
    case VERTEX_TYPE_BGRA_BYTES: {
      for (uint32_t c = 0; c < n; ++c) out[c] = static_cast<float>(p[c]) * kByteScale;
      // Memory holds blue first, so red and blue change places once a third component is present.
      if (size >= 3) {
        const float b = out[0];
        out[0] = out[2];
        out[2] = b;
      }
      // Read as a little-endian dword, the bytes are already ARGB: 10 20 30 FF becomes 0xFF302010.
      // The RGBA type gives 0xFF102030 for the same bytes.
      if (packed) std::memcpy(packed, p, 4);
      return true;
    }
    case VERTEX_TYPE_RGBA_BYTES:
      for (uint32_t c = 0; c < n; ++c) out[c] = static_cast<float>(p[c]) * kByteScale;
      if (packed) {
        *packed = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                  static_cast<uint32_t>(p[1]) << 8 | p[2];
      }
      return true;
    case VERTEX_TYPE_SNORM16: ReadShorts(p, n, kSnorm16Scale, out); break;
    case VERTEX_TYPE_SHORT16: ReadShorts(p, n, 1.0f, out); break;
    case VERTEX_TYPE_FLOAT: ReadFloats(p, n, out); break;
    default: return false;
  }
  // Colour readers take the packed value whatever the type, so float arrays pack too.
  if (packed) *packed = xbox_PackColor(out[0], out[1], out[2], out[3]);
  return true;
}

bool xbox_VertexCacheBegin(const uint32_t* indices, uint32_t count, uint32_t* smallest) {
  if (count == 0) return false;
  uint32_t lo = indices[0], hi = indices[0];
  for (uint32_t i = 1; i < count; ++i) {
    if (indices[i] < lo) lo = indices[i];
    if (indices[i] > hi) hi = indices[i];
  }
  // Entries are numbered from the smallest index, so a span of 65,535 just fits. A refusal leaves
  // the generation as it was, with the previous draw's entries still matching, so the cache must
  // not be used then.
  if (hi - lo >= VERTEX_CACHE_CAPACITY) return false;
  VertexCache& c = g_vertex_cache;
  const uint32_t previous = static_cast<uint32_t>(c.generation);
  if (previous == 0xFFFFFFFFu) {
    // The next generation would be 0, the stamp every unused entry holds.
    std::memset(c.stamps, 0, sizeof(c.stamps));
    c.generation = 1;
  } else {
    c.generation = static_cast<int32_t>(previous + 1);  // through INT32_MIN without overflow
  }
  *smallest = lo;
  return true;
}

// Lays out the enabled attributes in number order without gaps. Three floats, four colour bytes
// and two floats get offsets 0, 3 and 4, for a total of 6 dwords.
uint32_t xbox_InlineLayoutFromArrays(int32_t offsets[VERTEX_ATTRIBUTES]) {
  uint32_t total = 0;
  for (uint32_t a = 0; a < VERTEX_ATTRIBUTES; ++a) {
    const uint32_t f = g_pgraph.vertex_formats[a];
    const uint32_t size = FormatSize(f);
    if (size == 0) {
      offsets[a] = PGRAPH_NO_OFFSET;
      continue;
    }
    uint32_t bytes;
    switch (FormatType(f)) {
      case VERTEX_TYPE_BGRA_BYTES: case VERTEX_TYPE_RGBA_BYTES: bytes = size; break;
      case VERTEX_TYPE_SNORM16: case VERTEX_TYPE_SHORT16: bytes = size * 2; break;
      default: bytes = size * 4; break;
    }
    offsets[a] = static_cast<int32_t>(total);
    // Each attribute starts on a dword, so three shorts, 6 bytes, take two.
    total += (bytes + 3) / 4;
  }
  return total;
}
