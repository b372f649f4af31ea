/* The native 32-bit side of the benchmark: maps the guest kernels' image at its guest
   address and runs the very bytes the translator read, here natively or under
   qemu-i386. Prints "<kernel> <best ns> <result bits>" per kernel; --once runs one
   kernel's short-mode rounds once, for a counting run of RunKernelOnce.
   Usage: bench_native32 <kernels.bin> [--short | --once KERNEL] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "bench_kernels.h"
#include "bench_workloads.h"

#define IMAGE_BASE 0x00011000u

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

typedef uint32_t (*IntBytes)(const uint8_t*, uint32_t, uint32_t);
typedef uint32_t (*SortFn)(const uint32_t*, uint32_t*, uint32_t, uint32_t);
typedef double (*MatD)(const double*, const double*, double*, uint32_t, uint32_t);
typedef double (*TrigFn)(uint32_t);
typedef float (*MatF)(const float*, const float*, float*, uint32_t, uint32_t);

static uint8_t bytes[BENCH_BYTES];
static uint32_t words[BENCH_SORT_N], scratch[BENCH_SORT_N];
static double da[BENCH_MATRIX_N * BENCH_MATRIX_N], db[BENCH_MATRIX_N * BENCH_MATRIX_N], dc[BENCH_MATRIX_N * BENCH_MATRIX_N];
static float fa[BENCH_MATRIX_N * BENCH_MATRIX_N], fb[BENCH_MATRIX_N * BENCH_MATRIX_N], fc[BENCH_MATRIX_N * BENCH_MATRIX_N];

/* One run of kernel k; the result's bits. */
__attribute__((noinline)) static uint64_t RunKernelOnce(int k, uint32_t rounds) {
  uint64_t bits = 0;
  switch (k) {
    case K_CRC32: bits = ((IntBytes)GUEST_bench_crc32)(bytes, BENCH_BYTES, rounds); break;
    case K_FNV: bits = ((IntBytes)GUEST_bench_fnv)(bytes, BENCH_BYTES, rounds * 8); break;
    case K_SORT: bits = ((SortFn)GUEST_bench_sort)(words, scratch, BENCH_SORT_N, rounds); break;
    case K_MATMUL_X87: {
      const double d = ((MatD)GUEST_bench_matmul_x87)(da, db, dc, BENCH_MATRIX_N, rounds);
      memcpy(&bits, &d, 8);
      break;
    }
    case K_TRIG_X87: {
      const double d = ((TrigFn)GUEST_bench_trig_x87)(BENCH_TRIG_N * rounds);
      memcpy(&bits, &d, 8);
      break;
    }
    default: {
      const float v = ((MatF)GUEST_bench_matmul_sse)(fa, fb, fc, BENCH_MATRIX_N, rounds);
      uint32_t b;
      memcpy(&b, &v, 4);
      bits = b;
      break;
    }
  }
  return bits;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <kernels.bin> [--short | --once KERNEL]\n", argv[0]);
    return 2;
  }
  const int short_mode = argc > 2 && strcmp(argv[2], "--short") == 0;
  const char* once = argc > 3 && strcmp(argv[2], "--once") == 0 ? argv[3] : NULL;
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const size_t span = 0x100000;
  uint8_t* image = mmap((void*)(uintptr_t)IMAGE_BASE, span, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (image == MAP_FAILED) {
    fprintf(stderr, "cannot map the image at 0x%X\n", IMAGE_BASE);
    return 1;
  }
  const size_t n = fread(image, 1, span, f);
  fclose(f);
  if (n == 0) return 1;

  bench_fill(bytes, words, da, db, fa, fb);
  /* The translated side starts with the console's control word; use double precision
     here too, so the x87 results are comparable where they can be. */
  const uint16_t cw = 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(cw));

  if (once) {
    for (int k = 0; k < K_COUNT; ++k) {
      if (strcmp(kKernelNames[k], once)) continue;
      const uint64_t bits = RunKernelOnce(k, (kKernelRounds[k] + BENCH_SHORT_DIVISOR - 1) / BENCH_SHORT_DIVISOR);
      printf("%s %016llx\n", once, (unsigned long long)bits);
      return 0;
    }
    fprintf(stderr, "no kernel %s\n", once);
    return 2;
  }
  const int repeats = short_mode ? BENCH_REPEATS_SHORT : BENCH_REPEATS_FULL;
  for (int k = 0; k < K_COUNT; ++k) {
    const uint32_t rounds = short_mode ? (kKernelRounds[k] + BENCH_SHORT_DIVISOR - 1) / BENCH_SHORT_DIVISOR : kKernelRounds[k];
    uint64_t best = ~0ull, bits = 0;
    for (int r = 0; r < repeats; ++r) {
      const uint64_t t0 = now_ns();
      bits = RunKernelOnce(k, rounds);
      const uint64_t t = now_ns() - t0;
      if (t < best) best = t;
    }
    printf("%s %llu %016llx\n", kKernelNames[k], (unsigned long long)best, (unsigned long long)bits);
  }
  return 0;
}
