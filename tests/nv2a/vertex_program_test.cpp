// The vertex-program interpreter: every MAC and ILU operation, operand fields,
// the unit write rules, the position mirror, relative constants and ARL, start and length.
#include <cmath>
#include <limits>
#include <vector>

#include "tests/nv2a/draw_test_support.h"
#include "tests/nv2a/vertex_test_support.h"

namespace {

using namespace vtx;

// Runs short hand-assembled programs through the interpreter and compares the output registers
// with values worked out by hand. Run encodes the instructions into the slots of g_pgraph, takes a
// program block from that state and executes it on the fixture's in array, filling out. Constants
// also live in g_pgraph, so they have to be set before the run and stay in place for later runs in
// the same test. Temporaries and the address register are not returned, so a test sees them only
// by moving them to an output or using them in a later instruction.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Vec {
  float x, y, z, w;
};

// Inputs start at zero except input 0, which most programs here read as operand A. The out array
// is deliberately left without a value, since the interpreter has to give outputs their starting
// values itself.
class VertexProgram : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    SetInput(0, {1, -2, 3, 0.5f});
  }
  void SetInput(uint32_t i, Vec v) { in[i][0] = v.x, in[i][1] = v.y, in[i][2] = v.z, in[i][3] = v.w; }
  // The block has to be taken after LoadProgram, which also resets the start to slot 0 and the
  // length to the instruction count. A test that needs another start or length cannot use this
  // helper.
  bool Run(const std::vector<Instr>& program) {
    LoadProgram(program.data(), static_cast<uint32_t>(program.size()));
    const VertexProgramBlock block = xbox_PgraphVertexProgram();
    return xbox_RunVertexProgram(&block, in, out);
  }
  // The tolerance is relative, one part in a million, plus 1e-30 so that an expected 0 still has
  // some room. Infinities are compared exactly, because the difference of two infinities is NaN
  // and would fail the near check.
  void ExpectOut(uint32_t o, Vec want, const char* what) {
    const float w[4] = {want.x, want.y, want.z, want.w};
    for (int c = 0; c < 4; ++c) {
      if (std::isinf(w[c])) {
        EXPECT_EQ(out[o][c], w[c]) << what << " c" << c;
      } else {
        EXPECT_NEAR(out[o][c], w[c], std::fabs(w[c]) * 1e-6f + 1e-30f) << what << " c" << c;
      }
    }
  }
  float in[VERTEX_ATTRIBUTES][4] = {};
  float out[VERTEX_PROGRAM_OUTPUTS][4];
};

// MOV R2, c[1]: the C operand of the instruction under test.
Instr LoadR2FromC1() {
  // An instruction has one constant index, shared by its operands. B already uses it for c[0], so
  // C has to arrive through a temporary.
  Instr i;
  i.mac = kMov, i.a = C(), i.constant = 1, i.temp = 2, i.mac_mask = kMaskAll;
  return i;
}

