// The smaller writers: DC-only pictures of flat macroblocks, ADX and the program
// stream packer.
#include <cmath>
#include <cstdlib>

#include "movie/adx.h"
#include "movie/mpeg1_internal.h"
#include "tools/movie/movie_writers.h"

namespace moviefix {

namespace {

// Builds small movie fixtures in memory as byte vectors, without a general encoder. One path
// writes an intra-only MPEG-1 video stream through a BitWriter, one encodes stereo PCM to ADX
// behind its header, and one interleaves finished video and audio bytes into a program stream. The
// paths share no state, so a caller makes the elementary streams first and then hands them to the
// packer. The 16-bit and 32-bit helpers write big-endian.
constexpr uint8_t kMarker[] = {0x00, 'T', 'M', 'P', 'E', 'G', 'X', 'S', 0x00};

// Looks the size up by table name in the shared code tables, so writer and tables cannot disagree.
// A size without a row aborts instead of emitting a broken stream.
const char* DcSizeCode(int size, bool chroma) {
  const Mpeg1CodeTable* tables;
  const int count = Mpeg1CodeTables(&tables);
  const char* name = chroma ? "dct_dc_size_chrominance" : "dct_dc_size_luminance";
  for (int t = 0; t < count; ++t) {
    if (std::string(tables[t].name) != name) continue;
    for (int i = 0; i < tables[t].count; ++i)
      if (tables[t].rows[i].value == size) return tables[t].rows[i].code;
  }
  abort();
}

// The size is the bit length of |diff|, and a negative diff is stored as diff + 2^size - 1, so its
// top bit is 0. For example, 5 gives size 3 and bits 101, while -5 gives size 3 and -5 + 8 - 1 =
// 2, bits 010. A zero diff is the size code alone.
void WriteDcDiff(BitWriter& w, int diff, bool chroma) {
  int size = 0;
  for (int a = abs(diff); a; a >>= 1) ++size;
  w.PutCode(DcSizeCode(size, chroma));
  if (size) w.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x);
}

}  // namespace

// Each dc[p] must hold one value per macroblock in row order, with partial macroblocks rounded up:
// a width of 20 needs 2 columns.
std::vector<uint8_t> WriteFlatIntraStream(int width, int height, const std::vector<std::vector<int>>& dc,
                                          int dc_bits, int marker_offset, int frame_rate_code) {
  BitWriter w;
  w.StartCode(0xB3);
  w.Put(static_cast<uint32_t>(width), 12);
  w.Put(static_cast<uint32_t>(height), 12);
  w.Put(1, 4);
  w.Put(static_cast<uint32_t>(frame_rate_code), 4);
  w.Put(0x3FFFF, 18);
  w.Put(1, 1);
  w.Put(20, 10);
  w.Put(0, 3);  // constrained, no matrices
  w.Align();
  // The header fields above total 64 bits, so the filler starts on a byte boundary. A negative
  // offset leaves out both filler and marker.
  if (marker_offset >= 0) {
    std::vector<uint8_t> filler(static_cast<size_t>(marker_offset), 0xFF);
    w.Bytes(filler.data(), filler.size());
    w.Bytes(kMarker, sizeof kMarker);
  }
  const int mbw = (width + 15) / 16, mbh = (height + 15) / 16;
  // The DC predictor's start value scales with the precision: 128 for 8 bits, 1024 for 11.
  const int reset = 128 << (dc_bits - 8);
  for (size_t p = 0; p < dc.size(); ++p) {
    w.StartCode(0x00);
    // The picture number is a 10-bit field, so it wraps to 0 at picture 1024.
    w.Put(static_cast<uint32_t>(p & 1023), 10);
    w.Put(1, 3);
    w.Put(0xFFFF, 16);
    w.Put(0, 1);
    for (int row = 0; row < mbh; ++row) {
      w.StartCode(static_cast<uint8_t>(row + 1));
      w.Put(8, 5);
      w.Put(0, 1);
      // Prediction restarts with each slice, and each macroblock row is its own slice.
      int luma = reset;
      for (int x = 0; x < mbw; ++x) {
        w.PutCode("1");  // address increment 1
        w.PutCode("1");  // intra
        const int v = dc[p][static_cast<size_t>(row * mbw + x)];
        for (int b = 0; b < 4; ++b) {
          // Only the first of the four blocks can carry a difference: with a predictor of 128 and
          // a value of 130 they code 2, 0, 0, 0.
          WriteDcDiff(w, v - luma, false);
          luma = v;
          // End of block straight after the DC, so no AC coefficients follow.
          w.PutCode("10");
        }
        for (int c = 0; c < 2; ++c) {
          WriteDcDiff(w, 0, true);  // chroma stays at the reset value
          w.PutCode("10");
        }
      }
    }
  }
  w.StartCode(0xB7);
  return std::move(w.Data());
}

