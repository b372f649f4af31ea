/* Forced into every musl source the project compiles: gives each of musl's libm
   symbols a name of our own, so the platform's libm is never linked in their place
   and the compiler never folds a call as its built-in function. C, for musl's
   sources. */
#ifndef QRVNE_X87_MUSL_NAMES_H
#define QRVNE_X87_MUSL_NAMES_H

#define sin qrvne_musl_sin
#define cos qrvne_musl_cos
#define tan qrvne_musl_tan
#define atan2 qrvne_musl_atan2
#define log qrvne_musl_log
#define pow qrvne_musl_pow

#define atan qrvne_musl_atan
#define fabs qrvne_musl_fabs
#define floor qrvne_musl_floor
#define scalbn qrvne_musl_scalbn
#define __sin qrvne_musl_kernel_sin
#define __cos qrvne_musl_kernel_cos
#define __tan qrvne_musl_kernel_tan
#define __rem_pio2 qrvne_musl_rem_pio2
#define __rem_pio2_large qrvne_musl_rem_pio2_large
#define __log_data qrvne_musl_log_data
#define __pow_log_data qrvne_musl_pow_log_data
#define __exp_data qrvne_musl_exp_data
#define __math_oflow qrvne_musl_math_oflow
#define __math_uflow qrvne_musl_math_uflow
#define __math_xflow qrvne_musl_math_xflow
#define __math_invalid qrvne_musl_math_invalid
#define __math_divzero qrvne_musl_math_divzero

#endif
