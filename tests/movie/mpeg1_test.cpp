// The MPEG-1 decoder against the encoder's own reconstruction, its display order,
// sizes, the 11-bit DC marker and the malformed cases that end a slice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "movie/mpeg1_internal.h"
#include "tests/movie/movie_fixtures.h"

using namespace moviefix;

namespace {

// Holds what a test needs after the decoder is gone. Each plane is copied sample by sample into y,
// cb and cr. The plane pointers inside frames are the ones the decoder gave out and DecodeAll
// destroys it before returning, so read only sizes from frames.
struct Decoded {
  std::vector<Mpeg1Frame> frames;
  std::vector<std::vector<uint8_t>> y, cb, cr;
  int width = 0, height = 0, precision = -1;
  uint32_t ended_early = 0;
};

// Runs one decoder from creation to the null that ends the stream. A stream without a usable
// sequence header comes back with width 0 and no frames.
Decoded DecodeAll(const std::vector<uint8_t>& stream) {
  Decoded out;
  // The extra byte keeps the allocation above zero bytes for an empty stream. The copy is handed
  // over with true and not freed here; the callers that lend a vector's storage pass false.
  uint8_t* copy = static_cast<uint8_t*>(malloc(stream.size() + 1));
  memcpy(copy, stream.data(), stream.size());
  Mpeg1VideoDecoder* d = Mpeg1DecoderCreate(Mpeg1BufferCreate(copy, stream.size(), true), true);
  // The size is read before the first picture is decoded, so creation must already have parsed the
  // sequence header.
  out.width = Mpeg1GetWidth(d);
  out.height = Mpeg1GetHeight(d);
  out.precision = Mpeg1GetIntraDcPrecision(d);
  while (const Mpeg1Frame* f = Mpeg1DecodeFrame(d)) {
    out.frames.push_back(*f);
    // The planes are copied before the next decode call. Rows are packed, so the stride of each
    // copy is the plane's own width, padding to whole macroblocks included.
    out.y.emplace_back(f->y.data, f->y.data + f->y.width * f->y.height);
    out.cb.emplace_back(f->cb.data, f->cb.data + f->cb.width * f->cb.height);
    out.cr.emplace_back(f->cr.data, f->cr.data + f->cr.width * f->cr.height);
    // Stops a decoder that never returns null from hanging the test.
    if (out.frames.size() > 1000) break;
  }
  // The count lives in the decoder, so it is taken before the destroy.
  out.ended_early = Mpeg1SlicesEndedEarly(d);
  Mpeg1DecoderDestroy(d);
  return out;
}

// Compares picture by picture in output order. The assertion on the count returns from this helper
// only, but it keeps the loop from indexing past the decoded pictures.
void ExpectClose(const Mpeg1Encoded& e, const Decoded& d, const char* what) {
  ASSERT_EQ(d.frames.size(), e.decoded.size()) << what;
  for (size_t i = 0; i < e.decoded.size(); ++i) {
    const Picture& p = e.decoded[i];
    const int cw = p.pitch / 2, ch = p.rows / 2;
    // Each side brings its own stride and only the visible area is compared: a 72 x 40 clip is
    // decoded into 80 x 48 planes, of which 72 x 40 luma and 36 x 20 chroma samples count.
    const double y = Psnr(d.y[i].data(), d.frames[i].y.width, p.y.data(), p.pitch, p.width, p.height);
    const double cb = Psnr(d.cb[i].data(), d.frames[i].cb.width, p.cb.data(), cw, (p.width + 1) / 2, (p.height + 1) / 2);
    const double cr = Psnr(d.cr[i].data(), d.frames[i].cr.width, p.cr.data(), cw, (p.width + 1) / 2, (p.height + 1) / 2);
    (void)ch;
    if (getenv("MOVIE_TEST_VERBOSE")) fprintf(stderr, "%s %zu: %c %.1f %.1f %.1f (%zu bytes)\n", what, i, e.types[i], y, cb, cr, e.stream.size());
    // At a peak of 255, 40 dB allows a mean square error of about 6.5.
    EXPECT_GE(y, 40.0) << what << " picture " << i << " (" << e.types[i] << ") Y";
    EXPECT_GE(cb, 40.0) << what << " picture " << i << " Cb";
    EXPECT_GE(cr, 40.0) << what << " picture " << i << " Cr";
  }
}

// A variable-length code can be read bit by bit only if no code begins another. Both orders of
// every pair are tried, so one direction per comparison is enough, and a code listed twice in a
// table fails too.
TEST(Mpeg1Decoder, CodeTablesArePrefixFree) {
  const Mpeg1CodeTable* tables;
  const int count = Mpeg1CodeTables(&tables);
  for (int t = 0; t < count; ++t) {
    for (int i = 0; i < tables[t].count; ++i)
      for (int j = 0; j < tables[t].count; ++j) {
        if (i == j) continue;
        const std::string a = tables[t].rows[i].code, b = tables[t].rows[j].code;
        // When b is shorter than a, compare sees unequal lengths and reports a difference, so only
        // a true prefix fails.
        EXPECT_FALSE(b.compare(0, a.size(), a) == 0) << tables[t].name << ": " << a << " is a prefix of " << b;
      }
  }
}

// Returns the offset of the first picture start code, 00 00 01 00. It also returns 0 when there is
// none, so pass a stream known to hold a picture. The bound is written as i + 3 so that a tiny
// vector does not wrap the unsigned size.
size_t FindPicture(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) return i;
  return 0;
}