std::vector<uint8_t> AdxHeaderBytes(uint8_t channels, uint32_t rate, uint8_t bits, uint32_t frames,
                                    uint16_t cutoff) {
  std::vector<uint8_t> h;
  constexpr uint32_t kDataStart = 36;  // the header padded, as the movies' streams are
  Put16(h, 0x8000);
  // The field counts from its own end at byte 4, so 32 puts the first block at byte 36.
  Put16(h, kDataStart - 4);
  h.push_back(3);
  h.push_back(18);
  h.push_back(bits);
  h.push_back(channels);
  Put32(h, rate);
  Put32(h, frames);
  Put16(h, cutoff);
  while (h.size() < kDataStart) h.push_back(0);
  return h;
}

std::vector<uint8_t> EncodeAdx(const std::vector<int16_t>& samples, uint32_t frames, uint16_t cutoff) {
  std::vector<uint8_t> out = AdxHeaderBytes(2, kAdxSampleRate, 4, frames, cutoff);
  int32_t c1, c2;
  AdxCoefficients(cutoff, &c1, &c2);
  // The last two decoded samples of each channel, carried across blocks as the decoder carries
  // them.
  int32_t p1[2] = {}, p2[2] = {};
  const uint32_t blocks = (frames + kAdxSamplesPerBlock - 1) / kAdxSamplesPerBlock;
  for (uint32_t k = 0; k < blocks; ++k) {
    for (uint32_t ch = 0; ch < 2; ++ch) {
      auto sample = [&](uint32_t j) -> int32_t {
        const uint64_t i = static_cast<uint64_t>(k) * kAdxSamplesPerBlock + j;
        // Past the last frame the block is filled with silence, so a partial block still has full
        // length.
        return i < frames ? samples[i * 2 + ch] : 0;
      };
      // The scale from the residual against the ideal history; then the codes
      // against the decoder's own history.
      int32_t q1 = p1[ch], q2 = p2[ch], peak = 0;
      for (uint32_t j = 0; j < kAdxSamplesPerBlock; ++j) {
        const int32_t x = sample(j);
        peak = std::max(peak, std::abs(x - ((c1 * q1 + c2 * q2) >> 12)));
        q2 = q1;
        q1 = x;
      }
      // Rounds up so that code 7 reaches the peak: 100 gives 106 / 7 = 15, and 7 * 15 = 105. The
      // lower bound of 1 keeps a silent block from dividing by zero below.
      const int32_t scale = std::min(0x7FFF, std::max(1, (peak + 6) / 7));
      Put16(out, static_cast<uint32_t>(scale));
      uint8_t nibbles[kAdxSamplesPerBlock];
      for (uint32_t j = 0; j < kAdxSamplesPerBlock; ++j) {
        const int32_t predicted = (c1 * p1[ch] + c2 * p2[ch]) >> 12;
        const double want = static_cast<double>(sample(j) - predicted) / scale;
        const int32_t n = std::max(-8, std::min(7, static_cast<int32_t>(std::lround(want))));
        // Repeats the decoder's reconstruction, clamp included, so rounding errors feed into the
        // next prediction and do not build up unseen.
        const int32_t s = std::max(-32768, std::min(32767, scale * n + predicted));
        p2[ch] = p1[ch];
        p1[ch] = s;
        nibbles[j] = static_cast<uint8_t>(n & 0xF);
      }
      // The earlier sample goes in the high nibble; a code of -3 is stored as 0xD.
      for (uint32_t j = 0; j < kAdxSamplesPerBlock; j += 2)
        out.push_back(static_cast<uint8_t>(nibbles[j] << 4 | nibbles[j + 1]));
    }
  }
  return out;
}

