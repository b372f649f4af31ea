// Vertices per second through the CPU transform on one core: fixed-function with
// two lights, four-matrix skinning (lit), and a 20-instruction vertex program.
// Prints the three rates, also into vertex_paths_bench.txt.
#include <chrono>
#include <cstdio>
#include <vector>

#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/pgraph_methods.h"
#include "tests/nv2a/nv2a_fixture.h"
#include "tests/nv2a/vertex_test_support.h"

namespace {

using namespace vtx;

// Times xbox_TransformVertex over the same 4096 vertices under three pipeline set-ups. For each
// one, Rate resets the shared g_pgraph state, writes the attribute arrays to guest RAM, runs the
// set-up function and only then builds the pipeline context that the timed loop uses. A set-up
// therefore has to finish its changes before the context is built. The result is the best of
// several rounds, in millions of vertices per second.
constexpr uint32_t kVertices = 4096;
// One round is 100 x 4096 = 409,600 transforms.
constexpr int kRepeats = 100;
constexpr int kRounds = 5;
// The arrays start 1 MiB apart. The largest takes 4096 x 12 = 49,152 bytes, so they cannot
// overlap.
constexpr uint32_t kPositions = 0x100000, kNormals = 0x200000, kWeights = 0x300000, kTexcoords = 0x400000;

// Sends the 16 floats as bit patterns to consecutive methods, 4 apart, so the matrix takes the
// same route as a command from the guest.
void Matrix(uint32_t method, const float m[16]) {
  for (uint32_t e = 0; e < 16; ++e) xbox_PgraphHandleMethod(0, method + 4 * e, Bits(m[e]));
}

// The arrays are tightly packed, so each stride is the component count x 4. The normal has unit
// length (0.36 + 0.64 = 1). The weights add up to 0.9, which leaves 0.1 for a fourth matrix.
void Arrays() {
  std::vector<float> p, n, w, t;
  for (uint32_t i = 0; i < kVertices; ++i) {
    const float f = static_cast<float>(i);
    p.insert(p.end(), {f * 0.01f, f * 0.02f - 20.0f, 5.0f + f * 0.001f});
    n.insert(n.end(), {0.0f, 0.6f, 0.8f});
    w.insert(w.end(), {0.4f, 0.3f, 0.2f});
    t.insert(t.end(), {f / kVertices, 1.0f - f / kVertices});
  }
  PutFloats(kPositions, p.data(), static_cast<uint32_t>(p.size()));
  PutFloats(kNormals, n.data(), static_cast<uint32_t>(n.size()));
  PutFloats(kWeights, w.data(), static_cast<uint32_t>(w.size()));
  PutFloats(kTexcoords, t.data(), static_cast<uint32_t>(t.size()));
  SetArray(VERTEX_ATTRIBUTE_POSITION, VERTEX_TYPE_FLOAT, 3, 12, kPositions);
  SetArray(VERTEX_ATTRIBUTE_NORMAL, VERTEX_TYPE_FLOAT, 3, 12, kNormals);
  SetArray(VERTEX_ATTRIBUTE_WEIGHTS, VERTEX_TYPE_FLOAT, 3, 12, kWeights);
  SetArray(VERTEX_ATTRIBUTE_TEXCOORD0, VERTEX_TYPE_FLOAT, 2, 8, kTexcoords);
}

void FixedFunctionLit() {
  PgraphState& s = g_pgraph;
  const float composite[16] = {300, 0, 0, 320, 0, -220, 0, 240, 0, 0, 60000, 0, 0, 0, 0.1f, 1};
  const float mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix(NV_COMPOSITE, composite);
  // The four matrices are 0x40 bytes of methods apart, 16 floats each. They are all loaded here so
  // that Skinned only has to change the mode. Being identities, they blend to an identity when the
  // weights add up to 1.
  for (uint32_t m = 0; m < 4; ++m) Matrix(NV_MODEL_VIEW + 0x40 * m, mv);
  s.lighting_enable = 1;
  // Each light has two bits: 1 for light 0 and 2 shifted up by two for light 1, so the mask is 9.
  s.light_enable_mask = 1 | 2u << 2;  // an infinite and a local light
  s.lights[0].infinite_direction[2] = 1;
  s.lights[0].diffuse[0] = s.lights[0].diffuse[1] = 0.8f;
  s.lights[1].local_position[1] = 10;
  s.lights[1].local_attenuation[0] = 1;
  s.lights[1].local_attenuation[1] = 0.1f;
  s.lights[1].diffuse[2] = 1;
  s.scene_ambient[0] = 0.1f;
  s.material_alpha = 1;
  s.skin_mode = 0;
  s.program_loaded = 0;
}

// The lit set-up has to run first, because it sets skin_mode to 0.
void Skinned() {
  FixedFunctionLit();
  g_pgraph.skin_mode = 5;  // four matrices, the last weight what is left
}

void Program() {
  // Position by four DP4s, normal by three DP3s into R1, a light's N . L by DP3 and
  // MAX, colour by MAD, four texture-coordinate moves, and the rest ALU filler.
  std::vector<Instr> p;
  auto Dp4 = [&](uint32_t row, uint32_t mask) {
    Instr i;
    i.mac = kDp4, i.a = V(), i.input = 0, i.b = C(), i.constant = row, i.temp = 0, i.mac_mask = mask;
    p.push_back(i);
  };
  Dp4(0, kMaskX), Dp4(1, kMaskY), Dp4(2, kMaskZ), Dp4(3, kMaskW);
  for (uint32_t r = 0; r < 3; ++r) {
    Instr i;
    // 8 >> r selects x, y and z in turn, so the three dot products fill R1.xyz, which the next DP3
    // reads.
    i.mac = kDp3, i.a = V(), i.input = 2, i.b = C(), i.constant = 4 + r, i.temp = 1, i.mac_mask = 8u >> r;
    p.push_back(i);
  }
  {
    Instr i;  // N . L into R2
    i.mac = kDp3, i.a = R(1), i.b = C(), i.constant = 8, i.temp = 2, i.mac_mask = kMaskAll;
    p.push_back(i);
    Instr z;  // max(0, N . L)
    z.mac = kMax, z.a = R(2), z.b = C(), z.constant = 9, z.temp = 2, z.mac_mask = kMaskAll;
    p.push_back(z);
    Instr c;  // diffuse = N . L x light + ambient
    c.mac = kMad, c.a = R(2), c.b = C(), c.constant = 10, c.c = R(3), c.temp = 4, c.mac_mask = kMaskAll;
    c.out = VERTEX_OUTPUT_DIFFUSE, c.out_mask = kMaskAll;
    p.push_back(c);
    Instr w;  // 1 / w
    // Needs R0.w, so it has to follow the fourth DP4, and the multiply after it needs R5.
    w.ilu = kRcp, w.c = R(0, kWWWW), w.temp = 5, w.ilu_mask = kMaskAll;
    p.push_back(w);
    Instr d;  // screen position = R0 x (1 / w)
    d.mac = kMul, d.a = R(0), d.b = R(5), d.temp = 6, d.mac_mask = kMaskAll;
    p.push_back(d);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    Instr i;
    i.mac = kMov, i.a = V(), i.input = VERTEX_ATTRIBUTE_TEXCOORD0, i.out = VERTEX_OUTPUT_TEXCOORD0 + k;
    i.out_mask = kMaskAll;
    p.push_back(i);
  }
  // The steps above make 4 + 3 + 5 + 4 = 16 instructions. Three fillers bring the count to 19 and
  // the final move makes 20. Fillers write R7, which nothing reads.
  while (p.size() < 19) {
    Instr i;
    i.mac = kAdd, i.a = R(6), i.c = R(4), i.temp = 7, i.mac_mask = kMaskAll;
    p.push_back(i);
  }
  Instr pos;
  // The last bit ends the program, so this move has to stay at the end.
  pos.mac = kMov, pos.a = R(6), pos.out = VERTEX_OUTPUT_POSITION, pos.out_mask = kMaskAll, pos.last = true;
  p.push_back(pos);
  LoadProgram(p.data(), static_cast<uint32_t>(p.size()));
  for (uint32_t c = 0; c < 12; ++c) SetConstant(c, 0.5f, 0.25f, 0.125f, 1.0f);
  // LoadProgram marks the program loaded but does not touch this mode. The other set-ups leave it
  // as the reset did.
  g_pgraph.transform_mode = 2;
}

double Rate(void (*setup)(void)) {
  // Clears what the previous set-up left, such as a loaded program or the skin mode.
  xbox_PgraphReset();
  Arrays();
  setup();
  VertexPipelineContext ctx;
  xbox_BuildVertexPipelineContext(&ctx);
  // Allocated before the clock starts, so the timing covers only transforms.
  std::vector<ScreenVertex> out(kVertices);
  double best = 0;
  uint32_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r) {
      for (uint32_t i = 0; i < kVertices; ++i) xbox_TransformVertex(i, &out[i], &ctx);
      // Reads one result per repeat, so that the output counts as used.
      sink += out[kVertices / 2].diffuse;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A round of 0.05 seconds, for example, gives 409,600 / 0.05 / 1e6 = 8.19.
    const double rate = static_cast<double>(kVertices) * kRepeats / seconds / 1e6;
    // The fastest round is the one least disturbed by other work on the machine.
    if (rate > best) best = rate;
  }
  if (sink == 0x12345678u) std::puts("");  // keeps the work
  return best;
}

}  // namespace

int main() {
  // Guest RAM has to be mapped before Rate writes the arrays through guest pointers.
  fake::MapGuestRam();
  fake::Reset();
  const double lit = Rate(FixedFunctionLit);
  const double skinned = Rate(Skinned);
  const double program = Rate(Program);
  char text[256];
  snprintf(text, sizeof text,
           "vertex paths: fixed-function lit %.2f million vertices/s\n"
           "vertex paths: four-matrix skinning %.2f million vertices/s\n"
           "vertex paths: 20-instruction vertex program %.2f million vertices/s\n",
           lit, skinned, program);
  fputs(text, stdout);
  // If the file cannot be opened, the rates have still gone to stdout and the exit code stays 0.
  if (FILE* f = fopen("vertex_paths_bench.txt", "w")) {
    fputs(text, f);
    fclose(f);
  }
  return 0;
}
