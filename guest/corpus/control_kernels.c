// Control-flow kernels: switches dense enough for jump tables and sparse ones that
// become compare chains, calls through function pointers, tables and vtables.
#include "corpus.h"

// Small helpers run over fixed inputs and their results are folded into one 32-bit value, so a
// single number shows whether the control flow went as expected. Most kernels multiply the digest
// before adding, which makes the order of results count as well as their values. Unsigned
// arithmetic lets the digests wrap without harm.
CORPUS_HELPER uint32_t dense(uint32_t v) {
  switch (v) {
    case 0: return 11;
    case 1: return v * 3 + 1;
    case 2: return 0x55;
    case 3: return v << 4;
    case 4: return 7;
    case 5: return v ^ 0xA5;
    case 6: return 100;
    case 7: return v * v;
    case 8: return 3;
    case 9: return 0x1234;
    case 10: return v + 99;
    case 11: return 42;
    default: return 1;
  }
}

uint32_t K(sw_dense)(void) {
  uint32_t digest = 0;
  // The remainder reaches 12 and 13, so the default branch is taken as well as all twelve cases.
  for (uint32_t v = 0; v < 40; ++v) digest = digest * 7 + dense(v % 14);
  return digest;
}

CORPUS_HELPER uint32_t sparse(int32_t v) {
  switch (v) {
    case -1000: return 1;
    case 3: return 2;
    case 77: return 3;
    case 1024: return 4;
    case 65536: return 5;
    case 0x7FFFFFFF: return 6;
    default: return 0;
  }
}

uint32_t K(sw_sparse)(void) {
  // Hits are mixed with near misses such as 4 and 1025 that must fall to the default. Results stay
  // below 8, so each fills one octal digit and the digest is 1203405600 in octal.
  static const int32_t values[] = {-1000, 3, 4, 77, 1024, 1025, 65536, 0x7FFFFFFF, 0, -1};
  uint32_t digest = 0;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) digest = digest * 8 + sparse(values[i]);
  return digest;
}

CORPUS_HELPER int char_class(char c) {
  switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
    case ' ': case '\t': return 2;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return 3;
    case '.': case ',': case '!': case '?': return 4;
    default: return 0;
  }
}

uint32_t K(sw_chars)(void) {
  static const char text[] = "the quick brown fox, 42 times! jumps over 7 lazy dogs.";
  uint32_t counts[5] = {0, 0, 0, 0, 0};
  for (const char* p = text; *p; ++p) ++counts[char_class(*p)];
  // Each count gets six bits. The text has 54 characters, so no count can reach 64 and spill into
  // its neighbour.
  return counts[0] | counts[1] << 6 | counts[2] << 12 | counts[3] << 18 | counts[4] << 24;
}

typedef int32_t (*binary_op)(int32_t, int32_t);
CORPUS_HELPER int32_t op_add(int32_t a, int32_t b) { return a + b; }
CORPUS_HELPER int32_t op_sub(int32_t a, int32_t b) { return a - b; }
CORPUS_HELPER int32_t op_mul(int32_t a, int32_t b) { return a * b; }
CORPUS_HELPER int32_t op_xor(int32_t a, int32_t b) { return a ^ b; }
static binary_op const ops[4] = {op_add, op_sub, op_mul, op_xor};

uint32_t K(ptr_ops)(void) {
  int32_t acc = 1;
  for (int i = 0; i < 64; ++i) {
    // Volatile makes the index a run-time value, so the call has to go through the table. The
    // indices run 0, 3, 2, 1 and repeat, taking acc from 1 through 4, 0 and 0 to -6 in the first
    // four steps.
    volatile int which = (i * 7) & 3;
    acc = ops[which](acc, i + 3);
  }
  return (uint32_t)acc;
}

struct shape;
struct shape_vtable {
  int32_t (*area)(const struct shape*);
  int32_t (*perimeter)(const struct shape*);
  void (*scale)(struct shape*, int32_t);
};
struct shape {
  const struct shape_vtable* vt;
  int32_t w, h;
};

CORPUS_HELPER int32_t rect_area(const struct shape* s) { return s->w * s->h; }
CORPUS_HELPER int32_t rect_perimeter(const struct shape* s) { return 2 * (s->w + s->h); }
CORPUS_HELPER void rect_scale(struct shape* s, int32_t k) { s->w *= k; s->h *= k; }
CORPUS_HELPER int32_t tri_area(const struct shape* s) { return s->w * s->h / 2; }
// The longer of the two sides also stands in for the third: 3 and 4 give 3 + 4 + 4 = 11.
CORPUS_HELPER int32_t tri_perimeter(const struct shape* s) { return s->w + s->h + (s->w > s->h ? s->w : s->h); }
// Adds k where the rectangle multiplies, so a call through the wrong table changes the digest.
CORPUS_HELPER void tri_scale(struct shape* s, int32_t k) { s->w += k; s->h += k; }
static const struct shape_vtable rect_vt = {rect_area, rect_perimeter, rect_scale};
static const struct shape_vtable tri_vt = {tri_area, tri_perimeter, tri_scale};

uint32_t K(ptr_vtable)(void) {
  struct shape shapes[6];
  for (int i = 0; i < 6; ++i) {
    shapes[i].vt = (i & 1) ? &tri_vt : &rect_vt;
    shapes[i].w = i + 2;
    shapes[i].h = 3 * i + 1;
  }
  uint32_t digest = 0;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 6; ++i) {
      struct shape* volatile s = &shapes[i];
      // Shape 0 is a 2 by 1 rectangle and gives 2 + 6 = 8; shape 1 is a 3 by 4 triangle and makes
      // it 8 * 13 + 6 + 11 = 121. Scaling comes afterwards, so it shows only from the next round
      // on.
      digest = digest * 13 + (uint32_t)s->vt->area(s) + (uint32_t)s->vt->perimeter(s);
      s->vt->scale(s, round + 1);
    }
  return digest;
}

CORPUS_HELPER int compare_desc(const void* a, const void* b) {
  const int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  // Gives 1 when x is smaller, which sorts larger values first. Comparing instead of subtracting
  // avoids overflow.
  return (x < y) - (x > y);
}

CORPUS_HELPER void insertion_sort(void* base, uint32_t n, uint32_t size, int (*cmp)(const void*, const void*)) {
  uint8_t* a = (uint8_t*)base;
  // Holds the element being placed while others shift over its slot, so size must not exceed 16.
  uint8_t tmp[16];
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t k = 0; k < size; ++k) tmp[k] = a[i * size + k];
    uint32_t j = i;
    // Only a strictly positive result shifts an element, so equal ones keep their order.
    while (j > 0 && cmp(a + (j - 1) * size, tmp) > 0) {
      for (uint32_t k = 0; k < size; ++k) a[j * size + k] = a[(j - 1) * size + k];
      --j;
    }
    for (uint32_t k = 0; k < size; ++k) a[j * size + k] = tmp[k];
  }
}

uint32_t K(ptr_callback)(void) {
  int32_t v[40];
  // 37 and 41 share no factor, so the 40 values are distinct and lie within -20..20.
  for (int i = 0; i < 40; ++i) v[i] = (i * 37) % 41 - 20;
  insertion_sort(v, 40, sizeof v[0], compare_desc);
  uint32_t digest = 0;
  for (int i = 0; i < 40; ++i) digest = digest * 3 + (uint32_t)v[i];
  return digest;
}
