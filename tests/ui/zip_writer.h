// A small ZIP writer for test fixtures: stored entries, optionally with a data
// descriptor, and the knobs the damaged-archive cases need.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zipfix {

struct Entry {
  std::string name;
  std::string data;
  uint16_t flags = 0;
  uint16_t method = 0;
  int32_t crc_delta = 0;  // added to the true CRC-32
};

inline void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Version needed, flags, method, time, CRC, sizes, name and extra lengths: the same in both headers.
inline void PutCommonFields(std::string& out, const Entry& e, uint32_t crc) {
  Put16(out, 20);
  Put16(out, e.flags);
  Put16(out, e.method);
  Put32(out, 0);
  Put32(out, crc);
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put16(out, static_cast<uint32_t>(e.name.size()));
  Put16(out, 0);
}

inline std::string Write(const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& e : entries) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())) + e.crc_delta);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034B50);
    PutCommonFields(out, e, crc);
    out += e.name;
    out += e.data;
    Put32(directory, 0x02014B50);
    Put16(directory, 20);
    PutCommonFields(directory, e, crc);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, offset);
    directory += e.name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, 0);
  return out;
}

// The smallest image the update check takes for a Windows x64 program.
inline std::string TinyX64Image(const std::string& marker) {
  std::string image(0x40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image += std::string("PE\0\0", 4);
  Put16(image, 0x8664);
  Put16(image, 0);
  Put32(image, 0);
  Put32(image, 0);
  Put32(image, 0);
  Put16(image, 240);
  Put16(image, 0x0022);
  Put16(image, 0x20B);
  image += marker;
  return image;
}

}  // namespace zipfix