namespace {

void PackHeader(std::vector<uint8_t>& s, bool mpeg2) {
  const uint8_t mpeg1[] = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
  const uint8_t mpeg2_pack[] = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  if (mpeg2) {
    s.insert(s.end(), mpeg2_pack, mpeg2_pack + sizeof mpeg2_pack);
  } else {
    s.insert(s.end(), mpeg1, mpeg1 + sizeof mpeg1);
  }
}

// The 16-bit length counts the optional header plus the payload, so together they must stay below
// 65536. An MPEG-1 first packet with timestamp, no stuffing and 2000 bytes has 2 + 5 + 2000 =
// 2007, written 07 D7.
void Packet(std::vector<uint8_t>& s, uint8_t id, const uint8_t* data, size_t n, const SfdOptions& o, bool first) {
  std::vector<uint8_t> head;
  if (o.mpeg2) {
    head = {0x81, static_cast<uint8_t>(o.timestamps && first ? 0x80 : 0x00), 0};
    if (o.timestamps && first) {
      const uint8_t pts[] = {0x21, 0x00, 0x01, 0x00, 0x01};
      head.insert(head.end(), pts, pts + 5);
    }
    for (int i = 0; i < o.stuffing; ++i) head.push_back(0xFF);  // inside the header length
    // Filled in last, once timestamp and stuffing are known: 5 + 2 bytes give 7. It is one byte,
    // so the two may not exceed 255.
    head[2] = static_cast<uint8_t>(head.size() - 3);
  } else {
    for (int i = 0; i < o.stuffing; ++i) head.push_back(0xFF);
    head.push_back(0x60 | (id == 0xE0 ? 0x20 : 0x00));  // buffer size field
    head.push_back(0x2E);
    if (o.timestamps && first) {
      const uint8_t pts[] = {0x21, 0x00, 0x01, 0x00, 0x01};
      head.insert(head.end(), pts, pts + 5);
    } else {
      // Stands in the timestamp's place to say that none is present.
      head.push_back(0x0F);
    }
  }
  const size_t length = head.size() + n;
  const uint8_t start[] = {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  s.insert(s.end(), start, start + 6);
  s.insert(s.end(), head.begin(), head.end());
  s.insert(s.end(), data, data + n);
}

}  // namespace

// Each pack takes at most one audio and one video packet, audio first; when one stream runs out,
// the other continues alone. packet_payload must be above zero, since the loop ends only by
// consuming input.
std::vector<uint8_t> PackSfd(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                             const SfdOptions& o) {
  std::vector<uint8_t> s;
  size_t v = 0, a = 0;
  bool first_pack = true;
  while (v < video.size() || a < audio.size()) {
    PackHeader(s, o.mpeg2);
    if (first_pack && o.system_header) {
      const uint8_t system[] = {0, 0, 1, 0xBB, 0, 6, 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF};
      s.insert(s.end(), system, system + sizeof system);
    }
    if (a < audio.size()) {
      const size_t n = std::min(o.packet_payload, audio.size() - a);
      // Only the packet at offset 0 of each stream can carry a timestamp.
      Packet(s, 0xC0, audio.data() + a, n, o, a == 0);
      a += n;
    }
    if (v < video.size()) {
      const size_t n = std::min(o.packet_payload, video.size() - v);
      Packet(s, 0xE0, video.data() + v, n, o, v == 0);
      v += n;
    }
    first_pack = false;
  }
  if (o.end_code) {
    const uint8_t end[] = {0, 0, 1, 0xB9};
    s.insert(s.end(), end, end + 4);
  }
  return s;
}

}  // namespace moviefix