// A is (1, -2, 3, 0.5). ADD takes A and C, not B, so x is 1 + 0.25. DP3 gives 4 - 10 - 18 = -24,
// DPH adds B.w for -22, and DP4 adds 0.5 x 2 for -23. DST is (1, A.y x B.y, A.z, B.w). The
// unassigned codes 14 and 15 yield zeros.
TEST_F(VertexProgram, MacOperations) {
  SetConstant(0, 4, 5, -6, 2);            // B
  SetConstant(1, 0.25f, 0.5f, 0.75f, 1);  // C via R2
  struct Case {
    uint32_t op;
    Vec want;
    const char* name;
  } cases[] = {
      {kMov, {1, -2, 3, 0.5f}, "MOV"},
      {kMul, {4, -10, -18, 1}, "MUL"},
      {kAdd, {1.25f, -1.5f, 3.75f, 1.5f}, "ADD"},
      {kMad, {4.25f, -9.5f, -17.25f, 2}, "MAD"},
      {kDp3, {-24, -24, -24, -24}, "DP3"},
      {kDph, {-22, -22, -22, -22}, "DPH"},
      {kDp4, {-23, -23, -23, -23}, "DP4"},
      {kDst, {1, -10, 3, 2}, "DST"},
      {kMin, {1, -2, -6, 0.5f}, "MIN"},
      {kMax, {4, 5, 3, 2}, "MAX"},
      {kSlt, {1, 1, 0, 1}, "SLT"},
      {kSge, {0, 0, 1, 0}, "SGE"},
      {14, {0, 0, 0, 0}, "14"},
      {15, {0, 0, 0, 0}, "15"},
  };
  for (const Case& k : cases) {
    Instr op;
    op.mac = k.op, op.a = V(), op.b = C(), op.c = R(2), op.constant = 0;
    // The same result goes to R7 and to the output, and out_ilu stays false so that the output
    // takes the MAC result.
    op.temp = 7, op.mac_mask = kMaskAll, op.out = VERTEX_OUTPUT_DIFFUSE, op.out_mask = kMaskAll, op.last = true;
    ASSERT_TRUE(Run({LoadR2FromC1(), op})) << k.name;
    ExpectOut(VERTEX_OUTPUT_DIFFUSE, k.want, k.name);
  }
}