// The rows of the table are filled by position, so a new field must keep this order. dx and dy
// feed both the clip's movement and the encoder's vector candidates.
struct ClipCase {
  const char* name;
  int width, height, count, dx, dy, b_pictures, f_code, quantiser;
  bool full_pel, custom_matrix;
};

TEST(Mpeg1Decoder, MatchesTheEncodersReconstruction) {
  // Between them the rows cover sizes that are and are not whole macroblocks, vectors of either
  // sign, streams with and without B pictures, a custom matrix and full-pel vectors.
  const ClipCase cases[] = {
      {"64x48 I/P/B", 64, 48, 12, 3, 1, 2, 2, 3, false, false},
      {"72x40 I/P/B", 72, 40, 12, -2, 3, 2, 2, 4, false, true},
      {"64x48 I/P only", 64, 48, 7, 1, -1, 0, 1, 2, false, false},
      {"80x64 full-pel, f_code 3", 80, 64, 9, 4, 2, 2, 3, 5, true, false},
  };
  for (const ClipCase& c : cases) {
    // Fresh options for each case, so no setting carries over from the row before.
    Mpeg1Options o;
    o.b_pictures = c.b_pictures;
    o.f_code = c.f_code;
    o.quantiser = c.quantiser;
    o.full_pel = c.full_pel;
    o.custom_intra_matrix = c.custom_matrix;
    o.intra_period = 6;
    o.candidates = CandidatesFor(c.dx, c.dy, 3);
    const Mpeg1Encoded e = EncodeMpeg1(MovingClip(c.width, c.height, c.count, c.dx, c.dy), o);
    const Decoded d = DecodeAll(e.stream);
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    // Checked apart from the picture quality, since a slice that stops near its end could still
    // leave a picture above the PSNR limit.
    EXPECT_EQ(d.ended_early, 0u) << c.name;
    ExpectClose(e, d, c.name);
  }
}

TEST(Mpeg1Decoder, SizesRoundUpToMacroblocks) {
  struct {
    int w, h, yw, yh;
  } cases[] = {{720, 480, 720, 480}, {72, 40, 80, 48}, {17, 1, 32, 16}};
  // For 72 x 40, (72 + 15) / 16 = 5 and (40 + 15) / 16 = 3 macroblocks, hence 80 x 48 and 15 DC
  // values. 17 x 1 needs 2 x 1 macroblocks, hence 32 x 16 luma and 16 x 8 chroma.
  for (const auto& c : cases) {
    const std::vector<uint8_t> s =
        WriteFlatIntraStream(c.w, c.h, {std::vector<int>(((c.w + 15) / 16) * ((c.h + 15) / 16), 100)}, 8, -1, 5);
    const Decoded d = DecodeAll(s);
    ASSERT_EQ(d.frames.size(), 1u);
    // The frame keeps the size from the header; only its planes are rounded up.
    EXPECT_EQ(d.frames[0].width, c.w);
    EXPECT_EQ(d.frames[0].y.width, c.yw);
    EXPECT_EQ(d.frames[0].y.height, c.yh);
    EXPECT_EQ(d.frames[0].cb.width, c.yw / 2);
    EXPECT_EQ(d.frames[0].cr.height, c.yh / 2);
  }
}

