// A push-buffer writer of the graphics scenes: one method with one value a pair of
// words, and the bits of a float as the methods take them.
#pragma once

#include "guest.h"

struct nv2a_push {
  uint32_t* words;
  uint32_t at;
};

static inline void nv2a_push_method(struct nv2a_push* p, uint32_t method, uint32_t value) {
  p->words[p->at++] = 1u << 18 | method;
  p->words[p->at++] = value;
}

static inline uint32_t nv2a_float_bits(float f) {
  union {
    float f;
    uint32_t u;
  } v;
  v.f = f;
  return v.u;
}