// The scalar operations read C.x and copy the result to all four components; the 9s in the RCP
// rows would expose a read of another one. RSQ and LOG use the absolute value. LIT returns (1,
// max(x, 0), y to the power w, 1), with z forced to 0 when x or y is negative.
TEST_F(VertexProgram, IluOperations) {
  // RCC keeps the size of its result between these limits and preserves the sign. 1 / -1e30 is far
  // too small, so it becomes -rcc_min, while a zero input gives the positive maximum.
  const float rcc_max = 1.884467e19f, rcc_min = 5.42101086e-20f;
  struct Case {
    uint32_t op;
    Vec c;
    Vec want;
    const char* name;
  } cases[] = {
      {kIMov, {0.25f, 0.5f, 0.75f, 1}, {0.25f, 0.5f, 0.75f, 1}, "MOV"},
      {kRcp, {4, 9, 9, 9}, {0.25f, 0.25f, 0.25f, 0.25f}, "RCP 4"},
      {kRcp, {0, 9, 9, 9}, {1e30f, 1e30f, 1e30f, 1e30f}, "RCP 0"},
      {kRcp, {-0.5f, 9, 9, 9}, {-2, -2, -2, -2}, "RCP -0.5"},
      {kRcc, {2, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, "RCC 2"},
      {kRcc, {0, 0, 0, 0}, {rcc_max, rcc_max, rcc_max, rcc_max}, "RCC 0"},
      {kRcc, {1e-30f, 0, 0, 0}, {rcc_max, rcc_max, rcc_max, rcc_max}, "RCC tiny"},
      {kRcc, {-1e30f, 0, 0, 0}, {-rcc_min, -rcc_min, -rcc_min, -rcc_min}, "RCC huge"},
      {kRsq, {-4, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, "RSQ -4"},
      {kRsq, {0, 0, 0, 0}, {1e30f, 1e30f, 1e30f, 1e30f}, "RSQ 0"},
      {kExp, {3, 0, 0, 0}, {8, 8, 8, 8}, "EXP 3"},
      {kExp, {-1, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, "EXP -1"},
      {kLog, {8, 0, 0, 0}, {3, 3, 3, 3}, "LOG 8"},
      {kLog, {-0.25f, 0, 0, 0}, {-2, -2, -2, -2}, "LOG -0.25"},
      {kLog, {0, 0, 0, 0}, {-1e30f, -1e30f, -1e30f, -1e30f}, "LOG 0"},
      {kLit, {0.5f, 2, 0, 3}, {1, 0.5f, 8, 1}, "LIT"},
      {kLit, {-1, 2, 0, 3}, {1, 0, 0, 1}, "LIT unlit"},
      {kLit, {0.5f, -2, 0, 3}, {1, 0.5f, 0, 1}, "LIT back"},
      {kLit, {0.5f, 2, 0, 130}, {1, 0.5f, std::pow(2.0f, 127.9961f), 1}, "LIT clamped power"},
  };
  for (const Case& k : cases) {
    // Rewritten for each case. The first instruction of the program then carries it into R2.
    SetConstant(1, k.c.x, k.c.y, k.c.z, k.c.w);
    Instr op;
    op.ilu = k.op, op.c = R(2), op.temp = 7, op.ilu_mask = kMaskAll;
    op.out = VERTEX_OUTPUT_DIFFUSE, op.out_mask = kMaskAll, op.out_ilu = true, op.last = true;
    ASSERT_TRUE(Run({LoadR2FromC1(), op})) << k.name;
    ExpectOut(VERTEX_OUTPUT_DIFFUSE, k.want, k.name);
  }
}

TEST_F(VertexProgram, OperandFields) {
  SetConstant(4, 10, 20, 30, 40);
  SetInput(6, {1, 2, 3, 4});
  // Swizzles and negates of A, B and C; C from R13, whose index is split across two dwords.
  Instr load13;
  // 13 is binary 1101: the upper bits 11 go into the third dword of the slot and the lower bits 01
  // into the fourth. A decoder that lost either half would read another register.
  load13.mac = kMov, load13.a = C(), load13.constant = 4, load13.temp = 13, load13.mac_mask = kMaskAll;
  Instr neg_a;
  // The swizzle comes first and the sign after it: (1, 2, 3, 4) becomes (4, 3, 2, 1) and then its
  // negative.
  neg_a.mac = kMov, neg_a.a = V(kWZYX, true), neg_a.input = 6, neg_a.out = 1, neg_a.out_mask = kMaskAll;
  Instr mul_b;
  mul_b.mac = kMul, mul_b.a = V(), mul_b.b = C(kYYYY, true), mul_b.input = 6, mul_b.constant = 4;
  mul_b.out = 2, mul_b.out_mask = kMaskAll;
  Instr add_c;
  add_c.mac = kAdd, add_c.a = V(), add_c.c = R(13, kZZZZ, true), add_c.input = 6, add_c.out = 5, add_c.out_mask = kMaskAll;
  Instr ilu13;
  // Only x and z are written, so y and w show the 0 that this output starts with.
  ilu13.ilu = kIMov, ilu13.c = R(13, kWWWW), ilu13.out = 6, ilu13.out_mask = kMaskX | kMaskZ, ilu13.out_ilu = true;
  Instr zero;  // source 0 and a constant index beyond 191 read zero
  zero.mac = kAdd, zero.a = Src{}, zero.c = C(), zero.constant = 200, zero.out = VERTEX_OUTPUT_DIFFUSE, zero.out_mask = kMaskAll;
  zero.last = true;
  // load13 has to come first, since add_c and ilu13 read R13.
  ASSERT_TRUE(Run({load13, neg_a, mul_b, add_c, ilu13, zero}));
  ExpectOut(1, {-4, -3, -2, -1}, "negated A wzyx");
  ExpectOut(2, {-20, -40, -60, -80}, "B -yyyy");
  ExpectOut(5, {-29, -28, -27, -26}, "C -zzzz of R13");
  ExpectOut(6, {40, 0, 40, 0}, "ILU C.wwww under mask xz");
  ExpectOut(VERTEX_OUTPUT_DIFFUSE, {0, 0, 0, 0}, "zero sources");
}

TEST_F(VertexProgram, WriteRules) {
  SetConstant(0, 4, 4, 4, 4);
  // The ILU writes R1 while the MAC is active, whatever the temporary index.
  Instr both;
  // The MAC moves the input into R5 while the ILU computes 1 / 4. Only x and y of R1 are written,
  // so its z and w show that temporaries start at 0.
  both.mac = kMov, both.a = V(), both.ilu = kRcp, both.c = C(), both.constant = 0;
  both.temp = 5, both.mac_mask = kMaskAll, both.ilu_mask = kMaskX | kMaskY;
  Instr show5, show1;
  show5.mac = kMov, show5.a = R(5), show5.out = 1, show5.out_mask = kMaskAll;
  show1.mac = kMov, show1.a = R(1), show1.out = 2, show1.out_mask = kMaskAll;
  // Output writes to constant memory and to an index beyond 12 go nowhere.
  Instr to_constants;
  to_constants.mac = kMov, to_constants.a = V(), to_constants.out = 3, to_constants.out_mask = kMaskAll;
  // With this bit clear the destination is constant memory, so o[3] has to keep its starting value
  // of 1 in each component.
  to_constants.out_registers = false;
  Instr beyond;
  beyond.mac = kMov, beyond.a = V(), beyond.out = 13, beyond.out_mask = kMaskAll;
  Instr beyond_255 = beyond;
  // 255 is the largest value the 8-bit output field can hold, so together with 13 it marks both
  // ends of the out-of-range indices.
  beyond_255.out = 255;
  // ARL writes nothing but A0.
  Instr arl;
  // ARL is given a temporary and an output with full masks. Input 0 is not zero, so a stray write
  // would show in o[4], which starts at 0.
  arl.mac = kArl, arl.a = V(), arl.temp = 6, arl.mac_mask = kMaskAll, arl.out = 4, arl.out_mask = kMaskAll;
  arl.last = true;
  ASSERT_TRUE(Run({both, show5, show1, to_constants, beyond, beyond_255, arl}));
  ExpectOut(1, {1, -2, 3, 0.5f}, "MAC into R5");
  ExpectOut(2, {0.25f, 0.25f, 0, 0}, "ILU into R1 under its mask");
  ExpectOut(3, {1, 1, 1, 1}, "constant-memory write left o[3]");
  ExpectOut(4, {0, 0, 0, 0}, "ARL wrote no output");
}

TEST_F(VertexProgram, PositionMirror) {
  SetConstant(0, 7, 8, 9, 10);
  // A partial oPos write copies all of o[0] into R12.
  Instr pos_x;
  // o[0] starts as (0, 0, 0, 1) and only x changes. Because R12 receives the whole register, it
  // ends with w = 1 though the program never wrote that component.
  pos_x.mac = kMov, pos_x.a = C(), pos_x.out = VERTEX_OUTPUT_POSITION, pos_x.out_mask = kMaskX;
  Instr show12;
  show12.mac = kMov, show12.a = R(12), show12.out = 1, show12.out_mask = kMaskAll, show12.last = true;
  ASSERT_TRUE(Run({pos_x, show12}));
  ExpectOut(1, {7, 0, 0, 1}, "R12 = o[0]");

  // A MAC write of R12 copies R12 into o[0].
  Instr r12;
  // Only y is written, yet o[0].w drops from 1 to 0. The copy takes the whole of R12, including
  // the components that still hold their starting zeros.
  r12.mac = kMov, r12.a = V(), r12.temp = 12, r12.mac_mask = kMaskY, r12.last = true;
  ASSERT_TRUE(Run({r12}));
  ExpectOut(VERTEX_OUTPUT_POSITION, {0, -2, 0, 0}, "o[0] = R12 (MAC)");

  // So does an ILU write of R12 with the MAC idle; with the MAC busy it goes to R1.
  Instr ilu12;
  ilu12.ilu = kIMov, ilu12.c = C(), ilu12.temp = 12, ilu12.ilu_mask = kMaskAll, ilu12.last = true;
  ASSERT_TRUE(Run({ilu12}));
  ExpectOut(VERTEX_OUTPUT_POSITION, {7, 8, 9, 10}, "o[0] = R12 (ILU)");
  Instr busy = ilu12;
  // The opcode alone makes the MAC active, even with an empty mask. R12 is then not written, so
  // o[0] keeps its starting value.
  busy.mac = kMov, busy.a = V(), busy.mac_mask = 0;  // the MAC writes nothing, the ILU goes to R1
  ASSERT_TRUE(Run({busy}));
  ExpectOut(VERTEX_OUTPUT_POSITION, {0, 0, 0, 1}, "no mirror through R1");
}

TEST_F(VertexProgram, RelativeConstantsAndArl) {
  // x names the constant that was read. w = 1 tells c[0], which is (0, 0, 0, 1), from a read past
  // the table, which is all zeros.
  for (uint32_t i = 0; i < VERTEX_PROGRAM_CONSTANTS; ++i) SetConstant(i, static_cast<float>(i), 0, 0, 1);
  // 2.7 floors to 2, and 3 + 2 reads c[5]. 190 + 5 = 195 is past the last constant, 191. For an
  // index of 0 with A0.x = -1 the sum is 0xFFFFFFFF, while an index of 1 lands on c[0].
  struct Case {
    float a0_source;  // v[1].x floored by ARL
    uint32_t index;
    float want_x, want_w;  // of c[index + A0.x], or 0 beyond the table
  } cases[] = {
      {2.7f, 3, 5, 1},
      {-0.5f, 3, 2, 1},  // floor
      {5, 190, 0, 0},
      {-1, 0, 0, 0},     // unsigned sum: past the table
      {-1, 1, 0, 1},
      {kNaN, 10, 0, 0},  // -2^31
      {1e10f, 10, 0, 0},
      {-1e10f, 10, 0, 0},
      {kInf, 10, 0, 0},
  };
  for (const Case& k : cases) {
    SetInput(1, {k.a0_source, 0, 0, 0});
    // ARL and a relative read in the same instruction: the read sees the previous A0.x (0).
    Instr arl;
    // The MAC loads A0 while the ILU reads a relative constant into o[1]. Expecting c[index] there
    // on each pass also shows that A0.x starts at 0 for each run and keeps nothing from the
    // previous case.
    arl.mac = kArl, arl.a = V(), arl.input = 1;
    arl.ilu = kIMov, arl.c = C(), arl.constant = k.index, arl.relative = true;
    arl.out = 1, arl.out_mask = kMaskAll, arl.out_ilu = true;
    Instr read;
    read.mac = kMov, read.a = C(), read.constant = k.index, read.relative = true;
    read.out = 2, read.out_mask = kMaskAll, read.last = true;
    ASSERT_TRUE(Run({arl, read}));
    ExpectOut(1, {static_cast<float>(k.index), 0, 0, 1}, "previous A0.x");
    ExpectOut(2, {k.want_x, 0, 0, k.want_w}, "relative read");
  }
}

// The conversion rounds down, so -0.5 gives -1. 2147483520 is the largest float below 2^31 and
// still fits. From 2^31 up, below -2^31, and for NaN and the infinities the result is INT32_MIN,
// as in x86 float conversions.
TEST(VertexAddressConversion, LikeTheProcessor) {
  struct Case {
    float x;
    int32_t want;
  } cases[] = {
      {0.0f, 0}, {2.7f, 2}, {-0.5f, -1}, {-2.0f, -2}, {2147483520.0f, 2147483520},
      {-2147483648.0f, INT32_MIN}, {2147483648.0f, INT32_MIN}, {1e10f, INT32_MIN}, {-1e10f, INT32_MIN},
      {kNaN, INT32_MIN}, {kInf, INT32_MIN}, {-kInf, INT32_MIN},
  };
  for (const Case& k : cases) EXPECT_EQ(xbox_VertexAddressFromFloat(k.x), k.want) << k.x;
}

TEST_F(VertexProgram, StartLengthAndLastBit) {
  SetConstant(0, 1, 1, 1, 1);
  // Every slot adds 1 to R0 and shows it in o[1]: o[1].x counts the slots run.
  Instr count;
  // R0 starts at 0 and c[0] is 1, so each slot run adds exactly 1. Small whole numbers are exact
  // in a float, which allows the plain equality checks below.
  count.mac = kAdd, count.a = R(0), count.c = C(), count.temp = 0, count.mac_mask = kMaskAll;
  count.out = 1, count.out_mask = kMaskAll;
  std::vector<Instr> ten(10, count);
  // Starting at slot 4 runs slots 4 to 9, six in total. The slot with the last bit is itself
  // executed, so a bit in slot 2 gives three. A start at or past the end still returns true but
  // runs nothing, while a length of 0 returns false.
  struct Case {
    uint32_t start, length, last_slot;  // last_slot 99: none
    bool ran;
    float slots;
  } cases[] = {
      {0, 10, 99, true, 10}, {4, 10, 99, true, 6}, {0, 10, 2, true, 3}, {10, 10, 99, true, 0},
      {200, 10, 99, true, 0}, {0, 0, 99, false, 0},
  };
  for (const Case& k : cases) {
    std::vector<Instr> p = ten;
    if (k.last_slot < p.size()) p[k.last_slot].last = true;
    LoadProgram(p.data(), static_cast<uint32_t>(p.size()));
    // Has to follow LoadProgram, which overwrites both fields, and come before the block is taken.
    g_pgraph.program_start = k.start;
    g_pgraph.program_length = k.length;
    const VertexProgramBlock block = xbox_PgraphVertexProgram();
    EXPECT_EQ(xbox_RunVertexProgram(&block, in, out), k.ran) << k.start << "/" << k.length;
    if (!k.ran) continue;
    EXPECT_EQ(out[1][0], k.slots) << k.start << "/" << k.length;
    // With no slot run, the outputs must hold their starting values: w = 1 in the position and
    // opaque white in the diffuse colour.
    if (k.slots == 0) {
      ExpectOut(VERTEX_OUTPUT_POSITION, {0, 0, 0, 1}, "initial oPos");
      ExpectOut(VERTEX_OUTPUT_DIFFUSE, {1, 1, 1, 1}, "initial diffuse");
    }
  }
  // A program longer than the slot table stops at slot 135.
  std::vector<Instr> all(PGRAPH_PROGRAM_CAPACITY, count);
  LoadProgram(all.data(), PGRAPH_PROGRAM_CAPACITY);
  // The length claims 500 slots but the table has 136, so the count must end at 136 instead of
  // reading past it.
  g_pgraph.program_length = 500;
  const VertexProgramBlock block = xbox_PgraphVertexProgram();
  EXPECT_TRUE(xbox_RunVertexProgram(&block, in, out));
  EXPECT_EQ(out[1][0], 136.0f);
  // Not loaded: false.
  g_pgraph.program_loaded = 0;
  // Takes a new block, so that the cleared flag is part of what runs.
  const VertexProgramBlock unloaded = xbox_PgraphVertexProgram();
  EXPECT_FALSE(xbox_RunVertexProgram(&unloaded, in, out));
}

TEST_F(VertexProgram, PositionCopyLeavesDiffuse) {
  SetInput(0, {100, 50, 0.25f, 1});
  Instr mov;
  mov.mac = kMov, mov.a = V(), mov.input = 0, mov.out = VERTEX_OUTPUT_POSITION, mov.out_mask = kMaskAll;
  mov.last = true;
  ASSERT_TRUE(Run({mov}));
  ExpectOut(VERTEX_OUTPUT_POSITION, {100, 50, 0.25f, 1}, "oPos");
  // The program never writes this output, so white has to come from the interpreter's own starting
  // values and not from the array passed in.
  ExpectOut(VERTEX_OUTPUT_DIFFUSE, {1, 1, 1, 1}, "diffuse");
}

}  // namespace