TEST(Mpeg1Decoder, ReferencePicturesComeOneBehind) {
  // I P P P: nothing after the first picture, then one behind, the last at the end.
  Mpeg1Options o;
  o.b_pictures = 0;
  o.candidates = CandidatesFor(1, 0, 1);
  const Mpeg1Encoded e = EncodeMpeg1(MovingClip(32, 32, 4, 1, 0), o);
  std::vector<uint8_t> copy = e.stream;
  // The buffer is lent the vector's storage, so copy must stay alive and unresized until the
  // decoder is destroyed.
  Mpeg1VideoDecoder* d = Mpeg1DecoderCreate(Mpeg1BufferCreate(copy.data(), copy.size(), false), true);
  Mpeg1Buffer* b = nullptr;
  (void)b;
  std::vector<uint64_t> picture_starts;
  for (size_t i = 0; i + 3 < copy.size(); ++i)
    if (copy[i] == 0 && copy[i + 1] == 0 && copy[i + 2] == 1 && copy[i + 3] == 0) picture_starts.push_back(i);
  ASSERT_EQ(picture_starts.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const Mpeg1Frame* f = Mpeg1DecodeFrame(d);
    ASSERT_NE(f, nullptr) << k;
    EXPECT_GE(Psnr(f->y.data, f->y.width, e.decoded[static_cast<size_t>(k)].y.data(), 32, 32, 32), 40.0) << k;
  }
  // The held-back reference is given out once at the end of the stream and not again.
  EXPECT_EQ(Mpeg1DecodeFrame(d), nullptr);
  Mpeg1DecoderDestroy(d);
}

// The same DC codes are decoded twice, with the marker at offset 0 and at 300, where it is too far
// away to count.
TEST(Mpeg1Decoder, MarkerNearTheHeaderMeansElevenBitDc) {
  // One picture, 2 x 2 macroblocks with DC values written in 11 bits.
  const std::vector<int> dc11 = {1000, 1500, 37, 2047};
  for (int offset : {0, 300}) {
    const Decoded d = DecodeAll(WriteFlatIntraStream(32, 32, {dc11}, 11, offset, 5));
    ASSERT_EQ(d.frames.size(), 1u) << offset;
    // With the marker the DC is the sample x 8; without it the same codes are read as
    // 8-bit DC against a predictor that starts at 128.
    int predictor = 128;
    for (int mb = 0; mb < 4; ++mb) {
      int expected;
      if (offset == 0) {
        // 1000 gives 1004 / 8 = 125, 1500 gives 188 and 37 gives 5. 2047 rounds to 256 and is
        // clamped to 255.
        expected = std::min(255, (dc11[static_cast<size_t>(mb)] + 4) / 8);
      } else {
        // The writer coded differences from 1024, the 11-bit reset value, so the first step is
        // 1000 - 1024 and the predictor becomes 104. It then runs to 604, -859 and 1151. The
        // predictor itself must stay unclamped; only the samples are limited, to 104, 255, 0 and
        // 255.
        predictor += dc11[static_cast<size_t>(mb)] - (mb ? dc11[static_cast<size_t>(mb - 1)] : 1024);
        expected = std::min(255, std::max(0, predictor));
      }
      const int x = (mb % 2) * 16, y = (mb / 2) * 16;
      for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx)
          ASSERT_EQ(d.y[0][static_cast<size_t>((y + yy) * 32 + x + xx)], expected)
              << "offset " << offset << " mb " << mb;
    }
    // The precision counts the bits above 8, so 11-bit DC reads as 3.
    EXPECT_EQ(d.precision, offset == 0 ? 3 : 0);
    // Chroma at its reset value in either precision: 128.
    EXPECT_EQ(d.cb[0][0], 128);
  }
}

