// The MPEG-1 video decoder: sequence and picture headers, slices, macroblocks,
// blocks, motion compensation and display order. Malformed data ends the slice it is
// in; decoding resumes at the next start code and the picture is still returned.
#include <cstdlib>
#include <cstring>

#include "movie/mpeg1_internal.h"

namespace {

constexpr int kPictureStart = 0x00;
constexpr int kSliceFirst = 0x01;
constexpr int kSliceLast = 0xAF;
constexpr int kUserData = 0xB2;
constexpr int kSequenceHeader = 0xB3;
constexpr int kExtension = 0xB5;
constexpr int kPictureI = 1, kPictureP = 2, kPictureB = 3;
constexpr int kMacroblockSize = 16;
constexpr int kBlockSize = 8;
constexpr int kMarkerWindow = 256;
constexpr uint8_t kMarker[] = {0x00, 'T', 'M', 'P', 'E', 'G', 'X', 'S', 0x00};
constexpr int kMarkerPrecision = 3;
constexpr int kCoefficientMin = -2048, kCoefficientMax = 2047;
constexpr uint8_t kBlackLuma = 16, kBlackChroma = 128;

constexpr double kFrameRates[16] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// One direction's motion: the vector in half-pels and its predictor in coded units.
struct Motion {
  int f_code;
  bool full_pel;
  int pmv[2];    // horizontal, vertical
  int vec[2];    // half-pel luma vector
};

struct Store {
  Mpeg1Frame frame;
};

}  // namespace

struct Mpeg1VideoDecoder {
  Mpeg1Buffer* buffer;
  bool owns_buffer;
  bool has_header;
  bool header_searched;
  int width, height;
  int mb_width, mb_height;
  double frame_rate;
  int dc_precision;
  uint8_t intra_matrix[64];      // raster order
  uint8_t non_intra_matrix[64];
  uint8_t* store_memory;
  Store stores[3];
  Store* current;
  Store* forward;
  Store* backward;
  bool reference_pending;  // the newest reference has not been returned yet
  // Picture state.
  int picture_type;
  Motion motion[2];  // forward, backward
  int quantiser_scale;
  int dc_predictor[3];
  int mb_flags;  // the previous macroblock's, for skipped ones in B pictures
  uint32_t slices_ended_early;
  alignas(16) int32_t block[64];
};

