// After the 4,096 entries of the file table are used, opens hand the guest host
// handles; only those are accepted and closed, never a neighbouring value. Its own
// process: the table only grows.
#include <gtest/gtest.h>

#include <vector>

#include "tests/kernel/files_fixture.h"

namespace files_test {
namespace {

constexpr int kTableEntries = 4096;
constexpr uint32_t kInvalidHandle = 0xC0000008u;

class FileTableFull : public FileServices {};

TEST_F(FileTableFull, OverflowHandlesAreHostHandlesTheKernelRecorded) {
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostWrite(SaveRoot() + L"\\TitleData\\many.dat", "overflow");
  std::vector<uint32_t> entries;
  for (int k = 0; k < kTableEntries; ++k) {
    uint32_t h = 0;
    ASSERT_EQ(Create("T:\\many.dat", kGenericRead, kOpen, &h), 0u) << k;
    ASSERT_EQ(h, 0x66000000u | (static_cast<uint32_t>(k) * 4)) << k;
    entries.push_back(h);
    Close(h);  // a closed entry stays used
  }
  uint32_t overflow = 0;
  ASSERT_EQ(Create("T:\\many.dat", kGenericRead, kOpen, &overflow), 0u);
  EXPECT_NE(overflow & 0xFF000000u, 0x66000000u);
  EXPECT_EQ(Read(overflow, 8, 0), 0u);
  EXPECT_EQ(BufferText(8), "overflow");
  EXPECT_EQ(Read(overflow + 4, 8, 0), kInvalidHandle);  // a forged neighbour
  EXPECT_EQ(Close(overflow + 4), 0u);

  const HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(overflow));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(host, &flags));
  EXPECT_EQ(Close(overflow), 0u);
  EXPECT_FALSE(GetHandleInformation(host, &flags));
  EXPECT_EQ(Read(overflow, 8, 0), kInvalidHandle);  // forgotten once closed
  EXPECT_EQ(Close(overflow), 0u);

  // The table's entries still reopen for reading.
  EXPECT_EQ(Read(entries.back(), 8, 0), 0u);
  EXPECT_EQ(BufferText(8), "overflow");
  Close(entries.back());
}

}  // namespace
}  // namespace files_test
