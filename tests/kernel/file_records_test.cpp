// The console's information records against bytes written out by hand.
#include "kernel/file_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A file of 5,000 bytes, written at 0x0102030405060708, attributes 0x20.
const FileFacts kFile = {0x0102030405060708ull, 5000, 0x20, 3, 0x1122334455667788ull};

// The time 0x0102030405060708 as stored: low dword first, each little-endian.
const Bytes kTime = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

// Joins the parts in order, so an expected record can be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Built when the program starts from kTime, so it must stay below it: objects in one file are
// initialised in the order they are defined.
const Bytes kFourTimes = Cat({kTime, kTime, kTime, kTime});
// 8192 is 0x2000 and 5000 is 0x1388, each stored with its low byte first.
const Bytes kAllocation8192 = {0x00, 0x20, 0, 0, 0, 0, 0, 0};
const Bytes kSize5000 = {0x88, 0x13, 0, 0, 0, 0, 0, 0};

// Gives the writer four bytes more than the record's size, filled with 0xCC, so that a write past
// the end shows up in the comparison.
Bytes Write(void (*writer)(uint8_t*, const FileFacts&), const FileFacts& facts, size_t size) {
  Bytes out(size + 4, 0xCC);
  writer(out.data(), facts);
  return out;
}

TEST(FileRecords, BasicInformation) {
  EXPECT_EQ(Write(xbox_WriteBasicInformation, kFile, 36), Cat({kFourTimes, {0x20, 0, 0, 0}, {0xCC, 0xCC, 0xCC, 0xCC}}));
}

TEST(FileRecords, StandardInformationOfAFileAndAFolder) {
  EXPECT_EQ(Write(xbox_WriteStandardInformation, kFile, 24),
            Cat({kAllocation8192, kSize5000, {3, 0, 0, 0}, {0, 0, 0, 0}, {0xCC, 0xCC, 0xCC, 0xCC}}));
  FileFacts folder = kFile;
  folder.size = 0;
  // Attribute 0x10 alone has to turn on the directory flag, the second byte of the last group
  // expected below.
  folder.attributes = 0x10;
  folder.links = 1;
  EXPECT_EQ(Write(xbox_WriteStandardInformation, folder, 24),
            Cat({Bytes(8, 0), Bytes(8, 0), {1, 0, 0, 0}, {0, 1, 0, 0}, {0xCC, 0xCC, 0xCC, 0xCC}}));
}

TEST(FileRecords, InternalAndPositionInformation) {
  EXPECT_EQ(Write(xbox_WriteInternalInformation, kFile, 8),
            Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xCC, 0xCC, 0xCC, 0xCC}));
  Bytes out(8);
  // The value has one bit in each dword, so a lost or swapped high half would show.
  xbox_WritePositionInformation(out.data(), 0x100000001ull);
  EXPECT_EQ(out, Bytes({1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(FileRecords, NetworkOpenInformationLeavesItsLastDword) {
  EXPECT_EQ(Write(xbox_WriteNetworkOpenInformation, kFile, 52),
            Cat({kFourTimes, kAllocation8192, kSize5000, {0x20, 0, 0, 0}, {0xCC, 0xCC, 0xCC, 0xCC}}));
}

TEST(FileRecords, AllocationSizeRoundsUpToWholeUnits) {
  // The cases sit on both sides of a unit boundary: 4096 stays, 4097 becomes 8192. The last one
  // fails if the sum is cut to 32 bits.
  const uint64_t cases[][2] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}, {5000, 8192}, {1ull << 32, 1ull << 32}};
  for (const auto& c : cases) EXPECT_EQ(xbox_AllocationSize(c[0]), c[1]) << c[0];
}

TEST(FileRecords, DirectoryRecordWithAndWithoutRoomForTheName) {
  // 8 zero bytes, 32 of times, 8 each for size and allocation, and 4 each for attributes and name
  // length add up to 64.
  const Bytes header = Cat({Bytes(8, 0), kFourTimes, kSize5000, kAllocation8192, {0x20, 0, 0, 0}, {10, 0, 0, 0}});
  ASSERT_EQ(header.size(), 64u);
  Bytes out(80, 0xCC);
  EXPECT_EQ(xbox_WriteDirectoryRecord(out.data(), 80, kFile, "save01.dat", 10), 74u);
  EXPECT_EQ(out, Cat({header, {'s', 'a', 'v', 'e', '0', '1', '.', 'd', 'a', 't'}, Bytes(6, 0)}));

  // 70 bytes: the name does not fit, so none of it is copied; the buffer is zeroed.
  out.assign(80, 0xCC);
  // The result is again 64 + 10 = 74: it tells what the entry needs, not what was written.
  EXPECT_EQ(xbox_WriteDirectoryRecord(out.data(), 70, kFile, "save01.dat", 10), 74u);
  EXPECT_EQ(out, Cat({header, Bytes(6, 0), Bytes(10, 0xCC)}));
}

TEST(FileRecords, VolumeAndSizeInformation) {
  Bytes out(24, 0xCC);
  xbox_WriteVolumeInformation(out.data());
  EXPECT_EQ(out, Cat({{0, 0, 0, 0, 0, 0, 0xC0, 0x01}, {0xA3, 0xD0, 0xA3, 0xD0}, Bytes(4, 0), Bytes(8, 0)}));
  // The buffer still holds the volume record, so all 24 bytes must be overwritten for the
  // comparison to hold. The last group, {0, 2, 0, 0}, is 512.
  xbox_WriteSizeInformation(out.data());
  EXPECT_EQ(out, Cat({{0, 0, 0x10, 0, 0, 0, 0, 0}, {0, 0, 0x08, 0, 0, 0, 0, 0}, {8, 0, 0, 0}, {0, 2, 0, 0}}));
}

}  // namespace
