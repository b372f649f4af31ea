/* The corpus's own freestanding C library. */
#ifndef CORPUS_ERRNO_H
#define CORPUS_ERRNO_H
extern int errno;
#define ERANGE 34
#define EINVAL 22
#endif
