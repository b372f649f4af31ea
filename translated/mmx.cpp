// The MMX packs and the word shift by a register count, which translated code calls
// directly.
#include "translated/mmx.h"

namespace {

// The value is compared as signed: 0x00008000 (32768) clamps to 0x7FFF, while 0xFFFF8000 (-32768)
// is in range and keeps its low word 0x8000.
uint16_t Sat16(uint32_t dword) {
  const int32_t x = static_cast<int32_t>(dword);
  if (x > 32767) return 0x7FFF;
  if (x < -32768) return 0x8000;
  return static_cast<uint16_t>(x);
}
uint8_t Sat8(uint16_t word) {
  const int16_t x = static_cast<int16_t>(word);
  if (x > 127) return 0x7F;
  if (x < -128) return 0x80;
  return static_cast<uint8_t>(x);
}
// The word is still read as signed, so 0xFFFF is -1 and gives 0, not 0xFF.
uint8_t UnsignedSat8(uint16_t word) {
  const int16_t x = static_cast<int16_t>(word);
  if (x > 255) return 0xFF;
  if (x < 0) return 0;
  return static_cast<uint8_t>(x);
}

// Both byte packs share this lane order: a's words fill bytes 0 to 3, b's words bytes 4 to 7.
template <uint8_t (*Saturate)(uint16_t)>
uint64_t PackWordsToBytes(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    r |= static_cast<uint64_t>(Saturate(xbox_MmxWord(a, i))) << (8 * i);
    r |= static_cast<uint64_t>(Saturate(xbox_MmxWord(b, i))) << (8 * i + 32);
  }
  return r;
}

}  // namespace

uint64_t g_mmx_handover[8] = {};

// The unsigned 16-bit results widen with zeros, so a negative lane cannot overwrite the lanes
// above it.
uint64_t xbox_MmxPackssdw(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>(Sat16(xbox_MmxDword(a, 0))) | (static_cast<uint64_t>(Sat16(xbox_MmxDword(a, 1))) << 16) |
         (static_cast<uint64_t>(Sat16(xbox_MmxDword(b, 0))) << 32) | (static_cast<uint64_t>(Sat16(xbox_MmxDword(b, 1))) << 48);
}

uint64_t xbox_MmxPacksswb(uint64_t a, uint64_t b) { return PackWordsToBytes<Sat8>(a, b); }

uint64_t xbox_MmxPackuswb(uint64_t a, uint64_t b) { return PackWordsToBytes<UnsignedSat8>(a, b); }

// A count above 15 (as an unsigned 32-bit number) clears every word.
uint64_t xbox_MmxPsllw(uint64_t a, uint32_t count) {
  if (count > 15) return 0;
  uint64_t r = 0;
  // The 16-bit cast drops bits shifted out of a word: 0x8001 by 1 gives 0x0002, with no carry into
  // the next lane.
  for (uint32_t i = 0; i < 4; ++i)
    r |= static_cast<uint64_t>(static_cast<uint16_t>(xbox_MmxWord(a, i) << count)) << (16 * i);
  return r;
}
