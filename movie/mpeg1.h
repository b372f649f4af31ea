// The movies' MPEG-1 video decoder (ISO/IEC 11172-2): pictures in display order as
// planar 4:2:0 frames.
#pragma once

#include <cstdint>

struct Mpeg1Buffer;
struct Mpeg1VideoDecoder;

struct Mpeg1Plane {
  int width;  // also the row pitch
  int height;
  uint8_t* data;
};

struct Mpeg1Frame {
  int width;  // of the picture; the planes are rounded up to whole macroblocks
  int height;
  Mpeg1Plane y, cr, cb;
};

// A bit reader over bytes; with free_when_done it frees them (malloc'ed) when destroyed.
Mpeg1Buffer* Mpeg1BufferCreate(uint8_t* bytes, uint64_t count, bool free_when_done);
void Mpeg1BufferDestroy(Mpeg1Buffer* buffer);

// Searches the first sequence header and parses it; null only when out of memory.
Mpeg1VideoDecoder* Mpeg1DecoderCreate(Mpeg1Buffer* buffer, bool destroy_buffer);
bool Mpeg1HasHeader(Mpeg1VideoDecoder* decoder);
int Mpeg1GetWidth(Mpeg1VideoDecoder* decoder);
int Mpeg1GetHeight(Mpeg1VideoDecoder* decoder);
double Mpeg1GetFrameRate(Mpeg1VideoDecoder* decoder);
// 3 when the stream carries 11-bit intra DC (its marker follows the header), else 0.
int Mpeg1GetIntraDcPrecision(Mpeg1VideoDecoder* decoder);
// The next picture in display order, or null at the end; valid until the next call.
const Mpeg1Frame* Mpeg1DecodeFrame(Mpeg1VideoDecoder* decoder);
// Slices ended early by malformed data since the decoder was made.
uint32_t Mpeg1SlicesEndedEarly(Mpeg1VideoDecoder* decoder);
void Mpeg1DecoderDestroy(Mpeg1VideoDecoder* decoder);

// BT.601 in integers, 4 bytes a pixel (B, G, R; the fourth is not written).
void Mpeg1FrameToBgra(const Mpeg1Frame* frame, uint8_t* out, int pitch);
