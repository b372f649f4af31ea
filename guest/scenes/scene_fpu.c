// The console's floating-point units as the translated program has them: the x87
// unit keeps doubles, rounds arithmetic to single precision while the control word's
// precision field is 0 and reads an unordered compare as equal; SSE and MMX follow
// the processor, with exact reciprocals and the modelled lahf. Values are compared as
// bit patterns, never with floating-point compares of the scene's own code.
#include "scene.h"

// Runs tables of inputs and expected bit patterns through small assembly routines and reports the
// first difference. Each of the three scenes takes its rows in order, passes the operands by
// pointer or as raw bits, and compares the returned word or the out array with the row. A failure
// carries the number of the check and a detail, for table checks the row, sometimes packed with
// the rounding mode, lane or result. The scenes share no variables that change.
#define CW_START 0x007Fu
// Differs from the start word only in the precision field, bits 8 and 9: 0 selects single
// precision and 2 selects double. Both words mask all six exceptions, so overflows and NaNs give
// results instead of traps.
#define CW_DOUBLE 0x027Fu
// The rounding field is bits 10 and 11, so the start word with mode 3 becomes 0x0C7F.
#define CW_ROUNDING_SHIFT 10

#define D_ZERO 0x0000000000000000ull
#define D_NEG_ZERO 0x8000000000000000ull
#define D_HALF 0x3FE0000000000000ull
#define D_ONE 0x3FF0000000000000ull
#define D_ONE_HALF 0x3FF8000000000000ull
#define D_TWO 0x4000000000000000ull
#define D_THREE 0x4008000000000000ull
#define D_TWELVE 0x4028000000000000ull
#define D_TWO_AND_HALF 0x4004000000000000ull
#define D_TWO_POINT_SEVEN 0x400599999999999Aull
#define D_TWO_POINT_NINE 0x4007333333333333ull
#define D_SEVEN_AND_HALF 0x401E000000000000ull
#define D_EIGHT 0x4020000000000000ull
#define D_FORTY_TWO 0x4045000000000000ull
#define D_NEG(x) ((x) ^ D_NEG_ZERO)
#define D_NAN 0x7FF8000000000000ull
#define D_INFINITY 0x7FF0000000000000ull
#define D_PI 0x400921FB54442D18ull
#define D_TENTH 0x3FB999999999999Aull
#define D_FIFTH 0x3FC999999999999Aull
#define D_1E30 0x46293E5939A08CEAull
#define D_1E10 0x4202A05F20000000ull
#define D_1E39 0x48078287F49C4A1Dull
#define D_3E9 0x41E65A0BC0000000ull
#define D_1E300 0x7E37E43C8800759Cull
#define D_1E_300 0x01A56E1FC2F8F359ull
#define D_1E_30 0x39B4484BFEEBC2A0ull
#define D_1E_10 0x3DDB7CDFD9D7BDBBull

#define F_ZERO 0x00000000u
#define F_NEG_ZERO 0x80000000u
#define F_HALF 0x3F000000u
#define F_ONE 0x3F800000u
#define F_TWO 0x40000000u
#define F_THREE 0x40400000u
#define F_FOUR 0x40800000u
#define F_NEG(x) ((x) ^ F_NEG_ZERO)
#define F_NAN 0x7FC00000u
#define F_INFINITY 0x7F800000u
#define F_MAX 0x7F7FFFFFu
#define F_NEG_DENORMAL 0x80000001u
#define F_TENTH 0x3DCCCCCDu
#define F_FIFTH 0x3E4CCCCDu
#define F_THIRD 0x3EAAAAABu
#define INTEGER_INDEFINITE 0x80000000u

