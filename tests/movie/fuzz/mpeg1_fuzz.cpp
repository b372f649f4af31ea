// libFuzzer target: the MPEG-1 decoder and the colour conversion over arbitrary bytes.
#include <cstdlib>
#include <cstring>

#include "movie/mpeg1.h"

namespace {
constexpr int kMaxPictures = 32;
constexpr int kMaxPixels = 1 << 20;  // larger pictures parse, but are not converted
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(size + 1));
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  Mpeg1VideoDecoder* d = Mpeg1DecoderCreate(Mpeg1BufferCreate(copy, size, true), true);
  if (!d) return 0;
  const int w = Mpeg1GetWidth(d), h = Mpeg1GetHeight(d);
  uint8_t* bgra = w * h <= kMaxPixels && w > 0 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4)) : nullptr;
  for (int i = 0; i < kMaxPictures; ++i) {
    const Mpeg1Frame* f = Mpeg1DecodeFrame(d);
    if (!f) break;
    if (bgra) Mpeg1FrameToBgra(f, bgra, w * 4);
  }
  free(bgra);
  Mpeg1DecoderDestroy(d);
  return 0;
}
