/* The benchmark's workloads, shared by the translated run (64-bit host) and the
   native 32-bit driver (run directly and under qemu-i386), so all three compute the
   same thing on the same inputs. C, for the 32-bit driver. */
#ifndef QRVNE_BENCH_WORKLOADS_H
#define QRVNE_BENCH_WORKLOADS_H

#include <stdint.h>

enum { BENCH_BYTES = 4096, BENCH_SORT_N = 256, BENCH_MATRIX_N = 24, BENCH_TRIG_N = 20000 };
enum { BENCH_REPEATS_FULL = 7, BENCH_REPEATS_SHORT = 3 };

/* Rounds per kernel; the short mode (CI) divides them. */
enum Kernel { K_CRC32, K_FNV, K_SORT, K_MATMUL_X87, K_TRIG_X87, K_MATMUL_SSE, K_COUNT };
static const char* const kKernelNames[K_COUNT] = {"crc32", "fnv", "sort", "matmul_x87", "trig_x87", "matmul_sse"};
static const char* const kKernelFamily[K_COUNT] = {"integer", "integer", "memory", "x87", "x87", "sse"};
static const uint32_t kKernelRounds[K_COUNT] = {32, 256, 48, 48, 16, 48};
enum { BENCH_SHORT_DIVISOR = 4 };

/* Inputs: the same pseudo-random fill everywhere. */
static inline uint32_t bench_next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}
static inline void bench_fill(uint8_t* bytes, uint32_t* words, double* da, double* db, float* fa, float* fb) {
  uint32_t s = 12345u;
  for (uint32_t i = 0; i < BENCH_BYTES; ++i) bytes[i] = (uint8_t)(bench_next(&s) >> 24);
  for (uint32_t i = 0; i < BENCH_SORT_N; ++i) words[i] = bench_next(&s);
  for (uint32_t i = 0; i < BENCH_MATRIX_N * BENCH_MATRIX_N; ++i) {
    da[i] = (double)(bench_next(&s) >> 20) / 4096.0;
    db[i] = (double)(bench_next(&s) >> 20) / 4096.0;
    fa[i] = (float)da[i];
    fb[i] = (float)db[i];
  }
}

#endif