// scene_fpu.asm
void fpu_arith(uint32_t control, uint32_t op, const uint64_t* a, const uint64_t* b, uint64_t* out);
void fpu_copy64(uint32_t control, const uint64_t* in, uint64_t* out);
void fpu_frndint(uint32_t control, const uint64_t* x, uint64_t* out);
uint32_t fpu_fistp(uint32_t control, const uint64_t* x);
uint32_t fpu_compare_ax(const uint64_t* a, const uint64_t* b);
uint32_t fpu_not_equal(const uint64_t* a, const uint64_t* b);
uint32_t fpu_sahf_below(const uint64_t* a, const uint64_t* b);
uint32_t fpu_fucomi_flags(const uint64_t* a, const uint64_t* b);
void fpu_two_results(uint32_t which, const uint64_t* x, const uint64_t* y, uint64_t* out);
uint32_t fpu_fprem_loop(const uint64_t* x, const uint64_t* y, uint64_t* out);
void fpu_load_m80(const uint8_t* m80, uint64_t* out);
uint32_t fpu_store_m32(const uint64_t* x);
void fpu_nine_pushes(const uint64_t* values, uint64_t* out);
uint32_t fpu_float_to_int(const uint64_t* x, uint64_t* out);

#define FLOAT_TO_INT_SENTINEL 0x5E171E15u
uint32_t sse_convert(uint32_t which, uint32_t bits);
uint32_t sse_scalar(uint32_t which, uint32_t a, uint32_t b);
uint32_t sse_comiss_lahf(uint32_t a, uint32_t b);
uint32_t sse_lahf_parity(uint32_t a, uint32_t b);
uint32_t sse_ucomiss_flags(uint32_t a, uint32_t b);
void sse_vectors(const uint32_t* a, const uint32_t* b, uint32_t* out);
uint32_t mmx_pairs(uint32_t which, const uint64_t* a, const uint64_t* b, uint64_t* out);
void mmx_tail_double(const uint64_t* a, uint64_t* out);
void mmx_tail_negate(const uint64_t* a, uint64_t* out);

enum { kAdd, kMul, kDiv };

struct arith_case {
  uint32_t control, op;
  uint64_t a, b, result;
};

// 1/3, 0.1 + 0.2 and 1e30 * 1e10 at precision 0 (through single precision, beyond
// its range to infinity) and after fldcw 0x027F (the double results); products below
// the normal range become the denormals of the precision. A row of control 0 ends it.
const struct arith_case x87_arith_cases[] = {
    {CW_START, kDiv, D_ONE, D_THREE, 0x3FD5555560000000ull},
    {CW_DOUBLE, kDiv, D_ONE, D_THREE, 0x3FD5555555555555ull},
    {CW_START, kAdd, D_TENTH, D_FIFTH, 0x3FD3333340000000ull},
    {CW_DOUBLE, kAdd, D_TENTH, D_FIFTH, 0x3FD3333333333334ull},
    {CW_START, kMul, D_1E30, D_1E10, D_INFINITY},
    {CW_DOUBLE, kMul, D_1E30, D_1E10, 0x483D6329F1C35CA5ull},
    {CW_DOUBLE, kMul, D_1E300, D_1E10, D_INFINITY},
    {CW_START, kMul, D_1E_30, D_1E_10, 0x37A16C2000000000ull},
    {CW_DOUBLE, kMul, D_1E_300, D_1E_10, 0x000012688B70E62Bull},
    {0, 0, 0, 0, 0},
};

struct round_case {
  uint64_t x;
  uint64_t by_rc[4];  // frndint under RC 0 (nearest), 1 (down), 2 (up), 3 (toward zero)
};

static const struct round_case round_cases[] = {
    {D_TWO_AND_HALF, {D_TWO, D_TWO, D_THREE, D_TWO}},
    {D_NEG(D_TWO_AND_HALF), {D_NEG(D_TWO), D_NEG(D_THREE), D_NEG(D_TWO), D_NEG(D_TWO)}},
    {D_ONE_HALF, {D_TWO, D_ONE, D_TWO, D_ONE}},
    {D_NEG(D_HALF), {D_NEG_ZERO, D_NEG(D_ONE), D_NEG_ZERO, D_NEG_ZERO}},
};

struct fistp_case {
  uint64_t x;
  uint32_t stored;  // under every RC
};