TEST(Mpeg1Decoder, OnlyTheFirstSequenceHeaderSetsTheSizeAndDPicturesAreSkipped) {
  std::vector<uint8_t> s = WriteFlatIntraStream(32, 32, {{60, 70, 80, 90}}, 8, -1, 5);
  // 64 x 16 also makes four macroblocks, so its single picture fills the 32 x 32 one exactly if
  // the second header's size is ignored.
  const std::vector<uint8_t> other = WriteFlatIntraStream(64, 16, {{10, 20, 30, 40}}, 8, -1, 3);
  s.insert(s.end(), other.begin(), other.end());
  // A D picture (type 4) between them: its header is read, nothing is decoded.
  std::vector<uint8_t> d_picture = WriteFlatIntraStream(32, 32, {{200, 200, 200, 200}}, 8, -1, 5);
  const size_t at = FindPicture(d_picture);
  // After the 4-byte start code come 10 bits of temporal reference and then 3 of picture type,
  // which puts the type in bits 5 to 3 of byte 5. The other bits are kept.
  d_picture[at + 5] = static_cast<uint8_t>((d_picture[at + 5] & ~0x38) | (4 << 3));
  s.insert(s.end(), d_picture.begin() + static_cast<long>(at), d_picture.end());
  const Decoded d = DecodeAll(s);
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.precision, 0);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[1].width, 32);
  EXPECT_EQ(d.y[0][0], 60);
  EXPECT_EQ(d.y[1][0], 10);  // four macroblocks of one row fill the 2 x 2 picture
  // Row 16, column 0 is the third macroblock: the slice runs on from the first macroblock row into
  // the second.
  EXPECT_EQ(d.y[1][32 * 16], 30);
  EXPECT_EQ(Mpeg1GetFrameRate(nullptr), 0);
}

TEST(Mpeg1Decoder, NoSequenceHeaderMeansNoDecoderState) {
  // Holds a picture and a group start code but no sequence header, so there is no size to decode
  // with.
  const uint8_t junk[] = {0, 0, 1, 0, 1, 2, 3, 0, 0, 1, 0xB8, 9, 9};
  std::vector<uint8_t> s(junk, junk + sizeof junk);
  const Decoded d = DecodeAll(s);
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.frames.size(), 0u);
  // A zero width is no header either.
  std::vector<uint8_t> zero = WriteFlatIntraStream(16, 16, {{80}}, 8, -1, 5);
  // The width is the 12 bits after the start code: all of byte 4 and the high half of byte 5. The
  // low half belongs to the height and is kept.
  zero[4] = 0;
  zero[5] &= 0x0F;
  EXPECT_EQ(DecodeAll(zero).width, 0);
}

// The bytes of slice `row` of the first picture (from its start code to the next).
size_t FindSlice(const std::vector<uint8_t>& s, int row) {
  // A slice's start code ends in its row counted from 1, so row 0 is looked for as 1.
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == row + 1) return i;
  return 0;
}

// A square sequence, one I picture and the head of its first slice, for hand-written
// macroblocks.
BitWriter FirstSlice(int size) {
  BitWriter w;
  w.StartCode(0xB3);
  w.Put(static_cast<uint32_t>(size), 12);
  w.Put(static_cast<uint32_t>(size), 12);
  w.Put(1, 4);
  w.Put(5, 4);
  w.Put(0x3FFFF, 18);
  w.Put(1, 1);
  w.Put(20, 10);
  // Zero flags here mean no matrices follow, so the default ones apply.
  w.Put(0, 3);
  w.StartCode(0);
  w.Put(0, 10);
  w.Put(1, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 1);
  w.StartCode(1);
  // Quantiser scale 8 and a zero bit for no extra information. That is 6 bits, so the caller's
  // first macroblock code begins in the middle of a byte and must be added to this same writer.
  w.Put(8, 5);
  w.Put(0, 1);
  return w;
}

