// Writers for the vertex-pipeline tests: attribute arrays in guest RAM and an
// assembler of NV2A vertex-program instructions into their four-dword slots.
#pragma once

#include <cstdint>
#include <cstring>

#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"
#include "translated/conventions.h"

namespace vtx {

// Operand sources and a few swizzles (x in the high two bits ... w in the low two).
enum : uint32_t { kNone = 0, kTemp = 1, kInput = 2, kConst = 3 };
constexpr uint32_t kXYZW = 0x1B, kXXXX = 0x00, kYYYY = 0x55, kZZZZ = 0xAA, kWWWW = 0xFF, kWZYX = 0xE4;
enum : uint32_t { kMaskX = 8, kMaskY = 4, kMaskZ = 2, kMaskW = 1, kMaskAll = 15 };
enum : uint32_t {
  kMacNop = 0, kMov, kMul, kAdd, kMad, kDp3, kDph, kDp4, kDst, kMin, kMax, kSlt, kSge, kArl,
};
enum : uint32_t { kIluNop = 0, kIMov, kRcp, kRcc, kRsq, kExp, kLog, kLit };

struct Src {
  uint32_t kind = kNone;
  uint32_t temp = 0;  // for kTemp
  uint32_t swizzle = kXYZW;
  bool negate = false;
};
inline Src R(uint32_t t, uint32_t swz = kXYZW, bool neg = false) { return Src{kTemp, t, swz, neg}; }
inline Src V(uint32_t swz = kXYZW, bool neg = false) { return Src{kInput, 0, swz, neg}; }
inline Src C(uint32_t swz = kXYZW, bool neg = false) { return Src{kConst, 0, swz, neg}; }

struct Instr {
  uint32_t mac = kMacNop, ilu = kIluNop;
  Src a, b, c;
  uint32_t input = 0, constant = 0;
  bool relative = false;
  uint32_t temp = 0, mac_mask = 0, ilu_mask = 0;
  uint32_t out = 0, out_mask = 0;
  bool out_registers = true, out_ilu = false, last = false;
};

inline void Encode(const Instr& in, uint32_t slot[4]) {
  slot[0] = 0;
  slot[1] = (in.ilu & 7) << 25 | (in.mac & 15) << 21 | (in.constant & 0xFF) << 13 | (in.input & 15) << 9 |
            (in.a.negate ? 1u : 0u) << 8 | (in.a.swizzle & 0xFF);
  slot[2] = (in.a.temp & 15) << 28 | (in.a.kind & 3) << 26 | (in.b.negate ? 1u : 0u) << 25 |
            (in.b.swizzle & 0xFF) << 17 | (in.b.temp & 15) << 13 | (in.b.kind & 3) << 11 |
            (in.c.negate ? 1u : 0u) << 10 | (in.c.swizzle & 0xFF) << 2 | ((in.c.temp >> 2) & 3);
  slot[3] = (in.c.temp & 3) << 30 | (in.c.kind & 3) << 28 | (in.mac_mask & 15) << 24 | (in.temp & 15) << 20 |
            (in.ilu_mask & 15) << 16 | (in.out_mask & 15) << 12 | (in.out_registers ? 1u : 0u) << 11 |
            (in.out & 0xFF) << 3 | (in.out_ilu ? 1u : 0u) << 2 | (in.relative ? 1u : 0u) << 1 |
            (in.last ? 1u : 0u);
}

// Loads instructions into the shadow state's program from slot 0 and marks it loaded.
inline void LoadProgram(const Instr* program, uint32_t count) {
  PgraphState& s = g_pgraph;
  for (uint32_t i = 0; i < count && i < PGRAPH_PROGRAM_CAPACITY; ++i) Encode(program[i], s.program[i]);
  s.program_start = 0;
  s.program_length = count;
  s.program_loaded = 1;
}

inline void SetConstant(uint32_t index, float x, float y, float z, float w) {
  float* c = g_pgraph.constants[index];
  c[0] = x, c[1] = y, c[2] = z, c[3] = w;
}

// Attribute a as an array of `type` x `size` at guest `offset`, `stride` bytes apart.
inline void SetArray(uint32_t a, uint32_t type, uint32_t size, uint32_t stride, uint32_t offset) {
  g_pgraph.vertex_formats[a] = stride << 8 | size << 4 | type;
  g_pgraph.vertex_offsets[a] = offset;
}
inline void PutBytes(uint32_t guest, const void* data, uint32_t n) { std::memcpy(xbox_GuestPtr(guest), data, n); }
inline void PutFloats(uint32_t guest, const float* f, uint32_t n) { PutBytes(guest, f, n * 4); }

inline uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

}  // namespace vtx
