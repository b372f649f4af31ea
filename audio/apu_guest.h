// Guest memory as the audio processor reaches it: every address taken modulo 128 MiB
// after all additions; a word that would run past the end of RAM reads as 0 and is
// not written. Voice-record fields change by compare-and-swap of their dword, so the
// game's own writes to the other bits of that dword are never lost.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/apu.h"

inline bool ApuGuestFits(uint32_t address, uint32_t bytes) {
  return (address & APU_GUEST_MASK) <= APU_GUEST_RAM_BYTES - bytes;
}

inline uint8_t* ApuGuestPointer(const ApuState* state, uint32_t address) {
  return reinterpret_cast<uint8_t*>(state->guest_base + (address & APU_GUEST_MASK));
}

inline uint32_t ApuGuestLoad32(const ApuState* state, uint32_t address) {
  if (!ApuGuestFits(address, 4)) return 0;
  uint32_t v;
  std::memcpy(&v, ApuGuestPointer(state, address), 4);
  return v;
}

inline void ApuGuestStore32(const ApuState* state, uint32_t address, uint32_t value) {
  if (!ApuGuestFits(address, 4)) return;
  std::memcpy(ApuGuestPointer(state, address), &value, 4);
}

inline uint32_t ApuVoiceAddress(const ApuState* state, uint32_t voice, uint32_t field) {
  return state->cells[APU_REG_VOICE_ARRAY_BASE] + voice * APU_VOICE_RECORD_BYTES + field;
}

inline uint32_t ApuFieldLoad(const ApuState* state, uint32_t voice, uint32_t field) {
  const uint32_t address = ApuVoiceAddress(state, voice, field);
  if (!ApuGuestFits(address, 4)) return 0;
  return __atomic_load_n(reinterpret_cast<uint32_t*>(ApuGuestPointer(state, address)), __ATOMIC_RELAXED);
}

// Replaces the bits of `mask` with `value` (already in place); nothing when unchanged.
inline void ApuFieldReplace(const ApuState* state, uint32_t voice, uint32_t field, uint32_t mask, uint32_t value) {
  const uint32_t address = ApuVoiceAddress(state, voice, field);
  if (!ApuGuestFits(address, 4)) return;
  auto* word = reinterpret_cast<uint32_t*>(ApuGuestPointer(state, address));
  uint32_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
  for (;;) {
    const uint32_t next = (old & ~mask) | (value & mask);
    if (next == old) return;
    if (__atomic_compare_exchange_n(word, &old, next, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return;
  }
}
