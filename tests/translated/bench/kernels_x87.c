// x87 guest kernels (compiled with -mfpmath=387).
#include <stdint.h>

double bench_matmul_x87(const double* a, const double* b, double* c, uint32_t n, uint32_t rounds) {
  double total = 0;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        double s = 0;
        for (uint32_t k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
        c[i * n + j] = s;
      }
    total += c[r % (n * n)];
  }
  return total;
}

// fsin and fcos directly, as the game's trigonometry does.
double bench_trig_x87(uint32_t n) {
  double total = 0, x = 0.001;
  for (uint32_t i = 0; i < n; ++i) {
    double s = x, c = x;
    __asm__("fsin" : "+t"(s));
    __asm__("fcos" : "+t"(c));
    total += s * c;
    x += 0.0007;
  }
  return total;
}
