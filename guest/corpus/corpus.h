// The corpus: small self-contained kernels in the shapes compilers produce
// (integer and floating-point loops, jump tables, calls through pointers and
// vtables, string routines, recursion). Each kernel takes nothing and answers a
// 32-bit digest of its work; the directory pairs it with the answer it must give.
// Portable C: the same sources build for the guest and natively for the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*corpus_fn)(void);

struct corpus_entry {
  const char* name;
  corpus_fn run;
  uint32_t expected;
};

struct corpus_variant {
  const char* name;
  uint32_t count;
  const struct corpus_entry* entries;
};

// Every build of the corpus gets its own symbol names: kernel_x87_O0 and so on.
#ifndef CORPUS_VARIANT
#define CORPUS_VARIANT native
#endif
#define CORPUS_CAT2(a, b) a##_##b
#define CORPUS_CAT(a, b) CORPUS_CAT2(a, b)
#define K(name) CORPUS_CAT(name, CORPUS_VARIANT)
#define CORPUS_STR2(x) #x
#define CORPUS_STR(x) CORPUS_STR2(x)

// Helpers stay out of line so each keeps its own shape at every optimisation level.
#define CORPUS_HELPER static __attribute__((noinline))

// Rounds a floating-point result to a digest that every precision agrees on.
#define CORPUS_QUANTISE(x) ((uint32_t)(int32_t)((x) * 1000.0 + ((x) < 0 ? -0.5 : 0.5)))

#define CORPUS_KERNELS(X)                                                                   \
  X(int_crc32) X(int_sieve) X(int_sort) X(int_mul64) X(int_divmod) X(int_bits) X(int_gcd)   \
  X(fp_dot) X(fp_sqrt) X(fp_poly) X(fp_matrix) X(fp_convert) X(fp_series) X(fp_compare)     \
  X(sw_dense) X(sw_sparse) X(sw_chars) X(ptr_ops) X(ptr_vtable) X(ptr_callback)             \
  X(str_basic) X(str_format) X(str_search) X(rec_fib) X(rec_ackermann) X(rec_hanoi)          \
  X(rec_permute) X(rec_mutual)

#define CORPUS_DECLARE(name) uint32_t K(name)(void);
CORPUS_KERNELS(CORPUS_DECLARE)

extern const struct corpus_variant K(corpus_variant);

// Freestanding helpers the kernels share (corpus_support.c).
uint32_t K(corpus_strlen)(const char* s);

#ifdef __cplusplus
}
#endif
