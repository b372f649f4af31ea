/* The corpus's own freestanding C library: printf-style formatting into memory.
   Integers of every length, strings, characters, pointers, and floating point in %f,
   %e and %g (digits from repeated multiplication: deterministic, not correctly
   rounded in every last digit, which the corpus does not need). */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Expands printf formats into a caller's buffer. vsnprintf walks the format, builds each number in
   a local buffer through Unsigned or Float, and passes the text to PutPadded, which emits it
   through Put. The Sink carries the destination and a length that keeps counting after the buffer
   is full, so the return value is the length of the whole text. Float takes its digits from Digits
   for exponents and very large values, and calls itself for the fixed form of %g. */
typedef struct {
  char* out;
  size_t size, length;
} Sink;

/* The last slot stays free for the terminator, and a size of 0 stores nothing. With size 4,
   "12345" stores 123 while length reaches 5. */
static void Put(Sink* s, char c) {
  if (s->length + 1 < s->size) s->out[s->length] = c;
  s->length++;
}

/* fill is fixed before the sign is split off, so the total width holds: "-42" at width 6 with zero
   padding becomes -00042. Left alignment ignores pad and appends spaces. */
static void PutPadded(Sink* s, const char* text, size_t n, int width, int left, char pad) {
  int fill = width > (int)n ? width - (int)n : 0;
  if (!left) {
    /* Zero padding goes after a sign. */
    if (pad == '0' && n && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) {
      Put(s, *text++);
      --n;
    }
    while (fill-- > 0) Put(s, pad);
  }
  for (size_t i = 0; i < n; ++i) Put(s, text[i]);
  if (left) {
    while (fill-- > 0) Put(s, ' ');
  }
}

/* Digits come out lowest first and are reversed into buf, without a terminator. Zero produces no
   digit of its own, so callers pass min_digits 1 to get "0"; an explicit precision of 0 prints
   nothing for it. */
static size_t Unsigned(char* buf, unsigned long long v, unsigned base, int upper, int min_digits) {
  char tmp[64];
  size_t n = 0;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (v) {
    tmp[n++] = digits[v % base];
    v /= base;
  }
  while ((int)n < min_digits) tmp[n++] = '0';
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

/* Decimal digits of x (finite, >= 0): d.ddd with precision digits after the point,
   and the decimal exponent. */
static int Digits(double x, int count, char* digits) {
  int exponent = 0;
  /* Zero must skip the scaling, since multiplying it by ten would never reach 1. */
  if (x != 0) {
    while (x >= 10) x /= 10, ++exponent;
    while (x < 1) x *= 10, --exponent;
  }
  for (int i = 0; i < count; ++i) {
    int d = (int)x;
    /* Rounding error can lift x to 10 or more, and '0' + 10 would print a colon. */
    if (d > 9) d = 9;
    digits[i] = (char)('0' + d);
    x = (x - d) * 10;
  }
  /* Round the last digit on what is left. */
  if (x >= 5) {
    /* x now stands for the next digit, hence the limit of 5. The carry turns nines into zeros:
       9.996 at three digits gives 999, then 000, and is shifted to 100 with the exponent raised to
       1. */
    int i = count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      digits[i]++;
    } else {
      memmove(digits + 1, digits, (size_t)count - 1);
      digits[0] = '1';
      ++exponent;
    }
  }
  return exponent;
}

