// The one sample format of every host output: PCM, stereo, 16-bit, 48 kHz.
#pragma once

#include <windows.h>
// after windows.h, which it builds on
#include <mmreg.h>

constexpr DWORD AUDIO_SAMPLE_RATE = 48000;
constexpr WORD AUDIO_CHANNELS = 2;
constexpr WORD AUDIO_BITS_PER_SAMPLE = 16;
constexpr WORD AUDIO_BLOCK_ALIGN = AUDIO_CHANNELS * AUDIO_BITS_PER_SAMPLE / 8;

inline WAVEFORMATEX AudioOutFormat(void) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = AUDIO_CHANNELS;
  f.nSamplesPerSec = AUDIO_SAMPLE_RATE;
  f.nAvgBytesPerSec = AUDIO_SAMPLE_RATE * AUDIO_BLOCK_ALIGN;
  f.nBlockAlign = AUDIO_BLOCK_ALIGN;
  f.wBitsPerSample = AUDIO_BITS_PER_SAMPLE;
  f.cbSize = 0;
  return f;
}
