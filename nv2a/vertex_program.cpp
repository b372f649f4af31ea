// The NV2A vertex-program interpreter: one run per vertex, every register in this
// frame; the MAC and ILU units of an instruction both run, then write by the unit rules.
#include <cmath>
#include <cstring>

#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"

namespace {

enum : uint32_t {
  kSourceNone = 0, kSourceTemporary = 1, kSourceInput = 2, kSourceConstant = 3,
};
enum : uint32_t {
  kMacNone = 0, kMacMov, kMacMul, kMacAdd, kMacMad, kMacDp3, kMacDph, kMacDp4, kMacDst, kMacMin, kMacMax,
  kMacSlt, kMacSge, kMacArl,
};
enum : uint32_t { kIluNone = 0, kIluMov, kIluRcp, kIluRcc, kIluRsq, kIluExp, kIluLog, kIluLit };

constexpr uint32_t kPositionTemporary = 12;  // R12 mirrors oPos
constexpr uint32_t kIluPairedTemporary = 1;  // where the ILU writes while the MAC is busy
constexpr float kRcpOfZero = 1.0e30f;
constexpr float kLogOfZero = -1.0e30f;
constexpr float kRccMax = 1.884467e19f;
constexpr float kRccMin = 5.42101086e-20f;  // 2^-64
constexpr float kLitPowerLimit = 127.9961f;
constexpr float kInt32Bound = 2147483648.0f;  // 2^31

struct Vec4 {
  float v[4];
};

// The count has to stay below 32, as shifting a 32-bit one by 32 is undefined.
uint32_t Bits(uint32_t word, uint32_t low, uint32_t count) { return (word >> low) & ((1u << count) - 1); }

// The fields of one instruction slot (dwords 1-3).
struct Instruction {
  uint32_t ilu, mac, constant, input;
  uint32_t source[3], temporary[3], negate[3], swizzle[3][4];
  uint32_t mac_mask, temp_index, ilu_mask, out_mask, out_registers, out_index, out_ilu, relative, last;
  uint32_t uses;  // operand bits: 1 A, 2 B, 4 C
};

// Tells the interpreter which operands to fetch, so an unread field costs nothing. The ILU reads C
// whatever its operation: a MUL paired with an RCP needs 1 | 2 | 4 = 7.
uint32_t OperandsUsed(uint32_t mac, uint32_t ilu) {
  uint32_t uses = 0;
  switch (mac) {
    case kMacNone: break;
    case kMacMov: case kMacArl: uses = 1; break;
    case kMacAdd: uses = 1 | 4; break;
    case kMacMad: uses = 1 | 2 | 4; break;
    default: uses = 1 | 2; break;
  }
  return ilu != kIluNone ? uses | 4 : uses;
}

// Splits the packed words into fields once, so that the interpreter works on plain integers. Dword
// 0 is not read.
Instruction Decode(const uint32_t slot[4]) {
  const uint32_t d1 = slot[1], d2 = slot[2], d3 = slot[3];
  Instruction in;
  in.ilu = Bits(d1, 25, 3);
  in.mac = Bits(d1, 21, 4);
  in.constant = Bits(d1, 13, 8);
  in.input = Bits(d1, 9, 4);
  in.negate[0] = Bits(d1, 8, 1);
  in.swizzle[0][0] = Bits(d1, 6, 2), in.swizzle[0][1] = Bits(d1, 4, 2);
  in.swizzle[0][2] = Bits(d1, 2, 2), in.swizzle[0][3] = Bits(d1, 0, 2);
  in.temporary[0] = Bits(d2, 28, 4);
  in.source[0] = Bits(d2, 26, 2);
  in.negate[1] = Bits(d2, 25, 1);
  in.swizzle[1][0] = Bits(d2, 23, 2), in.swizzle[1][1] = Bits(d2, 21, 2);
  in.swizzle[1][2] = Bits(d2, 19, 2), in.swizzle[1][3] = Bits(d2, 17, 2);
  in.temporary[1] = Bits(d2, 13, 4);
  in.source[1] = Bits(d2, 11, 2);
  in.negate[2] = Bits(d2, 10, 1);
  in.swizzle[2][0] = Bits(d2, 8, 2), in.swizzle[2][1] = Bits(d2, 6, 2);
  in.swizzle[2][2] = Bits(d2, 4, 2), in.swizzle[2][3] = Bits(d2, 2, 2);
  // This register number straddles two words: its upper two bits end dword 2 and its lower two
  // start dword 3. Upper bits 10 and lower bits 01 give 2 << 2 | 1 = 9.
  in.temporary[2] = Bits(d2, 0, 2) << 2 | Bits(d3, 30, 2);
  in.source[2] = Bits(d3, 28, 2);
  in.mac_mask = Bits(d3, 24, 4);
  in.temp_index = Bits(d3, 20, 4);
  in.ilu_mask = Bits(d3, 16, 4);
  in.out_mask = Bits(d3, 12, 4);
  in.out_registers = Bits(d3, 11, 1);
  in.out_index = Bits(d3, 3, 8);
  in.out_ilu = Bits(d3, 2, 1);
  in.relative = Bits(d3, 1, 1);
  in.last = Bits(d3, 0, 1);
  in.uses = OperandsUsed(in.mac, in.ilu);
  return in;
}

// Decoded slots, kept while their words stay the same: programs change rarely, vertices often.
struct DecodedSlot {
  // Dwords 1 to 3 of the slot; dword 0 does not affect the decoding and so is not compared.
  uint32_t words[3];
  uint32_t valid;
  Instruction in;
};
DecodedSlot g_decoded[VERTEX_PROGRAM_SLOTS];

// Comparing the words on every call means that an upload of a new program needs no separate
// invalidation. The reference points into the shared table, and its contents change when the same
// slot is decoded again with other words.
const Instruction& DecodeCached(uint32_t slot, const uint32_t words[4]) {
  DecodedSlot& d = g_decoded[slot];
  if (!d.valid || d.words[0] != words[1] || d.words[1] != words[2] || d.words[2] != words[3]) {
    d.in = Decode(words);
    d.words[0] = words[1], d.words[1] = words[2], d.words[2] = words[3];
    d.valid = 1;
  }
  return d.in;
}

// The three pointers borrow the caller's arrays for one run; the temporaries and the address
// register belong to the run itself.
struct Machine {
  const float (*inputs)[4];
  const float (*constants)[4];
  float (*outputs)[4];
  Vec4 r[VERTEX_PROGRAM_TEMPORARIES];
  int32_t a0;
};

// Fetches one source, applies its swizzle and then its negation. An unknown source kind or a
// constant index outside the table reads as four zeros, so a bad index cannot reach other memory.
Vec4 Operand(const Machine& m, const Instruction& in, uint32_t which, int32_t a0) {
  const float* src = nullptr;
  switch (in.source[which]) {
    case kSourceTemporary: src = m.r[in.temporary[which]].v; break;
    case kSourceInput: src = m.inputs[in.input]; break;
    case kSourceConstant: {
      // Relative indices add as unsigned: A0.x = -1 reaches past the table, not c[-1].
      const uint32_t index = in.relative ? in.constant + static_cast<uint32_t>(a0) : in.constant;
      // The sum wraps at 32 bits: constant 10 with A0.x = -1 gives 9, while constant 0 gives
      // 0xFFFFFFFF and fails this bound.
      if (index < VERTEX_PROGRAM_CONSTANTS) src = m.constants[index];
      break;
    }
    default: break;
  }
  Vec4 out{{0.0f, 0.0f, 0.0f, 0.0f}};
  if (!src) return out;
  for (uint32_t c = 0; c < 4; ++c) {
    const float f = src[in.swizzle[which][c]];
    out.v[c] = in.negate[which] ? -f : f;
  }
  return out;
}

Vec4 Splat(float f) { return Vec4{{f, f, f, f}}; }
float Dot3(const Vec4& a, const Vec4& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

// Computes all four components without regard to the write masks, which WriteMasked applies later.
// The dot products repeat their scalar in every component, so any mask can pick it up.
Vec4 Mac(uint32_t op, const Vec4& a, const Vec4& b, const Vec4& c) {
  Vec4 r{{0.0f, 0.0f, 0.0f, 0.0f}};
  switch (op) {
    case kMacMov: return a;
    case kMacMul: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i]; return r;
    case kMacAdd: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] + c.v[i]; return r;
    case kMacMad: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i] + c.v[i]; return r;
    case kMacDp3: return Splat(Dot3(a, b));
    // The homogeneous dot product takes the w of A as 1, so the w of B is added as it is.
    case kMacDph: return Splat(Dot3(a, b) + b.v[3]);
    case kMacDp4: return Splat(Dot3(a, b) + a.v[3] * b.v[3]);
    // Builds a distance vector: from A = (_, d*d, d*d, _) and B = (_, 1/d, _, 1/d) comes (1, d,
    // d*d, 1/d), ready for a dot product with attenuation factors.
    case kMacDst: return Vec4{{1.0f, a.v[1] * b.v[1], a.v[2], b.v[3]}};
    // A NaN in either operand makes the comparison false, so MIN and MAX then return B.
    case kMacMin: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i]; return r;
    case kMacMax: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i]; return r;
    case kMacSlt: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] < b.v[i] ? 1.0f : 0.0f; return r;
    case kMacSge: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] >= b.v[i] ? 1.0f : 0.0f; return r;
    default: return r;
  }
}