TEST(Mpeg1Decoder, MalformedDataEndsItsSliceAndThePictureComesBack) {
  const int mbw = 3, mbh = 3;
  std::vector<int> dc(mbw * mbh, 90);
  const std::vector<uint8_t> good = WriteFlatIntraStream(48, 48, {dc, dc}, 8, -1, 5);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> s = good;  // slice row past the last row
    // Turns row 1 into row 31 of a picture that has three rows.
    s[FindSlice(s, 1) + 3] = 0x20;
    cases.push_back({"row past the last", s});
  }
  {
    std::vector<uint8_t> s = good;  // quantiser scale 0
    const size_t at = FindSlice(s, 1) + 4;
    // The scale is the top five bits of the byte after the start code; the low three already
    // belong to what follows.
    s[at] &= 0x07;
    cases.push_back({"quantiser scale 0", s});
  }
  {
    std::vector<uint8_t> s = good;  // a code that matches no table entry: zeros
    const size_t at = FindSlice(s, 1) + 5;
    s[at] = 0x00;
    s[at + 1] = 0x00;
    // Not 0x01, since 00 00 01 would be taken for a start code.
    s[at + 2] = 0x02;
    cases.push_back({"no table entry", s});
  }
  {
    // An address increment past the last macroblock: escape (+33) in the first row.
    BitWriter w = FirstSlice(48);
    // The escape and the +1 after it lead from -1 to address 33, while a 48 x 48 picture has
    // addresses 0 to 8.
    w.PutCode("00000001000");
    w.PutCode("1");
    w.PutCode("1");
    w.StartCode(0xB7);
    cases.push_back({"address past the last", w.Data()});
  }
  {
    // A run past coefficient 63: escapes of run 63 after the DC.
    BitWriter w = FirstSlice(16);
    w.PutCode("1");
    w.PutCode("1");
    w.PutCode("100");  // dc size 0
    w.PutCode("000001");
    // The DC sits at 0 and the next coefficient would be 1, so skipping 63 lands on 64.
    w.Put(63, 6);
    w.Put(5, 8);
    w.PutCode("10");
    w.StartCode(0xB7);
    cases.push_back({"run past 63", w.Data()});
  }
  for (const Case& c : cases) {
    const Decoded d = DecodeAll(c.stream);
    EXPECT_GE(d.ended_early, 1u) << c.name;
    // The damaged slice is given up but its picture is still returned.
    EXPECT_GE(d.frames.size(), 1u) << c.name;
  }
  // The control: the unedited stream ends no slice early, so the counts above come from the edits.
  EXPECT_EQ(DecodeAll(good).ended_early, 0u);
}

TEST(Mpeg1Decoder, PredictedPicturesBeforeAReferenceStartFromBlack) {
  // A stream whose first picture is P: it predicts from a black store.
  Mpeg1Options o;
  o.b_pictures = 0;
  const Mpeg1Encoded e = EncodeMpeg1(MovingClip(32, 32, 2, 0, 0), o);
  std::vector<uint8_t> s = e.stream;
  size_t first = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) {
      first = i;
      break;
    }
  size_t second = 0;
  for (size_t i = first + 4; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) {
      second = i;
      break;
    }
  ASSERT_GT(second, first);
  // Only the bytes from the first picture start code to the second go, so the sequence header in
  // front survives.
  s.erase(s.begin() + static_cast<long>(first), s.begin() + static_cast<long>(second));  // drop the I picture
  const Decoded d = DecodeAll(s);
  ASSERT_EQ(d.frames.size(), 1u);
  // The P picture's residual lands on the black store (16, 128) instead of the I picture.
  const Picture& i_picture = e.decoded[0];
  const Picture& p_picture = e.decoded[1];
  for (size_t k = 0; k < d.y[0].size(); ++k) {
    const int expected = std::max(0, std::min(255, 16 + p_picture.y[k] - i_picture.y[k]));
    ASSERT_NEAR(d.y[0][k], expected, 1) << k;
  }
  for (size_t k = 0; k < d.cb[0].size(); ++k) {
    const int expected = std::max(0, std::min(255, 128 + p_picture.cb[k] - i_picture.cb[k]));
    ASSERT_NEAR(d.cb[0][k], expected, 1) << k;
  }
}

