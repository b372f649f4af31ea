/* The corpus's own freestanding C library: a clock that never moves, so runs repeat. */
#ifndef CORPUS_TIME_H
#define CORPUS_TIME_H
#include <stddef.h>
typedef long time_t;
typedef long clock_t;
#define CLOCKS_PER_SEC 1000000l
struct tm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
time_t time(time_t* t);
clock_t clock(void);
#endif
