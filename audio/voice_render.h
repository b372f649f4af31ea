// The steps of rendering one voice, shared by the files of the renderer.
#pragma once

#include <cstdint>

#include "audio/apu.h"

// Both channels of a frame in one register; the lanes' operations are the scalar ones.
typedef float ApuFramePair __attribute__((vector_size(8)));

// One envelope step; the result before clamping to 0..1.
float ApuAmplitudeEnvelopeStep(ApuState* state, uint32_t voice);
float ApuPitchEnvelopeStep(ApuState* state, uint32_t voice);

// Up to 32 frames into the voice's fetch buffer; -1 for none (paused, stopped stream).
int ApuFetchSamples(ApuState* state, uint32_t voice);

// Up to `count` frames into block[first...] at the pitch ratio; answers the frames made.
int ApuResample(ApuState* state, uint32_t voice, float (*block)[2], int first, int count, float ratio);

// The two-pole filter over a block, per channel from the record's filter words.
void ApuFilterBlock(ApuState* state, uint32_t voice, float (*block)[2], int channels);

// Clamp to -1..1 with NaN as 0: NaN has no integer value and would poison the bins.
inline float ApuClampUnit(float x) {
  if (x != x) return 0.0f;
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}