// A reciprocal whose magnitude is held between kRccMin and kRccMax with its sign kept: 1e-30 would
// give 1e30 and returns kRccMax instead. Zero of either sign returns the positive bound.
float Rcc(float x) {
  if (x == 0.0f) return kRccMax;
  const float r = 1.0f / x;
  const float m = std::fabs(r);
  if (m < kRccMin) return std::copysign(kRccMin, r);
  if (m > kRccMax) return std::copysign(kRccMax, r);
  return r;
}

// The scalar operations read the first component after the swizzle and repeat their result in all
// four; MOV and LIT use the vector. Zero is tested ahead of the divisions and the logarithm, so
// those give large finite values instead of infinities.
Vec4 Ilu(uint32_t op, const Vec4& c) {
  const float x = c.v[0];
  switch (op) {
    case kIluMov: return c;
    case kIluRcp: return Splat(x == 0.0f ? kRcpOfZero : 1.0f / x);
    case kIluRcc: return Splat(Rcc(x));
    // The root is taken of the absolute value, so -4 gives 0.5 and not NaN.
    case kIluRsq: return Splat(x == 0.0f ? kRcpOfZero : 1.0f / std::sqrt(std::fabs(x)));
    case kIluExp: return Splat(std::exp2(x));
    case kIluLog: return Splat(x == 0.0f ? kLogOfZero : std::log2(std::fabs(x)));
    case kIluLit: {
      float power = c.v[3];
      power = power < -kLitPowerLimit ? -kLitPowerLimit : (power > kLitPowerLimit ? kLitPowerLimit : power);
      // Both factors must be positive, which also keeps a negative base out of pow. The input
      // (0.5, 0.5, _, 2) gives (1, 0.5, 0.25, 1).
      const float specular = (c.v[0] > 0.0f && c.v[1] > 0.0f) ? std::pow(c.v[1], power) : 0.0f;
      return Vec4{{1.0f, c.v[0] > 0.0f ? c.v[0] : 0.0f, specular, 1.0f}};
    }
    default: return Splat(0.0f);
  }
}

