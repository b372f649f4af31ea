/*
 * Works out two independent layouts from plain numbers, with no device involved.
 * HostComposeLayoutFor first fits a box to the back buffer, then derives both the viewport and the
 * scissor from that box. The bitmap functions share HostBmpRowBytes, so the size in the header and
 * the bytes each converted row fills agree.
 */
#include "renderer/present_layout.h"

#include <cstring>

namespace {

constexpr float kWideAspect = 1.7777778f;
constexpr float kNarrowAspect = 1.3333334f;
constexpr uint32_t kCutLines = 2;  // one guest line above, one below

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

HostComposeLayout HostComposeLayoutFor(uint32_t back_width, uint32_t back_height, int widescreen,
                                       uint32_t guest_height, uint32_t internal_resolution) {
  HostComposeLayout l = {};
  const float aspect = widescreen == 1 ? kWideAspect : kNarrowAspect;
  const float w = static_cast<float>(back_width);
  const float h = static_cast<float>(back_height);
  // A back buffer wider than the aspect takes its full height and gets side bars: 4:3 on 1920x1080
  // gives a 1440x1080 box at x 240.
  if (w / h > aspect) {
    l.box_width = h * aspect;
    l.box_height = h;
  } else {
    l.box_width = w;
    l.box_height = w / aspect;
  }
  l.box_x = static_cast<float>(static_cast<int>((w - l.box_width) * 0.5f));
  l.box_y = static_cast<float>(static_cast<int>((h - l.box_height) * 0.5f));
  // Dividing by the resolution step keeps the cut at one console line: 960 lines at step 2 give n
  // = 480 and z = 480/478. A step of 0 gives n = 0, so no enlargement.
  const uint32_t n = internal_resolution ? guest_height / internal_resolution : 0;
  // A target of two lines or fewer a step has nothing to cut: no enlargement.
  const double z = n > kCutLines ? n / (n - 2.0) : 1.0;
  l.viewport_width = static_cast<float>(z * l.box_width);
  l.viewport_height = static_cast<float>(z * l.box_height);
  // Half the growth goes to each side, so the viewport stays centred on the box and may start at a
  // negative position.
  l.viewport_x = static_cast<float>(l.box_x - (z * l.box_width - l.box_width) * 0.5);
  l.viewport_y = static_cast<float>(l.box_y - (z * l.box_height - l.box_height) * 0.5);
  l.scissor_left = static_cast<int32_t>(l.box_x);
  l.scissor_top = static_cast<int32_t>(l.box_y);
  l.scissor_right = static_cast<int32_t>(l.box_x + l.box_width + 0.5f);
  l.scissor_bottom = static_cast<int32_t>(l.box_y + l.box_height + 0.5f);
  return l;
}

// Adding 3 and clearing the low two bits rounds up: width 5 needs 15 bytes and gets 16.
uint32_t HostBmpRowBytes(uint32_t width) { return (3 * width + 3) & ~3u; }

void HostWriteBmpHeader(uint8_t header[kHostBmpHeaderBytes], uint32_t width, uint32_t height) {
  // Fields not written below, such as compression, must stay zero.
  memset(header, 0, kHostBmpHeaderBytes);
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, kHostBmpHeaderBytes + HostBmpRowBytes(width) * height);
  Put32(header + 10, kHostBmpHeaderBytes);
  Put32(header + 14, 40);  // the info header
  Put32(header + 18, width);
  Put32(header + 22, height);  // positive: rows bottom-up
  Put16(header + 26, 1);       // planes
  Put16(header + 28, 24);      // bits per pixel
}

void HostBmpRowFromRgba(const uint8_t* rgba, uint32_t width, uint8_t* row) {
  const uint32_t bytes = HostBmpRowBytes(width);
  // Clears the padding too, so row must have room for HostBmpRowBytes(width) bytes, not just 3 *
  // width.
  memset(row, 0, bytes);
  for (uint32_t x = 0; x < width; ++x) {
    row[3 * x + 0] = rgba[4 * x + 2];
    row[3 * x + 1] = rgba[4 * x + 1];
    row[3 * x + 2] = rgba[4 * x + 0];
  }
}
