// CPU-bound guest kernels, compiled for the guest processor and run three ways by
// the benchmark: translated, natively as 32-bit code, and under qemu-i386. No calls
// and no globals, so each kernel is one self-contained guest function.
#include <stdint.h>

uint32_t bench_crc32(const uint8_t* p, uint32_t n, uint32_t rounds) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

uint32_t bench_fnv(const uint8_t* p, uint32_t n, uint32_t rounds) {
  uint32_t h = 2166136261u;
  for (uint32_t r = 0; r < rounds; ++r)
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Insertion sort of a copy made each round: memory-bound loads and stores.
uint32_t bench_sort(const uint32_t* in, uint32_t* a, uint32_t n, uint32_t rounds) {
  uint32_t sum = 0;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < n; ++i) a[i] = in[i] ^ r;
    for (uint32_t i = 1; i < n; ++i) {
      const uint32_t v = a[i];
      uint32_t j = i;
      while (j > 0 && a[j - 1] > v) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = v;
    }
    sum += a[n / 2];
  }
  return sum;
}