namespace {

void LoadMatrix(Mpeg1Buffer* b, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[kMpeg1ZigZag[i]] = static_cast<uint8_t>(Mpeg1Read(b, 8));
}

void SetPlane(Mpeg1Plane& plane, int width, int height, uint8_t* data, uint8_t value) {
  plane = {width, height, data};
  memset(data, value, static_cast<size_t>(width) * static_cast<size_t>(height));
}

bool AllocateStores(Mpeg1VideoDecoder* d) {
  const size_t luma = static_cast<size_t>(d->mb_width) * kMacroblockSize * d->mb_height * kMacroblockSize;
  const size_t chroma = luma / 4;
  d->store_memory = static_cast<uint8_t*>(malloc((luma + 2 * chroma) * 3));
  if (!d->store_memory) return false;
  uint8_t* p = d->store_memory;
  const int w = d->mb_width * kMacroblockSize, h = d->mb_height * kMacroblockSize;
  for (Store& s : d->stores) {
    s.frame.width = d->width;
    s.frame.height = d->height;
    SetPlane(s.frame.y, w, h, p, kBlackLuma);
    SetPlane(s.frame.cr, w / 2, h / 2, p + luma, kBlackChroma);
    SetPlane(s.frame.cb, w / 2, h / 2, p + luma + chroma, kBlackChroma);
    p += luma + 2 * chroma;
  }
  d->current = &d->stores[0];
  d->forward = &d->stores[1];
  d->backward = &d->stores[2];
  return true;
}

bool FindMarker(const Mpeg1Buffer* b) {
  const uint64_t start = (b->bit + 7) >> 3;
  const uint64_t end = start + kMarkerWindow < b->count ? start + kMarkerWindow : b->count;
  for (uint64_t i = start; i + sizeof kMarker <= end; ++i) {
    if (memcmp(b->bytes + i, kMarker, sizeof kMarker) == 0) return true;
  }
  return false;
}

// After the 0xB3 code: the first header sets everything, later ones the matrices only.
void ParseSequenceHeader(Mpeg1VideoDecoder* d) {
  Mpeg1Buffer* b = d->buffer;
  const int width = static_cast<int>(Mpeg1Read(b, 12));
  const int height = static_cast<int>(Mpeg1Read(b, 12));
  Mpeg1Skip(b, 4);  // aspect ratio
  const int rate_code = static_cast<int>(Mpeg1Read(b, 4));
  Mpeg1Skip(b, 18 + 1 + 10 + 1);  // bit rate, marker, buffer size, constrained flag
  uint8_t intra[64], non_intra[64];
  memcpy(intra, kMpeg1DefaultIntraMatrix, 64);
  memset(non_intra, 16, 64);
  if (Mpeg1Read(b, 1)) LoadMatrix(b, intra);
  if (Mpeg1Read(b, 1)) LoadMatrix(b, non_intra);
  if (d->has_header) {
    memcpy(d->intra_matrix, intra, 64);
    memcpy(d->non_intra_matrix, non_intra, 64);
    return;
  }
  if (width <= 0 || height <= 0) return;
  d->width = width;
  d->height = height;
  d->mb_width = (width + kMacroblockSize - 1) / kMacroblockSize;
  d->mb_height = (height + kMacroblockSize - 1) / kMacroblockSize;
  d->frame_rate = kFrameRates[rate_code];
  memcpy(d->intra_matrix, intra, 64);
  memcpy(d->non_intra_matrix, non_intra, 64);
  d->dc_precision = FindMarker(b) ? kMarkerPrecision : 0;
  d->has_header = AllocateStores(d);
}

void SearchHeader(Mpeg1VideoDecoder* d) {
  if (d->header_searched) return;
  d->header_searched = true;
  int code;
  while ((code = Mpeg1NextStartCode(d->buffer)) >= 0) {
    if (code == kSequenceHeader) {
      ParseSequenceHeader(d);
      return;
    }
  }
}

// ---- Blocks -----------------------------------------------------------------------

inline int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
inline int ClampCoefficient(int v) { return v < kCoefficientMin ? kCoefficientMin : v > kCoefficientMax ? kCoefficientMax : v; }
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Reads one run/level pair; false when the code matches no entry or the block ends.
// Answers run -1 at the end of the block.
bool ReadCoefficient(Mpeg1Buffer* b, bool first, int* run, int* level) {
  const Mpeg1Vlc e = Mpeg1DecodeDctCoefficient(b, first);
  if (e.length == 0) return false;
  if (e.value == kMpeg1DctEndOfBlock) {
    *run = -1;
    return true;
  }
  if (e.value == kMpeg1DctEscape) {
    *run = static_cast<int>(Mpeg1Read(b, 6));
    int l = static_cast<int>(Mpeg1Read(b, 8));
    if (l == 0) {
      l = static_cast<int>(Mpeg1Read(b, 8));
    } else if (l == 128) {
      l = static_cast<int>(Mpeg1Read(b, 8)) - 256;
    } else if (l > 128) {
      l -= 256;
    }
    if (l == 0) return false;  // a level of 0 is not a coefficient
    *level = l;
    return true;
  }
  *run = Mpeg1DctRun(e.value);
  *level = Mpeg1DctLevel(e.value);
  if (Mpeg1Read(b, 1)) *level = -*level;
  return true;
}

// Decodes block i of the macroblock into d->block (raster order); false on bad data.
bool DecodeBlock(Mpeg1VideoDecoder* d, int i, bool intra, bool* dc_only) {
  Mpeg1Buffer* b = d->buffer;
  int32_t* out = d->block;
  memset(out, 0, sizeof d->block);
  int n = 0;
  const uint8_t* matrix;
  if (intra) {
    const bool chroma = i >= 4;
    const Mpeg1Vlc size = Mpeg1DecodeDcSize(b, chroma);
    if (size.length == 0) return false;
    int diff = 0;
    if (size.value > 0) {
      diff = static_cast<int>(Mpeg1Read(b, size.value));
      if (!(diff & (1 << (size.value - 1)))) diff -= (1 << size.value) - 1;
    }
    const int plane = i < 4 ? 0 : i - 3;
    d->dc_predictor[plane] += diff;
    out[0] = d->dc_predictor[plane] << (3 - d->dc_precision);
    n = 1;
    matrix = d->intra_matrix;
  } else {
    matrix = d->non_intra_matrix;
  }
  bool only_dc = true;
  const int q = d->quantiser_scale;
  for (bool first = !intra;; first = false) {
    int run, level;
    if (!ReadCoefficient(b, first, &run, &level)) return false;
    if (run < 0) break;
    n += run;
    if (n > 63) return false;
    const int at = kMpeg1ZigZag[n];
    int v;
    if (intra) {
      v = (2 * level * q * matrix[at]) / 16;
    } else {
      v = ((2 * level + Sign(level)) * q * matrix[at]) / 16;
    }
    if ((v & 1) == 0) v -= Sign(v);  // mismatch control: odd values only
    out[at] = ClampCoefficient(v);
    if (at != 0) only_dc = false;
    ++n;
    if (Mpeg1AtEnd(b)) return false;
  }
  *dc_only = only_dc;
  return true;
}

// The block's samples: the IDCT of d->block, put (intra) or added to the prediction.
void WriteBlock(Mpeg1VideoDecoder* d, uint8_t* dst, int pitch, bool intra, bool dc_only) {
  int32_t* c = d->block;
  if (dc_only) {
    // A DC-only block is flat: its IDCT is (DC + 4) / 8 everywhere, rounded.
    const int32_t v = c[0] >= 0 ? (c[0] + 4) >> 3 : -((-c[0] + 4) >> 3);
    for (int y = 0; y < kBlockSize; ++y, dst += pitch) {
      for (int x = 0; x < kBlockSize; ++x) dst[x] = Clamp255(intra ? v : dst[x] + v);
    }
    return;
  }
  Mpeg1InverseDct(c);
  for (int y = 0; y < kBlockSize; ++y, dst += pitch) {
    for (int x = 0; x < kBlockSize; ++x) dst[x] = Clamp255(intra ? c[y * 8 + x] : dst[x] + c[y * 8 + x]);
  }
}

// ---- Motion compensation ------------------------------------------------------------

// Kind: bit 0 horizontal half-pel, bit 1 vertical, bit 2 average into the output.
template <int kKind>
void PredictRows(const uint8_t* s, int sp, uint8_t* o, int dp, int size) {
  for (int r = 0; r < size; ++r, s += sp, o += dp) {
    for (int c = 0; c < size; ++c) {
      int v;
      if ((kKind & 3) == 3) {
        v = (s[c] + s[c + 1] + s[c + sp] + s[c + sp + 1] + 2) >> 2;
      } else if (kKind & 1) {
        v = (s[c] + s[c + 1] + 1) >> 1;
      } else if (kKind & 2) {
        v = (s[c] + s[c + sp] + 1) >> 1;
      } else {
        v = s[c];
      }
      o[c] = static_cast<uint8_t>((kKind & 4) ? (o[c] + v + 1) >> 1 : v);
    }
  }
}

// Copies (or averages into) a size x size prediction at half-pel vector (vx, vy);
// skipped when the source would leave its plane.
void Predict(const Mpeg1Plane& src, const Mpeg1Plane& dst, int x, int y, int size, int vx, int vy, bool average) {
  const int sx = x + (vx >> 1), sy = y + (vy >> 1);
  const int hx = vx & 1, hy = vy & 1;
  if (sx < 0 || sy < 0 || sx + size + hx > src.width || sy + size + hy > src.height) return;
  if (x < 0 || y < 0 || x + size > dst.width || y + size > dst.height) return;
  const int sp = src.width, dp = dst.width;
  const uint8_t* s = src.data + sy * sp + sx;
  uint8_t* o = dst.data + y * dp + x;
  const int kind = hx | hy << 1 | (average ? 4 : 0);
  switch (kind) {
    case 0: PredictRows<0>(s, sp, o, dp, size); break;
    case 1: PredictRows<1>(s, sp, o, dp, size); break;
    case 2: PredictRows<2>(s, sp, o, dp, size); break;
    case 3: PredictRows<3>(s, sp, o, dp, size); break;
    case 4: PredictRows<4>(s, sp, o, dp, size); break;
    case 5: PredictRows<5>(s, sp, o, dp, size); break;
    case 6: PredictRows<6>(s, sp, o, dp, size); break;
    default: PredictRows<7>(s, sp, o, dp, size); break;
  }
}

void PredictMacroblock(const Mpeg1Frame& ref, Mpeg1Frame& out, int mbx, int mby, const int vec[2], bool average) {
  const int x = mbx * kMacroblockSize, y = mby * kMacroblockSize;
  Predict(ref.y, out.y, x, y, kMacroblockSize, vec[0], vec[1], average);
  const int cvx = vec[0] / 2, cvy = vec[1] / 2;  // truncating toward zero
  Predict(ref.cr, out.cr, x / 2, y / 2, kBlockSize, cvx, cvy, average);
  Predict(ref.cb, out.cb, x / 2, y / 2, kBlockSize, cvx, cvy, average);
}

// Reads one direction's motion vector and updates its predictor.
void ReadMotion(Mpeg1Buffer* b, Motion& m, bool* bad) {
  const int r_size = m.f_code - 1;
  const int f = 1 << r_size;
  for (int k = 0; k < 2; ++k) {
    const Mpeg1Vlc code = Mpeg1DecodeMotionCode(b);
    if (code.length == 0) {
      *bad = true;
      return;
    }
    int delta = code.value;
    if (f != 1 && code.value != 0) {
      const int r = static_cast<int>(Mpeg1Read(b, r_size));
      const int magnitude = (abs(code.value) - 1) * f + r + 1;
      delta = code.value < 0 ? -magnitude : magnitude;
    }
    int v = m.pmv[k] + delta;
    if (v > 16 * f - 1) v -= 32 * f;
    if (v < -16 * f) v += 32 * f;
    m.pmv[k] = v;
    m.vec[k] = m.full_pel ? v * 2 : v;
  }
}

void ResetMotion(Mpeg1VideoDecoder* d) {
  for (Motion& m : d->motion) m.pmv[0] = m.pmv[1] = m.vec[0] = m.vec[1] = 0;
}

void ResetDcPredictors(Mpeg1VideoDecoder* d) {
  const int reset = 128 << d->dc_precision;
  d->dc_predictor[0] = d->dc_predictor[1] = d->dc_predictor[2] = reset;
}

// The prediction of a non-intra macroblock (also a skipped one) into the current store.
void PredictNonIntra(Mpeg1VideoDecoder* d, int flags, int mbx, int mby) {
  Mpeg1Frame& out = d->current->frame;
  const bool fwd = flags & kMbForward, bwd = flags & kMbBackward;
  if (d->picture_type == kPictureP) {
    PredictMacroblock(d->forward->frame, out, mbx, mby, d->motion[0].vec, false);
    return;
  }
  if (fwd) PredictMacroblock(d->forward->frame, out, mbx, mby, d->motion[0].vec, false);
  if (bwd) PredictMacroblock(d->backward->frame, out, mbx, mby, d->motion[1].vec, fwd);
}

// A skipped macroblock: P copies the reference at vector 0; B repeats the previous
// macroblock's prediction.
void SkipMacroblock(Mpeg1VideoDecoder* d, int address) {
  const int mbx = address % d->mb_width, mby = address / d->mb_width;
  if (d->picture_type == kPictureP) {
    ResetMotion(d);
    PredictNonIntra(d, kMbForward, mbx, mby);
  } else {
    PredictNonIntra(d, d->mb_flags, mbx, mby);
  }
}

uint8_t* BlockAt(Mpeg1Frame& f, int i, int mbx, int mby, int* pitch) {
  if (i < 4) {
    *pitch = f.y.width;
    const int x = mbx * kMacroblockSize + (i & 1) * kBlockSize, y = mby * kMacroblockSize + (i >> 1) * kBlockSize;
    return f.y.data + y * f.y.width + x;
  }
  const Mpeg1Plane& p = i == 4 ? f.cb : f.cr;
  *pitch = p.width;
  return p.data + (mby * kBlockSize) * p.width + mbx * kBlockSize;
}

// One slice; false when it ended early on malformed data.
bool DecodeSlice(Mpeg1VideoDecoder* d, int row) {
  Mpeg1Buffer* b = d->buffer;
  if (row >= d->mb_height) return false;
  const int q = static_cast<int>(Mpeg1Read(b, 5));
  if (q == 0) return false;
  d->quantiser_scale = q;
  while (Mpeg1Read(b, 1)) Mpeg1Skip(b, 8);  // extra slice information
  ResetDcPredictors(d);
  ResetMotion(d);
  d->mb_flags = 0;
  const int last = d->mb_width * d->mb_height - 1;
  int address = row * d->mb_width - 1;
  bool first = true;
  for (;;) {
    // The slice ends at the next start code (23 zero bits) or the end of the data.
    if (Mpeg1AtEnd(b)) return true;
    if ((Mpeg1Peek32(b) >> 9) == 0) return true;
    int increment = 0;
    for (;;) {
      const Mpeg1Vlc e = Mpeg1DecodeAddressIncrement(b);
      if (e.length == 0) return false;
      if (e.value == kMbStuffing) continue;
      if (e.value == kMbEscape) {
        increment += 33;
        continue;
      }
      increment += e.value;
      break;
    }
    if (address + increment > last) return false;
    if (!first && increment > 1) {
      // Skipped macroblocks reset the DC predictors; in P pictures the vectors too.
      ResetDcPredictors(d);
      for (int a = address + 1; a < address + increment; ++a) SkipMacroblock(d, a);
    }
    first = false;
    address += increment;
    const int mbx = address % d->mb_width, mby = address / d->mb_width;

    const Mpeg1Vlc type = Mpeg1DecodeMacroblockType(b, d->picture_type);
    if (type.length == 0) return false;
    const int flags = type.value;
    if (flags & kMbQuant) {
      const int scale = static_cast<int>(Mpeg1Read(b, 5));
      if (scale == 0) return false;
      d->quantiser_scale = scale;
    }
    bool bad = false;
    if (flags & kMbForward) ReadMotion(b, d->motion[0], &bad);
    if (flags & kMbBackward) ReadMotion(b, d->motion[1], &bad);
    if (bad) return false;
    const bool intra = flags & kMbIntra;
    int cbp = intra ? 0x3F : 0;
    if (flags & kMbPattern) {
      const Mpeg1Vlc e = Mpeg1DecodeCodedBlockPattern(b);
      if (e.length == 0) return false;
      cbp = e.value;
    }
    if (intra) {
      ResetMotion(d);
    } else {
      ResetDcPredictors(d);
      // A P macroblock without a forward vector predicts at vector 0.
      if (d->picture_type == kPictureP && !(flags & kMbForward)) ResetMotion(d);
      PredictNonIntra(d, flags, mbx, mby);
    }
    Mpeg1Frame& out = d->current->frame;
    for (int i = 0; i < 6; ++i) {
      if (!(cbp & (0x20 >> i))) continue;
      bool dc_only = false;
      if (!DecodeBlock(d, i, intra, &dc_only)) return false;
      int pitch;
      uint8_t* dst = BlockAt(out, i, mbx, mby, &pitch);
      WriteBlock(d, dst, pitch, intra, dc_only);
    }
    d->mb_flags = flags;
  }
}

// After the picture start code: false when the picture is not one to decode.
bool ParsePictureHeader(Mpeg1VideoDecoder* d) {
  Mpeg1Buffer* b = d->buffer;
  Mpeg1Skip(b, 10);  // temporal reference
  d->picture_type = static_cast<int>(Mpeg1Read(b, 3));
  Mpeg1Skip(b, 16);  // buffer delay
  if (d->picture_type < kPictureI || d->picture_type > kPictureB) return false;
  for (int k = 0; k < 2; ++k) {
    const bool present = d->picture_type == kPictureB || (k == 0 && d->picture_type == kPictureP);
    if (!present) continue;
    d->motion[k].full_pel = Mpeg1Read(b, 1);
    d->motion[k].f_code = static_cast<int>(Mpeg1Read(b, 3));
    if (d->motion[k].f_code == 0) return false;
  }
  while (Mpeg1Read(b, 1)) Mpeg1Skip(b, 8);  // extra picture information
  return !Mpeg1AtEnd(b);
}

// Decodes the slices that follow; the buffer is left at the first other start code.
void DecodePicture(Mpeg1VideoDecoder* d) {
  Mpeg1Buffer* b = d->buffer;
  for (;;) {
    const int code = Mpeg1NextStartCode(b);
    if (code == kUserData || code == kExtension) continue;
    if (code < kSliceFirst || code > kSliceLast) {
      if (code >= 0) b->bit -= 32;  // hand the start code back
      return;
    }
    if (!DecodeSlice(d, code - 1)) ++d->slices_ended_early;
  }
}

}  // namespace

