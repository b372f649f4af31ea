/* The corpus's own freestanding C library: formatting into memory; no files (every
   open fails), standard streams write into the output buffer. */
#ifndef CORPUS_STDIO_H
#define CORPUS_STDIO_H
#include <stdarg.h>
#include <stddef.h>
/* Declares formatting and stream calls over a FILE type left incomplete here, so users of this
   header can hold and pass stream pointers but not look inside them. */
typedef struct CorpusFile FILE;
extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;
#define EOF (-1)
#define BUFSIZ 512
#define L_tmpnam 32
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2
/* Returns the length of the whole text without the terminator; a result of size or more means the
   text was cut. */
int vsnprintf(char* out, size_t size, const char* format, va_list args);
int snprintf(char* out, size_t size, const char* format, ...);
int sprintf(char* out, const char* format, ...);
/* The variable arguments are not converted to the format's types, so each must match its
   conversion. */
int fprintf(FILE* f, const char* format, ...);
int printf(const char* format, ...);
size_t fwrite(const void* p, size_t size, size_t n, FILE* f);
size_t fread(void* p, size_t size, size_t n, FILE* f);
int fputs(const char* s, FILE* f);
int fflush(FILE* f);
FILE* fopen(const char* path, const char* mode);
FILE* freopen(const char* path, const char* mode, FILE* f);
int fclose(FILE* f);
int getc(FILE* f);
int ungetc(int c, FILE* f);
int ferror(FILE* f);
int feof(FILE* f);
void clearerr(FILE* f);
char* fgets(char* s, int n, FILE* f);
#endif
