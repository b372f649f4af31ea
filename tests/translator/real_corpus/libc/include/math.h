/* The corpus's own freestanding C library: the mathematics Lua asks for, in plain
   arithmetic (no transcendental instructions). */
#ifndef CORPUS_MATH_H
#define CORPUS_MATH_H
/* Declares the double functions and their float variants, with infinities and NaN taken from
   compiler builtins so that the constants need no library symbol. */
#define HUGE_VAL (__builtin_huge_val())
#define HUGE_VALF (__builtin_huge_valf())
#define INFINITY (__builtin_inff())
#define NAN (__builtin_nanf(""))
double floor(double x);
double ceil(double x);
double fabs(double x);
/* The result takes the sign of x: fmod(-7, 3) is -1. */
double fmod(double x, double y);
double sqrt(double x);
double exp(double x);
double log(double x);
double log2(double x);
double log10(double x);
double pow(double x, double y);
double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
/* y comes first; the signs of both arguments select the quadrant. */
double atan2(double y, double x);
double ldexp(double x, int e);
/* Returns a fraction of magnitude 0.5 up to 1 and stores the power of two: 8 gives 0.5 and 4. */
double frexp(double x, int* e);
float floorf(float x);
float ceilf(float x);
float fabsf(float x);
float fmodf(float x, float y);
float sqrtf(float x);
float expf(float x);
float logf(float x);
float log2f(float x);
float log10f(float x);
float powf(float x, float y);
float sinf(float x);
float cosf(float x);
float tanf(float x);
float asinf(float x);
float acosf(float x);
float atan2f(float y, float x);
float ldexpf(float x, int e);
float frexpf(float x, int* e);
#endif
