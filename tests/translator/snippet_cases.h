/* The differential cases over the snippets of snippets.S: the same inputs run
   natively by the 32-bit runner and translated by the harness. C, so both build it. */
#ifndef QRVNE_TESTS_TRANSLATOR_SNIPPET_CASES_H
#define QRVNE_TESTS_TRANSLATOR_SNIPPET_CASES_H

#include <stdint.h>

#define SNIPPET(k) (0x11000u + 0x100u * (k))
#define SCRATCH_BASE 0x20000u
#define SCRATCH_SIZE 0x1000u
#define SNIPPET_CASE_CAPACITY 1024

typedef struct SnippetCase {
  uint32_t entry;
  uint32_t eax, ecx, edx, ebx, esi, edi;
  uint32_t nargs;
  uint32_t args[2];
  uint32_t poke_address, poke_value; /* one dword written into the scratch page, when the address is not 0 */
} SnippetCase;

/* The 16 bytes at the case's EDI, where the snippets' setcc write conditions: printed
   apart from the hash (which sees them as zero), so the harness can leave out the
   conditions of flags the processor leaves undefined. None when EDI is elsewhere. */
#define FLAG_BYTES 16u
static inline uint32_t FlagBytesOffset(const SnippetCase* c) {
  if (c->edi < SCRATCH_BASE || c->edi > SCRATCH_BASE + SCRATCH_SIZE - FLAG_BYTES) return SCRATCH_SIZE;
  return c->edi - SCRATCH_BASE;
}

/* Scratch page contents before each case. */
static inline uint8_t ScratchPattern(uint32_t i) { return (uint8_t)(i * 7u + 13u); }

