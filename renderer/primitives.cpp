/*
 * Turns draw requests into what Direct3D 11 can draw and decides where their data lands in an
 * upload ring. Fans and quads have no topology there, so the count and topology tables both treat
 * them as triangle lists, and HostExpandPrimitives makes the matching vertex copy. The count table
 * and HostWriteExpansion must agree, because the first sizes the buffer that the second fills.
 */
#include "renderer/primitives.h"

#include <cstdlib>
#include <cstring>

#include "renderer/renderer.h"

uint64_t HostPrimitiveVertexCount64(uint32_t type, uint32_t primitive_count) {
  const uint64_t n = primitive_count;
  switch (type) {
    case HOST_PRIMITIVE_POINT_LIST: return n;
    case HOST_PRIMITIVE_LINE_LIST: return 2 * n;
    case HOST_PRIMITIVE_LINE_STRIP: return n + 1;
    case HOST_PRIMITIVE_TRIANGLE_LIST: return 3 * n;
    case HOST_PRIMITIVE_TRIANGLE_STRIP: return n + 2;
    case HOST_PRIMITIVE_TRIANGLE_FAN: return 3 * n;
    // A quad becomes two triangles of three vertices, so 10 quads need 60 vertices although the
    // input holds 40.
    case HOST_PRIMITIVE_QUAD_LIST: return 6 * n;
    default: return 0;
  }
}

uint32_t HostPrimitiveTopology(uint32_t type) {
  switch (type) {
    case HOST_PRIMITIVE_POINT_LIST: return HOST_TOPOLOGY_POINT_LIST;
    case HOST_PRIMITIVE_LINE_LIST: return HOST_TOPOLOGY_LINE_LIST;
    case HOST_PRIMITIVE_LINE_STRIP: return HOST_TOPOLOGY_LINE_STRIP;
    case HOST_PRIMITIVE_TRIANGLE_LIST:
    case HOST_PRIMITIVE_TRIANGLE_FAN:
    case HOST_PRIMITIVE_QUAD_LIST: return HOST_TOPOLOGY_TRIANGLE_LIST;
    case HOST_PRIMITIVE_TRIANGLE_STRIP: return HOST_TOPOLOGY_TRIANGLE_STRIP;
    default: return HOST_TOPOLOGY_UNDEFINED;
  }
}

uint32_t HostPrimitiveInfo(uint32_t type, uint32_t primitive_count, uint32_t* vertex_count) {
  const uint32_t topology = HostPrimitiveTopology(type);
  const uint64_t count = HostPrimitiveVertexCount64(type, primitive_count);
  // A count beyond 32 bits is no draw any ring could hold: report it as none.
  if (vertex_count) *vertex_count = count > UINT32_MAX ? 0 : static_cast<uint32_t>(count);
  return topology;
}

HostRingPlacement HostPlaceInRing(uint32_t ring_bytes, uint32_t write_offset, uint64_t bytes) {
  HostRingPlacement p = {};
  if (bytes > ring_bytes) return p;
  p.accepted = true;
  // The sum is taken in 64 bits so that it cannot wrap. An upload ending exactly at the ring's end
  // still fits.
  if (static_cast<uint64_t>(write_offset) + bytes > ring_bytes) {
    p.discard = true;
    p.offset = 0;
  } else {
    p.offset = write_offset;
  }
  const uint64_t end = static_cast<uint64_t>(p.offset) + bytes;
  // Rounds up to the next multiple of 16: an upload of 20 bytes at offset 32 ends at 52, and the
  // next one starts at 64.
  p.next_write_offset = static_cast<uint32_t>((end + kHostRingAlignment - 1) & ~uint64_t{kHostRingAlignment - 1});
  return p;
}

// Any type other than a fan is written as quads, so callers must filter the type first, as
// HostExpandPrimitives does. The source must hold primitive_count + 2 vertices for a fan and 4 *
// primitive_count for quads.
void HostWriteExpansion(uint32_t type, const void* vertices, uint32_t primitive_count, uint32_t stride, void* out) {
  const uint8_t* in = static_cast<const uint8_t*>(vertices);
  uint8_t* dst = static_cast<uint8_t*>(out);
  auto put = [&](uint64_t vertex) {
    memcpy(dst, in + vertex * stride, stride);
    dst += stride;
  };
  for (uint64_t i = 0; i < primitive_count; ++i) {
    if (type == HOST_PRIMITIVE_TRIANGLE_FAN) {
      put(0);
      put(i + 1);
      put(i + 2);
    } else {
      put(4 * i);
      put(4 * i + 1);
      put(4 * i + 2);
      put(4 * i);
      put(4 * i + 2);
      put(4 * i + 3);
    }
  }
}

void* HostExpandPrimitives(uint32_t type, const void* vertices, uint32_t primitive_count, uint32_t stride,
                           uint32_t* vertex_count) {
  // Zeroed before any check, so each null return also reports no vertices.
  if (vertex_count) *vertex_count = 0;
  if (type != HOST_PRIMITIVE_TRIANGLE_FAN && type != HOST_PRIMITIVE_QUAD_LIST) return nullptr;
  if (!vertices || stride == 0 || primitive_count == 0) return nullptr;
  const uint64_t count = HostPrimitiveVertexCount64(type, primitive_count);
  // The product can wrap for a huge count, but the count test below rejects those cases; a count
  // within 32 bits times a 32-bit stride fits in 64.
  const uint64_t bytes = count * stride;
  // Nothing the rings could take is worth allocating; this also keeps bytes in size_t.
  if (count > UINT32_MAX || bytes > kHostVertexRingBytes) return nullptr;
  void* out = malloc(static_cast<size_t>(bytes));
  if (!out) return nullptr;
  HostWriteExpansion(type, vertices, primitive_count, stride, out);
  if (vertex_count) *vertex_count = static_cast<uint32_t>(count);
  return out;
}