const uint8_t kMpeg1ZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const uint8_t kMpeg1DefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

Mpeg1VideoDecoder* Mpeg1DecoderCreate(Mpeg1Buffer* buffer, bool destroy_buffer) {
  Mpeg1VideoDecoder* d = static_cast<Mpeg1VideoDecoder*>(calloc(1, sizeof(Mpeg1VideoDecoder)));
  if (!d) {
    if (destroy_buffer) Mpeg1BufferDestroy(buffer);
    return nullptr;
  }
  d->buffer = buffer;
  d->owns_buffer = destroy_buffer;
  if (buffer) SearchHeader(d);
  return d;
}

bool Mpeg1HasHeader(Mpeg1VideoDecoder* d) {
  if (d && d->buffer) SearchHeader(d);
  return d && d->has_header;
}
int Mpeg1GetWidth(Mpeg1VideoDecoder* d) { return Mpeg1HasHeader(d) ? d->width : 0; }
int Mpeg1GetHeight(Mpeg1VideoDecoder* d) { return Mpeg1HasHeader(d) ? d->height : 0; }
double Mpeg1GetFrameRate(Mpeg1VideoDecoder* d) { return Mpeg1HasHeader(d) ? d->frame_rate : 0; }
int Mpeg1GetIntraDcPrecision(Mpeg1VideoDecoder* d) { return Mpeg1HasHeader(d) ? d->dc_precision : 0; }
uint32_t Mpeg1SlicesEndedEarly(Mpeg1VideoDecoder* d) { return d ? d->slices_ended_early : 0; }

