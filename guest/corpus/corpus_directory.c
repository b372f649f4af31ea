// The list of this build's kernels with the answers they must give.
#include "corpus.h"
#include "corpus_expected.h"

#define CORPUS_ROW(name) {#name, K(name), CORPUS_EXPECTED_##name},
static const struct corpus_entry entries[] = {CORPUS_KERNELS(CORPUS_ROW)};

const struct corpus_variant K(corpus_variant) = {CORPUS_STR(CORPUS_VARIANT), sizeof entries / sizeof entries[0],
                                                 entries};