TEST(Mpeg1Decoder, ConvertsToBgraWithBt601) {
  Picture p = MakePicture(2, 2, 0, 0, 0);
  const int y[4] = {16, 235, 128, 60};
  std::vector<uint8_t> s = WriteFlatIntraStream(16, 16, {{128}}, 8, -1, 5);
  const Decoded d = DecodeAll(s);
  ASSERT_EQ(d.frames.size(), 1u);
  // Borrowed as a valid frame to fill in; its size and all three planes are replaced below, so no
  // pointer from the destroyed decoder is read.
  Mpeg1Frame f = d.frames[0];
  uint8_t yp[4], cb[1] = {200}, cr[1] = {60};
  for (int i = 0; i < 4; ++i) yp[i] = static_cast<uint8_t>(y[i]);
  f.width = f.height = 2;
  f.y = {2, 2, yp};
  f.cb = {1, 1, cb};
  f.cr = {1, 1, cr};
  uint8_t out[2 * 8];
  // A known pattern shows whether the fourth byte of each pixel is left alone.
  memset(out, 0xAB, sizeof out);
  Mpeg1FrameToBgra(&f, out, 8);
  // cb = 72, cr = -68: r = -109, g = (1848528 - 3622904) >> 16 = -28, b = 145.
  for (int i = 0; i < 4; ++i) {
    // The shift rounds down, so luma 235 gives 254 rather than 255. Negative products round down
    // as well: the green term is -27.07 and becomes -28, where a division would give -27.
    const int yy = ((y[i] - 16) * 76309) >> 16;
    const uint8_t* px = out + (i / 2) * 8 + (i % 2) * 4;
    auto c = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    EXPECT_EQ(px[0], c(yy + ((72 * 132201) >> 16))) << i;
    EXPECT_EQ(px[1], c(yy - ((72 * 25674 + -68 * 53278) >> 16))) << i;
    EXPECT_EQ(px[2], c(yy + ((-68 * 104597) >> 16))) << i;
    EXPECT_EQ(px[3], 0xAB) << i;  // not written
  }
  (void)p;
  // An odd size: the last column and row use the chroma of their 2 x 2 block.
  uint8_t y3[9] = {16, 50, 90, 130, 170, 210, 235, 20, 100}, cb3[4] = {100, 140, 128, 90}, cr3[4] = {150, 110, 128, 200};
  f.width = f.height = 3;
  f.y = {3, 3, y3};
  f.cb = {2, 2, cb3};
  f.cr = {2, 2, cr3};
  uint8_t out3[3 * 12];
  Mpeg1FrameToBgra(&f, out3, 12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Pixel (2, 1) takes chroma 2 and pixel (2, 2) takes chroma 3, each alone in the last row of
      // the 2 x 2 chroma plane.
      const int c = (i / 2) * 2 + j / 2, crv = cr3[c] - 128, cbv = cb3[c] - 128;
      const int yy = ((y3[i * 3 + j] - 16) * 76309) >> 16;
      auto cl = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
      EXPECT_EQ(out3[i * 12 + j * 4 + 0], cl(yy + ((cbv * 132201) >> 16))) << i << j;
      EXPECT_EQ(out3[i * 12 + j * 4 + 1], cl(yy - ((cbv * 25674 + crv * 53278) >> 16))) << i << j;
      EXPECT_EQ(out3[i * 12 + j * 4 + 2], cl(yy + ((crv * 104597) >> 16))) << i << j;
    }
}

TEST(Mpeg1Decoder, InverseDctMeetsTheAccuracyBounds) {
  // Random blocks in the standard's accuracy test's shape: peak error at most 1 and a
  // small mean square error against the double-precision transform.
  uint32_t seed = 1;
  auto next = [&seed](int lo, int hi) {
    // Unsigned arithmetic wraps as the generator needs, and the shift drops the low bits, which
    // vary least. Both lo and hi can be drawn.
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  double se = 0;
  int peak = 0;
  const int blocks = 2000;
  for (int n = 0; n < blocks; ++n) {
    // Samples in [-256, 255], transformed and rounded as a coder would.
    int samples[64];
    for (int& s : samples) s = next(-256, 255);
    int32_t coef[64];
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        // The forward transform, scaled so that a flat block of 100 has a DC of 800.
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            s += samples[y * 8 + x] * (u ? 1 : std::sqrt(0.5)) / 2 * std::cos((2 * x + 1) * u * M_PI / 16) *
                 (v ? 1 : std::sqrt(0.5)) / 2 * std::cos((2 * y + 1) * v * M_PI / 16);
        coef[v * 8 + u] = std::max(-2048, std::min(2047, static_cast<int>(std::lround(s))));
      }
    int32_t reference[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u)
            s += coef[v * 8 + u] * (u ? 1 : std::sqrt(0.5)) / 2 * std::cos((2 * x + 1) * u * M_PI / 16) *
                 (v ? 1 : std::sqrt(0.5)) / 2 * std::cos((2 * y + 1) * v * M_PI / 16);
        reference[y * 8 + x] = std::max(-256, std::min(255, static_cast<int>(std::lround(s))));
      }
    // Works in place, so the reference has to be computed from coef before this call.
    Mpeg1InverseDct(coef);
    for (int i = 0; i < 64; ++i) {
      const int got = std::max(-256, std::min(255, coef[i]));
      const int e = got - reference[i];
      peak = std::max(peak, std::abs(e));
      se += e * e;
    }
  }
  EXPECT_LE(peak, 1);
  // Over 128000 samples this allows a squared error of 2560, so with a peak of 1 at most one
  // sample in 50 may be off.
  EXPECT_LE(se / (blocks * 64.0), 0.02);
}

}  // namespace