static inline int BuildSnippetCases(SnippetCase* out) {
  static const uint32_t pairs[][2] = {
      {0, 0}, {1, 1}, {0x7FFFFFFF, 1}, {0x80000000, 1}, {0xFFFFFFFF, 1}, {5, 7}, {7, 5},
      {0x80000000, 0x7FFFFFFF}, {0x12345678, 0x9ABCDEF0}, {0xFF, 0x01}, {0x80, 0x80}, {0x8000, 0x8000},
      {0x7F, 0xFF}, {0xFFFF, 0x10001}, {0x80000000, 0x80000000}, {3, 0xFFFFFFFD}};
  static const uint32_t counts[] = {0, 1, 5, 31};
  int n = 0;
  SnippetCase c;
  unsigned k, p;
  for (k = 3; k <= 24; ++k) {
    for (p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) {
      SnippetCase z = {0};
      z.entry = SNIPPET(k);
      z.eax = pairs[p][0];
      z.edx = pairs[p][1];
      z.ecx = counts[p % 4];
      z.edi = SCRATCH_BASE + 0x100u;
      out[n++] = z;
    }
  }
#define ADD_CASE(...)                        \
  do {                                       \
    SnippetCase init = {__VA_ARGS__};        \
    out[n++] = init;                         \
  } while (0)
  (void)c;
  /* entry, eax, ecx, edx, ebx, esi, edi, nargs, {args}, poke */
  ADD_CASE(SNIPPET(0), 0, 0, 0, 0, 0, 0, 2, {40, 2});
  ADD_CASE(SNIPPET(1), 9, 9, 9, 9, 9, 9);
  ADD_CASE(SNIPPET(2), 9, 9, 9, 9, 9, 9);
  ADD_CASE(SNIPPET(25), 0, 5, 0, 0, SCRATCH_BASE, SCRATCH_BASE + 0x100);
  ADD_CASE(SNIPPET(25), 0, 0, 0, 0, SCRATCH_BASE, SCRATCH_BASE + 0x100);
  ADD_CASE(SNIPPET(25), 0, 8, 0, 0, SCRATCH_BASE, SCRATCH_BASE + 0x8); /* overlapping, upwards */
  ADD_CASE(SNIPPET(26), 0, 16, 0, 0, SCRATCH_BASE, SCRATCH_BASE);
  ADD_CASE(SNIPPET(26), 0, 16, 0, 0, SCRATCH_BASE, SCRATCH_BASE + 1);
  ADD_CASE(SNIPPET(26), 0, 3, 0, 0, SCRATCH_BASE + 0x500, SCRATCH_BASE + 0x600, 0, {0}, SCRATCH_BASE + 0x600, 0x00615541);
  ADD_CASE(SNIPPET(27), 0xAABBCCDD, 3, 0, 0, 0, SCRATCH_BASE + 0x200);
  ADD_CASE(SNIPPET(28), 0, 0, 0x55, 0, SCRATCH_BASE + 0x10, 0);
  ADD_CASE(SNIPPET(28), 0x11223344, 0, 0x55, 0, SCRATCH_BASE + 0x10, 0, 0, {0}, SCRATCH_BASE + 0x10, 0x11223344);
  ADD_CASE(SNIPPET(29), 0, 0, 0, 0, 0, 0);
  for (p = 0; p < 6; ++p) ADD_CASE(SNIPPET(30), p == 5 ? 0xFFFFFFFF : p, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(31), 0, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(32), 0, 0, 0, 0, SCRATCH_BASE + 0x30, 0, 0, {0}, SCRATCH_BASE + 0x30, 0x8081F00F);
  ADD_CASE(SNIPPET(33), 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, SCRATCH_BASE + 0x40, 0);
  ADD_CASE(SNIPPET(34), 100, 7, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(34), 0xFFFFFFFF, 0x10, 0xF, 0, 0, 0);
  ADD_CASE(SNIPPET(35), (uint32_t)-100, 7, 0xFFFFFFFF, 0, 0, 0);
  ADD_CASE(SNIPPET(35), 100, (uint32_t)-7, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(36), 0x12345678, 4, 0x9ABCDEF0, 0, 0, 0);
  ADD_CASE(SNIPPET(36), 0x12345678, 0, 0x9ABCDEF0, 0, 0, 0);
  ADD_CASE(SNIPPET(37), 5, 0, 0, 0, 0, 0, 1, {37});
  ADD_CASE(SNIPPET(38), 5, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(39), 0x80000000, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(39), 0x80000001, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(39), 1, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(39), 2, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(40), 0, 1000, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(42), 0, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(46), 0, 0, 0, 0, 0, SCRATCH_BASE + 0x300);
  ADD_CASE(SNIPPET(47), 0x41424344, 0, 0, 0, SCRATCH_BASE + 0x20, SCRATCH_BASE + 0x80);
  ADD_CASE(SNIPPET(49), 7, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(50), 0, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(50), 1, 0, 0, 0, SCRATCH_BASE + 0x400, 0, 0, {0}, SCRATCH_BASE + 0x400, SNIPPET(43));
  ADD_CASE(SNIPPET(51), 0, 0, 3, 0, 0, 0);
  ADD_CASE(SNIPPET(52), 0, 0, 0x00F00100, 5, SCRATCH_BASE + 0x60, 0);
  ADD_CASE(SNIPPET(53), 0x20, 0, 0x13, 0, 0, 0);
  ADD_CASE(SNIPPET(54), 0, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(54), 5, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(55), 0x80000001, 0, 0x40000003, 0, 0, 0);
  ADD_CASE(SNIPPET(55), 3, 0, 0x40000003, 0, 0, 0);
  ADD_CASE(SNIPPET(58), 0x12345678, 0xFFFFFFFF, 0x7FFFFF00, 9, 0x10001, 0);
  ADD_CASE(SNIPPET(58), 0xFFFFFFFB, 0x1F, 0, 0, 1, 0);
  /* Each group on its own: what one case's compare leaves behind never matches the
     next case's by chance. */
  for (p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) ADD_CASE(SNIPPET(59), pairs[p][0], 0, pairs[p][1], 0, 0, 0);
  for (p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) ADD_CASE(SNIPPET(59) + 0x40, pairs[p][0], 0, pairs[p][1], 0, 0, 0);
  for (p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) ADD_CASE(SNIPPET(61) + 0x60, pairs[p][0], 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(60), 0, 0, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(61), 7, 2, 0, 0, 0, 0);
  ADD_CASE(SNIPPET(61) + 0x20, 0, 0, 0, 0, 0, 0);
  for (p = 0; p < 4; ++p) ADD_CASE(SNIPPET(61) + 0x80, 0, pairs[p * 5][0], 0, 0, 0, 0);
#undef ADD_CASE
  return n;
}

#endif
