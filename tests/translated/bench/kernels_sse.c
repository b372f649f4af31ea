// SSE guest kernels (compiled with -msse -mfpmath=sse: singles on SSE).
#include <stdint.h>

float bench_matmul_sse(const float* a, const float* b, float* c, uint32_t n, uint32_t rounds) {
  float total = 0;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        float s = 0;
        for (uint32_t k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
        c[i * n + j] = s;
      }
    total += c[r % (n * n)];
  }
  return total;
}

void bench_end(void) {}
