// The variable-length code tables of ISO/IEC 11172-2 (with the dct_dc_size codes of
// sizes 9 to 11 that ISO/IEC 13818-2 adds), and their lookup.
#include <cstring>

#include "movie/mpeg1_internal.h"

namespace {

// Packs run into the low byte and level into the high byte, the layout Mpeg1DctRun and
// Mpeg1DctLevel take apart: Dct(2, 1) is 0x0102, or 258. Levels in the table stop at 40, so every
// packed pair is positive and can't be mistaken for the negative end-of-block and escape markers.
constexpr int16_t Dct(int run, int level) { return static_cast<int16_t>(run | level << 8); }

// The longest code here is 11 bits, which sets the index width of Tables::address. Stuffing and
// escape share the table with the real increments and come back as negative values, so a caller
// must test for them before adding the value to an address.
const Mpeg1CodeRow kAddressIncrement[] = {
    {"1", 1},           {"011", 2},         {"010", 3},         {"0011", 4},        {"0010", 5},
    {"00011", 6},       {"00010", 7},       {"0000111", 8},     {"0000110", 9},     {"00001011", 10},
    {"00001010", 11},   {"00001001", 12},   {"00001000", 13},   {"00000111", 14},   {"00000110", 15},
    {"0000010111", 16}, {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24}, {"00000100000", 25},
    {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28}, {"00000011100", 29}, {"00000011011", 30},
    {"00000011010", 31}, {"00000011001", 32}, {"00000011000", 33}, {"00000001111", kMbStuffing},
    {"00000001000", kMbEscape},
};

const Mpeg1CodeRow kTypeI[] = {{"1", kMbIntra}, {"01", kMbQuant | kMbIntra}};
// Codes run to 6 bits, as in the B table, so the three picture types can use lookups of one width.
// Six zero bits match no row in any of them and give length 0.
const Mpeg1CodeRow kTypeP[] = {
    {"1", kMbForward | kMbPattern}, {"01", kMbPattern}, {"001", kMbForward}, {"00011", kMbIntra},
    {"00010", kMbQuant | kMbForward | kMbPattern}, {"00001", kMbQuant | kMbPattern}, {"000001", kMbQuant | kMbIntra},
};
const Mpeg1CodeRow kTypeB[] = {
    {"10", kMbForward | kMbBackward},
    {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward},
    {"011", kMbBackward | kMbPattern},
    {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern},
    {"00011", kMbIntra},
    {"00010", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"000011", kMbQuant | kMbForward | kMbPattern},
    {"000010", kMbQuant | kMbBackward | kMbPattern},
    {"000001", kMbQuant | kMbIntra},
};

// Values cover 1 to 63. There is no row for 0, so a value of 0 from the decoder means that no code
// matched.
const Mpeg1CodeRow kCodedBlockPattern[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},
    {"10011", 12},     {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},
    {"01110", 44},     {"01101", 52},     {"01100", 56},     {"01011", 1},      {"01010", 61},
    {"01001", 2},      {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},   {"0010100", 33},
    {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},
    {"00011001", 21},  {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},  {"00010000", 43},
    {"00001111", 25},  {"00001110", 37},  {"00001101", 26},  {"00001100", 38},  {"00001011", 29},
    {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},  {"00000110", 46},
    {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39},
};

// Magnitudes; a sign bit follows every code but the one of 0.
const Mpeg1CodeRow kMotionCode[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},        {"000011", 4},
    {"0000101", 5},     {"0000100", 6},     {"0000011", 7},     {"000001011", 8},   {"000001010", 9},
    {"000001001", 10},  {"0000010001", 11}, {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14},
    {"0000001101", 15}, {"0000001100", 16},
};

// These codes and the chroma ones fill their whole code space, so a lookup finds an entry for
// every bit pattern. Running off the end of the data therefore doesn't show up as length 0: the
// zero bits read there decode as "00", size 1 for luma and size 0 for chroma.
const Mpeg1CodeRow kDcSizeLuma[] = {
    {"100", 0},     {"00", 1},       {"01", 2},        {"101", 3},       {"110", 4},        {"1110", 5},
    {"11110", 6},   {"111110", 7},   {"1111110", 8},   {"11111110", 9},  {"111111110", 10}, {"111111111", 11},
};
const Mpeg1CodeRow kDcSizeChroma[] = {
    {"00", 0},       {"01", 1},        {"10", 2},         {"110", 3},         {"1110", 4},        {"11110", 5},
    {"111110", 6},   {"1111110", 7},   {"11111110", 8},   {"111111110", 9},   {"1111111110", 10}, {"1111111111", 11},
};

