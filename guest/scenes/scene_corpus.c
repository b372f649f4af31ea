// Every build of the corpus gives the answers it must. The corpus is double-precision
// code, so it runs as a program built for doubles does: after fldcw 0x027F, the
// control word restored afterwards. A second pass at the start word 0x007F checks the
// single-precision results the console's x87 unit gives there.
#include "scene.h"
#include "corpus_index.h"

#define FPU_CONTROL_START 0x007Fu   // single precision, round to nearest
#define FPU_CONTROL_DOUBLE 0x027Fu  // double precision, round to nearest
#define DIRECTORY_ANSWER 0xFFFFFFFFu  // the directory's own answer holds

struct model_answer {
  const char* build;
  const char* kernel;
  uint32_t at_start, at_double;
};

// Where the x87 unit's answers differ from the directory's. Its compares read an
// unordered pair as equal (classify() of a NaN answers 3), whatever the control word;
// at the start word fp_convert's products are rounded to single precision, in the SSE
// builds too, whose doubles stay on the x87 stack.
static const struct model_answer model_answers[] = {
    {"x87_O0", "fp_compare", 0xA03C42FFu, 0xA03C42FFu},
    {"x87_O2", "fp_compare", 0xA03C42FFu, 0xA03C42FFu},
    {"x87_O0", "fp_convert", 0x50BD9FE8u, DIRECTORY_ANSWER},
    {"x87_O2", "fp_convert", 0x50BD9FE8u, DIRECTORY_ANSWER},
    {"sse_O0", "fp_convert", 0x50BD9FE8u, DIRECTORY_ANSWER},
    {"sse_O2", "fp_convert", 0x50BD9FE8u, DIRECTORY_ANSWER},
};

static int same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

static uint32_t answer_of(const char* build, const struct corpus_entry* e, int at_start) {
  for (uint32_t i = 0; i < sizeof model_answers / sizeof model_answers[0]; ++i) {
    const struct model_answer* m = &model_answers[i];
    if (!same_text(m->build, build) || !same_text(m->kernel, e->name)) continue;
    const uint32_t v = at_start ? m->at_start : m->at_double;
    return v == DIRECTORY_ANSWER ? e->expected : v;
  }
  return e->expected;
}

static uint16_t fpu_control_swap(uint16_t control) {
  uint16_t previous;
  __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(previous) : "m"(control));
  return previous;
}

static uint32_t run_all(uint16_t control, uint32_t check) {
  const struct corpus_directory* dir = &guest_corpus_directory;
  const uint16_t previous = fpu_control_swap(control);
  uint32_t failure = 0;
  for (uint32_t v = 0; v < dir->count && !failure; ++v) {
    const struct corpus_variant* variant = dir->variants[v];
    for (uint32_t i = 0; i < variant->count; ++i) {
      const struct corpus_entry* e = &variant->entries[i];
      if (e->run() != answer_of(variant->name, e, control == FPU_CONTROL_START)) {
        failure = SCENE_FAIL(check + v, i);
        break;
      }
    }
  }
  fpu_control_swap(previous);
  return failure;
}

uint32_t scene_corpus(void) {
  const struct corpus_directory* dir = &guest_corpus_directory;
  if (dir->magic != CORPUS_DIRECTORY_MAGIC) return SCENE_FAIL(1, dir->magic);
  const uint32_t at_double = run_all(FPU_CONTROL_DOUBLE, 2);
  if (at_double) return at_double;
  return run_all(FPU_CONTROL_START, 2 + CORPUS_BUILDS);
}
