/* The corpus's own freestanding C library. */
#ifndef CORPUS_ASSERT_H
#define CORPUS_ASSERT_H
#define assert(e) ((void)0)
#endif
