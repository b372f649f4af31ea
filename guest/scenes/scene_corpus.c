// Every build of the corpus gives the answers it must.
#include "scene.h"
#include "corpus_index.h"

uint32_t scene_corpus(void) {
  const struct corpus_directory* dir = &guest_corpus_directory;
  if (dir->magic != CORPUS_DIRECTORY_MAGIC) return SCENE_FAIL(1, dir->magic);
  for (uint32_t v = 0; v < dir->count; ++v) {
    const struct corpus_variant* variant = dir->variants[v];
    for (uint32_t i = 0; i < variant->count; ++i)
      if (variant->entries[i].run() != variant->entries[i].expected) return SCENE_FAIL(2 + v, i);
  }
  return 0;
}
