/* The corpus's own freestanding C library: text to numbers. */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

/* Defines errno and turns text into integers and doubles. strtol and strtof are casts over strtoul
   and strtod, which hold all the parsing. Both parsers skip blanks, take one sign, choose a format
   from the prefix and accumulate digits from the left. They then store the first unread position
   in end, or the start of the text when nothing was converted. */
int errno;

static int DigitValue(int c) {
  if (isdigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  /* 99 is above any base up to 36, so the digit loop in strtoul stops here, also at the
     terminating zero. */
  return 99;
}

unsigned long strtoul(const char* s, char** end, int base) {
  const char* p = s;
  while (isspace((unsigned char)*p)) ++p;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  /* The prefix counts only when a hexadecimal digit follows: a bare "0x" reads as 0 and end points
     at the x. */
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 0x20) == 'x' && DigitValue((unsigned char)p[2]) < 16)
    p += 2, base = 16;
  else if (base == 0)
    base = *p == '0' ? 8 : 10;
  unsigned long v = 0;
  const char* digits = p;
  while (DigitValue((unsigned char)*p) < base) v = v * (unsigned long)base + (unsigned long)DigitValue((unsigned char)*p++);
  if (end) *end = (char*)(p == digits ? s : p);
  /* The negation wraps in unsigned arithmetic, so "-1" gives ULONG_MAX, which strtol casts back to
     -1. */
  return negative ? 0ul - v : v;
}

long strtol(const char* s, char** end, int base) { return (long)strtoul(s, end, base); }

double strtod(const char* s, char** end) {
  const char* p = s;
  while (isspace((unsigned char)*p)) ++p;
  double sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double v = 0;
  int any = 0;
  if (p[0] == '0' && (p[1] | 0x20) == 'x') {
    /* Hexadecimal: digits, a fraction and a binary exponent. */
    p += 2;
    /* Fraction digits join v as if they were whole, each taking 4 off shift. "0x1.8p3" gives v =
       24 and shift = -4 + 3 = -1, hence 12. */
    int shift = 0;
    for (; isxdigit((unsigned char)*p); ++p) v = v * 16 + DigitValue((unsigned char)*p), any = 1;
    if (*p == '.') {
      for (++p; isxdigit((unsigned char)*p); ++p) v = v * 16 + DigitValue((unsigned char)*p), shift -= 4, any = 1;
    }
    if (any && (*p | 0x20) == 'p') {
      const char* q = p + 1;
      int es = 1, e = 0;
      if (*q == '+' || *q == '-') es = *q++ == '-' ? -1 : 1;
      if (isdigit((unsigned char)*q)) {
        while (isdigit((unsigned char)*q)) e = e * 10 + (*q++ - '0');
        shift += es * e;
        p = q;
      }
    }
    for (; shift > 0; --shift) v *= 2;
    for (; shift < 0; ++shift) v /= 2;
  } else if ((p[0] | 0x20) == 'i' && (p[1] | 0x20) == 'n' && (p[2] | 0x20) == 'f') {
    v = __builtin_inf(), p += 3, any = 1;
  } else if ((p[0] | 0x20) == 'n' && (p[1] | 0x20) == 'a' && (p[2] | 0x20) == 'n') {
    v = __builtin_nan(""), p += 3, any = 1;
  } else {
    int exponent = 0;
    for (; isdigit((unsigned char)*p); ++p) v = v * 10 + (*p - '0'), any = 1;
    if (*p == '.') {
      for (++p; isdigit((unsigned char)*p); ++p) v = v * 10 + (*p - '0'), --exponent, any = 1;
    }
    if (any && (*p | 0x20) == 'e') {
      /* q looks ahead and p follows only if a digit is found, so "5e+" reads as 5 and end points
         at the e. */
      const char* q = p + 1;
      int es = 1, e = 0;
      if (*q == '+' || *q == '-') es = *q++ == '-' ? -1 : 1;
      if (isdigit((unsigned char)*q)) {
        while (isdigit((unsigned char)*q)) e = e * 10 + (*q++ - '0');
        exponent += es * e;
        p = q;
      }
    }
    /* "3.25" arrives as v = 325 with exponent -2 and is divided by 100. The power is built by
       squaring, and the limit of 400, already beyond the range of a double, keeps that to nine
       rounds. */
    double scale = 1;
    int e = exponent < 0 ? -exponent : exponent;
    if (e > 400) e = 400;
    for (double b = 10; e; e >>= 1, b *= b) {
      if (e & 1) scale *= b;
    }
    v = exponent < 0 ? v / scale : v * scale;
  }
  if (end) *end = (char*)(any ? p : s);
  return sign * v;
}

float strtof(const char* s, char** end) { return (float)strtod(s, end); }
