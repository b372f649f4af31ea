// An MPEG-1 video encoder for fixtures: I, P and B pictures, half-pel motion from a
// list of candidate vectors, skipped macroblocks, and the encoder's own
// reconstruction (double-precision DCT), which a decoder should match closely.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "movie/mpeg1_internal.h"
#include "tools/movie/movie_writers.h"

namespace moviefix {

// Encodes a list of pictures into one MPEG-1 video stream and returns the stream with the pictures
// a decoder should get from it. EncodeMpeg1 codes each reference picture before the B pictures
// that precede it in display order, because Code predicts from reconstructions that must already
// exist. A picture is cut into one slice per macroblock row; for each macroblock, Choose picks a
// mode, Quantise produces levels and the reconstruction, and the Write methods emit codes. All
// output passes through one BitWriter, which packs bits most significant first, so the order of
// calls is the order of the stream.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    acc_ = acc_ << 1 | ((value >> i) & 1);
    if (++used_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      used_ = 0;
    }
  }
}
// Codes are strings of '0' and '1' characters, written left to right.
void BitWriter::PutCode(const char* code) {
  for (const char* c = code; *c; ++c) Put(*c == '1', 1);
}
// Pads with zero bits to a byte boundary: with 3 bits pending it writes 5 zeros, with none pending
// it writes nothing.
void BitWriter::Align() {
  if (used_) Put(0, 8 - used_);
}
void BitWriter::StartCode(uint8_t code) {
  Align();
  const uint8_t prefix[] = {0, 0, 1, code};
  Bytes(prefix, 4);
}
// Aligns first because the insertion bypasses the bit accumulator; pending bits would otherwise
// land after these bytes.
void BitWriter::Bytes(const uint8_t* p, size_t n) {
  Align();
  bytes_.insert(bytes_.end(), p, p + n);
}

Picture MakePicture(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
  Picture p;
  p.width = width;
  p.height = height;
  // Planes are padded to whole macroblocks, so a width of 20 gives a pitch of 32. Pitch and rows
  // are therefore even, and a chroma plane with both halved holds exactly a quarter of the luma
  // samples.
  p.pitch = (width + 15) / 16 * 16;
  p.rows = (height + 15) / 16 * 16;
  p.y.assign(static_cast<size_t>(p.pitch) * p.rows, y);
  p.cb.assign(p.y.size() / 4, cb);
  p.cr.assign(p.y.size() / 4, cr);
  return p;
}

namespace {

constexpr uint8_t kSequenceHeader = 0xB3, kGroup = 0xB8, kPicture = 0x00, kSequenceEnd = 0xB7;
constexpr uint8_t kMarker[] = {0x00, 'T', 'M', 'P', 'E', 'G', 'X', 'S', 0x00};
// The largest magnitude the two-byte escape form in WriteCoefficients can carry.
constexpr int kMaxLevel = 255;

const Mpeg1CodeTable& Table(int index) {
  const Mpeg1CodeTable* tables;
  Mpeg1CodeTables(&tables);
  return tables[index];
}
// These values index the array from Mpeg1CodeTables, so their order must match the order of the
// tables there.
enum { kTAddress, kTTypeI, kTTypeP, kTTypeB, kTCbp, kTMotion, kTDcLuma, kTDcChroma, kTDct };

// Aborts on a value the table lacks, so callers must pass only values that have a code.
const char* CodeOf(int table, int value) {
  const Mpeg1CodeTable& t = Table(table);
  for (int i = 0; i < t.count; ++i)
    if (t.rows[i].value == value) return t.rows[i].code;
  abort();
}
// Rows are keyed by run in the low byte and level above it: run 2, level 3 is 770. Null means the
// pair has no code and must be escaped.
const char* DctCodeOf(int run, int level) {
  const Mpeg1CodeTable& t = Table(kTDct);
  const int value = run | level << 8;
  for (int i = 0; i < t.count; ++i)
    if (t.rows[i].value == value) return t.rows[i].code;
  return nullptr;
}

// The scale makes the basis orthonormal, so Forward and Inverse share one table. A flat block of
// 100 transforms to a first coefficient of 800, eight times its mean.
struct Dct8 {
  double c[8][8];
  Dct8() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) c[x][u] = (u ? 1.0 : std::sqrt(0.5)) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16);
  }
};
const Dct8& D() {
  static const Dct8 d;
  return d;
}
void Forward(const int in[64], double out[64]) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += D().c[x][u] * D().c[y][v] * in[y * 8 + x];
      out[v * 8 + u] = s;
    }
}
// Rounds to whole samples but does not clamp; Quantise clamps after adding the prediction.
void Inverse(const int in[64], int out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) s += D().c[x][u] * D().c[y][v] * in[v * 8 + u];
      out[y * 8 + x] = static_cast<int>(std::lround(s));
    }
}

