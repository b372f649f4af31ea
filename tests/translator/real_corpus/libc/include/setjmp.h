/* The corpus's own freestanding C library: the corpus never unwinds (an error stops
   the run), so a jump buffer is only a word. */
#ifndef CORPUS_SETJMP_H
#define CORPUS_SETJMP_H
typedef int jmp_buf[1];
#endif
