// Recursive kernels: deep and branching call trees, mutual recursion.
#include "corpus.h"

// The n < 2 test also keeps n - 2 from wrapping below zero.
CORPUS_HELPER uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

uint32_t K(rec_fib)(void) { return fib(22); }

CORPUS_HELPER uint32_t ackermann(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

// 9 * 100 + 61 = 961.
uint32_t K(rec_ackermann)(void) { return ackermann(2, 3) * 100 + ackermann(3, 3); }

// The digest depends on the order of the moves: two discs from 0 to 2 through 1 take it through 1,
// 5 and 21. Ten discs take 1023 moves.
CORPUS_HELPER void hanoi(uint32_t n, uint32_t from, uint32_t to, uint32_t via, uint32_t* moves, uint32_t* digest) {
  if (!n) return;
  hanoi(n - 1, from, via, to, moves, digest);
  ++*moves;
  *digest = *digest * 3 + from * 4 + to;
  hanoi(n - 1, via, to, from, moves, digest);
}

uint32_t K(rec_hanoi)(void) {
  uint32_t moves = 0, digest = 0;
  hanoi(10, 0, 2, 1, &moves, &digest);
  return moves ^ digest;
}

CORPUS_HELPER void permute(uint8_t* a, uint32_t k, uint32_t n, uint32_t* count, uint32_t* digest) {
  if (k == n) {
    ++*count;
    uint32_t v = 0;
    // Reads the arrangement as a decimal number: 1 2 3 4 5 6 becomes 123456, which adds 72 after %
    // 97.
    for (uint32_t i = 0; i < n; ++i) v = v * 10 + a[i];
    *digest += v % 97;
    return;
  }
  for (uint32_t i = k; i < n; ++i) {
    uint8_t t = a[k];
    a[k] = a[i];
    a[i] = t;
    permute(a, k + 1, n, count, digest);
    // Undoes the swap, relying on the deeper call having left the array as it found it; the next i
    // must start from the same order.
    a[i] = a[k];
    a[k] = t;
  }
}

uint32_t K(rec_permute)(void) {
  uint8_t a[6] = {1, 2, 3, 4, 5, 6};
  uint32_t count = 0, digest = 0;
  permute(a, 0, 6, &count, &digest);
  return count * 1000 + digest;
}

// Declared ahead because the two functions call each other. Each call steps n down to 0, so
// is_odd(356), the longest chain, makes 357 calls unless they are optimised into jumps.
CORPUS_HELPER int is_odd(uint32_t n);
CORPUS_HELPER int is_even(uint32_t n) { return n == 0 ? 1 : is_odd(n - 1); }
CORPUS_HELPER int is_odd(uint32_t n) { return n == 0 ? 0 : is_even(n - 1); }

uint32_t K(rec_mutual)(void) {
  uint32_t digest = 0;
  for (uint32_t n = 0; n < 60; n += 7) digest = digest * 2 + (uint32_t)is_even(n) + (uint32_t)is_odd(n + 300) * 4;
  return digest;
}