int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

struct PlaneRef {
  uint8_t* data;
  int pitch, rows;
};

// The reference prediction: half-pel averages with rounding, as the standard defines.
bool PredictBlock(const PlaneRef& src, int x, int y, int size, int vx, int vy, uint8_t* out) {
  // The shift rounds down and the low bit is the half step, also for negatives: -3 splits into -2
  // whole samples plus a half, which is -1.5.
  const int sx = x + (vx >> 1), sy = y + (vy >> 1), hx = vx & 1, hy = vy & 1;
  // A half step reads one more column or row, so it needs one more sample inside the plane. The
  // limits are those of the padded plane, not the visible picture.
  if (sx < 0 || sy < 0 || sx + size + hx > src.pitch || sy + size + hy > src.rows) return false;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      const uint8_t* s = src.data + (sy + r) * src.pitch + sx + c;
      const int p = src.pitch;
      out[r * size + c] = static_cast<uint8_t>(hx && hy ? (s[0] + s[1] + s[p] + s[p + 1] + 2) >> 2
                                               : hx      ? (s[0] + s[1] + 1) >> 1
                                               : hy      ? (s[0] + s[p] + 1) >> 1
                                                         : s[0]);
    }
  return true;
}

struct Prediction {
  uint8_t y[256], cb[64], cr[64];
};

class Encoder {
 public:
  Encoder(const Mpeg1Options& o, int width, int height) : o_(o), width_(width), height_(height) {
    mbw_ = (width + 15) / 16;
    mbh_ = (height + 15) / 16;
    memcpy(intra_, kMpeg1DefaultIntraMatrix, 64);
    if (o.custom_intra_matrix) {
      // Raster order, with values from 8 to 43, so no divisor in Quantise is zero. Index 10 (row
      // 1, column 2) gives 8 + 6 + 2 = 16.
      for (int i = 0; i < 64; ++i) intra_[i] = static_cast<uint8_t>(8 + (i % 8) * 3 + (i / 8) * 2);
      intra_[0] = 8;
    }
  }

  void SequenceHeader() {
    w_.StartCode(kSequenceHeader);
    w_.Put(width_, 12);
    w_.Put(height_, 12);
    w_.Put(1, 4);
    w_.Put(o_.frame_rate_code, 4);
    // All ones in the rate field declares a variable bit rate, so no real rate has to be worked
    // out.
    w_.Put(0x3FFFF, 18);
    w_.Put(1, 1);
    w_.Put(20, 10);
    w_.Put(0, 1);
    w_.Put(o_.custom_intra_matrix, 1);
    // The matrix is kept in raster order but travels in zigzag order.
    if (o_.custom_intra_matrix)
      for (int i = 0; i < 64; ++i) w_.Put(intra_[kMpeg1ZigZag[i]], 8);
    w_.Put(0, 1);
    w_.Align();
    // A negative offset leaves the marker out. The 0xFF filler cannot form a start code prefix,
    // which needs zero bytes.
    if (o_.marker_offset >= 0) {
      std::vector<uint8_t> filler(static_cast<size_t>(o_.marker_offset), 0xFF);
      w_.Bytes(filler.data(), filler.size());
      w_.Bytes(kMarker, sizeof kMarker);
    }
  }

