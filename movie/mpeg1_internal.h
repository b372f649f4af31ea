// The MPEG-1 decoder's private parts: the bit reader, the code tables and the IDCT.
#pragma once

#include <cstdint>
#include <cstring>

#include "movie/mpeg1.h"

struct Mpeg1Buffer {
  const uint8_t* bytes;
  uint64_t count;
  uint64_t bit;  // read position; may pass the end, where every bit reads 0
  uint8_t* owned;
};

// Bits from the read position, big-endian, zeros past the end.
inline uint32_t Mpeg1Peek32(const Mpeg1Buffer* b) {
  const uint64_t byte = b->bit >> 3;
  uint64_t v = 0;
  if (byte + 8 <= b->count) {
    memcpy(&v, b->bytes + byte, 8);
    v = __builtin_bswap64(v);
  } else {
    for (uint64_t i = 0; i < 8; ++i) v = v << 8 | (byte + i < b->count ? b->bytes[byte + i] : 0);
  }
  return static_cast<uint32_t>((v << (b->bit & 7)) >> 32);
}
inline uint32_t Mpeg1Read(Mpeg1Buffer* b, int n) {
  const uint32_t v = Mpeg1Peek32(b) >> (32 - n);
  b->bit += static_cast<uint64_t>(n);
  return v;
}
inline void Mpeg1Skip(Mpeg1Buffer* b, int n) { b->bit += static_cast<uint64_t>(n); }
inline bool Mpeg1AtEnd(const Mpeg1Buffer* b) { return b->bit >= b->count * 8; }
// Moves to just after the next byte-aligned start code and answers its last byte, or
// -1 (at the end) when none is left.
int Mpeg1NextStartCode(Mpeg1Buffer* b);

// A decoded code: its value and its length in bits; length 0 = no table entry.
struct Mpeg1Vlc {
  int16_t value;
  uint8_t length;
};
// Decoded DCT coefficient codes (without the sign bit).
constexpr int16_t kMpeg1DctEndOfBlock = -1;
constexpr int16_t kMpeg1DctEscape = -2;
inline int Mpeg1DctRun(int16_t v) { return v & 0xFF; }
inline int Mpeg1DctLevel(int16_t v) { return v >> 8; }

// Macroblock type flags.
constexpr int kMbQuant = 0x10;
constexpr int kMbForward = 0x08;
constexpr int kMbBackward = 0x04;
constexpr int kMbPattern = 0x02;
constexpr int kMbIntra = 0x01;
// Macroblock address increment codes that are not increments.
constexpr int16_t kMbStuffing = -1;
constexpr int16_t kMbEscape = -2;

Mpeg1Vlc Mpeg1DecodeAddressIncrement(Mpeg1Buffer* b);
Mpeg1Vlc Mpeg1DecodeMacroblockType(Mpeg1Buffer* b, int picture_type);
Mpeg1Vlc Mpeg1DecodeCodedBlockPattern(Mpeg1Buffer* b);
Mpeg1Vlc Mpeg1DecodeMotionCode(Mpeg1Buffer* b);  // signed, -16..16
Mpeg1Vlc Mpeg1DecodeDcSize(Mpeg1Buffer* b, bool chroma);
// first: the first coefficient of a non-intra block, where "1s" is run 0 level 1.
Mpeg1Vlc Mpeg1DecodeDctCoefficient(Mpeg1Buffer* b, bool first);

// The code tables as (code text, value) rows, for the tests' check of their shape.
struct Mpeg1CodeRow {
  const char* code;
  int16_t value;
};
struct Mpeg1CodeTable {
  const char* name;
  const Mpeg1CodeRow* rows;
  int count;
};
int Mpeg1CodeTables(const Mpeg1CodeTable** out);

extern const uint8_t kMpeg1ZigZag[64];
extern const uint8_t kMpeg1DefaultIntraMatrix[64];

// In-place inverse DCT of 64 coefficients in raster order.
void Mpeg1InverseDct(int32_t block[64]);
