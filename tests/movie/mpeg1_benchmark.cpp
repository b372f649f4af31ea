// Prints the MPEG-1 decoder's speed on a 720 x 480 clip of 12 pictures (I, P and B)
// on one core: pictures a second, the multiple of real time at 30 a second, and the
// colour conversion's milliseconds a picture. "--short" runs a few rounds only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/movie/movie_fixtures.h"

int main(int argc, char** argv) {
  using namespace moviefix;
  using Clock = std::chrono::steady_clock;
  const bool brief = argc > 1 && strcmp(argv[1], "--short") == 0;
  const int rounds = brief ? 2 : 25;
  Mpeg1Options o;
  o.quantiser = 8;
  o.candidates = CandidatesFor(3, 1, 3);
  const Mpeg1Encoded clip = EncodeMpeg1(MovingClip(720, 480, 12, 3, 1), o);

  int pictures = 0;
  double decode_seconds = 0, convert_seconds = 0;
  static uint8_t bgra[720 * 480 * 4];
  for (int r = 0; r < rounds; ++r) {
    Mpeg1VideoDecoder* d =
        Mpeg1DecoderCreate(Mpeg1BufferCreate(const_cast<uint8_t*>(clip.stream.data()), clip.stream.size(), false), true);
    for (;;) {
      const Clock::time_point t0 = Clock::now();
      const Mpeg1Frame* f = Mpeg1DecodeFrame(d);
      const Clock::time_point t1 = Clock::now();
      if (!f) break;
      Mpeg1FrameToBgra(f, bgra, 720 * 4);
      const Clock::time_point t2 = Clock::now();
      decode_seconds += std::chrono::duration<double>(t1 - t0).count();
      convert_seconds += std::chrono::duration<double>(t2 - t1).count();
      ++pictures;
    }
    Mpeg1DecoderDestroy(d);
  }
  const double rate = pictures / decode_seconds;
  printf("movie_mpeg1_benchmark: 720x480, %d pictures of a %zu-byte clip\n", pictures, clip.stream.size());
  printf("  decode: %.1f pictures/s, %.1fx real time at 30/s\n", rate, rate / 30.0);
  printf("  Mpeg1FrameToBgra: %.3f ms per picture\n", 1000.0 * convert_seconds / pictures);
  return 0;
}