  void Group() {
    w_.StartCode(kGroup);
    w_.Put(0, 12);
    w_.Put(1, 1);  // marker inside the time code
    w_.Put(0, 12);
    w_.Put(1, 1);  // closed group
    w_.Put(0, 1);
  }

  // Codes one picture; fwd and bwd are reconstructions (null when absent).
  Picture Code(const Picture& src, char type, int temporal, const Picture* fwd, const Picture* bwd) {
    // Sized from the first picture given to EncodeMpeg1, so every picture must share its
    // dimensions.
    Picture rec = MakePicture(width_, height_, 0, 0, 0);
    // Choose and Slice read the type from here, so it must be set before the first slice.
    type_ = type;
    w_.StartCode(kPicture);
    // The field has 10 bits, so display index 1024 is written as 0.
    w_.Put(temporal & 1023, 10);
    w_.Put(type == 'I' ? 1 : type == 'P' ? 2 : 3, 3);
    w_.Put(0xFFFF, 16);
    if (type != 'I') {
      w_.Put(o_.full_pel, 1);
      w_.Put(o_.f_code, 3);
    }
    // B pictures carry a second vector format for the backward direction; WriteVector uses the
    // same settings for both.
    if (type == 'B') {
      w_.Put(o_.full_pel, 1);
      w_.Put(o_.f_code, 3);
    }
    w_.Put(0, 1);
    for (int row = 0; row < mbh_; ++row) Slice(src, rec, row, fwd, bwd);
    return rec;
  }

  void End() {
    if (o_.sequence_end) w_.StartCode(kSequenceEnd);
  }
  std::vector<uint8_t> Take() { return std::move(w_.Data()); }

 private:
  // Either intra is set, or at least one direction is; both directions together mean the average
  // of two predictions. Vectors stay in half-pel units even when full_pel is on, and WriteVector
  // converts them.
  struct Mode {
    bool intra = false, fwd = false, bwd = false;
    int fv[2] = {0, 0}, bv[2] = {0, 0};  // half-pel
  };

  // The view borrows the picture's storage. The cast lets one helper serve both sources, which are
  // only read, and the reconstruction Quantise writes.
  static PlaneRef Plane(const Picture& p, int k) {
    const std::vector<uint8_t>& v = k == 0 ? p.y : k == 1 ? p.cb : p.cr;
    return {const_cast<uint8_t*>(v.data()), k == 0 ? p.pitch : p.pitch / 2, k == 0 ? p.rows : p.rows / 2};
  }

  bool Predict(const Picture& ref, int mbx, int mby, const int v[2], Prediction* out) {
    // Halving truncates toward zero, so a luma component of -3 becomes -1, read as half a chroma
    // sample to the left or up.
    const int cx = v[0] / 2, cy = v[1] / 2;
    return PredictBlock(Plane(ref, 0), mbx * 16, mby * 16, 16, v[0], v[1], out->y) &&
           PredictBlock(Plane(ref, 1), mbx * 8, mby * 8, 8, cx, cy, out->cb) &&
           PredictBlock(Plane(ref, 2), mbx * 8, mby * 8, 8, cx, cy, out->cr);
  }

  // Fails if a vector in use leaves its reference, and then leaves out untouched. The reference of
  // each direction set in the mode must not be null.
  bool BuildPrediction(const Mode& m, const Picture* fwd, const Picture* bwd, int mbx, int mby, Prediction* out) {
    Prediction a, b;
    if (m.fwd && !Predict(*fwd, mbx, mby, m.fv, &a)) return false;
    if (m.bwd && !Predict(*bwd, mbx, mby, m.bv, &b)) return false;
    if (m.fwd && m.bwd) {
      for (int i = 0; i < 256; ++i) out->y[i] = static_cast<uint8_t>((a.y[i] + b.y[i] + 1) >> 1);
      for (int i = 0; i < 64; ++i) {
        out->cb[i] = static_cast<uint8_t>((a.cb[i] + b.cb[i] + 1) >> 1);
        out->cr[i] = static_cast<uint8_t>((a.cr[i] + b.cr[i] + 1) >> 1);
      }
    } else {
      *out = m.fwd ? a : b;
    }
    return true;
  }