/* Writes x to buf without a terminator and returns the length; the caller does the padding. */
static size_t Float(char* buf, double x, char conv, int precision, int alt) {
  size_t n = 0;
  if (x != x) return memcpy(buf, "nan", 3), 3;
  /* Negative zero compares equal to 0, so only the sign of 1 / x reveals it. */
  if (x < 0 || (x == 0 && 1 / x < 0)) buf[n++] = '-', x = -x;
  if (x > 1.7976931348623157e308) return memcpy(buf + n, "inf", 3), n + 3;
  if (precision < 0) precision = 6;
  /* The limit keeps digits and frac within their arrays; %e needs one digit more than the
     precision. */
  if (precision > 40) precision = 40;
  char digits[64];
  const char lower = (char)(conv | 0x20);
  if (lower == 'g') {
    const int p = precision ? precision : 1;
    const int e = Digits(x, p, digits);
    /* e is taken after rounding: 999999.9 at six digits rounds to 100000 with e = 6, so it prints
       as 1e+06 rather than in fixed form. */
    if (e < -4 || e >= p) {
      int last = p;
      if (!alt) {
        while (last > 1 && digits[last - 1] == '0') --last;
      }
      buf[n++] = digits[0];
      if (last > 1) buf[n++] = '.';
      for (int i = 1; i < last; ++i) buf[n++] = digits[i];
      buf[n++] = conv == 'G' ? 'E' : 'e';
      buf[n++] = e < 0 ? '-' : '+';
      n += Unsigned(buf + n, (unsigned)(e < 0 ? -e : e), 10, 0, 2);
      return n;
    }
    /* p - 1 - e fraction digits make p significant ones: 123.456 with p = 6 and e = 2 asks for
       three. */
    size_t k = Float(buf + n, x, 'f', p - 1 - e, alt);
    /* Without a point the zeros belong to the integer, and 100000 must keep them. */
    if (!alt && memchr(buf + n, '.', k)) {
      /* %g drops trailing zeros of the fraction. */
      while (buf[n + k - 1] == '0') --k;
      if (buf[n + k - 1] == '.') --k;
    }
    return n + k;
  }
  if (lower == 'e') {
    const int e = Digits(x, precision + 1, digits);
    buf[n++] = digits[0];
    if (precision || alt) buf[n++] = '.';
    for (int i = 1; i <= precision; ++i) buf[n++] = digits[i];
    buf[n++] = conv == 'E' ? 'E' : 'e';
    buf[n++] = e < 0 ? '-' : '+';
    n += Unsigned(buf + n, (unsigned)(e < 0 ? -e : e), 10, 0, 2);
    return n;
  }
  /* %f: integer part, then the fraction. */
  if (x >= 1e18) {
    const int e = Digits(x, 18, digits);
    /* Exponent e means e + 1 integer digits; those past the 18 computed are written as zeros. */
    for (int i = 0; i <= e; ++i) buf[n++] = i < 18 ? digits[i] : '0';
  } else {
    /* x is below 1e18 here, so its whole part fits in 64 bits. */
    unsigned long long whole = (unsigned long long)(x);
    double fraction = x - (double)whole;
    n += Unsigned(buf + n, whole, 10, 0, 1);
    if (precision || alt) buf[n++] = '.';
    char frac[48];
    for (int i = 0; i < precision; ++i) {
      fraction *= 10;
      int d = (int)fraction;
      if (d > 9) d = 9;
      frac[i] = (char)('0' + d);
      fraction -= d;
    }
    if (fraction >= 0.5) {
      int i = precision - 1;
      while (i >= 0 && frac[i] == '9') frac[i--] = '0';
      if (i >= 0) {
        frac[i]++;
      } else {
        /* Carry into the integer part. */
        size_t k = n - (precision || alt ? 2 : 1);
        /* k starts at the last integer digit, left of the point if there is one. For 9.99 at one
           fraction digit, buf holds "9." and frac becomes 0; the 9 turns into 0, the text moves
           right by one and a 1 goes in front, giving 10.0. */
        for (;;) {
          if (buf[k] == '-' ) break;
          if (buf[k] != '9') {
            buf[k]++;
            break;
          }
          buf[k] = '0';
          if (k == 0 || buf[k - 1] == '-') {
            memmove(buf + k + 1, buf + k, n - k);
            buf[k] = '1';
            ++n;
            break;
          }
          --k;
        }
      }
    }
    for (int i = 0; i < precision; ++i) buf[n++] = frac[i];
  }
  return n;
}