// The result is truncated whatever the rounding mode: 2.7 gives 2 even when rounding up. 3e9 is
// above 2147483647, so like a NaN it stores the indefinite value.
static const struct fistp_case fistp_cases[] = {
    {D_TWO_POINT_SEVEN, 2u}, {D_NEG(D_TWO_POINT_SEVEN), 0xFFFFFFFEu},
    {D_NAN, INTEGER_INDEFINITE}, {D_3E9, INTEGER_INDEFINITE},
};

// In ax only AH changes; AL and the upper half stay. For 1 against 2 AH is 0x01, the mask 0x44
// leaves no bits, parity is even and jp jumps. For an equal pair AH is 0x40, one bit is left,
// parity is odd and jp does not jump.
struct compare_case {
  uint64_t a, b;
  uint32_t ax;        // EAX after fcompp and fnstsw ax (0x12345678 before)
  uint32_t not_equal; // test ah, 0x44 / jp
  uint32_t below;     // sahf / jb
  uint32_t fucomi;    // CF | ZF << 1 | PF << 2
};

// An unordered pair reads as equal everywhere: AH 0x40, ZF alone.
static const struct compare_case compare_cases[] = {
    {D_ONE, D_TWO, 0x12340178u, 1, 1, 1},
    {D_TWO, D_ONE, 0x12340078u, 1, 0, 0},
    {D_ONE, D_ONE, 0x12344078u, 0, 0, 2},
    {D_ONE, D_NAN, 0x12344078u, 0, 0, 2},
    {D_NAN, D_ONE, 0x12344078u, 0, 0, 2},
};

enum { kFptan, kFsincos, kFscale, kFyl2x, kFpatan };

struct pair_case {
  uint32_t which;
  uint64_t x, y;
  uint64_t st0, st1;
};

// fscale truncates its exponent, so 3 scaled by 2.9 is 3 * 4 = 12, and leaves it in st1. fyl2x
// gives 1 * log2(8) = 3. It and fpatan pop an operand, so st1 shows 42, which is neither operand
// but what must lie beneath them.
static const struct pair_case pair_cases[] = {
    {kFptan, D_ZERO, D_ZERO, D_ONE, D_ZERO},
    {kFsincos, D_ZERO, D_ZERO, D_ONE, D_ZERO},
    {kFscale, D_THREE, D_TWO_POINT_NINE, D_TWELVE, D_TWO_POINT_NINE},
    {kFscale, D_THREE, D_NEG(D_ONE), D_ONE_HALF, D_NEG(D_ONE)},
    {kFyl2x, D_EIGHT, D_ONE, D_THREE, D_FORTY_TWO},
    {kFpatan, D_NEG(D_ONE), D_ZERO, D_PI, D_FORTY_TWO},
};

struct m80_case {
  uint8_t bytes[10];
  uint64_t value;
};

// Low byte first: eight bytes of significand with its leading 1 stored as bit 63, then exponent
// and sign. The exponent of 1 is 0x3FFF, so 0xBFFF over a significand of just that leading bit is
// -1.
static const struct m80_case m80_cases[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, D_INFINITY},
    {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xBF}, D_NEG(D_ONE)},
    {{0x10, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, D_ONE},  // 1 + 2^-59 to the nearest double
};

struct m32_case {
  uint64_t x;
  uint32_t bits;
};

static const struct m32_case m32_cases[] = {
    {D_1E39, F_INFINITY}, {D_NEG(D_1E39), F_NEG(F_INFINITY)}, {D_TENTH, F_TENTH},
};

struct float_to_int_case {
  uint64_t x, n;
};

// The result has 64 bits, so 3e9 fits here while fistp_cases has it out of range. NaN and 1e39
// give the 64-bit indefinite value, and -1.5 truncates to -1 instead of going down to -2.
static const struct float_to_int_case float_to_int_cases[] = {
    {D_NEG(D_ONE_HALF), 0xFFFFFFFFFFFFFFFFull},  {D_3E9, 3000000000ull},
    {D_NAN, 0x8000000000000000ull},              {D_NEG(D_TWO_POINT_SEVEN), 0xFFFFFFFFFFFFFFFEull},
    {D_1E39, 0x8000000000000000ull},             {D_TWO_POINT_NINE, 2ull},
};

