// The program-stream demultiplexer and the ADX decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "movie/adx.h"
#include "movie/sfd_demux.h"
#include "tools/movie/movie_writers.h"

using namespace moviefix;

namespace {

std::vector<uint8_t> Ramp(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  // Never a start-code prefix inside the payload: keep it free of 00 00 01.
  for (size_t i = 2; i < n; ++i)
    if (v[i - 2] == 0 && v[i - 1] == 0 && v[i] == 1) v[i] = 2;
  return v;
}

struct Demuxed {
  const char* error;
  std::vector<uint8_t> video, audio;
};

Demuxed Demux(const std::vector<uint8_t>& file) {
  MovieStreams s;
  Demuxed out{MovieDemuxBytes(file.data(), file.size(), &s), {}, {}};
  if (!out.error) {
    out.video.assign(s.video, s.video + s.video_size);
    out.audio.assign(s.audio, s.audio + s.audio_size);
    free(s.video);
    free(s.audio);
  }
  return out;
}

TEST(MovieDemux, Mpeg1AndMpeg2HeadersGiveTheSameStreams) {
  const std::vector<uint8_t> video = Ramp(9000, 1), audio = Ramp(3000, 9);
  struct Case {
    const char* name;
    SfdOptions o;
  } cases[] = {
      {"MPEG-1", {}},
      {"MPEG-2", {2000, true, 0, true, true, true}},
      {"MPEG-1 stuffing, no timestamps", {700, false, 5, false, false, false}},
      {"MPEG-2 stuffing", {1500, true, 3, true, false, true}},
  };
  for (const Case& c : cases) {
    const Demuxed d = Demux(PackSfd(video, audio, c.o));
    ASSERT_EQ(d.error, nullptr) << c.name;
    EXPECT_EQ(d.video, video) << c.name;
    EXPECT_EQ(d.audio, audio) << c.name;
  }
}

TEST(MovieDemux, MalformedFilesFailWholeAndCutSearchesKeepTheVideo) {
  const std::vector<uint8_t> video = Ramp(5000, 3), audio = Ramp(1000, 4);
  const std::vector<uint8_t> good = PackSfd(video, audio, {});
  {
    // Cut inside the trailing start-code search: the video so far stands.
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 2);  // half of the end code
    const Demuxed d = Demux(cut);
    EXPECT_EQ(d.error, nullptr);
    EXPECT_EQ(d.video, video);
  }
  {
    std::vector<uint8_t> cut = good;  // a packet that runs past the end
    cut.resize(cut.size() - 100);
    EXPECT_NE(Demux(cut).error, nullptr);
  }
  EXPECT_NE(Demux(PackSfd({}, audio, {})).error, nullptr);  // no video
  EXPECT_NE(Demux({}).error, nullptr);                         // empty
  // Hand-made packets: a header with nothing after its stuffing, a flag byte of no
  // known form, an MPEG-2 header longer than its packet, a packet of length 0, a
  // truncated MPEG-2 pack.
  const std::vector<std::vector<uint8_t>> bad = {
      {0, 0, 1, 0xE0, 0, 3, 0xFF, 0xFF, 0xFF},
      {0, 0, 1, 0xE0, 0, 3, 0x55, 0x55, 0x77},
      {0, 0, 1, 0xE0, 0, 4, 0x81, 0x80, 0x20, 1},
      {0, 0, 1, 0xE0, 0, 2, 0x81, 0x80},
      {0, 0, 1, 0xE0, 0, 0, 0, 0, 1, 0xB9},
      {0, 0, 1, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 0xBD, 0, 40, 1, 2, 3},
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_NE(Demux(bad[i]).error, nullptr) << i;
  // Stuffing to the packet's end takes nothing; the next packet's video stands.
  const std::vector<uint8_t> stuffed = {0, 0, 1, 0xE0, 0, 4, 0xFF, 0xFF, 0x0F, 0x42, 0, 0, 1, 0xE0, 0, 2, 0x0F, 0x43};
  const Demuxed d = Demux(stuffed);
  ASSERT_EQ(d.error, nullptr);
  EXPECT_EQ(d.video, (std::vector<uint8_t>{0x42, 0x43}));
}

std::vector<uint8_t> WithFrames(std::vector<uint8_t> header, uint64_t frames36) {
  header.resize(header.size() + frames36 * 36, 0);
  return header;
}

TEST(MovieAdx, RefusesStreamsTheMoviesDoNotUse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"1 channel", WithFrames(AdxHeaderBytes(1, 48000, 4, 32, 500), 1)},
      {"44,100 Hz", WithFrames(AdxHeaderBytes(2, 44100, 4, 32, 500), 1)},
      {"5-bit", WithFrames(AdxHeaderBytes(2, 48000, 5, 32, 500), 1)},
      {"short of its frames", WithFrames(AdxHeaderBytes(2, 48000, 4, 65, 500), 2)},
      {"too short", {0x80, 0, 0, 20, 3, 18, 4, 2}},
      // ceil(frames / 32) wraps to 0 in 32 bits: the check must still refuse it.
      {"a count near 2^32", WithFrames(AdxHeaderBytes(2, 48000, 4, 0xFFFFFFF0u, 500), 1)},
  };
  for (const Case& c : cases) {
    AdxHeader h;
    EXPECT_NE(AdxCheck(c.stream.data(), c.stream.size(), &h), nullptr) << c.name;
  }
  std::vector<uint8_t> offset = WithFrames(AdxHeaderBytes(2, 48000, 4, 1, 500), 1);
  offset[2] = 0x10;  // data start beyond the stream
  AdxHeader h;
  EXPECT_NE(AdxCheck(offset.data(), offset.size(), &h), nullptr);
}