  // Compares luma only, so chroma differences never influence the chosen mode.
  int Sad(const Picture& src, int mbx, int mby, const Prediction& p) {
    int s = 0;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) s += abs(src.y[(mby * 16 + r) * src.pitch + mbx * 16 + c] - p.y[r * 16 + c]);
    return s;
  }

  // The samples of block i of a macroblock (as ints) and where they live.
  void BlockPos(const Picture& p, int i, int mbx, int mby, int* k, int* x, int* y) {
    if (i < 4) {
      *k = 0;
      *x = mbx * 16 + (i & 1) * 8;
      *y = mby * 16 + (i >> 1) * 8;
    } else {
      *k = i == 4 ? 1 : 2;
      *x = mbx * 8;
      *y = mby * 8;
    }
  }

  // Quantises block i (residual against pred for non-intra), writes its reconstruction.
  // Answers whether any coefficient is coded (non-intra).
  bool Quantise(const Picture& src, Picture& rec, int i, int mbx, int mby, bool intra, const Prediction* pred,
                int levels[64]) {
    int k, x, y;
    BlockPos(src, i, mbx, mby, &k, &x, &y);
    const PlaneRef s = Plane(src, k), r = Plane(rec, k);
    // Finds the block inside the packed prediction: block 3 starts at 8 * 16 + 8 = 136 in luma.
    const uint8_t* p = pred ? (i < 4 ? pred->y + ((i >> 1) * 8) * 16 + (i & 1) * 8 : i == 4 ? pred->cb : pred->cr)
                            : nullptr;
    const int pp = i < 4 ? 16 : 8;
    int in[64];
    for (int rr = 0; rr < 8; ++rr)
      for (int c = 0; c < 8; ++c) in[rr * 8 + c] = s.data[(y + rr) * s.pitch + x + c] - (p ? p[rr * pp + c] : 0);
    double f[64];
    Forward(in, f);
    int recon[64] = {};
    bool any = false;
    const int q = o_.quantiser;
    for (int n = 0; n < 64; ++n) {
      const int at = kMpeg1ZigZag[n];
      int l;
      // The intra DC has a fixed step of 8 and ignores both quantiser and matrix. It does not
      // count toward the return value, which is harmless because Slice writes all six blocks of an
      // intra macroblock.
      if (intra && n == 0) {
        l = Clamp(static_cast<int>(std::lround(f[0] / 8)), 0, 255);
        recon[0] = l * 8;
        levels[0] = l;
        continue;
      }
      if (intra) {
        // With a coefficient of 100, q 8 and matrix entry 16, 800 / 128 rounds to level 6, which
        // reconstructs to 96 and then 95 below.
        l = static_cast<int>(std::lround(f[at] * 8 / (q * intra_[at])));
      } else {
        // Levels reconstruct to odd multiples of q (the non-intra matrix is flat 16).
        const int magnitude = static_cast<int>((std::fabs(f[at]) / q + 0.5) / 2);
        l = f[at] < 0 ? -magnitude : magnitude;
      }
      l = Clamp(l, -kMaxLevel, kMaxLevel);
      levels[n] = l;
      if (!l) continue;
      any = true;
      int v = intra ? (2 * l * q * intra_[at]) / 16 : ((2 * l + Sign(l)) * q * 16) / 16;
      // Even values move one step toward zero, so 96 becomes 95 and -96 becomes -95. The decoder
      // applies the same rule, and leaving it out would make the reconstructions drift apart.
      if ((v & 1) == 0) v -= Sign(v);
      recon[at] = Clamp(v, -2048, 2047);
    }
    int out[64];
    Inverse(recon, out);
    // Runs even when every level is zero; a non-intra block then becomes an exact copy of its
    // prediction, as it does in a decoder when skipped.
    for (int rr = 0; rr < 8; ++rr)
      for (int c = 0; c < 8; ++c)
        r.data[(y + rr) * r.pitch + x + c] = static_cast<uint8_t>(Clamp(out[rr * 8 + c] + (p ? p[rr * pp + c] : 0), 0, 255));
    return any;
  }

  void WriteCoefficients(const int levels[64], bool intra) {
    int run = 0;
    // Only the first coefficient of a non-intra block may use the one-bit code below. It cannot be
    // confused with the end code "10", since a coded non-intra block has at least one coefficient.
    bool first = !intra;
    for (int n = intra ? 1 : 0; n < 64; ++n) {
      const int l = levels[n];
      if (!l) {
        ++run;
        continue;
      }
      if (first && run == 0 && abs(l) == 1) {
        w_.Put(1, 1);
        w_.Put(l < 0, 1);
      } else if (const char* code = abs(l) <= 40 ? DctCodeOf(run, abs(l)) : nullptr) {
        w_.PutCode(code);
        w_.Put(l < 0, 1);
      } else {
        // Escape: a 6-bit run, then the level in one byte or two. Level 200 is written as 0, 200
        // and level -200 as 0x80, 56.
        w_.PutCode("000001");
        w_.Put(run, 6);
        if (l >= -127 && l <= 127) {
          w_.Put(static_cast<uint32_t>(l) & 0xFF, 8);
        } else if (l > 0) {
          w_.Put(0, 8);
          w_.Put(l, 8);
        } else {
          w_.Put(0x80, 8);
          w_.Put(l + 256, 8);
        }
      }
      first = false;
      run = 0;
    }
    w_.PutCode("10");
  }

  // Sends the bit length of the difference, then that many bits. Negatives are offset so their top
  // bit is 0: 3 is written as 11 and -3 as 00, both with size 2.
  void WriteDc(int diff, bool chroma) {
    int size = 0;
    for (int a = abs(diff); a; a >>= 1) ++size;
    w_.PutCode(CodeOf(chroma ? kTDcChroma : kTDcLuma, size));
    if (size) w_.Put(diff > 0 ? diff : diff + (1 << size) - 1, size);
  }

  void WriteVector(const int v[2], int pmv[2]) {
    const int f = 1 << (o_.f_code - 1);
    for (int k = 0; k < 2; ++k) {
      const int coded = o_.full_pel ? v[k] / 2 : v[k];
      int delta = coded - pmv[k];
      // Differences wrap modulo 32 * f, which the decoder undoes. With f 1, going from -10 to 10
      // gives 20, sent as -12.
      if (delta < -16 * f) delta += 32 * f;
      if (delta > 16 * f - 1) delta -= 32 * f;
      // The predictor is kept in coded units, whole samples under full_pel, and before any
      // wrapping.
      pmv[k] = coded;
      if (f == 1 || delta == 0) {
        w_.PutCode(CodeOf(kTMotion, abs(delta)));
        if (delta) w_.Put(delta < 0, 1);
      } else {
        // Splits the magnitude into a table code and a remainder of f_code - 1 bits: with f 2, a
        // delta of 6 gives code 3 and remainder 1.
        const int a = abs(delta);
        w_.PutCode(CodeOf(kTMotion, (a - 1) / f + 1));
        w_.Put(delta < 0, 1);
        w_.Put((a - 1) % f, o_.f_code - 1);
      }
    }
  }

  // The range is checked in coded units: f_code 1 allows -16 to 15. Odd half-pel values are
  // refused under full_pel because halving would lose the half step.
  bool Representable(const int v[2]) {
    const int f = 1 << (o_.f_code - 1);
    for (int k = 0; k < 2; ++k) {
      if (o_.full_pel && (v[k] & 1)) return false;
      const int coded = o_.full_pel ? v[k] / 2 : v[k];
      if (coded < -16 * f || coded > 16 * f - 1) return false;
    }
    return true;
  }

  Mode Choose(const Picture& src, int mbx, int mby, const Picture* fwd, const Picture* bwd) {
    Mode best;
    best.intra = true;
    if (type_ == 'I') return best;
    int best_sad = 16 * 16 * 24;  // above this a macroblock is coded intra
    // The strict comparison keeps the earlier mode on a tie, so forward beats backward and either
    // beats their average.
    auto consider = [&](const Mode& m) {
      Prediction p;
      if (!BuildPrediction(m, fwd, bwd, mbx, mby, &p)) return;
      const int s = Sad(src, mbx, mby, p);
      if (s < best_sad) {
        best_sad = s;
        best = m;
      }
    };
    Mode bf, bb;
    // This value marks a direction in which no candidate was usable.
    int sf = 1 << 30, sb = 1 << 30;
    for (const auto& c : o_.candidates) {
      const int v[2] = {c.first, c.second};
      if (!Representable(v)) continue;
      Mode m;
      m.fwd = true;
      m.fv[0] = v[0];
      m.fv[1] = v[1];
      Prediction p;
      if (BuildPrediction(m, fwd, bwd, mbx, mby, &p) && Sad(src, mbx, mby, p) < sf) {
        sf = Sad(src, mbx, mby, p);
        bf = m;
      }
      if (type_ == 'B') {
        Mode n;
        n.bwd = true;
        n.bv[0] = v[0];
        n.bv[1] = v[1];
        if (BuildPrediction(n, fwd, bwd, mbx, mby, &p) && Sad(src, mbx, mby, p) < sb) {
          sb = Sad(src, mbx, mby, p);
          bb = n;
        }
      }
    }
    if (sf < (1 << 30)) consider(bf);
    if (type_ == 'B') {
      if (sb < (1 << 30)) consider(bb);
      if (sf < (1 << 30) && sb < (1 << 30)) {
        // Averages only the best vector of each direction instead of trying every pair.
        Mode both = bf;
        both.bwd = true;
        both.bv[0] = bb.bv[0];
        both.bv[1] = bb.bv[1];
        consider(both);
      }
    }
    return best;
  }

  void Slice(const Picture& src, Picture& rec, int row, const Picture* fwd, const Picture* bwd) {
    w_.StartCode(static_cast<uint8_t>(row + 1));
    w_.Put(o_.quantiser, 5);
    w_.Put(0, 1);
    // DC and vector predictors restart in every slice, as they do in the decoder.
    int dc[3] = {128, 128, 128};
    int pmv[2][2] = {};
    Mode previous;
    bool previous_coded = false;
    int pending_skip = 0;
    for (int mbx = 0; mbx < mbw_; ++mbx) {
      const Mode m = Choose(src, mbx, row, fwd, bwd);
      int levels[6][64] = {};
      int cbp = 0;
      Prediction pred;
      // Cannot fail here, since Choose returns a non-intra mode only after building its
      // prediction.
      if (!m.intra) BuildPrediction(m, fwd, bwd, mbx, row, &pred);
      // Reconstruct first: a macroblock with nothing coded may be skipped.
      for (int i = 0; i < 6; ++i)
        if (Quantise(src, rec, i, mbx, row, m.intra, m.intra ? nullptr : &pred, levels[i])) cbp |= 0x20 >> i;
      // The first and last macroblocks of a slice must be coded, even when nothing in them
      // changed.
      const bool edge = mbx == 0 || mbx == mbw_ - 1;
      if (!m.intra && cbp == 0 && !edge) {
        // A skipped macroblock carries no mode, so it must be what the decoder assumes: a zero
        // vector in P, or the directions and vectors of the previous macroblock in B.
        const bool p_skip = type_ == 'P' && m.fv[0] == 0 && m.fv[1] == 0;
        const bool b_skip = type_ == 'B' && previous_coded && !previous.intra && previous.fwd == m.fwd &&
                            previous.bwd == m.bwd && (!m.fwd || (previous.fv[0] == m.fv[0] && previous.fv[1] == m.fv[1])) &&
                            (!m.bwd || (previous.bv[0] == m.bv[0] && previous.bv[1] == m.bv[1]));
        if (p_skip || b_skip) {
          ++pending_skip;
          // A skip resets the vector predictor in P pictures only; B pictures keep theirs.
          if (type_ == 'P') pmv[0][0] = pmv[0][1] = 0;
          dc[0] = dc[1] = dc[2] = 128;
          continue;
        }
      }
      int increment = pending_skip + 1;
      pending_skip = 0;
      // Addresses above 33 need escapes: after 40 skips the increment 41 becomes one escape, then
      // 8.
      while (increment > 33) {
        w_.PutCode(CodeOf(kTAddress, -2));
        increment -= 33;
      }
      w_.PutCode(CodeOf(kTAddress, increment));
      int flags;
      if (m.intra) {
        flags = 0x01;
      } else if (type_ == 'P' && m.fv[0] == 0 && m.fv[1] == 0 && cbp) {
        flags = 0x02;  // no motion vector
      } else {
        // An uncoded P macroblock at a slice edge comes here even with a zero vector, because no P
        // type lacks both vector and coefficients.
        flags = (m.fwd ? 0x08 : 0) | (m.bwd ? 0x04 : 0) | (cbp ? 0x02 : 0);
      }
      w_.PutCode(CodeOf(type_ == 'I' ? kTTypeI : type_ == 'P' ? kTTypeP : kTTypeB, flags));
      if (flags & 0x08) WriteVector(m.fv, pmv[0]);
      if (flags & 0x04) WriteVector(m.bv, pmv[1]);
      if (m.intra || (type_ == 'P' && !(flags & 0x08))) pmv[0][0] = pmv[0][1] = 0;
      if (m.intra) pmv[1][0] = pmv[1][1] = 0;
      if (flags & 0x02) w_.PutCode(CodeOf(kTCbp, cbp));
      // A non-intra macroblock breaks the DC chain, so the next intra one predicts from 128 again.
      if (!m.intra) dc[0] = dc[1] = dc[2] = 128;
      for (int i = 0; i < 6; ++i) {
        if (!m.intra && !(cbp & (0x20 >> i))) continue;
        if (m.intra) {
          const int plane = i < 4 ? 0 : i - 3;
          WriteDc(levels[i][0] - dc[plane], i >= 4);
          dc[plane] = levels[i][0];
        }
        WriteCoefficients(levels[i], m.intra);
      }
      previous = m;
      previous_coded = true;
    }
  }

  Mpeg1Options o_;
  int width_, height_, mbw_, mbh_;
  uint8_t intra_[64];
  char type_ = 'I';
  BitWriter w_;
};

}  // namespace