// Without the sign bit that follows each run/level code.
const Mpeg1CodeRow kDctCoefficient[] = {
    {"10", kMpeg1DctEndOfBlock}, {"000001", kMpeg1DctEscape},
    {"11", Dct(0, 1)},          {"011", Dct(1, 1)},         {"0100", Dct(0, 2)},        {"0101", Dct(2, 1)},
    {"00101", Dct(0, 3)},       {"00111", Dct(3, 1)},       {"00110", Dct(4, 1)},       {"000110", Dct(1, 2)},
    {"000111", Dct(5, 1)},      {"000101", Dct(6, 1)},      {"000100", Dct(7, 1)},      {"0000110", Dct(0, 4)},
    {"0000100", Dct(2, 2)},     {"0000111", Dct(8, 1)},     {"0000101", Dct(9, 1)},     {"00100110", Dct(0, 5)},
    {"00100001", Dct(0, 6)},    {"00100101", Dct(1, 3)},    {"00100100", Dct(3, 2)},    {"00100111", Dct(10, 1)},
    {"00100011", Dct(11, 1)},   {"00100010", Dct(12, 1)},   {"00100000", Dct(13, 1)},   {"0000001010", Dct(0, 7)},
    {"0000001100", Dct(1, 4)},  {"0000001011", Dct(2, 3)},  {"0000001111", Dct(4, 2)},  {"0000001001", Dct(5, 2)},
    {"0000001110", Dct(14, 1)}, {"0000001101", Dct(15, 1)}, {"0000001000", Dct(16, 1)},
    {"000000011101", Dct(0, 8)},   {"000000011000", Dct(0, 9)},   {"000000010011", Dct(0, 10)},
    {"000000010000", Dct(0, 11)},  {"000000011011", Dct(1, 5)},   {"000000010100", Dct(2, 4)},
    {"000000011100", Dct(3, 3)},   {"000000010010", Dct(4, 3)},   {"000000011110", Dct(6, 2)},
    {"000000010101", Dct(7, 2)},   {"000000010001", Dct(8, 2)},   {"000000011111", Dct(17, 1)},
    {"000000011010", Dct(18, 1)},  {"000000011001", Dct(19, 1)},  {"000000010111", Dct(20, 1)},
    {"000000010110", Dct(21, 1)},
    {"0000000011010", Dct(0, 12)}, {"0000000011001", Dct(0, 13)}, {"0000000011000", Dct(0, 14)},
    {"0000000010111", Dct(0, 15)}, {"0000000010110", Dct(1, 6)},  {"0000000010101", Dct(1, 7)},
    {"0000000010100", Dct(2, 5)},  {"0000000010011", Dct(3, 4)},  {"0000000010010", Dct(5, 3)},
    {"0000000010001", Dct(9, 2)},  {"0000000010000", Dct(10, 2)}, {"0000000011111", Dct(22, 1)},
    {"0000000011110", Dct(23, 1)}, {"0000000011101", Dct(24, 1)}, {"0000000011100", Dct(25, 1)},
    {"0000000011011", Dct(26, 1)},
    {"00000000011111", Dct(0, 16)}, {"00000000011110", Dct(0, 17)}, {"00000000011101", Dct(0, 18)},
    {"00000000011100", Dct(0, 19)}, {"00000000011011", Dct(0, 20)}, {"00000000011010", Dct(0, 21)},
    {"00000000011001", Dct(0, 22)}, {"00000000011000", Dct(0, 23)}, {"00000000010111", Dct(0, 24)},
    {"00000000010110", Dct(0, 25)}, {"00000000010101", Dct(0, 26)}, {"00000000010100", Dct(0, 27)},
    {"00000000010011", Dct(0, 28)}, {"00000000010010", Dct(0, 29)}, {"00000000010001", Dct(0, 30)},
    {"00000000010000", Dct(0, 31)},
    {"000000000011000", Dct(0, 32)}, {"000000000010111", Dct(0, 33)}, {"000000000010110", Dct(0, 34)},
    {"000000000010101", Dct(0, 35)}, {"000000000010100", Dct(0, 36)}, {"000000000010011", Dct(0, 37)},
    {"000000000010010", Dct(0, 38)}, {"000000000010001", Dct(0, 39)}, {"000000000010000", Dct(0, 40)},
    {"000000000011111", Dct(1, 8)},  {"000000000011110", Dct(1, 9)},  {"000000000011101", Dct(1, 10)},
    {"000000000011100", Dct(1, 11)}, {"000000000011011", Dct(1, 12)}, {"000000000011010", Dct(1, 13)},
    {"000000000011001", Dct(1, 14)},
    {"0000000000010011", Dct(1, 15)}, {"0000000000010010", Dct(1, 16)}, {"0000000000010001", Dct(1, 17)},
    {"0000000000010000", Dct(1, 18)}, {"0000000000010100", Dct(6, 3)},  {"0000000000011010", Dct(11, 2)},
    {"0000000000011001", Dct(12, 2)}, {"0000000000011000", Dct(13, 2)}, {"0000000000010111", Dct(14, 2)},
    {"0000000000010110", Dct(15, 2)}, {"0000000000010101", Dct(16, 2)}, {"0000000000011111", Dct(27, 1)},
    {"0000000000011110", Dct(28, 1)}, {"0000000000011101", Dct(29, 1)}, {"0000000000011100", Dct(30, 1)},
    {"0000000000011011", Dct(31, 1)},
};