// As integers, -0 differs from 0 and a NaN equals itself when its bits match; a comparison of
// doubles would have both the other way round.
static int same64(uint64_t a, uint64_t b) { return a == b; }

uint32_t scene_x87(void) {
  uint64_t out[9];
  for (uint32_t i = 0; x87_arith_cases[i].control; ++i) {
    const struct arith_case* c = &x87_arith_cases[i];
    fpu_arith(c->control, c->op, &c->a, &c->b, out);
    if (!same64(out[0], c->result)) return SCENE_FAIL(1, i);
  }
  // Two passes, 0x007F and then 0x027F; the next sum, 0x047F, ends the loop. A plain load and
  // store must keep all 64 bits of 0.1 even at single precision, since only arithmetic is rounded.
  for (uint32_t control = CW_START; control <= CW_DOUBLE; control += CW_DOUBLE - CW_START) {
    const uint64_t tenth = D_TENTH;
    fpu_copy64(control, &tenth, out);
    if (!same64(out[0], D_TENTH)) return SCENE_FAIL(2, control);
  }
  for (uint32_t i = 0; i < sizeof round_cases / sizeof round_cases[0]; ++i)
    for (uint32_t rc = 0; rc < 4; ++rc) {
      fpu_frndint(CW_START | rc << CW_ROUNDING_SHIFT, &round_cases[i].x, out);
      if (!same64(out[0], round_cases[i].by_rc[rc])) return SCENE_FAIL(3, i << 4 | rc);
    }
  for (uint32_t i = 0; i < sizeof fistp_cases / sizeof fistp_cases[0]; ++i)
    for (uint32_t rc = 0; rc < 4; ++rc)
      if (fpu_fistp(CW_DOUBLE | rc << CW_ROUNDING_SHIFT, &fistp_cases[i].x) != fistp_cases[i].stored)
        return SCENE_FAIL(4, i << 4 | rc);
  for (uint32_t i = 0; i < sizeof compare_cases / sizeof compare_cases[0]; ++i) {
    const struct compare_case* c = &compare_cases[i];
    if (fpu_compare_ax(&c->a, &c->b) != c->ax) return SCENE_FAIL(5, i);
    if (fpu_not_equal(&c->a, &c->b) != c->not_equal) return SCENE_FAIL(6, i);
    if (fpu_sahf_below(&c->a, &c->b) != c->below) return SCENE_FAIL(7, i);
    if (fpu_fucomi_flags(&c->a, &c->b) != c->fucomi) return SCENE_FAIL(8, i);
  }
  for (uint32_t i = 0; i < sizeof pair_cases / sizeof pair_cases[0]; ++i) {
    const struct pair_case* c = &pair_cases[i];
    fpu_two_results(c->which, &c->x, &c->y, out);
    if (!same64(out[0], c->st0) || !same64(out[1], c->st1)) return SCENE_FAIL(9, i);
  }
  // The remainder of 7.5 by 2 is 7.5 - 3 * 2 = 1.5. The packed return word must match as well as
  // the value.
  const uint64_t seven_and_half = D_SEVEN_AND_HALF, two = D_TWO;
  const uint32_t fprem = fpu_fprem_loop(&seven_and_half, &two, out);
  if (fprem != (1u << 16 | 0x40u) || !same64(out[0], D_ONE_HALF)) return SCENE_FAIL(10, fprem);
  for (uint32_t i = 0; i < sizeof m80_cases / sizeof m80_cases[0]; ++i) {
    fpu_load_m80(m80_cases[i].bytes, out);
    if (!same64(out[0], m80_cases[i].value)) return SCENE_FAIL(11, i);
  }
  for (uint32_t i = 0; i < sizeof m32_cases / sizeof m32_cases[0]; ++i)
    if (fpu_store_m32(&m32_cases[i].x) != m32_cases[i].bits) return SCENE_FAIL(12, i);
  // The ninth push lands in the register of the first.
  static const uint64_t pushed[9] = {D_ONE, D_TWO, D_THREE, D_EIGHT, D_TWELVE, D_FORTY_TWO, D_PI, D_HALF, D_TENTH};
  // Popping gives the values last first. The 1 pushed first is lost, and the ninth pop reads 0.1
  // again from the register it took over.
  static const uint64_t popped[9] = {D_TENTH, D_HALF, D_PI, D_FORTY_TWO, D_TWELVE, D_EIGHT, D_THREE, D_TWO, D_TENTH};
  fpu_nine_pushes(pushed, out);
  for (uint32_t i = 0; i < 9; ++i)
    if (!same64(out[i], popped[i])) return SCENE_FAIL(13, i);
  // The run-time's float-to-int routine, replaced inline: truncated, popped, no push.
  for (uint32_t i = 0; i < sizeof float_to_int_cases / sizeof float_to_int_cases[0]; ++i) {
    const uint32_t moved = fpu_float_to_int(&float_to_int_cases[i].x, out);
    if (out[0] != float_to_int_cases[i].n) return SCENE_FAIL(14, i);
    if (!same64(out[1], D_FORTY_TWO)) return SCENE_FAIL(15, i);
    if (moved != 0 || out[2] != FLOAT_TO_INT_SENTINEL) return SCENE_FAIL(16, i << 8 | moved);
  }
  return 0;
}

