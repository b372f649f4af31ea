// Reading an Xbox disc image: finding the game partition and listing its XDVDFS file
// system into a flat list, every structure checked against the image's size. Pure
// logic over a positioned-read function, so it builds and is tested natively.
#pragma once

#include <cstdint>

constexpr int kDiscPathCapacity = 260;     // UTF-16 characters with the terminator
constexpr int kDiscNameCapacity = 64;      // stored disc name: 63 bytes and the NUL
constexpr int kDiscPathNameLimit = 64;     // characters of a name that reach the path
constexpr uint32_t kDiscSectorSize = 2048;
constexpr uint64_t kDiscDescriptorOffset = 0x10000;  // sector 32 of the partition
constexpr uint64_t kDiscDescriptorEnd = 0x10800;
constexpr uint32_t kDiscMaxTableSize = 0x1000000;    // 16 MiB
constexpr int kDiscMaxDepth = 32;
// A listing past either bound is damaged: a few kilobytes of shared tables would
// otherwise ask for billions of visits.
constexpr int kDiscMaxEntries = 65536;
constexpr uint64_t kDiscMaxTableBytes = 64ull << 20;

// One positioned read; true only when all n bytes were read.
using DiscReadFn = bool (*)(void* file, uint64_t offset, void* buffer, uint32_t n);

struct DiscEntry {
  char16_t path[kDiscPathCapacity];  // relative, components joined by '\\'
  char name[kDiscNameCapacity];      // as stored on the disc
  int32_t folder;
  uint32_t first_sector;
  uint32_t size;
};

struct DiscImageReader {
  void* file;
  DiscReadFn read;
  uint64_t image_size;
  uint64_t base;  // byte offset of the game partition in the image
  DiscEntry* entries;
  int32_t count;
  int32_t capacity;
  char* message;
  uint32_t message_size;
  // Bounds of the whole listing.
  int32_t visits;
  uint64_t table_bytes;
  uint64_t* tables;  // open-addressed set of the (sector, size) of tables read so far
  uint32_t table_slots;
  uint32_t table_count;
};

// An empty reader over an open image; the caller owns the file.
void DiscReaderInit(DiscImageReader* reader, void* file, DiscReadFn read, uint64_t image_size, char* message,
                    uint32_t message_size);
// Frees the list and the reader's bookkeeping; the file is the caller's.
void DiscReaderRelease(DiscImageReader* reader);

// Formats the first failure into the reader's message buffer; answers 0 (false).
int SetupReportError(DiscImageReader* reader, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Finds the game partition and lists the whole file system.
bool SetupListDiscImage(DiscImageReader* reader);

bool SetupReadXdvdfsDirectory(DiscImageReader* reader, uint32_t first_sector, uint32_t size, const char16_t* parent,
                              int depth);
// Walks one directory table from the given entry (offset in 4-byte units).
bool SetupWalkXdvdfsEntry(DiscImageReader* reader, const uint8_t* table, uint32_t table_size, uint32_t entry_offset,
                          const char16_t* parent, int depth, int64_t* budget);

// Byte offset of a sector of the game partition.
inline uint64_t DiscSectorOffset(const DiscImageReader* reader, uint32_t sector) {
  return reader->base + static_cast<uint64_t>(sector) * kDiscSectorSize;
}

// Case-insensitive (ASCII) comparison of a UTF-16 path with an ASCII name in which
// '/' stands for '\\'.
bool DiscPathEquals(const char16_t* path, const char* name);
