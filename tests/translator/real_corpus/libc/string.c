/* The corpus's own freestanding C library: string and memory functions, plain loops
   the compiler turns into the code real programs carry. */
#include <string.h>

/* Implements the C string and memory routines as byte-at-a-time loops with no state between calls.
   Several build on others: strcat on strlen and strcpy, strstr on strlen and strncmp, and strspn,
   strcspn and strpbrk on strchr's scan. */
void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* o = d;
  const unsigned char* i = s;
  while (n--) *o++ = *i++;
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  unsigned char* o = d;
  const unsigned char* i = s;
  /* Direction matters on overlap: with d = s + 1 and n = 3, copying upwards would overwrite s[1]
     before reading it, so that case runs from index 2 down to 0. */
  if (o < i) {
    while (n--) *o++ = *i++;
  } else {
    while (n) {
      --n;
      o[n] = i[n];
    }
  }
  return d;
}

void* memset(void* d, int c, size_t n) {
  unsigned char* o = d;
  while (n--) *o++ = (unsigned char)c;
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char *x = a, *y = b;
  for (; n; --n, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  const unsigned char* p = s;
  for (; n; --n, ++p) {
    if (*p == (unsigned char)c) return (void*)p;
  }
  return 0;
}

size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (size_t)(p - s);
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  /* Compared as unsigned, so byte 0x80 sorts above 'a': 128 - 97 = 31. */
  return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b || !*a) return (unsigned char)*a - (unsigned char)*b;
  }
  return 0;
}

int strcoll(const char* a, const char* b) { return strcmp(a, b); }

char* strcpy(char* d, const char* s) {
  char* o = d;
  while ((*o++ = *s++)) {
  }
  return d;
}

char* strncpy(char* d, const char* s, size_t n) {
  size_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  /* Pads the rest with zeros; when s has n or more characters, no terminator is written. */
  for (; i < n; ++i) d[i] = 0;
  return d;
}

char* strcat(char* d, const char* s) {
  strcpy(d + strlen(d), s);
  return d;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    /* Tested before the terminator check, so c = 0 finds the terminator itself. */
    if (*s == (char)c) return (char*)s;
    if (!*s) return 0;
  }
}

char* strrchr(const char* s, int c) {
  const char* found = 0;
  for (;; ++s) {
    if (*s == (char)c) found = s;
    if (!*s) return (char*)found;
  }
}

char* strstr(const char* h, const char* n) {
  const size_t k = strlen(n);
  for (; *h; ++h) {
    if (!strncmp(h, n, k)) return (char*)h;
  }
  /* Reached with an empty needle only if h is empty too; the answer is then h, not null. */
  return k ? 0 : (char*)h;
}

size_t strspn(const char* s, const char* accept) {
  /* The s[n] test must come first, since strchr would match the terminator and the scan would run
     past the end. */
  size_t n = 0;
  while (s[n] && strchr(accept, s[n])) ++n;
  return n;
}

size_t strcspn(const char* s, const char* reject) {
  size_t n = 0;
  while (s[n] && !strchr(reject, s[n])) ++n;
  return n;
}

char* strpbrk(const char* s, const char* accept) {
  s += strcspn(s, accept);
  return *s ? (char*)s : 0;
}

char* strerror(int e) {
  (void)e;
  return "error";
}
