/* The corpus's own freestanding C library: mathematics in plain double arithmetic
   (series and Newton steps), the same operations wherever it runs. */
#include <math.h>

/* Computes the mathematical functions by first reducing the argument to a small range, then
   summing a fixed number of series terms or taking Newton steps. The functions build on each
   other: fmod on floor and ceil, exp on ldexp, log on frexp, pow on exp and log, cos and tan on
   sin, asin and acos on atan2. Nearly all float variants compute in double and round once at the
   end. */
static const double kLn2 = 0.69314718055994530942;
static const double kPi = 3.14159265358979323846;

double fabs(double x) { return x < 0 ? -x : x; }

double floor(double x) {
  /* The negated comparison also catches NaN, and the bound keeps the cast to long long in range. */
  if (!(fabs(x) < 4503599627370496.0)) return x;  /* already whole, or not finite */
  long long i = (long long)x;
  double f = (double)i;
  /* The cast drops the fraction towards zero: -2.5 becomes -2, which is above x, so 1 is
     subtracted. */
  return f > x ? f - 1 : f;
}

double ceil(double x) { return -floor(-x); }

double fmod(double x, double y) {
  if (y == 0 || x != x || y != y) return __builtin_nan("");
  const double q = x / y;
  double t = q < 0 ? ceil(q) : floor(q);
  return x - t * y;
}

double sqrt(double x) {
  if (x <= 0) return x == 0 ? x : __builtin_nan("");
  if (x != x || x > 1.7976931348623157e308) return x;
  double r = x > 1 ? x / 2 : 1;
  for (int i = 0; i < 64; ++i) {
    /* Newton's step averages r and x / r: for 9 it goes 4.5, 3.25, 3.0096. The step limit ends the
       loop should two neighbouring values alternate. */
    const double next = 0.5 * (r + x / r);
    if (next == r) break;
    r = next;
  }
  return r;
}

double ldexp(double x, int e) {
  for (; e > 0; --e) x *= 2;
  for (; e < 0; ++e) x /= 2;
  return x;
}

double frexp(double x, int* e) {
  *e = 0;
  /* Zero and infinity must leave here, as the scaling loops would never end for them. */
  if (x == 0 || x != x || fabs(x) > 1.7976931348623157e308) return x;
  while (fabs(x) >= 1) x /= 2, ++*e;
  while (fabs(x) < 0.5) x *= 2, --*e;
  return x;
}

double exp(double x) {
  if (x != x) return x;
  if (x > 709) return __builtin_inf();
  if (x < -745) return 0;
  /* e^x = 2^k e^r with |r| <= ln2 / 2. */
  const int k = (int)floor(x / kLn2 + 0.5);
  /* For x = 10, k is 14 and r about 0.296, small enough for the series to settle quickly. */
  const double r = x - k * kLn2;
  double term = 1, sum = 1;
  for (int i = 1; i < 30; ++i) {
    term *= r / i;
    sum += term;
  }
  return ldexp(sum, k);
}

double log(double x) {
  if (x < 0 || x != x) return __builtin_nan("");
  if (x == 0) return -__builtin_inf();
  if (x > 1.7976931348623157e308) return x;
  int e;
  double m = frexp(x, &e); /* m in [0.5, 1) */
  /* log m = 2 atanh((m - 1) / (m + 1)). */
  const double t = (m - 1) / (m + 1), t2 = t * t;
  /* With m in [0.5, 1), t lies in [-1/3, 0), so each term shrinks at least ninefold. For 8, m is
     0.5 and e is 4, giving 4 ln2 - ln2. */
  double term = t, sum = 0;
  for (int i = 1; i < 60; i += 2) {
    sum += term / i;
    term *= t2;
  }
  return 2 * sum + e * kLn2;
}

double log2(double x) { return log(x) / kLn2; }
double log10(double x) { return log(x) / 2.30258509299404568402; }

double pow(double x, double y) {
  if (y == 0) return 1;
  if (x == 0) return y > 0 ? 0 : __builtin_inf();
  const double whole = floor(y);
  /* Whole exponents use repeated squaring, which also permits a negative x. For 2^10 the set bits
     multiply 4 by 256. */
  if (whole == y && fabs(y) < 1 << 30) {
    long long n = (long long)(y < 0 ? -y : y);
    double r = 1, b = x;
    for (; n; n >>= 1, b *= b) {
      if (n & 1) r *= b;
    }
    return y < 0 ? 1 / r : r;
  }
  if (x < 0) return __builtin_nan("");
  return exp(y * log(x));
}

double sin(double x) {
  if (x != x || fabs(x) > 1e15) return __builtin_nan("");
  /* Brings x within one turn, then to [-pi, pi], where the series needs few terms. */
  x = fmod(x, 2 * kPi);
  if (x > kPi) x -= 2 * kPi;
  if (x < -kPi) x += 2 * kPi;
  double term = x, sum = x;
  for (int i = 1; i < 20; ++i) {
    term *= -x * x / ((2 * i) * (2 * i + 1));
    sum += term;
  }
  return sum;
}

double cos(double x) { return sin(x + kPi / 2); }
double tan(double x) { return sin(x) / cos(x); }

static double AtanSmall(double x) { /* |x| <= 0.5 */
  double term = x, sum = x;
  for (int i = 1; i < 40; ++i) {
    term *= -x * x;
    sum += term / (2 * i + 1);
  }
  return sum;
}

/* Folds the argument until AtanSmall accepts it: 3 becomes 1/3, and 0.8 becomes -0.2 / 1.8. */
static double Atan(double x) {
  if (x < 0) return -Atan(-x);
  if (x > 1) return kPi / 2 - Atan(1 / x);
  if (x > 0.5) return kPi / 4 + AtanSmall((x - 1) / (x + 1));
  return AtanSmall(x);
}

double atan2(double y, double x) {
  if (x > 0) return Atan(y / x);
  /* Atan covers only the right half plane, so half a turn is added or subtracted: for (1, -1),
     -pi/4 becomes 3pi/4. */
  if (x < 0) return y < 0 ? Atan(y / x) - kPi : Atan(y / x) + kPi;
  return y > 0 ? kPi / 2 : y < 0 ? -kPi / 2 : 0;
}

double asin(double x) { return atan2(x, sqrt(1 - x * x)); }
double acos(double x) { return atan2(sqrt(1 - x * x), x); }

float floorf(float x) { return (float)floor(x); }
float ceilf(float x) { return (float)ceil(x); }
float fabsf(float x) { return x < 0 ? -x : x; }
float fmodf(float x, float y) { return (float)fmod(x, y); }
float sqrtf(float x) { return (float)sqrt(x); }
float expf(float x) { return (float)exp(x); }
float logf(float x) { return (float)log(x); }
float log2f(float x) { return (float)log2(x); }
float log10f(float x) { return (float)log10(x); }
float powf(float x, float y) { return (float)pow(x, y); }
float sinf(float x) { return (float)sin(x); }
float cosf(float x) { return (float)cos(x); }
float tanf(float x) { return (float)tan(x); }
float asinf(float x) { return (float)asin(x); }
float acosf(float x) { return (float)acos(x); }
float atan2f(float y, float x) { return (float)atan2(y, x); }
float ldexpf(float x, int e) { return (float)ldexp(x, e); }
float frexpf(float x, int* e) { return (float)frexp(x, e); }
