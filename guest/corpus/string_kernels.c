// String kernels: the byte loops of a C run-time's string functions.
#include "corpus.h"

uint32_t K(corpus_strlen)(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (uint32_t)(p - s);
}

// Copies the terminator too, so d needs room for the length plus one; the result is the start of
// d.
CORPUS_HELPER char* copy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}

CORPUS_HELPER int compare(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // Answers the difference of the first unequal bytes, taken as unsigned, so callers get more than
  // a sign: "longer" against "long" gives 'e' - 0 = 101.
  return (int)(uint8_t)*a - (int)(uint8_t)*b;
}

CORPUS_HELPER void reverse(char* s) {
  uint32_t n = K(corpus_strlen)(s);
  // Stops at half the length, leaving an odd middle byte in place. Empty text makes no pass, so n
  // - 1 is not evaluated.
  for (uint32_t i = 0; i < n / 2; ++i) {
    char t = s[i];
    s[i] = s[n - 1 - i];
    s[n - 1 - i] = t;
  }
}

// 32-bit FNV-1a. The cast keeps bytes above 127 from being sign-extended into the hash.
CORPUS_HELPER uint32_t digest_text(const char* s) {
  uint32_t h = 2166136261u;
  while (*s) h = (h ^ (uint8_t)*s++) * 16777619u;
  return h;
}

uint32_t K(str_basic)(void) {
  char buf[64];
  copy(buf, "Quorvane static recompilation");
  reverse(buf);
  uint32_t digest = digest_text(buf);
  // 'f' - 'g' is -1, so this adds -7 modulo 2^32; the equal pair adds 0.
  digest += (uint32_t)compare("abcdef", "abcdeg") * 7 + (uint32_t)compare("same", "same") * 3;
  digest += (uint32_t)compare("longer", "long");
  digest += K(corpus_strlen)(buf);
  return digest;
}

CORPUS_HELPER char* format_int(char* out, int32_t v, uint32_t radix) {
  char tmp[34];
  // Only radix 10 shows a sign; -42 in radix 16 prints as ffffffd6. Widening before the negation
  // lets -2147483648 become 2147483648 without overflow.
  uint32_t u = v < 0 && radix == 10 ? (uint32_t)-(int64_t)v : (uint32_t)v;
  int n = 0;
  // Runs at least once so that 0 prints as "0". Digits come out lowest first and are copied back
  // in reverse; 34 bytes hold the 32 digits of radix 2.
  do {
    const uint32_t d = u % radix;
    tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    u /= radix;
  } while (u);
  char* p = out;
  if (v < 0 && radix == 10) *p++ = '-';
  while (n) *p++ = tmp[--n];
  *p = 0;
  return out;
}

// Stops at the first non-digit and gives 0 when there are no digits. The magnitude must fit
// int32_t.
CORPUS_HELPER int32_t parse_int(const char* s) {
  int32_t sign = 1, v = 0;
  while (*s == ' ') ++s;
  if (*s == '-') sign = -1, ++s;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return sign * v;
}

uint32_t K(str_format)(void) {
  static const int32_t values[] = {0, 7, -42, 65535, -2147483647 - 1, 123456789};
  char buf[40];
  uint32_t digest = 0;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
    digest = digest * 17 + digest_text(format_int(buf, values[i], 10));
    digest ^= digest_text(format_int(buf, values[i], 16));
    // Dividing by 3 keeps even the lowest value's magnitude, 715827882, within what parse_int can
    // accumulate.
    digest += (uint32_t)parse_int(format_int(buf, values[i] / 3, 10));
  }
  return digest;
}

// An empty needle matches at once, but an empty hay gives 0 whatever the needle.
CORPUS_HELPER const char* find(const char* hay, const char* needle) {
  for (; *hay; ++hay) {
    const char* h = hay;
    const char* n = needle;
    while (*n && *h == *n) ++h, ++n;
    if (!*n) return hay;
  }
  return 0;
}

uint32_t K(str_search)(void) {
  static const char text[] = "in the assets folder the files of the game wait for the game";
  uint32_t digest = 0;
  const char* p = text;
  while ((p = find(p, "the")) != 0) {
    digest = digest * 61 + (uint32_t)(p - text);
    // Moves past the match's first byte, or find would return the same place for ever. The hits
    // are at 3, 21, 34 and 52.
    ++p;
  }
  digest += find(text, "missing") == 0 ? 1 : 0;
  return digest;
}