TEST(MovieAdx, ThirtyThreeFramesDecodeTwoBlocksAndDropTheRest) {
  std::vector<uint8_t> s = WithFrames(AdxHeaderBytes(2, 48000, 4, 33, 0), 2);
  // Scale 1, every code 1 (0x11): with cutoff 0 the predictor is c1 = 2c x 4096.
  for (int k = 0; k < 2; ++k)
    for (int ch = 0; ch < 2; ++ch) {
      uint8_t* block = s.data() + 36 + k * 36 + ch * 18;
      block[1] = 1;
      for (int i = 2; i < 18; ++i) block[i] = 0x11;
    }
  AdxHeader h;
  ASSERT_EQ(AdxCheck(s.data(), s.size(), &h), nullptr);
  EXPECT_EQ(AdxOutputBytes(h), 33u * 4);
  std::vector<int16_t> out(33 * 2 + 2, 0x5A5A);
  AdxDecode(s.data(), h, out.data());
  int32_t c1, c2;
  AdxCoefficients(0, &c1, &c2);
  int32_t p1 = 0, p2 = 0;
  for (int i = 0; i < 33; ++i) {
    const int32_t v = std::max(-32768, std::min(32767, 1 + ((c1 * p1 + c2 * p2) >> 12)));
    p2 = p1;
    p1 = v;
    EXPECT_EQ(out[static_cast<size_t>(i) * 2], v) << i;
    EXPECT_EQ(out[static_cast<size_t>(i) * 2 + 1], v) << i;
  }
  EXPECT_EQ(out[66], 0x5A5A);  // nothing of the 31 dropped samples lands
}

TEST(MovieAdx, HandComputedBlockAndCoefficients) {
  // Cutoff 500 Hz: a = 0.416355, b = 0.414214, c = 0.903363; 2c x 4096 + 0.5 = 7400.4
  // and -c^2 x 4096 - 0.5 = -3343.1, both truncated.
  int32_t c1, c2;
  AdxCoefficients(500, &c1, &c2);
  EXPECT_EQ(c1, 7400);
  EXPECT_EQ(c2, -3343);
  std::vector<uint8_t> s = WithFrames(AdxHeaderBytes(2, 48000, 4, 4, 500), 1);
  uint8_t* left = s.data() + 36;
  left[0] = 0x01;
  left[1] = 0x00;  // scale 256
  left[2] = 0x7F;  // codes 7, -1
  left[3] = 0x80;  // codes -8, 0
  AdxHeader h;
  ASSERT_EQ(AdxCheck(s.data(), s.size(), &h), nullptr);
  std::vector<int16_t> out(8);
  AdxDecode(s.data(), h, out.data());
  // 256 x 7 = 1792; -256 + (7400 x 1792 >> 12) = 2981;
  // -2048 + ((7400 x 2981 - 3343 x 1792) >> 12) = 1875; (7400 x 1875 - 3343 x 2981) >> 12 = 954.
  EXPECT_EQ(out[0], 1792);
  EXPECT_EQ(out[2], 2981);
  EXPECT_EQ(out[4], 1875);
  EXPECT_EQ(out[6], 954);
  EXPECT_EQ(out[1], 0);
}

TEST(MovieAdx, EncodedToneDecodesCloseToItsSource) {
  const uint32_t frames = 48000;
  std::vector<int16_t> tone(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    tone[i * 2] = static_cast<int16_t>(std::lround(8000 * std::sin(i * 2 * M_PI * 440 / 48000)));
    tone[i * 2 + 1] = static_cast<int16_t>(std::lround(6000 * std::sin(i * 2 * M_PI * 660 / 48000)));
  }
  const std::vector<uint8_t> s = EncodeAdx(tone, frames, 500);
  AdxHeader h;
  ASSERT_EQ(AdxCheck(s.data(), s.size(), &h), nullptr);
  std::vector<int16_t> out(frames * 2);
  AdxDecode(s.data(), h, out.data());
  double se = 0, power = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    se += (out[i] - tone[i]) * static_cast<double>(out[i] - tone[i]);
    power += tone[i] * static_cast<double>(tone[i]);
  }
  EXPECT_GT(10 * std::log10(power / se), 25.0);
}

}  // namespace
