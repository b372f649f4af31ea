/*
 * Gathers four separately built variant records into one constant table, which `used` keeps in the
 * object file even if nothing refers to it.
 */
#include "corpus_index.h"

extern const struct corpus_variant corpus_variant_x87_O0, corpus_variant_x87_O2, corpus_variant_sse_O0,
    corpus_variant_sse_O2;

__attribute__((section(".rdata.at_003C1720"), used)) const struct corpus_directory guest_corpus_directory = {
    CORPUS_DIRECTORY_MAGIC,
    CORPUS_BUILDS,
    {&corpus_variant_x87_O0, &corpus_variant_x87_O2, &corpus_variant_sse_O0, &corpus_variant_sse_O2},
};
