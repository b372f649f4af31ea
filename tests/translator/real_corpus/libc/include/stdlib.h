/* The corpus's own freestanding C library: memory, conversions, abort. */
#ifndef CORPUS_STDLIB_H
#define CORPUS_STDLIB_H
#include <stddef.h>
/* Declares allocation, program exit, number parsing and small helpers; the noreturn marks let
   callers end a path without a return value. */
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
void* malloc(size_t n);
void* realloc(void* p, size_t n);
void free(void* p);
void abort(void) __attribute__((noreturn));
void exit(int status) __attribute__((noreturn));
double strtod(const char* s, char** end);
float strtof(const char* s, char** end);
long strtol(const char* s, char** end, int base);
/* Base 0 chooses 16, 8 or 10 from the prefix. */
unsigned long strtoul(const char* s, char** end, int base);
char* getenv(const char* name);
int abs(int v);
#endif
