// musl's libm functions that give the translated x87 transcendental instructions their
// results, under the project's own names (the platform's sin, pow, ... are never used
// for them). Built from Debian's musl source by cmake/MuslMath.cmake, identically on
// both sides.
#pragma once

extern "C" {
double qrvne_musl_sin(double x);
double qrvne_musl_cos(double x);
double qrvne_musl_tan(double x);
double qrvne_musl_atan2(double y, double x);
double qrvne_musl_log(double x);
double qrvne_musl_pow(double x, double y);
}
