// Where composition puts the guest picture on the back buffer (letterbox box, slightly
// enlarged viewport, scissor), and the layout of a 24-bit screenshot bitmap. Pure.
#pragma once

#include <cstdint>

struct HostComposeLayout {
  float box_x, box_y, box_width, box_height;
  float viewport_x, viewport_y, viewport_width, viewport_height;
  int32_t scissor_left, scissor_top, scissor_right, scissor_bottom;
};

// The box keeps 16:9 (widescreen 1) or 4:3 inside the back buffer; the viewport grows
// by n / (n - 2) for n = guest lines per resolution step, so that one guest line at
// the console's resolution falls outside the box on each side.
HostComposeLayout HostComposeLayoutFor(uint32_t back_width, uint32_t back_height, int widescreen,
                                       uint32_t guest_height, uint32_t internal_resolution);

constexpr uint32_t kHostBmpHeaderBytes = 54;
// Bytes of one row: 3 a pixel, padded to a multiple of 4.
uint32_t HostBmpRowBytes(uint32_t width);
// The 54-byte header of a bottom-up 24-bit bitmap of width x height.
void HostWriteBmpHeader(uint8_t header[kHostBmpHeaderBytes], uint32_t width, uint32_t height);
// One row of R8G8B8A8 texels as blue, green, red bytes with zero padding.
void HostBmpRowFromRgba(const uint8_t* rgba, uint32_t width, uint8_t* row);
