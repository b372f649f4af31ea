// A ZIP archive reader over an archive held in memory: stored and deflated entries,
// sizes from the central directory, CRC-32 checked. Encrypted, ZIP64 and multi-disk
// archives are refused. Private to the setup and overlay room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZipReader {
  const uint8_t* data;
  size_t size;
  size_t directory_offset;
  size_t directory_size;
  uint32_t entry_count;
  bool open;
};

bool ZipReaderOpen(ZipReader* reader, const uint8_t* data, size_t size);
// The entry whose whole name is `name`; fails when it is missing, damaged or over `cap`.
bool ZipReaderExtractToHeap(const ZipReader* reader, const char* name, size_t cap, std::vector<uint8_t>* out);
void ZipReaderClose(ZipReader* reader);
