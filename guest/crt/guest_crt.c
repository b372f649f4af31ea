// The guest's freestanding run-time: the memory and string routines compiled code
// calls. memmove is the game's own routine at its fixed address.
#include "guest.h"

void* memcpy(void* dst, const void* src, uint32_t n) {
  uint8_t* d = (uint8_t*)dst;
  const uint8_t* s = (const uint8_t*)src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, uint32_t n) {
  uint8_t* d = (uint8_t*)dst;
  while (n--) *d++ = (uint8_t)c;
  return dst;
}

int memcmp(const void* a, const void* b, uint32_t n) {
  const uint8_t* x = (const uint8_t*)a;
  const uint8_t* y = (const uint8_t*)b;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

uint32_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (uint32_t)(p - s);
}

char* guest_append(char* out, const char* end, const char* text) {
  while (*text && out < end - 1) *out++ = *text++;
  *out = 0;
  return out;
}

char* guest_append_hex(char* out, const char* end, uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  char text[9];
  for (int i = 7; i >= 0; --i, v >>= 4) text[i] = digits[v & 15];
  text[8] = 0;
  return guest_append(out, end, text);
}
