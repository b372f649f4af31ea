// Draws the program's icon and writes it as an icon file: eight 32-bit images of
// 16 to 256 pixels square, each a dark disc with a ring and a tail.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Pixels per side. A directory entry stores a side in one byte, so 256 is the largest that fits
// the format.
const int kSizes[] = {16, 24, 32, 48, 64, 96, 128, 256};
constexpr int kImageCount = sizeof(kSizes) / sizeof(kSizes[0]);
// Four per axis gives 16 samples for each pixel.
constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr int kDirectoryBytes = 6;
constexpr int kEntryBytes = 16;
constexpr int kInfoHeaderBytes = 40;

// Channels run from 0 to 255 and stay fractional, so the gradient and the blend are rounded just
// once at the end.
struct Colour {
  double r, g, b;
};

// Little-endian, as the icon format requires; higher bits of v are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Projects the point onto the line from a to b and clamps t to 0..1, so points beyond an end
// measure to that end. The ends must differ, because the squared length is the divisor.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// One sample in unit coordinates (0..1, y down): disc coverage and mark coverage.
void Sample(double x, double y, bool* disc, bool* mark) {
  const double r = std::hypot(x - 0.5, y - 0.5);
  *disc = r <= 0.47;
  const bool ring = r >= 0.20 && r <= 0.30;
  // A distance limit around a segment gives a bar with round ends, 0.11 wide.
  const bool tail = SegmentDistance(x, y, 0.57, 0.57, 0.76, 0.78) <= 0.055;
  *mark = *disc && (ring || tail);
}

// BGRA rows, bottom-up, as the icon's bitmap stores them.
std::vector<uint8_t> Draw(int size) {
  // size must be at least 2, because the gradient below divides by size - 1.
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  const Colour top = {52, 84, 176}, bottom = {18, 24, 72}, white = {240, 240, 248};
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      int discs = 0, marks = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          bool disc = false, mark = false;
          // Samples sit in the middle of their cells: at size 16 the first lies at 0.5 / 4 / 16,
          // about 0.008.
          Sample((col + (sx + 0.5) / kSamples) / size, (row + (sy + 0.5) / kSamples) / size, &disc, &mark);
          discs += disc;
          marks += mark;
        }
      }
      const double alpha = static_cast<double>(discs) / (kSamples * kSamples);
      // Taken relative to the disc samples, not all 16, so edge pixels keep their full colour and
      // only alpha fades. With 8 disc and 4 mark samples, m is 0.5 and alpha is stored as 128.
      const double m = discs ? static_cast<double>(marks) / discs : 0;
      const double t = static_cast<double>(row) / (size - 1);
      const Colour base = {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                           top.b + (bottom.b - top.b) * t};
      const Colour c = {base.r + (white.r - base.r) * m, base.g + (white.g - base.g) * m,
                        base.b + (white.b - base.b) * m};
      // Row 0 is the top of the picture but goes last in memory: at size 16 it starts at byte 960.
      uint8_t* p = &pixels[(static_cast<size_t>(size - 1 - row) * size + col) * 4];
      p[0] = static_cast<uint8_t>(std::lround(c.b));
      p[1] = static_cast<uint8_t>(std::lround(c.g));
      p[2] = static_cast<uint8_t>(std::lround(c.r));
      p[3] = static_cast<uint8_t>(std::lround(alpha * 255));
    }
  }
  return pixels;
}

std::vector<uint8_t> Bitmap(int size) {
  std::vector<uint8_t> out;
  // The mask has one bit per pixel, with rows padded to 4 bytes: 4 for a width of 16, 8 for a
  // width of 48.
  const uint32_t mask_row = static_cast<uint32_t>((size + 31) / 32 * 4);
  // For size 16 this is 1024 colour bytes and 64 mask bytes, 1088 in all.
  const uint32_t image_bytes = static_cast<uint32_t>(size * size * 4) + mask_row * size;
  Put32(out, kInfoHeaderBytes);
  Put32(out, static_cast<uint32_t>(size));
  Put32(out, static_cast<uint32_t>(size * 2));  // colour image and mask
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  Put32(out, image_bytes);
  // Resolution and palette fields, unused with 32-bit pixels.
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  const std::vector<uint8_t> pixels = Draw(size);
  out.insert(out.end(), pixels.begin(), pixels.end());
  out.insert(out.end(), static_cast<size_t>(mask_row) * size, 0);  // the alpha channel decides
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_icon <output.ico>\n");
    return 2;
  }
  // All images are built first, because the directory ahead of them needs their lengths.
  std::vector<std::vector<uint8_t>> images;
  for (int size : kSizes) images.push_back(Bitmap(size));
  std::vector<uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);  // icon
  Put16(file, kImageCount);
  // Data begins after the directory, at 6 + 16 * 8 = 134. The 16-pixel image takes 1128 bytes, so
  // the next offset is 1262.
  uint32_t offset = kDirectoryBytes + kEntryBytes * kImageCount;
  for (int i = 0; i < kImageCount; ++i) {
    // A byte cannot hold 256, and the format reads 0 as that size.
    file.push_back(static_cast<uint8_t>(kSizes[i] == 256 ? 0 : kSizes[i]));
    file.push_back(static_cast<uint8_t>(kSizes[i] == 256 ? 0 : kSizes[i]));
    file.push_back(0);
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, static_cast<uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  FILE* f = fopen(argv[1], "wb");
  if (!f) {
    fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  // The close comes first so that it happens even after a short write. It can also report buffered
  // data that did not reach the disk.
  return fclose(f) == 0 && ok ? 0 : 1;
}
