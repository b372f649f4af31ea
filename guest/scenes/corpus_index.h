// The corpus directory at its fixed address (guest 0x3C1720): the four builds of the
// corpus. The native loader reads it to run the corpus without symbols.
#pragma once

#include "corpus.h"

#define CORPUS_DIRECTORY_MAGIC 0x53505243u  // "CRPS"
#define CORPUS_BUILDS 4

struct corpus_directory {
  uint32_t magic;
  uint32_t count;
  const struct corpus_variant* variants[CORPUS_BUILDS];
};

extern const struct corpus_directory guest_corpus_directory;
