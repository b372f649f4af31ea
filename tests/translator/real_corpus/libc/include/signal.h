/* The corpus's own freestanding C library. */
#ifndef CORPUS_SIGNAL_H
#define CORPUS_SIGNAL_H
typedef int sig_atomic_t;
#endif
