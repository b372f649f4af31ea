// The draw calls' primitive table, the expansion of triangle fans and quad lists into
// triangle lists, and the placement rule of the dynamic upload rings. Pure: builds natively.
#pragma once

#include <cstdint>

#include "renderer/renderer.h"

enum : uint32_t {
  HOST_PRIMITIVE_POINT_LIST = 1,
  HOST_PRIMITIVE_LINE_LIST = 2,
  HOST_PRIMITIVE_LINE_STRIP = 3,
  HOST_PRIMITIVE_TRIANGLE_LIST = 4,
  HOST_PRIMITIVE_TRIANGLE_STRIP = 5,
  HOST_PRIMITIVE_TRIANGLE_FAN = 6,
  HOST_PRIMITIVE_QUAD_LIST = 8,  // the console's own
};

// Direct3D 11 primitive topology numbers.
enum : uint32_t {
  HOST_TOPOLOGY_UNDEFINED = 0,
  HOST_TOPOLOGY_POINT_LIST = 1,
  HOST_TOPOLOGY_LINE_LIST = 2,
  HOST_TOPOLOGY_LINE_STRIP = 3,
  HOST_TOPOLOGY_TRIANGLE_LIST = 4,
  HOST_TOPOLOGY_TRIANGLE_STRIP = 5,
};

constexpr uint32_t kHostVertexRingBytes = HOST_VERTEX_RING_BYTES;
constexpr uint32_t kHostIndexRingBytes = 4u * 1024 * 1024;
constexpr uint32_t kHostRingAlignment = 16;

// The vertices a draw of n primitives needs, in 64 bits (a primitive count near 2^32
// times 6 does not fit in 32); 0 for a type outside the table.
uint64_t HostPrimitiveVertexCount64(uint32_t type, uint32_t primitive_count);
// The Direct3D 11 topology of a type (fans and quads: triangle list); 0 outside the table.
uint32_t HostPrimitiveTopology(uint32_t type);

// Where the next upload of a ring goes: at the write offset with no-overwrite while it
// fits, else at 0 with discard. A request larger than the ring is refused.
struct HostRingPlacement {
  bool accepted;
  bool discard;
  uint32_t offset;
  uint32_t next_write_offset;  // offset + bytes aligned up to 16
};
HostRingPlacement HostPlaceInRing(uint32_t ring_bytes, uint32_t write_offset, uint64_t bytes);

// Writes the triangle-list copy of fans (0, i+1, i+2) or quads (4i, 4i+1, 4i+2),
// (4i, 4i+2, 4i+3) into out, which holds HostPrimitiveVertexCount64 vertices.
void HostWriteExpansion(uint32_t type, const void* vertices, uint32_t primitive_count, uint32_t stride, void* out);