// Supplies two initialisers at once, the row pointer and the row count. The argument has to be an
// array and not a pointer, or the sizeof division would give a wrong count.
#define QRVNE_ROWS(t) t, static_cast<int>(sizeof t / sizeof t[0])
// Lists the same row arrays that Tables is filled from, so a check made through this list covers
// the data the decoder really uses. The motion and DCT rows appear without their sign bits.
const Mpeg1CodeTable kTables[] = {
    {"macroblock_address_increment", QRVNE_ROWS(kAddressIncrement)},
    {"macroblock_type I", QRVNE_ROWS(kTypeI)},
    {"macroblock_type P", QRVNE_ROWS(kTypeP)},
    {"macroblock_type B", QRVNE_ROWS(kTypeB)},
    {"coded_block_pattern", QRVNE_ROWS(kCodedBlockPattern)},
    {"motion_code", QRVNE_ROWS(kMotionCode)},
    {"dct_dc_size_luminance", QRVNE_ROWS(kDcSizeLuma)},
    {"dct_dc_size_chrominance", QRVNE_ROWS(kDcSizeChroma)},
    {"dct_coefficient", QRVNE_ROWS(kDctCoefficient)},
};
#undef QRVNE_ROWS

// A full lookup of `bits` bits: every index whose top bits are a code holds it.
template <int kBits>
struct Lookup {
  // Indexed by the next kBits bits of the stream. An index that no code covers must keep length 0,
  // which is how Decode reports an unknown code.
  Mpeg1Vlc entry[1 << kBits];
  // skip: leading bits of each code that the index leaves out (all zero).
  void Fill(const Mpeg1CodeRow* rows, int count, int skip, int min_length, int max_length) {
    // Example: "011" with value 2 in the 11-bit table gives code 3 and used 3, so first is 3 << 8
    // = 768 and the 256 entries 768 to 1023 all hold {2, 3}. Whatever bits follow the code, the
    // index lands in that range.
    for (int r = 0; r < count; ++r) {
      const int length = static_cast<int>(strlen(rows[r].code));
      // The length limits let one row array be split over two lookups, as is done for the DCT
      // codes. A code longer than kBits + skip must be filtered out here, because the shift by
      // kBits - used would otherwise be negative.
      if (length < min_length || length > max_length) continue;
      uint32_t code = 0;
      for (int i = skip; i < length; ++i) code = code << 1 | static_cast<uint32_t>(rows[r].code[i] - '0');
      const int used = length - skip;
      const uint32_t first = code << (kBits - used);
      // No code is the start of another, so these ranges don't overlap and the order of the rows
      // doesn't matter. The stored length is the full one, including skipped bits, since that is
      // how far the reader has to move.
      for (uint32_t k = 0; k < (1u << (kBits - used)); ++k)
        entry[first + k] = {rows[r].value, static_cast<uint8_t>(length)};
    }
  }
};

