// A small XDVDFS writer for tests: disc images from a tree description, held as a
// sparse list of written extents (everything else reads as zeros), so images of
// several gigabytes cost only their tables and the bytes a test gives. Raw pieces
// (entries, descriptors) let tests build damaged images by hand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xdvdfs {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr uint32_t kFirstFreeSector = 33;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrFile = 0x80;

struct Node {
  std::string name;
  bool folder = false;
  uint64_t size = 0;            // files: the size listed; bytes past `data` read as zeros
  std::vector<uint8_t> data;    // files: their leading bytes
  std::vector<Node> children;   // folders
};

inline Node File(const std::string& name, uint64_t size, std::vector<uint8_t> data = {}) {
  Node n;
  n.name = name;
  n.size = size;
  n.data = std::move(data);
  return n;
}
inline Node Folder(const std::string& name, std::vector<Node> children = {}) {
  Node n;
  n.name = name;
  n.folder = true;
  n.children = std::move(children);
  return n;
}

struct Image {
  uint64_t size = 0;
  std::map<uint64_t, std::vector<uint8_t>> extents;  // offset -> bytes, not overlapping

  void Put(uint64_t offset, const std::vector<uint8_t>& bytes);
  // Reads like a file of `size` bytes; false past the end.
  bool Read(uint64_t offset, void* buffer, uint64_t n) const;
  // Keeps the first `new_size` bytes.
  void Truncate(uint64_t new_size);
};

// One directory entry, padded to 4 bytes.
std::vector<uint8_t> Entry(uint16_t left, uint16_t right, uint32_t sector, uint32_t size, uint8_t attributes,
                           const std::string& name);
// The volume descriptor of a partition at `base`.
void PutDescriptor(Image& image, uint64_t base, uint32_t root_sector, uint32_t root_size);

struct Layout {
  uint32_t root_sector = 0;
  uint32_t root_size = 0;
  uint32_t next_sector = 0;  // first sector past everything written
};

// Writes the tree's folders (as balanced trees, tables padded with 0xFF) and files
// into a partition at `base`; the image ends at the partition's last byte.
Layout Build(Image& image, const Node& root, uint64_t base);

// Writes the image as a sparse file; true when every byte went out.
bool WriteFile(const Image& image, const std::string& path);

}  // namespace xdvdfs
