// Integer kernels: table-driven and bitwise loops, sorting, 64-bit arithmetic.
#include "corpus.h"

// The first call fills the table and sets ready only afterwards, so later calls go straight to the
// byte loop. With n = 0 the start value and the final inversion cancel to 0.
CORPUS_HELPER uint32_t crc32(const uint8_t* p, uint32_t n) {
  static uint32_t table[256];
  static int ready;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = 1;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t K(int_crc32)(void) {
  static const char text[] = "123456789";
  return crc32((const uint8_t*)text, 9);
}

uint32_t K(int_sieve)(void) {
  static uint8_t composite[10000];
  uint32_t count = 0;
  // The array is static and keeps its marks between calls, so it is cleared before each run.
  for (uint32_t i = 0; i < 10000; ++i) composite[i] = 0;
  for (uint32_t i = 2; i < 10000; ++i) {
    if (composite[i]) continue;
    ++count;
    // Multiples below i * i have a smaller prime factor that already marked them. i stays below
    // 10000, so i * i fits 32 bits.
    for (uint32_t j = i * i; j < 10000; j += i) composite[j] = 1;
  }
  return count;
}

CORPUS_HELPER void quicksort(int32_t* a, int lo, int hi) {
  while (lo < hi) {
    int32_t pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        int32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    // Recursing into the shorter part and looping on the longer keeps the depth logarithmic even
    // when the pivots are bad.
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
}

uint32_t K(int_sort)(void) {
  static int32_t a[500];
  uint32_t seed = 12345;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The shift leaves 24 bits, so values lie between -4194304 and 12582911 and the sort meets
    // both signs.
    a[i] = (int32_t)(seed >> 8) - 0x400000;
  }
  quicksort(a, 0, 499);
  uint32_t digest = 0;
  for (int i = 0; i < 500; ++i) {
    if (i && a[i - 1] > a[i]) return 0xBAD;
    digest = digest * 31 + (uint32_t)a[i];
  }
  return digest;
}

uint32_t K(int_mul64)(void) {
  // volatile keeps the arithmetic from being folded to a constant; the product wraps modulo 2^64.
  volatile uint64_t a = 0x123456789ABCDEFull, b = 0xFEDCBA987ull;
  uint64_t p = a * b;
  uint64_t q = p / 0x12345ull;
  uint64_t r = p % 0x54321ull;
  int64_t s = -(int64_t)q / 7;
  int64_t m = -(int64_t)r % 13;
  uint64_t sh = (p >> 37) ^ (q << 11);
  return (uint32_t)(p ^ (p >> 32)) + (uint32_t)q + (uint32_t)(q >> 32) + (uint32_t)r + (uint32_t)s +
         (uint32_t)(s >> 32) + (uint32_t)m + (uint32_t)sh + (uint32_t)(sh >> 32);
}

uint32_t K(int_divmod)(void) {
  uint32_t digest = 0;
  for (int32_t i = -500; i < 500; i += 7) {
    // Signed division truncates toward zero: -500 / 16 is -31, where a bare arithmetic shift would
    // give -32, and -500 / 3 * 3 is -498.
    digest += (uint32_t)(i / 3) * 3 + (uint32_t)(i % 10) + (uint32_t)(i / 16) + (uint32_t)(i % 1000);
    const uint32_t u = (uint32_t)i;
    digest ^= u / 10 + u % 7 + (u >> 3);
  }
  return digest;
}

uint32_t K(int_bits)(void) {
  uint32_t digest = 0;
  for (uint32_t v = 1; v < 5000; v = v * 3 + 1) {
    uint32_t pop = 0;
    for (uint32_t x = v; x; x &= x - 1) ++pop;
    const uint32_t rot = (v << 7) | (v >> 25);
    uint32_t lead = 0;
    while (lead < 32 && !(v & (0x80000000u >> lead))) ++lead;
    // The shift pair sign-extends the low 16 bits and drops four of them. v = 364 adds pop 5, rot
    // 46592, lead 23 and 22.
    digest = digest * 33 + pop + rot + lead + (uint32_t)((int32_t)(v << 16) >> 20);
  }
  return digest;
}

CORPUS_HELPER uint32_t gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

uint32_t K(int_gcd)(void) {
  uint32_t sum = 0;
  // Both counters start at 1, so gcd is never 0 here and the division yields the exact least
  // common multiple.
  for (uint32_t a = 1; a < 60; ++a)
    for (uint32_t b = 1; b < 60; b += 3) sum += gcd(a * 12, b * 18) + (a * b) / gcd(a, b);
  return sum;
}