// Arguments for a table that is filled whole: no skipped bits, and any length from 1 to 32
// accepted. Each lookup filled this way must be at least as wide as its longest code.
#define QRVNE_ARGS(t) t, static_cast<int>(sizeof t / sizeof t[0]), 0, 1, 32
// All the lookups, built once from the row arrays. DCT codes reach 16 bits, which would need 65536
// entries in a single table; splitting them at 12 bits takes 4096 + 256 entries and still costs
// one lookup per code.
struct Tables {
  Lookup<11> address;
  Lookup<6> type_i, type_p, type_b;
  Lookup<9> cbp;
  Lookup<10> motion;
  Lookup<10> dc_luma, dc_chroma;
  Lookup<12> dct_short;  // codes of up to 12 bits
  Lookup<8> dct_long;    // 13 to 16 bits: eight zeros, then the index
  Tables() {
    // Gives every entry length 0, meaning no code, so it has to run before the Fill calls.
    // Clearing the raw bytes is valid because the members are plain arrays of integers.
    memset(this, 0, sizeof *this);
    address.Fill(QRVNE_ARGS(kAddressIncrement));
    type_i.Fill(QRVNE_ARGS(kTypeI));
    type_p.Fill(QRVNE_ARGS(kTypeP));
    type_b.Fill(QRVNE_ARGS(kTypeB));
    cbp.Fill(QRVNE_ARGS(kCodedBlockPattern));
    motion.Fill(QRVNE_ARGS(kMotionCode));
    dc_luma.Fill(QRVNE_ARGS(kDcSizeLuma));
    dc_chroma.Fill(QRVNE_ARGS(kDcSizeChroma));
    dct_short.Fill(kDctCoefficient, kDctCount, 0, 1, 12);
    // Every code of 13 bits or more starts with eight zeros, so the other 5 to 8 bits are enough
    // as an index. "0000000011010" leaves 11010, or 26, and fills entries 208 to 215 with length
    // 13.
    dct_long.Fill(kDctCoefficient, kDctCount, 8, 13, 16);
  }
  static constexpr int kDctCount = sizeof kDctCoefficient / sizeof kDctCoefficient[0];
};

#undef QRVNE_ARGS

// The tables are built on the first call, and the language makes that initialisation safe when
// several threads arrive together. Afterwards they are only read.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// Looks at kBits bits but consumes just the length of the code found. On an unknown code the
// length is 0 and the read position stays put, so a caller that loops must stop on length 0 or it
// will spin on the same bits.
template <int kBits>
Mpeg1Vlc Decode(Mpeg1Buffer* b, const Lookup<kBits>& table) {
  const Mpeg1Vlc e = table.entry[Mpeg1Peek32(b) >> (32 - kBits)];
  Mpeg1Skip(b, e.length);
  return e;
}

}  // namespace

int Mpeg1CodeTables(const Mpeg1CodeTable** out) {
  *out = kTables;
  return static_cast<int>(sizeof kTables / sizeof kTables[0]);
}

Mpeg1Vlc Mpeg1DecodeAddressIncrement(Mpeg1Buffer* b) { return Decode(b, GetTables().address); }

// Types 1, 2 and 3 select the I, P and B tables. Any other type returns length 0 without consuming
// bits, the same result as an unknown code.
Mpeg1Vlc Mpeg1DecodeMacroblockType(Mpeg1Buffer* b, int picture_type) {
  const Tables& t = GetTables();
  switch (picture_type) {
    case 1: return Decode(b, t.type_i);
    case 2: return Decode(b, t.type_p);
    case 3: return Decode(b, t.type_b);
    default: return {0, 0};
  }
}

Mpeg1Vlc Mpeg1DecodeCodedBlockPattern(Mpeg1Buffer* b) { return Decode(b, GetTables().cbp); }

Mpeg1Vlc Mpeg1DecodeMotionCode(Mpeg1Buffer* b) {
  Mpeg1Vlc e = Decode(b, GetTables().motion);
  // The sign is read only after a real, non-zero code; reading it in the other cases would eat a
  // bit of the next element. The returned length leaves the sign out: bits "011" give value -1 and
  // length 2, while the position moves by 3.
  if (e.length && e.value && Mpeg1Read(b, 1)) e.value = static_cast<int16_t>(-e.value);
  return e;
}

Mpeg1Vlc Mpeg1DecodeDcSize(Mpeg1Buffer* b, bool chroma) {
  const Tables& t = GetTables();
  return chroma ? Decode(b, t.dc_chroma) : Decode(b, t.dc_luma);
}

Mpeg1Vlc Mpeg1DecodeDctCoefficient(Mpeg1Buffer* b, bool first) {
  const uint32_t bits = Mpeg1Peek32(b);
  // Has to come before the table lookup, where "10" means end of block. For a first coefficient, a
  // leading 1 is already the whole code for run 0 level 1, and the next bit is its sign, which is
  // left unread for the caller.
  if (first && (bits >> 31)) {
    Mpeg1Skip(b, 1);
    return {Dct(0, 1), 1};
  }
  const Tables& t = GetTables();
  const uint32_t top16 = bits >> 16;
  // A 1 among the top eight bits means a code of at most 12 bits, indexed by the top 12; otherwise
  // the low byte of top16 indexes the long table. Sixteen zero bits, as read past the end, reach
  // long entry 0, which has length 0.
  const Mpeg1Vlc e = (top16 >> 8) ? t.dct_short.entry[top16 >> 4] : t.dct_long.entry[top16 & 0xFF];
  Mpeg1Skip(b, e.length);
  return e;
}
