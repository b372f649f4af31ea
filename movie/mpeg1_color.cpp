// BT.601 conversion of a decoded picture to 32-bit BGR in integers.
#include "movie/mpeg1.h"

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void Pixel(uint8_t* o, int luma, int r, int g, int b) {
  // Stretches luma from 16..235 to full range in 16.16 fixed point, 76309 / 65536 being about
  // 1.164. Luma 16 gives 0 and 235 gives 254, as the shift drops the fraction.
  const int y = ((luma - 16) * 76309) >> 16;
  o[0] = Clamp255(y + b);
  o[1] = Clamp255(y - g);
  o[2] = Clamp255(y + r);
}

}  // namespace

void Mpeg1FrameToBgra(const Mpeg1Frame* f, uint8_t* out, int pitch) {
  // Rounded down to even, so each step has a whole 2 x 2 block of pixels sharing one chroma
  // sample.
  const int even_w = f->width & ~1, even_h = f->height & ~1;
  for (int i = 0; i < even_h; i += 2) {
    const uint8_t* y0 = f->y.data + i * f->y.width;
    // A plane's width is its row pitch and can exceed the picture's width.
    const uint8_t* y1 = y0 + f->y.width;
    const uint8_t* cr_row = f->cr.data + (i / 2) * f->cr.width;
    const uint8_t* cb_row = f->cb.data + (i / 2) * f->cb.width;
    // Widened before the multiply so that a large offset cannot overflow an int.
    uint8_t* o0 = out + static_cast<int64_t>(i) * pitch;
    uint8_t* o1 = o0 + pitch;
    for (int j = 0; j < even_w; j += 2) {
      const int cr = cr_row[j / 2] - 128, cb = cb_row[j / 2] - 128;
      // Chroma is centred on 128, which adds nothing. A cr sample of 228 gives 100, so red rises
      // by 159 and green falls by 81.
      const int r = (cr * 104597) >> 16;
      const int g = (cb * 25674 + cr * 53278) >> 16;
      const int b = (cb * 132201) >> 16;
      Pixel(o0 + j * 4, y0[j], r, g, b);
      Pixel(o0 + j * 4 + 4, y0[j + 1], r, g, b);
      Pixel(o1 + j * 4, y1[j], r, g, b);
      Pixel(o1 + j * 4 + 4, y1[j + 1], r, g, b);
    }
  }
  if (even_w == f->width && even_h == f->height) return;
  // The odd last column or row, pixel by pixel.
  for (int i = 0; i < f->height; i += 2) {
    const uint8_t* cr_row = f->cr.data + (i / 2) * f->cr.width;
    const uint8_t* cb_row = f->cb.data + (i / 2) * f->cb.width;
    for (int j = 0; j < f->width; j += 2) {
      const int cr = cr_row[j / 2] - 128, cb = cb_row[j / 2] - 128;
      const int r = (cr * 104597) >> 16;
      const int g = (cb * 25674 + cr * 53278) >> 16;
      const int b = (cb * 132201) >> 16;
      if (i + 1 < f->height && j + 1 < f->width) continue;  // done above
      // The bounds clip the block to the picture: at 5 x 3, the block at i = 2, j = 4 writes a
      // single pixel.
      for (int di = 0; di < 2 && i + di < f->height; ++di) {
        const uint8_t* y_row = f->y.data + (i + di) * f->y.width;
        uint8_t* o = out + static_cast<int64_t>(i + di) * pitch + j * 4;
        for (int dj = 0; dj < 2 && j + dj < f->width; ++dj) {
          const int y = ((y_row[j + dj] - 16) * 76309) >> 16;
          o[dj * 4 + 0] = Clamp255(y + b);
          o[dj * 4 + 1] = Clamp255(y - g);
          o[dj * 4 + 2] = Clamp255(y + r);
        }
      }
    }
  }
}
