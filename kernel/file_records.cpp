/*
 * Serialises file and volume facts into fixed record layouts, storing each number byte by byte,
 * lowest byte first, so host byte order, padding and alignment play no part. The record writers
 * keep no state and can run in any order. Only the directory writer is told how much room it has;
 * before the others run, the caller must have checked the matching size constant.
 */
#include "kernel/file_records.h"

#include <cstring>

namespace {

// The one volume the console sees: its serial, creation time and size.
constexpr uint32_t VOLUME_SERIAL = 0xD0A3D0A3u;
constexpr uint64_t VOLUME_CREATION_TIME = 0x01C00000ull << 32;
constexpr uint64_t VOLUME_TOTAL_UNITS = 0x100000;
constexpr uint64_t VOLUME_AVAILABLE_UNITS = 0x80000;
// Eight sectors of 512 bytes make 4096, which must stay equal to ALLOCATION_UNIT. The volume thus
// reports 4 GiB in total and 2 GiB free.
constexpr uint32_t VOLUME_SECTORS_PER_UNIT = 8;
constexpr uint32_t VOLUME_BYTES_PER_SECTOR = 512;

void Put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
void PutTimes(uint8_t* p, uint64_t time) {
  for (int k = 0; k < 4; ++k) Put64(p + 8 * k, time);
}

}  // namespace

// Rounds up to whole units: 0 stays 0, 1 gives 4096, 4096 stays and 4097 gives 8192.
uint64_t xbox_AllocationSize(uint64_t size) { return (size + ALLOCATION_UNIT - 1) / ALLOCATION_UNIT * ALLOCATION_UNIT; }

void xbox_WriteBasicInformation(uint8_t* out, const FileFacts& facts) {
  PutTimes(out, facts.time);
  Put32(out + 32, facts.attributes);
}

void xbox_WriteStandardInformation(uint8_t* out, const FileFacts& facts) {
  Put64(out, xbox_AllocationSize(facts.size));
  Put64(out + 8, facts.size);
  Put32(out + 16, facts.links);
  out[20] = 0;  // delete pending
  out[21] = (facts.attributes & FILE_ATTRIBUTE_FOLDER_BIT) ? 1 : 0;
  out[22] = 0;
  out[23] = 0;
}

void xbox_WriteInternalInformation(uint8_t* out, const FileFacts& facts) { Put64(out, facts.index); }

void xbox_WritePositionInformation(uint8_t* out, uint64_t position) { Put64(out, position); }

void xbox_WriteNetworkOpenInformation(uint8_t* out, const FileFacts& facts) {
  PutTimes(out, facts.time);
  Put64(out + 32, xbox_AllocationSize(facts.size));
  Put64(out + 40, facts.size);
  Put32(out + 48, facts.attributes);
}

uint32_t xbox_WriteDirectoryRecord(uint8_t* out, uint32_t length, const FileFacts& facts, const char* name,
                                   uint32_t name_length) {
  std::memset(out, 0, length);
  PutTimes(out + 8, facts.time);
  Put64(out + 40, facts.size);
  Put64(out + 48, xbox_AllocationSize(facts.size));
  Put32(out + 56, facts.attributes);
  Put32(out + 60, name_length);
  // The sum is made in 64 bits so a huge name_length cannot wrap and pass. With length 70 and a
  // 10-byte name, 74 does not fit: the name is left out, yet 74 is still returned.
  if (static_cast<uint64_t>(DIRECTORY_RECORD_HEADER) + name_length <= length) {
    std::memcpy(out + DIRECTORY_RECORD_HEADER, name, name_length);
  }
  return DIRECTORY_RECORD_HEADER + name_length;
}

void xbox_WriteVolumeInformation(uint8_t* out) {
  std::memset(out, 0, VOLUME_INFORMATION_SIZE);
  Put64(out, VOLUME_CREATION_TIME);
  Put32(out + 8, VOLUME_SERIAL);
  Put32(out + 12, 0);  // no label
}

void xbox_WriteSizeInformation(uint8_t* out) {
  Put64(out, VOLUME_TOTAL_UNITS);
  Put64(out + 8, VOLUME_AVAILABLE_UNITS);
  Put32(out + 16, VOLUME_SECTORS_PER_UNIT);
  Put32(out + 20, VOLUME_BYTES_PER_SECTOR);
}