Mpeg1Encoded EncodeMpeg1(const std::vector<Picture>& pictures, const Mpeg1Options& o) {
  Mpeg1Encoded out;
  const int n = static_cast<int>(pictures.size());
  // Returns before pictures[0] is read.
  if (n == 0) return out;
  Encoder e(o, pictures[0].width, pictures[0].height);
  e.SequenceHeader();
  e.Group();
  // Sized up front, because Code receives pointers to elements while others are being filled.
  out.decoded.resize(pictures.size());
  out.types.assign(pictures.size(), 'B');
  // References every (b + 1) pictures and at the end; I pictures every intra period.
  std::vector<int> refs;
  // With two B pictures between references, six pictures give references 0, 3 and 5; the last is
  // added so no B picture lacks a later reference.
  for (int i = 0; i < n; i += o.b_pictures + 1) refs.push_back(i);
  if (refs.back() != n - 1) refs.push_back(n - 1);
  int last_ref = -1, older_ref = -1;
  for (int r : refs) {
    const char type = (r % o.intra_period) == 0 ? 'I' : 'P';
    out.types[r] = type;
    out.decoded[r] = e.Code(pictures[r], type, r, last_ref >= 0 ? &out.decoded[last_ref] : nullptr, nullptr);
    older_ref = last_ref;
    last_ref = r;
    // Nothing precedes the first reference. References 0, 3, 6 give the coding order 0, 3, 1, 2,
    // 6, 4, 5.
    for (int b = older_ref + 1; older_ref >= 0 && b < r; ++b)
      out.decoded[b] = e.Code(pictures[b], 'B', b, &out.decoded[older_ref], &out.decoded[r]);
  }
  e.End();
  out.stream = e.Take();
  return out;
}

}  // namespace moviefix