const Mpeg1Frame* Mpeg1DecodeFrame(Mpeg1VideoDecoder* d) {
  if (!Mpeg1HasHeader(d)) return nullptr;
  Mpeg1Buffer* b = d->buffer;
  int code;
  while ((code = Mpeg1NextStartCode(b)) >= 0) {
    if (code == kSequenceHeader) {
      ParseSequenceHeader(d);
      continue;
    }
    if (code != kPictureStart) continue;  // extension, user data, group, slices outside a picture
    if (!ParsePictureHeader(d)) continue;
    if (d->picture_type == kPictureB) {
      DecodePicture(d);
      return &d->current->frame;
    }
    // A reference picture: the older reference's store takes it.
    Store* older = d->forward;
    d->forward = d->backward;
    d->backward = older;
    Store* saved = d->current;
    d->current = d->backward;
    DecodePicture(d);
    d->current = saved;
    const bool had = d->reference_pending;
    d->reference_pending = true;
    if (had) return &d->forward->frame;
  }
  if (d->reference_pending) {
    d->reference_pending = false;
    return &d->backward->frame;
  }
  return nullptr;
}

void Mpeg1DecoderDestroy(Mpeg1VideoDecoder* d) {
  if (!d) return;
  free(d->store_memory);
  if (d->owns_buffer) Mpeg1BufferDestroy(d->buffer);
  free(d);
}