enum { kCvtt, kCvt, kFromInt };

struct sse_convert_case {
  uint32_t which, in, out;
};

// kCvtt truncates, while kCvt rounds ties to even: 2.5 gives 2 and 3.5 gives 4. 16777217 is 2^24 +
// 1, which single precision cannot hold, so it becomes 2^24. 0xFFFFFFFF is read as signed and
// gives -1.
static const struct sse_convert_case sse_convert_cases[] = {
    {kCvtt, F_NAN, INTEGER_INDEFINITE},     {kCvtt, 0x4F32D05Eu, INTEGER_INDEFINITE},  // 3e9
    {kCvtt, 0xC02CCCCDu, 0xFFFFFFFEu},      {kCvt, 0x40200000u, 2u},                    // -2.7, 2.5
    {kCvt, 0x40600000u, 4u},                {kCvt, 0xC0200000u, 0xFFFFFFFEu},           // 3.5, -2.5
    {kCvt, F_NAN, INTEGER_INDEFINITE},      {kFromInt, 16777217u, 0x4B800000u},
    {kFromInt, 0xFFFFFFFFu, F_NEG(F_ONE)},
};

enum { kRcp, kRsqrt, kSqrt, kMax, kMin, kAddss, kDivss };
// A row with this result accepts any NaN, whatever its sign and payload. The kMax row that expects
// F_NAN does not use it and must return those exact bits.
#define SSE_ANY_NAN 0xFFFFFFFFu

struct sse_scalar_case {
  uint32_t which, a, b, result;
};

// Reciprocals exact, zero and denormal inputs to infinity, denormal results to zero;
// maxss and minss answer the source when either operand is a NaN or both are zero.
static const struct sse_scalar_case sse_scalar_cases[] = {
    {kRcp, F_ZERO, 0, F_INFINITY},          {kRcp, F_NEG_DENORMAL, 0, F_NEG(F_INFINITY)},
    {kRcp, F_TWO, 0, F_HALF},               {kRcp, F_MAX, 0, F_ZERO},
    {kRcp, F_THREE, 0, F_THIRD},            {kRsqrt, F_FOUR, 0, F_HALF},
    {kRsqrt, F_NEG(F_ONE), 0, SSE_ANY_NAN}, {kSqrt, F_TWO, 0, 0x3FB504F3u},
    {kSqrt, F_NEG(F_ONE), 0, SSE_ANY_NAN},  {kMax, F_NAN, F_ONE, F_ONE},
    {kMax, F_ONE, F_NAN, F_NAN},            {kMin, F_NEG_ZERO, F_ZERO, F_ZERO},
    {kMax, F_ZERO, F_NEG_ZERO, F_NEG_ZERO}, {kAddss, F_TENTH, F_FIFTH, 0x3E99999Au},
    {kDivss, F_ONE, F_THREE, F_THIRD},
};

