// The decoders against an independent decoder's output: streams made by Debian's
// ffmpeg and its own raw decodes (reference/make.sh). A wrong value in a code table
// shared with the project's own encoder shows here and nowhere else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "movie/adx.h"
#include "movie/mpeg1.h"
#include "tests/movie/movie_fixtures.h"

using namespace moviefix;

namespace {

// Runs streams from another encoder through the MPEG-1 video and ADX decoders and compares the
// results with raw decodes stored beside them. ReadReference loads a whole file and gives an empty
// vector when it can't be opened, so the tests assert on sizes before they index the data. Video
// is judged plane by plane against a PSNR floor, which leaves room for small rounding differences,
// while ADX samples have to be equal.
std::vector<uint8_t> ReadReference(const char* name) {
  const std::string path = std::string(QRVNE_MOVIE_REFERENCE_DIR) + "/" + name;
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

struct ReferenceClip {
  const char* stream;
  const char* decode;
  int width, height, pictures;
  const char* types;  // display order, for the messages
};

TEST(Mpeg1Reference, EveryPlaneOfEveryPictureWithin40dBOfTheReferenceDecode) {
  const ReferenceClip clips[] = {
      {"ipb_32x32.m1v", "ipb_32x32.yuv", 32, 32, 9, "IBBPBBIBP"},
      {"odd_40x24.m1v", "odd_40x24.yuv", 40, 24, 5, "IBPBP"},
  };
  for (const ReferenceClip& c : clips) {
    const std::vector<uint8_t> stream = ReadReference(c.stream), decode = ReadReference(c.decode);
    ASSERT_FALSE(stream.empty()) << c.stream;
    // Chroma planes have half the size in each direction, rounded up. For 40x24 they are 20x12, so
    // a picture takes 960 + 2 * 240 = 1440 bytes and the five pictures 7200.
    const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    const size_t picture_bytes = static_cast<size_t>(c.width * c.height + 2 * cw * ch);
    ASSERT_EQ(decode.size(), picture_bytes * c.pictures) << c.decode;

    uint8_t* copy = static_cast<uint8_t*>(malloc(stream.size()));
    memcpy(copy, stream.data(), stream.size());
    Mpeg1VideoDecoder* d = Mpeg1DecoderCreate(Mpeg1BufferCreate(copy, stream.size(), true), true);
    ASSERT_TRUE(Mpeg1HasHeader(d)) << c.stream;
    EXPECT_EQ(Mpeg1GetWidth(d), c.width) << c.stream;
    EXPECT_EQ(Mpeg1GetHeight(d), c.height) << c.stream;
    EXPECT_EQ(Mpeg1GetFrameRate(d), 30.0) << c.stream;
    EXPECT_EQ(Mpeg1GetIntraDcPrecision(d), 0) << c.stream;
    int n = 0;
    while (const Mpeg1Frame* f = Mpeg1DecodeFrame(d)) {
      // Has to stop the test before the pointers below are formed: a picture too many would be
      // compared with memory past the end of the reference.
      ASSERT_LT(n, c.pictures) << c.stream << ": more pictures than the reference";
      const uint8_t* y = decode.data() + picture_bytes * n;
      const uint8_t* cb = y + c.width * c.height;  // yuv420p: Y, then U (Cb), then V (Cr)
      const uint8_t* cr = cb + cw * ch;
      // The decoder's plane width is passed apart from the picture's because MPEG-1 codes whole
      // 16-pixel macroblocks: a 40-pixel row is coded 48 wide.
      const double py = Psnr(f->y.data, f->y.width, y, c.width, c.width, c.height);
      const double pb = Psnr(f->cb.data, f->cb.width, cb, cw, cw, ch);
      const double pr = Psnr(f->cr.data, f->cr.width, cr, cw, cw, ch);
      if (getenv("MOVIE_TEST_VERBOSE"))
        fprintf(stderr, "%s %d (%c): Y %.1f Cb %.1f Cr %.1f dB\n", c.stream, n, c.types[n], py, pb, pr);
      EXPECT_GE(py, 40.0) << c.stream << " picture " << n << " (" << c.types[n] << ") Y";
      EXPECT_GE(pb, 40.0) << c.stream << " picture " << n << " (" << c.types[n] << ") Cb";
      EXPECT_GE(pr, 40.0) << c.stream << " picture " << n << " (" << c.types[n] << ") Cr";
      ++n;
    }
    EXPECT_EQ(n, c.pictures) << c.stream;
    EXPECT_EQ(Mpeg1SlicesEndedEarly(d), 0u) << c.stream;
    Mpeg1DecoderDestroy(d);
  }
}

TEST(AdxReference, DecodeMatchesTheReferenceDecodeSampleForSample) {
  const std::vector<uint8_t> stream = ReadReference("tone_2016.adx");
  const std::vector<uint8_t> decode = ReadReference("tone_2016.s16le");
  ASSERT_FALSE(stream.empty());
  AdxHeader h;
  ASSERT_EQ(AdxCheck(stream.data(), stream.size(), &h), nullptr);
  EXPECT_EQ(h.frames, 2016u);
  EXPECT_EQ(h.cutoff, 500u);
  EXPECT_EQ(h.data_start, 36u);
  // 63 frames of two blocks, then the encoder's 18-byte end block, which the header's
  // count leaves undecoded.
  EXPECT_EQ(stream.size(), h.data_start + 63 * 36 + 18);
  // The loop below reads two bytes of the reference for each decoded sample, so a short file has
  // to stop the test here.
  ASSERT_EQ(decode.size(), AdxOutputBytes(h));
  std::vector<int16_t> out(h.frames * kAdxChannels);
  AdxDecode(stream.data(), h, out.data());
  int differ = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // The bytes 0x34, 0x12 give 0x1234; 0xFF, 0xFF give 0xFFFF, which the cast turns into -1.
    const int16_t want = static_cast<int16_t>(decode[2 * i] | decode[2 * i + 1] << 8);  // little-endian
    // The && order matters: differ grows only on a mismatch, and past the fifth one mismatches are
    // still counted but no longer printed.
    if (out[i] != want && ++differ <= 5) ADD_FAILURE() << "sample frame " << i / 2 << " channel " << i % 2 << ": " << out[i] << " vs " << want;
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
