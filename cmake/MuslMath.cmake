# musl's libm functions behind the translated x87 transcendental instructions, compiled
# from Debian's musl source package on both sides. Both sides compile the same sources
# against musl's own headers with the same flags, so the Windows build and the native
# harness give bit-identical results (online play compares them frame by frame).
# Every symbol is renamed to qrvne_musl_* by a forced include, so nothing clashes with
# the platform's libm and the compiler never treats a call as its built-in sin or pow.
if(NOT QRVNE_MUSL_DIR)
  set(QRVNE_MUSL_DIR "${QRVNE_CACHE_DIR}/src/musl" CACHE INTERNAL "")
endif()
if(NOT EXISTS "${QRVNE_MUSL_DIR}/.qrvne-version")
  message(FATAL_ERROR "Source package musl is missing from ${QRVNE_MUSL_DIR}: run scripts/setup")
endif()

set(QRVNE_MUSL_MATH_FUNCTIONS
  sin cos tan atan2 log pow
  # internal helpers of the six
  __sin __cos __tan __rem_pio2 __rem_pio2_large atan fabs floor scalbn
  log_data pow_data exp_data
  __math_oflow __math_uflow __math_xflow __math_invalid __math_divzero)

# musl's bits/alltypes.h is generated from its template. Its x86-64 template makes
# 64-bit types "long", which is 32 bits on Windows: use "long long", 64 bits on both.
set(musl_gen "${CMAKE_BINARY_DIR}/third_party/musl")
file(READ "${QRVNE_MUSL_DIR}/arch/x86_64/bits/alltypes.h.in" musl_arch_types)
string(REPLACE "#define _Addr long\n" "#define _Addr long long\n" musl_arch_types "${musl_arch_types}")
string(REPLACE "#define _Int64 long\n" "#define _Int64 long long\n" musl_arch_types "${musl_arch_types}")
file(MAKE_DIRECTORY "${musl_gen}/bits")
file(WRITE "${musl_gen}/alltypes.h.in" "${musl_arch_types}")
execute_process(
  COMMAND sed -f "${QRVNE_MUSL_DIR}/tools/mkalltypes.sed"
          "${musl_gen}/alltypes.h.in" "${QRVNE_MUSL_DIR}/include/alltypes.h.in"
  OUTPUT_FILE "${musl_gen}/bits/alltypes.h.new"
  RESULT_VARIABLE musl_sed_result)
if(NOT musl_sed_result EQUAL 0)
  message(FATAL_ERROR "could not generate musl's bits/alltypes.h")
endif()
file(COPY_FILE "${musl_gen}/bits/alltypes.h.new" "${musl_gen}/bits/alltypes.h" ONLY_IF_DIFFERENT)

set(musl_sources "")
foreach(f IN LISTS QRVNE_MUSL_MATH_FUNCTIONS)
  list(APPEND musl_sources "${QRVNE_MUSL_DIR}/src/math/${f}.c")
endforeach()

add_library(qrvne_musl_math STATIC ${musl_sources})
set_target_properties(qrvne_musl_math PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_include_directories(qrvne_musl_math PRIVATE
  "${musl_gen}"
  "${QRVNE_MUSL_DIR}/arch/x86_64"
  "${QRVNE_MUSL_DIR}/arch/generic"
  "${QRVNE_MUSL_DIR}/src/include"
  "${QRVNE_MUSL_DIR}/src/internal"
  "${QRVNE_MUSL_DIR}/include")
# The flags of musl's own build that bear on results, plus the project's determinism
# flags; -ffreestanding keeps every libm call a call of the renamed musl function.
target_compile_options(qrvne_musl_math PRIVATE
  -nostdinc -ffreestanding -frounding-math -fexcess-precision=standard
  -ffp-contract=off -fno-fast-math -march=x86-64 -mno-avx -O2 -fno-stack-protector -w
  -include "${CMAKE_SOURCE_DIR}/translated/x87_musl_names.h")
target_compile_definitions(qrvne_musl_math PRIVATE _XOPEN_SOURCE=700)
target_include_directories(qrvne_musl_math INTERFACE "${CMAKE_SOURCE_DIR}")

if(QRVNE_NATIVE)
  # The Windows side's tests of translated code compile in native outputs: the golden
  # musl values and the translated guest snippets (tests/translated).
  list(APPEND QRVNE_WINDOWS_DEPENDS musl_golden fpu_snippets_generated)
endif()