struct sse_compare_case {
  uint32_t a, b;
  uint32_t lahf;    // EAX after comiss and lahf (0x12345678 before)
  uint32_t jnp;     // lahf / test ah, 0x44 / jnp jumps
  uint32_t ucomiss; // CF | ZF << 1 | PF << 2, the processor's flags
};

// AH after lahf has bit 1 set in every row, so 0x03 is CF and 0x42 is ZF. The NaN row is where the
// columns part: AH shows ZF alone and jnp jumps as for an equal pair, while ucomiss sets all three
// flags, 7.
static const struct sse_compare_case sse_compare_cases[] = {
    {F_ONE, F_TWO, 0x12340378u, 0, 1},
    {F_TWO, F_ONE, 0x12340278u, 0, 0},
    {F_ONE, F_ONE, 0x12344278u, 1, 2},
    {F_NAN, F_ONE, 0x12344278u, 1, 7},
};

static const uint32_t sse_a[4] = {F_ONE, F_NEG(F_TWO), F_THREE, F_NEG(F_FOUR)};
static const uint32_t sse_b[4] = {F_HALF, 0x3E800000u, 0x41000000u, F_NEG(F_ONE)};  // 0.5, 0.25, 8, -1
// Lane 0 comes first. A movss load clears the upper three lanes; shufps 0x1B takes lanes 3 and 2
// of a, then 1 and 0 of b; movhlps puts the upper pair of b below that of a; cmpltps gives all
// ones where a is less.
static const uint32_t sse_vector_results[8][4] = {
    {F_ONE, 0, 0, 0},                                          // movss load, addss
    {F_HALF, F_NEG(F_HALF), 0x41C00000u, F_FOUR},              // mulps
    {F_NEG(F_FOUR), F_THREE, 0x3E800000u, F_HALF},             // shufps 0x1B
    {F_ONE, F_HALF, F_NEG(F_TWO), 0x3E800000u},                // unpcklps
    {0x41000000u, F_NEG(F_ONE), F_THREE, F_NEG(F_FOUR)},       // movhlps
    {F_ONE, F_TWO, F_THREE, F_FOUR},                           // andps
    {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},                // cmpltps
    {F_ONE, 0x3E800000u, 0x41000000u, F_NEG(F_ONE)},           // maxps
};

// F_INFINITY is also the mask of the exponent bits. An infinity passes the first test and fails
// the second, as its fraction is 0.
static int is_nan32(uint32_t bits) { return (bits & F_INFINITY) == F_INFINITY && (bits & 0x007FFFFFu) != 0; }

uint32_t scene_sse(void) {
  for (uint32_t i = 0; i < sizeof sse_convert_cases / sizeof sse_convert_cases[0]; ++i) {
    const struct sse_convert_case* c = &sse_convert_cases[i];
    if (sse_convert(c->which, c->in) != c->out) return SCENE_FAIL(1, i);
  }
  for (uint32_t i = 0; i < sizeof sse_scalar_cases / sizeof sse_scalar_cases[0]; ++i) {
    const struct sse_scalar_case* c = &sse_scalar_cases[i];
    const uint32_t r = sse_scalar(c->which, c->a, c->b);
    // The detail holds the row above the top 12 bits of the result, enough for its sign and
    // exponent: row 2 answering 1.0 would read 0x23F8.
    if (c->result == SSE_ANY_NAN ? !is_nan32(r) : r != c->result) return SCENE_FAIL(2, i << 12 | (r >> 20));
  }
  for (uint32_t i = 0; i < sizeof sse_compare_cases / sizeof sse_compare_cases[0]; ++i) {
    const struct sse_compare_case* c = &sse_compare_cases[i];
    if (sse_comiss_lahf(c->a, c->b) != c->lahf) return SCENE_FAIL(3, i);
    if (sse_lahf_parity(c->a, c->b) != c->jnp) return SCENE_FAIL(4, i);
    if (sse_ucomiss_flags(c->a, c->b) != c->ucomiss) return SCENE_FAIL(5, i);
  }
  static uint32_t vectors[8][4];
  sse_vectors(sse_a, sse_b, &vectors[0][0]);
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t lane = 0; lane < 4; ++lane)
      if (vectors[i][lane] != sse_vector_results[i][lane]) return SCENE_FAIL(6, i << 4 | lane);
  return 0;
}

