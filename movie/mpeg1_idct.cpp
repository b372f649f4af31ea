// The inverse DCT: separable, in single precision, rounded once at the end; well
// within the accuracy ISO/IEC 11172-2 asks of a decoder's IDCT.
#include <cmath>

#include "movie/mpeg1_internal.h"

namespace {

struct CosineTable {
  float c[8][8];  // c[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16)
  CosineTable() {
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) {
        const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
        c[x][u] = static_cast<float>(cu / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0));
      }
    }
  }
};

const CosineTable& Cosines() {
  static const CosineTable table;
  return table;
}

int32_t RoundToInt(float v) { return static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f); }

}  // namespace

void Mpeg1InverseDct(int32_t block[64]) {
  const CosineTable& t = Cosines();
  float rows[64];
  // Rows first; a row of zero coefficients gives zeros and drops out of the columns.
  int live[8], count = 0;
  for (int v = 0; v < 8; ++v) {
    const int32_t* in = block + v * 8;
    bool any = false;
    for (int u = 0; u < 8; ++u) any = any || in[u] != 0;
    if (!any) continue;
    live[count++] = v;
    float* out = rows + v * 8;
    for (int x = 0; x < 8; ++x) {
      float s = 0;
      for (int u = 0; u < 8; ++u) s += t.c[x][u] * static_cast<float>(in[u]);
      out[x] = s;
    }
  }
  for (int y = 0; y < 8; ++y) {
    float s[8] = {};
    for (int k = 0; k < count; ++k) {
      const int v = live[k];
      const float c = t.c[y][v];
      for (int x = 0; x < 8; ++x) s[x] += c * rows[v * 8 + x];
    }
    for (int x = 0; x < 8; ++x) block[y * 8 + x] = RoundToInt(s[x]);
  }
}
