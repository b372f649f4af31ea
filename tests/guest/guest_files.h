// The built synthetic guest, as the guest tests find it: the XBE and its symbol
// listing, read once per test program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/xbe/xbe_format.h"

namespace guest_files {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

inline std::string XbePath() { return std::string(QRVNE_SYNTHETIC_DIR) + "/QRVN.xbe"; }

// name -> address of every function and data symbol of the listing.
inline std::map<std::string, uint32_t> Symbols() {
  std::map<std::string, uint32_t> out;
  const std::vector<uint8_t> text = ReadFile(std::string(QRVNE_SYNTHETIC_DIR) + "/QRVN.syms");
  std::string line;
  for (uint8_t c : text) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    unsigned address = 0;
    char kind = 0;
    char name[256];
    if (sscanf(line.c_str(), "%x %c %255s", &address, &kind, name) == 3) out[name] = address;
    line.clear();
  }
  return out;
}

// The bytes at a guest address, from the section that holds it: length bytes, or
// with up_to the bytes there are up to length; empty when the section does not hold them.
inline std::vector<uint8_t> BytesAt(const xbe::Image& image, uint32_t address, uint32_t length, bool up_to = false) {
  for (const xbe::Section& s : image.sections) {
    if (address < s.virtual_address || address - s.virtual_address >= s.data.size()) continue;
    const size_t at = address - s.virtual_address;
    const size_t available = s.data.size() - at;
    if (available < length && !up_to) return {};
    const size_t n = available < length ? available : length;
    return std::vector<uint8_t>(s.data.begin() + at, s.data.begin() + at + n);
  }
  return {};
}

}  // namespace guest_files
