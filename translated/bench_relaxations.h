// Rules of translated code relaxed one at a time, for the rule-cost benchmark only:
// it builds the same translated code once per QRVNE_BENCH_ONLY_* switch and measures
// what each rule costs. None of these is a product option: code built with one may
// access device windows wrongly, miss preemption or skip the x87 precision rule, so
// a Windows build refuses them. They apply to translated code only (the benchmarks
// build it apart from their own code).
//   QRVNE_BENCH_ONLY_NO_WINDOW_TEST  every access adds the base
//   QRVNE_BENCH_ONLY_PLAIN_ACCESSES  plain accesses the compiler may combine or keep
//   QRVNE_BENCH_ONLY_NO_POLLS        no poll on back edges or indirect calls
//   QRVNE_BENCH_ONLY_NO_ESP_SYNC     g_esp not made current before each access
//   QRVNE_BENCH_ONLY_NO_X87_PRECISION no precision-control test per x87 operation
#pragma once

#if defined(QRVNE_BENCH_ONLY_NO_WINDOW_TEST) || defined(QRVNE_BENCH_ONLY_PLAIN_ACCESSES) || \
    defined(QRVNE_BENCH_ONLY_NO_POLLS) || defined(QRVNE_BENCH_ONLY_NO_ESP_SYNC) ||         \
    defined(QRVNE_BENCH_ONLY_NO_X87_PRECISION)
#if defined(_WIN32)
#error "benchmark-only rule relaxations are never part of a Windows build"
#endif
#endif

// Generated code tests the flag in place at each poll (writing its registers back
// around the call); a flag that reads as a constant 0 drops every poll, and with it
// that write-back. Translated code only, which never writes the flag.
#if defined(QRVNE_BENCH_ONLY_NO_POLLS)
#define g_yield_request 0u
#endif

#if defined(QRVNE_BENCH_ONLY_NO_ESP_SYNC)
#undef XBOX_SYNC_ESP
#define XBOX_SYNC_ESP() ((void)0)
#endif