// x = bit 3 of a mask ... w = bit 0.
void WriteMasked(float* dst, const Vec4& value, uint32_t mask) {
  for (uint32_t c = 0; c < 4; ++c) {
    // Components outside the mask keep their old value: mask 0xC writes x and y and leaves z and
    // w.
    if (mask & (8u >> c)) dst[c] = value.v[c];
  }
}

// An output write that fails this test is dropped, while the instruction's temporary write still
// happens.
bool WritesOutput(const Instruction& in) {
  return in.out_mask != 0 && in.out_registers && in.out_index < VERTEX_PROGRAM_OUTPUTS;
}

}  // namespace

// Rounds towards minus infinity, not towards zero, so -0.5 gives -1. The upper bound is excluded
// because 2^31 does not fit an int32_t, while -2^31 does.
int32_t xbox_VertexAddressFromFloat(float x) {
  const float f = std::floor(x);
  if (!(f >= -kInt32Bound && f < kInt32Bound)) return INT32_MIN;  // NaN fails both tests
  return static_cast<int32_t>(f);
}

VertexProgramBlock xbox_PgraphVertexProgram(void) {
  const PgraphState& s = g_pgraph;
  return VertexProgramBlock{s.program, s.constants, s.program_start, s.program_length, s.program_loaded};
}

