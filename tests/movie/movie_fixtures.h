// Fixtures of the movie tests: moving test pictures, comparisons and the streams
// the writers make from them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "movie/mpeg1.h"
#include "tools/movie/movie_writers.h"

namespace moviefix {

// A textured picture moved by (dx, dy) half-pels a picture from the first.
inline Picture MovingPicture(int width, int height, int index, int dx, int dy) {
  Picture p = MakePicture(width, height, 0, 0, 0);
  const double ox = index * dx / 2.0, oy = index * dy / 2.0;
  for (int y = 0; y < p.rows; ++y)
    for (int x = 0; x < p.pitch; ++x) {
      const double u = x - ox, v = y - oy;
      const double t = 128 + 60 * std::sin(u / 5.0) * std::cos(v / 7.0) + 30 * std::sin((u + v) / 11.0);
      p.y[static_cast<size_t>(y) * p.pitch + x] = static_cast<uint8_t>(std::lround(std::fmax(16, std::fmin(235, t))));
    }
  for (int y = 0; y < p.rows / 2; ++y)
    for (int x = 0; x < p.pitch / 2; ++x) {
      const double u = 2 * x - ox, v = 2 * y - oy;
      p.cb[static_cast<size_t>(y) * (p.pitch / 2) + x] = static_cast<uint8_t>(128 + std::lround(40 * std::sin(u / 13.0)));
      p.cr[static_cast<size_t>(y) * (p.pitch / 2) + x] = static_cast<uint8_t>(128 + std::lround(40 * std::cos(v / 9.0)));
    }
  return p;
}

inline std::vector<Picture> MovingClip(int width, int height, int count, int dx, int dy) {
  std::vector<Picture> clip;
  for (int i = 0; i < count; ++i) clip.push_back(MovingPicture(width, height, i, dx, dy));
  return clip;
}

// Half-pel candidates around the clip's own motion, both directions.
inline std::vector<std::pair<int, int>> CandidatesFor(int dx, int dy, int span) {
  std::vector<std::pair<int, int>> c = {{0, 0}};
  for (int k = 1; k <= span; ++k) {
    c.push_back({k * dx, k * dy});
    c.push_back({-k * dx, -k * dy});
  }
  return c;
}

inline double Psnr(const uint8_t* a, int pitch_a, const uint8_t* b, int pitch_b, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = a[y * pitch_a + x] - b[y * pitch_b + x];
      se += d * d;
    }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * w * h / se);
}

}  // namespace moviefix
