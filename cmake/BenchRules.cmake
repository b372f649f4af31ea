# The builds of translated code the benchmarks measure rule costs with: each relaxes
# one rule (translated/bench_relaxations.h), "all" relaxes every one of them. Only the
# benchmarks' rule variants define these; product code and the form check never do.
set(QRVNE_BENCH_RULES window access polls esp x87 all)
set(QRVNE_BENCH_RULE_window QRVNE_BENCH_ONLY_NO_WINDOW_TEST)
set(QRVNE_BENCH_RULE_access QRVNE_BENCH_ONLY_PLAIN_ACCESSES)
set(QRVNE_BENCH_RULE_polls QRVNE_BENCH_ONLY_NO_POLLS)
set(QRVNE_BENCH_RULE_esp QRVNE_BENCH_ONLY_NO_ESP_SYNC)
set(QRVNE_BENCH_RULE_x87 QRVNE_BENCH_ONLY_NO_X87_PRECISION)
set(QRVNE_BENCH_RULE_all ${QRVNE_BENCH_RULE_window} ${QRVNE_BENCH_RULE_access} ${QRVNE_BENCH_RULE_polls}
    ${QRVNE_BENCH_RULE_esp} ${QRVNE_BENCH_RULE_x87})