// Returns false before touching the outputs when there is no program to run, which lets the caller
// fall back to the fixed-function route.
bool xbox_RunVertexProgram(const VertexProgramBlock* block, const float inputs[VERTEX_ATTRIBUTES][4],
                           float outputs[VERTEX_PROGRAM_OUTPUTS][4]) {
  if (!block->loaded || block->length == 0) return false;
  Machine m;
  m.inputs = inputs;
  m.constants = block->constants;
  m.outputs = outputs;
  // Temporaries and the address register start at zero for each vertex, so nothing carries over
  // from the previous one.
  std::memset(m.r, 0, sizeof(m.r));
  m.a0 = 0;
  std::memset(outputs, 0, sizeof(float) * 4 * VERTEX_PROGRAM_OUTPUTS);
  // Outputs that the program leaves alone, or writes in part, keep these defaults: position w 1,
  // opaque white diffuse, zeros elsewhere.
  outputs[VERTEX_OUTPUT_POSITION][3] = 1.0f;
  for (float& f : outputs[VERTEX_OUTPUT_DIFFUSE]) f = 1.0f;

  // A start at or beyond the length runs no instruction and still counts as success, with the
  // defaults as the result.
  for (uint32_t slot = block->start; slot < block->length && slot < VERTEX_PROGRAM_SLOTS; ++slot) {
    const Instruction& in = DecodeCached(slot, block->program[slot]);
    const int32_t a0 = m.a0;
    const Vec4 zero{{0.0f, 0.0f, 0.0f, 0.0f}};
    // All operands are fetched and both results computed before anything is written, so the two
    // units see the registers as the previous instruction left them.
    const Vec4 a = (in.uses & 1) ? Operand(m, in, 0, a0) : zero;
    const Vec4 b = (in.uses & 2) ? Operand(m, in, 1, a0) : zero;
    const Vec4 c = (in.uses & 4) ? Operand(m, in, 2, a0) : zero;
    const Vec4 mac = in.mac != kMacNone ? Mac(in.mac, a, b, c) : zero;
    const Vec4 ilu = in.ilu != kIluNone ? Ilu(in.ilu, c) : zero;
    bool wrote_position = false, wrote_r12 = false;

    // ARL changes the address register alone; its result reaches neither a temporary nor an
    // output.
    if (in.mac == kMacArl) {
      m.a0 = xbox_VertexAddressFromFloat(a.v[0]);
    } else if (in.mac != kMacNone) {
      WriteMasked(m.r[in.temp_index].v, mac, in.mac_mask);
      if (in.temp_index == kPositionTemporary && in.mac_mask != 0) wrote_r12 = true;
      // One output field serves both units, and out_ilu picks the unit that feeds it.
      if (!in.out_ilu && WritesOutput(in)) {
        WriteMasked(outputs[in.out_index], mac, in.out_mask);
        if (in.out_index == VERTEX_OUTPUT_POSITION) wrote_position = true;
      }
    }
    if (in.ilu != kIluNone) {
      if (in.mac == kMacNone) {
        WriteMasked(m.r[in.temp_index].v, ilu, in.ilu_mask);
        if (in.temp_index == kPositionTemporary && in.ilu_mask != 0) wrote_r12 = true;
      } else {
        // With the MAC busy, ARL included, the ILU ignores temp_index. If the MAC also wrote R1,
        // the ILU comes later and wins in the components both masks share.
        WriteMasked(m.r[kIluPairedTemporary].v, ilu, in.ilu_mask);
      }
      if (in.out_ilu && WritesOutput(in)) {
        WriteMasked(outputs[in.out_index], ilu, in.out_mask);
        if (in.out_index == VERTEX_OUTPUT_POSITION) wrote_position = true;
      }
    }
    // Keeps R12 and oPos equal after each instruction. If both were written, the output wins. All
    // four components are copied, though the mask may have covered fewer.
    if (wrote_position) {
      std::memcpy(m.r[kPositionTemporary].v, outputs[VERTEX_OUTPUT_POSITION], sizeof(float) * 4);
    } else if (wrote_r12) {
      std::memcpy(outputs[VERTEX_OUTPUT_POSITION], m.r[kPositionTemporary].v, sizeof(float) * 4);
    }
    // Tested after the writes, so the final instruction still takes effect.
    if (in.last) return true;
  }
  return true;
}
