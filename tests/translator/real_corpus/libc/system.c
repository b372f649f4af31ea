/* The corpus's own freestanding C library: memory from one arena the driver resets,
   streams that write into the output buffer, no files, a clock that stands still. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "corpus_system.h"

/* Stands in for the operating system with fixed, repeatable behaviour. malloc, free and realloc
   work on one bump arena whose top is corpus_arena_used, while printf, fprintf and fputs all end
   in fwrite, which appends to corpus_output. Input calls report end of file, opening a file fails,
   and time and clock return zero. Both counters persist between calls, so a repeatable run needs
   them reset first. */
struct CorpusFile {
  int kind;
};
static FILE streams[3] = {{0}, {1}, {2}};
FILE* stdin = &streams[0];
FILE* stdout = &streams[1];
FILE* stderr = &streams[2];

unsigned char corpus_arena[CORPUS_ARENA_SIZE] __attribute__((aligned(16)));
unsigned corpus_arena_used;
char corpus_output[CORPUS_OUTPUT_SIZE];
unsigned corpus_output_used;

/* Each block carries its size in the 8 bytes before it. */
void* malloc(size_t n) {
  /* Rounds the size plus header up to 16 bytes: n = 8 takes 16, n = 9 takes 32. The arena top thus
     stays a multiple of 16, and results lie 8 past one. */
  const unsigned need = ((unsigned)n + 8 + 15) & ~15u;
  if (n > CORPUS_ARENA_SIZE || corpus_arena_used + need > CORPUS_ARENA_SIZE) return 0;
  unsigned char* p = corpus_arena + corpus_arena_used;
  corpus_arena_used += need;
  *(unsigned*)p = (unsigned)n;
  return p + 8;
}

void free(void* p) {
  if (!p) return;
  unsigned char* block = (unsigned char*)p - 8;
  /* Must repeat malloc's rounding exactly, or the test for the last block would not match. */
  const unsigned size = ((*(unsigned*)block) + 8 + 15) & ~15u;
  /* The last block goes back to the arena; the others stay (the run is short). */
  if (block + size == corpus_arena + corpus_arena_used) corpus_arena_used -= size;
}

void* realloc(void* p, size_t n) {
  if (!p) return malloc(n);
  const unsigned old = *(unsigned*)((unsigned char*)p - 8);
  /* Shrinking keeps the block in place and only rewrites the recorded size. */
  if (n <= old) {
    *(unsigned*)((unsigned char*)p - 8) = (unsigned)n;
    return p;
  }
  void* q = malloc(n);
  /* Growing copies the old bytes to a new block; on failure the old block is untouched and null is
     returned. The old block is not freed. */
  if (q) memcpy(q, p, old);
  return q;
}

void abort(void) {
  /* The loop keeps abort from returning even if execution resumes after the breakpoint trap. */
  for (;;) __asm__ volatile("int3");
}

void exit(int status) {
  (void)status;
  abort();
}

char* getenv(const char* name) {
  (void)name;
  return 0;
}

int abs(int v) { return v < 0 ? -v : v; }

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  const unsigned char* b = p;
  if (f == stdin) return 0;
  for (size_t i = 0; i < size * n; ++i) {
    /* stdout and stderr share this buffer, in call order. Bytes past its capacity are dropped, yet
       the call still returns n. */
    if (corpus_output_used < CORPUS_OUTPUT_SIZE) corpus_output[corpus_output_used++] = (char)b[i];
  }
  return n;
}

int fputs(const char* s, FILE* f) { return (int)fwrite(s, 1, strlen(s), f); }

static int Print(FILE* f, const char* format, va_list args) {
  char buf[512];
  const int n = vsnprintf(buf, sizeof buf, format, args);
  /* vsnprintf returns the full length, not what fitted: a 600-character result writes 511 bytes
     here and still returns 600. */
  fwrite(buf, 1, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1, f);
  return n;
}

int fprintf(FILE* f, const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = Print(f, format, a);
  va_end(a);
  return n;
}

int printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = Print(stdout, format, a);
  va_end(a);
  return n;
}

int fflush(FILE* f) { return f ? 0 : 0; }
FILE* fopen(const char* path, const char* mode) { return (void)path, (void)mode, (FILE*)0; }
FILE* freopen(const char* path, const char* mode, FILE* f) { return (void)path, (void)mode, (void)f, (FILE*)0; }
int fclose(FILE* f) { return f ? 0 : EOF; }
size_t fread(void* p, size_t size, size_t n, FILE* f) { return (void)p, (void)size, (void)n, (void)f, 0; }
int getc(FILE* f) { return (void)f, EOF; }
int ungetc(int c, FILE* f) { return (void)f, c; }
int ferror(FILE* f) { return (void)f, 0; }
int feof(FILE* f) { return (void)f, 1; }
void clearerr(FILE* f) { (void)f; }
char* fgets(char* s, int n, FILE* f) { return (void)s, (void)n, (void)f, (char*)0; }

static char decimal_point[] = ".";
/* Only the first member, the decimal point, is set; the others are zero or null. */
static struct lconv c_locale = {decimal_point};
struct lconv* localeconv(void) { return &c_locale; }
char* setlocale(int category, const char* locale) { return (void)category, (void)locale, (char*)"C"; }

time_t time(time_t* t) {
  if (t) *t = 0;
  return 0;
}
clock_t clock(void) { return 0; }