int vsnprintf(char* out, size_t size, const char* f, va_list args) {
  Sink s = {out, size, 0};
  char buf[400];
  for (; *f; ++f) {
    if (*f != '%') {
      Put(&s, *f);
      continue;
    }
    ++f;
    int left = 0, plus = 0, space = 0, alt = 0;
    char pad = ' ';
    /* Flags may come in any order and repeat. A leading 0 is taken here, so "%08X" leaves only the
       8 for the width. */
    for (;; ++f) {
      if (*f == '-') left = 1;
      else if (*f == '+') plus = 1;
      else if (*f == ' ') space = 1;
      else if (*f == '#') alt = 1;
      else if (*f == '0') pad = '0';
      else break;
    }
    /* Precision -1 means none was given, which differs from 0: a point without digits sets 0. */
    int width = 0, precision = -1;
    if (*f == '*') {
      width = va_arg(args, int), ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      precision = 0;
      if (*f == '*') {
        precision = va_arg(args, int), ++f;
      } else {
        while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
      }
    }
    /* Only l and j change what is fetched. Arguments under h are promoted to int by the call, and
       z and t are as wide as int on 32-bit x86. */
    int longs = 0;
    while (*f == 'l' || *f == 'h' || *f == 'z' || *f == 'j' || *f == 't' || *f == 'L') {
      if (*f == 'l') ++longs;
      if (*f == 'j') longs = 2;
      ++f;
    }
    size_t n = 0;
    switch (*f) {
      case 'd':
      case 'i': {
        long long v = longs >= 2 ? va_arg(args, long long) : longs ? va_arg(args, long) : va_arg(args, int);
        /* Negating in unsigned arithmetic also handles the most negative value, which has no
           positive counterpart. */
        unsigned long long magnitude = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
        if (v < 0) buf[n++] = '-';
        else if (plus) buf[n++] = '+';
        else if (space) buf[n++] = ' ';
        n += Unsigned(buf + n, magnitude, 10, 0, precision < 0 ? 1 : precision);
        /* An explicit precision cancels zero padding, as C requires for integers. */
        PutPadded(&s, buf, n, width, left, precision < 0 ? pad : ' ');
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v = longs >= 2 ? va_arg(args, unsigned long long)
                               : longs   ? va_arg(args, unsigned long)
                                         : va_arg(args, unsigned);
        const unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
        /* Zero gets no prefix, and using *f keeps the case: %#X writes 0X. */
        if (alt && base == 16 && v) buf[n++] = '0', buf[n++] = *f;
        n += Unsigned(buf + n, v, base, *f == 'X', precision < 0 ? 1 : precision);
        PutPadded(&s, buf, n, width, left, precision < 0 ? pad : ' ');
        break;
      }
      case 'p': {
        const unsigned v = (unsigned)(size_t)va_arg(args, void*);
        buf[n++] = '0', buf[n++] = 'x';
        n += Unsigned(buf + n, v, 16, 0, 8);
        PutPadded(&s, buf, n, width, left, ' ');
        break;
      }
      case 'c':
        buf[0] = (char)va_arg(args, int);
        PutPadded(&s, buf, 1, width, left, ' ');
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        size_t k = strlen(text);
        /* strlen has already run, so text needs its terminator even when a precision shortens it. */
        if (precision >= 0 && (size_t)precision < k) k = (size_t)precision;
        PutPadded(&s, text, k, width, left, ' ');
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const double v = va_arg(args, double);
        const char conv = (*f == 'a' || *f == 'A') ? 'e' : *f;
        if (plus && !(v < 0)) buf[n++] = '+';
        else if (space && !(v < 0)) buf[n++] = ' ';
        n += Float(buf + n, v, conv, precision, alt);
        PutPadded(&s, buf, n, width, left, pad);
        break;
      }
      case '%':
        Put(&s, '%');
        break;
      default:
        /* A format ending inside a conversion steps back, so the loop's ++f lands on the
           terminator and not past it. Other unknown letters print nothing and take no argument. */
        if (!*f) --f;
        break;
    }
  }
  /* Terminates after the text, or in the last slot when it was cut. */
  if (s.size) s.out[s.length < s.size ? s.length : s.size - 1] = 0;
  return (int)s.length;
}

int snprintf(char* out, size_t size, const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = vsnprintf(out, size, format, a);
  va_end(a);
  return n;
}

int sprintf(char* out, const char* format, ...) {
  va_list a;
  va_start(a, format);
  /* The caller's size is unknown: out must have room for the result, which is cut at 4095
     characters. */
  const int n = vsnprintf(out, 4096, format, a);
  va_end(a);
  return n;
}
