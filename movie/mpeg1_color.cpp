// BT.601 conversion of a decoded picture to 32-bit BGR in integers.
#include "movie/mpeg1.h"

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void Mpeg1FrameToBgra(const Mpeg1Frame* f, uint8_t* out, int pitch) {
  for (int i = 0; i < f->height; i += 2) {
    const uint8_t* cr_row = f->cr.data + (i / 2) * f->cr.width;
    const uint8_t* cb_row = f->cb.data + (i / 2) * f->cb.width;
    for (int j = 0; j < f->width; j += 2) {
      const int cr = cr_row[j / 2] - 128, cb = cb_row[j / 2] - 128;
      const int r = (cr * 104597) >> 16;
      const int g = (cb * 25674 + cr * 53278) >> 16;
      const int b = (cb * 132201) >> 16;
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