enum { kPackssdw, kPacksswb, kPackuswb, kPsllw, kPmaddwd, kPcmpeqd, kPsrad, kPslld, kPsrld, kPaddw, kPsraw,
       kPunpcklbw, kPmullw };

struct mmx_case {
  uint32_t which;
  uint64_t a, b, result;
};

// b is the second operand or the shift count, but three kinds of row do not depend on it:
// kPackuswb and kPcmpeqd expect a paired with itself, and kPsraw a shift by 3, 0xFFF0 becoming
// 0xFFFE. Counts at or past the lane width give 0, or copies of the sign for kPsrad, and do not
// wrap round. In kPmaddwd the low lane overflows: twice the square of -32768 is 0x80000000.
static const struct mmx_case mmx_cases[] = {
    {kPackssdw, 0x0000000000012345ull, 0xFFFF00007FFFFFFFull, 0x80007FFF00007FFFull},
    {kPacksswb, 0x0080FF7F0001FFFFull, 0x80007FFF00000000ull, 0x807F00007F8001FFull},
    {kPackuswb, 0x010000FFFFFF0042ull, 0, 0xFFFF0042FFFF0042ull},
    {kPsllw, 0xFFFFFFFFFFFFFFFFull, 15, 0x8000800080008000ull},
    {kPsllw, 0xFFFFFFFFFFFFFFFFull, 16, 0},
    {kPsllw, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFull, 0},
    {kPmaddwd, 0x0002000180008000ull, 0x0004000380008000ull, 0x0000000B80000000ull},
    {kPcmpeqd, 0x0123456789ABCDEFull, 0, 0xFFFFFFFFFFFFFFFFull},
    {kPsrad, 0x4000000080000000ull, 40, 0x00000000FFFFFFFFull},
    {kPslld, 0x1234567812345678ull, 32, 0},
    {kPsrld, 0x1234567812345678ull, 32, 0},
    {kPslld, 0x1000000000000001ull, 4, 0x0000000000000010ull},
    {kPaddw, 0x80000001FFFF7FFFull, 0x8000000200010001ull, 0x0000000300008000ull},
    {kPsraw, 0x7FFFFFF000108000ull, 0, 0x0FFFFFFE0002F000ull},
    {kPunpcklbw, 0x0807060504030201ull, 0x1817161514131211ull, 0x1404130312021101ull},
    {kPmullw, 0x00074000FFFE0003ull, 0xFFFF000400070005ull, 0xFFF90000FFF2000Full},
};

// Bit i of the mask is the top bit of byte i: 0x80007FFF00007FFF has it set in bytes 0, 4 and 7
// and gives 0x91. scene_mmx expects mmx_pairs to return this same mask for its result.
static uint32_t byte_signs(uint64_t v) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 8; ++i) mask |= (uint32_t)(v >> (8 * i + 7) & 1u) << i;
  return mask;
}

uint32_t scene_mmx(void) {
  uint64_t out;
  for (uint32_t i = 0; i < sizeof mmx_cases / sizeof mmx_cases[0]; ++i) {
    const struct mmx_case* c = &mmx_cases[i];
    const uint32_t mask = mmx_pairs(c->which, &c->a, &c->b, &out);
    if (out != c->result) return SCENE_FAIL(1, i);
    if (mask != byte_signs(c->result)) return SCENE_FAIL(2, i);
  }
  // The top lane, 0x8000, is the edge case: doubled it wraps to 0, and negated it stays 0x8000, as
  // 32768 does not fit a signed word.
  const uint64_t words = 0x8000000300020001ull;
  mmx_tail_double(&words, &out);
  if (out != 0x0000000600040002ull) return SCENE_FAIL(3, 0);
  mmx_tail_negate(&words, &out);
  if (out != 0x8000FFFDFFFEFFFFull) return SCENE_FAIL(4, 0);
  return 0;
}
