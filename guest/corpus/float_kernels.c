// Floating-point kernels in single and double precision: the single-precision ones
// take the SSE unit in the SSE builds, the double ones stay on the x87 stack.
#include "corpus.h"

CORPUS_HELPER float dot(const float* a, const float* b, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

uint32_t K(fp_dot)(void) {
  float a[64], b[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = (float)i * 0.25f;
    b[i] = 2.0f - (float)i * 0.03125f;
  }
  // CORPUS_QUANTISE names its argument twice, so whatever is passed must be free of side effects.
  return CORPUS_QUANTISE(dot(a, b, 64));
}

CORPUS_HELPER double newton_sqrt(double x) {
  // Newton's method: each pass averages r with x / r. For x = 3 it goes 1.5, 1.75, 1.73214, and
  // the fixed 30 passes settle the kernel's whole range of 3 to 150.
  double r = x > 1.0 ? x / 2.0 : 1.0;
  for (int i = 0; i < 30; ++i) r = 0.5 * (r + x / r);
  return r;
}

uint32_t K(fp_sqrt)(void) {
  double sum = 0.0;
  for (int i = 1; i <= 50; ++i) sum += newton_sqrt((double)i * 3.0);
  return CORPUS_QUANTISE(sum);
}

// Coefficients run from the constant term upwards, so the loop starts at c[n - 1] and n must be at
// least 1.
CORPUS_HELPER float horner(const float* c, int n, float x) {
  float r = c[n - 1];
  for (int i = n - 2; i >= 0; --i) r = r * x + c[i];
  return r;
}

uint32_t K(fp_poly)(void) {
  static const float c[6] = {1.0f, -0.5f, 0.25f, -0.125f, 0.0625f, 0.03125f};
  float sum = 0.0f;
  for (int i = -10; i <= 10; ++i) sum += horner(c, 6, (float)i * 0.1f);
  return CORPUS_QUANTISE(sum);
}

struct mat4 {
  float m[4][4];
};

// out must not be a or b, because its elements are stored while later ones still read both inputs.
CORPUS_HELPER void mat_mul(struct mat4* out, const struct mat4* a, const struct mat4* b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a->m[r][k] * b->m[k][c];
      out->m[r][c] = s;
    }
}

uint32_t K(fp_matrix)(void) {
  struct mat4 a, b, c;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      a.m[r][col] = (float)(r + 1) * 0.5f - (float)col * 0.25f;
      b.m[r][col] = r == col ? 2.0f : 0.125f * (float)(r - col);
    }
  mat_mul(&c, &a, &b);
  // a can take the second product because this call reads only c and b.
  mat_mul(&a, &c, &b);
  float trace = 0.0f, total = 0.0f;
  for (int i = 0; i < 4; ++i) trace += a.m[i][i];
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) total += a.m[r][col];
  return CORPUS_QUANTISE(trace) * 7 + CORPUS_QUANTISE(total);
}

uint32_t K(fp_convert)(void) {
  uint32_t digest = 0;
  for (int i = -20; i <= 20; ++i) {
    const float f = (float)i * 1.75f;
    const double d = (double)i * -2.5;
    // Casts to integers drop the fraction: for i = 1, f = 1.75 gives ti = 1, d = -2.5 gives td =
    // -2, and f * f = 3.0625 gives u = 3.
    const int32_t ti = (int32_t)f;
    const int32_t td = (int32_t)d;
    const uint32_t u = (uint32_t)(f * f);
    // Needs 64 bits: d reaches 50 in size, so the product reaches 50,000,000,000.
    const int64_t big = (int64_t)(d * 1.0e9);
    digest = digest * 31 + (uint32_t)ti + (uint32_t)td * 3 + u + (uint32_t)(big >> 8);
    const float back = (float)ti;
    const double backd = (double)(uint32_t)(i + 40);
    digest += (uint32_t)(int32_t)(back * 2.0f) + (uint32_t)(backd * 0.5);
  }
  return digest;
}

uint32_t K(fp_series)(void) {
  double sin_sum = 0.0;
  for (int k = 0; k < 16; ++k) {
    const double x = (double)k * 0.2;
    double term = x, s = 0.0;
    for (int n = 1; n < 20; n += 2) {
      s += term;
      // Derives the next Taylor term of the sine from the last one: at n = 1 the divisor is 2 * 3,
      // which turns x into -x^3 / 6.
      term = -term * x * x / (double)((n + 1) * (n + 2));
    }
    sin_sum += s;
  }
  return CORPUS_QUANTISE(sin_sum);
}

// A NaN fails all three comparisons, so falling past them is what detects the unordered case.
CORPUS_HELPER int classify(float a, float b) {
  if (a < b) return 1;
  if (a > b) return 2;
  if (a == b) return 3;
  return 4;  // unordered
}

uint32_t K(fp_compare)(void) {
  volatile float zero = 0.0f;
  // The volatile operand makes the division happen at run time instead of being folded by the
  // compiler.
  const float nan = zero / zero;
  uint32_t digest = 0;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j) digest = digest * 5 + (uint32_t)classify((float)i * 0.5f, (float)j);
  digest = digest * 5 + (uint32_t)classify(nan, 1.0f);
  const double dmin = (double)digest < 1.0e6 ? 1.0 : 2.0;
  return digest + (uint32_t)dmin;
}
