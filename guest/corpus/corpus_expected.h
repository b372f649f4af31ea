// The answers every build of the corpus must give (integer digests; floating-point
// results are rounded to thousandths first, so x87 and SSE builds agree).
#pragma once

// CORPUS_ROW pastes each kernel's name onto CORPUS_EXPECTED_, so every name in CORPUS_KERNELS
// needs a matching macro here or the directory does not compile. A change to a kernel's inputs or
// digest needs a new value too. This one is the well-known CRC-32 check value of "123456789".
#define CORPUS_EXPECTED_int_crc32 0xCBF43926u
// 1229, the number of primes below 10000.
#define CORPUS_EXPECTED_int_sieve 0x000004CDu
#define CORPUS_EXPECTED_int_sort 0xF9E388E8u
#define CORPUS_EXPECTED_int_mul64 0x8910A203u
#define CORPUS_EXPECTED_int_divmod 0x00001765u
#define CORPUS_EXPECTED_int_bits 0xA567CAF5u
#define CORPUS_EXPECTED_int_gcd 0x000CFED6u
// 341250, the dot product 341.25 in thousandths.
#define CORPUS_EXPECTED_fp_dot 0x00053502u
#define CORPUS_EXPECTED_fp_sqrt 0x00065146u
#define CORPUS_EXPECTED_fp_poly 0x00005ACAu
#define CORPUS_EXPECTED_fp_matrix 0x0001366Bu
#define CORPUS_EXPECTED_fp_convert 0x1FF6DC28u
#define CORPUS_EXPECTED_fp_series 0x00002703u
#define CORPUS_EXPECTED_fp_compare 0xA03C4300u
#define CORPUS_EXPECTED_sw_dense 0x3EB01680u
#define CORPUS_EXPECTED_sw_sparse 0x0A0E0B80u
#define CORPUS_EXPECTED_sw_chars 0x030CA31Au
#define CORPUS_EXPECTED_ptr_ops 0xEC4E0411u
#define CORPUS_EXPECTED_ptr_vtable 0xC5D00A23u
#define CORPUS_EXPECTED_ptr_callback 0x10F71724u
#define CORPUS_EXPECTED_str_basic 0x3278B14Bu
#define CORPUS_EXPECTED_str_format 0x32B790B3u
#define CORPUS_EXPECTED_str_search 0x000B9D7Bu
// 17711, which is fib(22).
#define CORPUS_EXPECTED_rec_fib 0x0000452Fu
#define CORPUS_EXPECTED_rec_ackermann 0x000003C1u
#define CORPUS_EXPECTED_rec_hanoi 0x7530084Au
#define CORPUS_EXPECTED_rec_permute 0x000B7C97u
#define CORPUS_EXPECTED_rec_mutual 0x000003FDu
