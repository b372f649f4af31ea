// File information by class, attributes by name, directory listings, volume
// information, setting information, device control and the disc's symbolic link,
// under temporary roots.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/kernel/files_fixture.h"

namespace files_test {
namespace {

constexpr uint32_t kNoMoreFiles = 0x80000006u;
constexpr uint32_t kUnsuccessful = 0xC0000001u;
constexpr uint32_t kLengthMismatch = 0xC0000004u;
constexpr uint32_t kInvalidParameter = 0xC000000Du;
constexpr uint32_t kNoSuchFile = 0xC000000Fu;
constexpr uint32_t kAccessDenied = 0xC0000022u;
constexpr uint32_t kNameNotFound = 0xC0000034u;
constexpr uint32_t kPathNotFound = 0xC000003Au;
constexpr uint32_t kNotSupported = 0xC00000BBu;
constexpr uint32_t kNotEmpty = 0xC0000101u;
// The game file is expected to show this one time in all four fields, whatever write time the host
// gave it.
constexpr uint64_t kGameDataTime = 0x01C4AFDD3AFE3CF0ull;
// The eight-byte string header sits here and its text 16 bytes further on, so the two do not
// overlap.
constexpr uint32_t kDirectoryName = 0x00500400u;  // a counted string for listing masks
constexpr uint32_t kDirectoryMaskText = 0x00500410u;
// Buffers are filled with this byte before a call. A byte that still holds it afterwards was not
// written.
constexpr uint8_t kFill = 0xCC;

class FileQueries : public FileServices {};

// Joins two little-endian dwords, the low one at the lower address.
uint64_t Guest64(uint32_t at) { return (static_cast<uint64_t>(xbox_ReadGuest32(at + 4)) << 32) | xbox_ReadGuest32(at); }

// The expected time is read from the host because the host stamps the file when the test writes
// it.
uint64_t HostWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// Refills the buffer and both status dwords first, so leftovers of an earlier query cannot pass
// for a result. The default length of 512 is larger than any record queried here, so only tests
// that pass their own length meet the length check.
uint32_t Query(uint32_t handle, uint32_t information_class, uint32_t length = 512) {
  std::memset(xbox_GuestPtr(kInfo), kFill, 1024);
  xbox_WriteGuest32(kIoStatus, 0xAAAAAAAAu);
  xbox_WriteGuest32(kIoStatus + 4, 0xAAAAAAAAu);
  return KernelCall(kNtQueryInformationFile, {handle, kIoStatus, kInfo, length, information_class});
}

// The four times lie next to each other, eight bytes apart. The index is printed on failure to
// show which one differs.
void ExpectFourTimes(uint32_t at, uint64_t time) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Guest64(at + 8 * k), time) << k;
}

// Takes one open save file through the information classes in turn. For each it checks the
// reported length, the fields, and often the first byte after the record.
TEST_F(FileQueries, InformationClassesOfASaveFile) {
  const std::wstring path = SaveRoot() + L"\\TitleData\\info.sav";
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\info.sav", kGenericRead | kGenericWrite, kOverwriteIf, &h), 0u);
  Write(h, std::string(5000, 's'), 0);
  // The flush comes before the host's time is read, so that data still waiting to be written does
  // not move the time afterwards.
  KernelCall(kNtFlushBuffersFile, {h, 0});
  const uint64_t written = HostWriteTime(path);

  ASSERT_EQ(Query(h, 4), 0u);
  EXPECT_EQ(IoInformation(), 36u);
  ExpectFourTimes(kInfo, written);
  // Bit 0x10 is the directory attribute, which a plain file must not carry.
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 32) & 0x10, 0u);
  // Four times of 8 bytes and one attribute dword make 36, so offset 36 is the first byte past the
  // record.
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 36), kFill);

  ASSERT_EQ(Query(h, 5), 0u);
  EXPECT_EQ(IoInformation(), 24u);
  // The allocation size counts whole units of 4096 bytes: 5000 bytes need two, which is 8192. The
  // exact size follows at offset 8.
  EXPECT_EQ(Guest64(kInfo), 8192u);
  EXPECT_EQ(Guest64(kInfo + 8), 5000u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 16), 1u);
  // Offset 20 is the delete-pending flag and offset 21 the directory flag.
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 20), 0u);
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 21), 0u);

  // The file's number comes from the host and cannot be known in advance, so only its length of 8
  // and the byte after it are checked.
  ASSERT_EQ(Query(h, 6), 0u);
  EXPECT_EQ(IoInformation(), 8u);
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 8), kFill);

  // Reading 10 bytes from offset 0 leaves the file position at 10, which class 14 must then
  // report.
  Read(h, 10, 0);
  ASSERT_EQ(Query(h, 14), 0u);
  EXPECT_EQ(Guest64(kInfo), 10u);

  ASSERT_EQ(Query(h, 34), 0u);
  EXPECT_EQ(IoInformation(), 56u);
  ExpectFourTimes(kInfo, written);
  EXPECT_EQ(Guest64(kInfo + 32), 8192u);
  EXPECT_EQ(Guest64(kInfo + 40), 5000u);
  // The call reports 56 bytes although the fields end at 52, so the last dword keeps the guest's
  // old contents.
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 52), kFill);  // not written

  // An unsupported class is answered by the return value alone; neither the buffer nor the status
  // block changes.
  EXPECT_EQ(Query(h, 9), kNotSupported);
  EXPECT_EQ(xbox_ReadGuest8(kInfo), kFill);
  EXPECT_EQ(IoStatus(), 0xAAAAAAAAu);
  // The guest's length is checked before anything is written.
  EXPECT_EQ(Query(h, 34, 55), kLengthMismatch);
  EXPECT_EQ(xbox_ReadGuest8(kInfo), kFill);
  // A length of 64 is ample for class 4, so the null status block here and the null buffer below
  // are the only grounds for refusal.
  EXPECT_EQ(KernelCall(kNtQueryInformationFile, {h, 0, kInfo, 64, 4}), kInvalidParameter);
  EXPECT_EQ(KernelCall(kNtQueryInformationFile, {h, kIoStatus, 0, 64, 4}), kInvalidParameter);
  Close(h);
}

// Reaches the same game folder through D:, d: and \Device\CdRom0, so drive letter, letter case and
// device name must all resolve to one root.
TEST_F(FileQueries, FolderAndGameFiles) {
  HostMakeFolder(GameRoot() + L"\\media");
  HostWrite(GameRoot() + L"\\media\\intro.sfd", "movie");
  uint32_t folder = 0, file = 0;
  ASSERT_EQ(Create("D:\\media", kGenericRead, kOpen, &folder, kDirectoryFile), 0u);
  ASSERT_EQ(Query(folder, 5), 0u);
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 20), 0u);
  // The directory flag is set for the folder, where the save file above had 0.
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 21), 1u);
  ASSERT_EQ(Create("\\Device\\CdRom0\\media\\intro.sfd", kGenericRead, kOpen, &file), 0u);
  ASSERT_EQ(Query(file, 4), 0u);
  ExpectFourTimes(kInfo, kGameDataTime);
  ASSERT_EQ(Query(file, 34), 0u);
  ExpectFourTimes(kInfo, kGameDataTime);
  // This call does not go through Query, so the buffer has to be refilled by hand.
  std::memset(xbox_GuestPtr(kInfo), kFill, 64);
  ASSERT_EQ(KernelCall(kNtQueryFullAttributesFile, {Attributes("d:\\media\\intro.sfd"), kInfo}), 0u);
  ExpectFourTimes(kInfo, kGameDataTime);
  EXPECT_EQ(Guest64(kInfo + 40), 5u);
  // The five bytes of the file still take one whole unit of 4096.
  EXPECT_EQ(Guest64(kInfo + 32), 4096u);
  Close(file);
  Close(folder);
}

// Asks by path, with no handle opened, and expects the layout of class 34: times, allocation at
// 32, size at 40, and the dword at 52 left alone.
TEST_F(FileQueries, FullAttributesByName) {
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  const std::wstring path = SaveRoot() + L"\\TitleData\\attr.sav";
  HostWrite(path, std::string(5000, 'a'));
  std::memset(xbox_GuestPtr(kInfo), kFill, 64);
  ASSERT_EQ(KernelCall(kNtQueryFullAttributesFile, {Attributes("T:\\attr.sav"), kInfo}), 0u);
  ExpectFourTimes(kInfo, HostWriteTime(path));
  EXPECT_EQ(Guest64(kInfo + 32), 8192u);
  EXPECT_EQ(Guest64(kInfo + 40), 5000u);
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 52), kFill);
  struct Case {
    const char* path;
    uint32_t status;
  };
  // A missing file and a missing folder on T: both answer name-not-found. The E: path and one that
  // climbs above the save root answer path-not-found.
  const Case cases[] = {{"T:\\nothing.sav", kNameNotFound},
                        {"T:\\nofolder\\x.sav", kNameNotFound},
                        {"E:\\x", kPathNotFound},
                        {"T:\\..\\..\\x", kPathNotFound}};
  for (const Case& c : cases) {
    EXPECT_EQ(KernelCall(kNtQueryFullAttributesFile, {Attributes(c.path), kInfo}), c.status) << c.path;
  }
  // A null attributes pointer counts as a path that cannot be found.
  EXPECT_EQ(KernelCall(kNtQueryFullAttributesFile, {0, kInfo}), kPathNotFound);
}

// One call of NtQueryDirectoryFile; an empty mask passes no file name.
uint32_t List(uint32_t folder, uint32_t length, const std::string& mask = "", uint32_t restart = 0) {
  uint32_t name = 0;
  if (!mask.empty()) {
    std::memcpy(xbox_GuestPtr(kDirectoryMaskText), mask.c_str(), mask.size() + 1);
    // The length leaves out the terminator and the maximum includes it: "*.sav" gives 5 and 6.
    xbox_WriteGuest16(kDirectoryName, static_cast<uint16_t>(mask.size()));
    xbox_WriteGuest16(kDirectoryName + 2, static_cast<uint16_t>(mask.size() + 1));
    xbox_WriteGuest32(kDirectoryName + 4, kDirectoryMaskText);
    name = kDirectoryName;
  }
  std::memset(xbox_GuestPtr(kInfo), kFill, 1024);
  xbox_WriteGuest32(kIoStatus, 0xAAAAAAAAu);
  return KernelCall(kNtQueryDirectoryFile, {folder, 0, 0, 0, kIoStatus, kInfo, length, 1, name, restart});
}

// The name has no terminator to rely on, so its length is taken from offset 60 of the record.
std::string ListedName() {
  return std::string(reinterpret_cast<const char*>(xbox_GuestPtr(kInfo + 64)), xbox_ReadGuest32(kInfo + 60));
}

// Every name of a listing until no more files; the first call may carry a mask.
std::set<std::string> ListAll(uint32_t folder, const std::string& mask = "") {
  // The host may return entries in any order, so names are gathered in a set.
  std::set<std::string> names;
  uint32_t status = List(folder, 512, mask);
  // The limit of 100 turns a listing that does not end into a failed status check instead of a
  // hang.
  for (int guard = 0; status == 0 && guard < 100; ++guard) {
    names.insert(ListedName());
    // The mask is passed only on the first call; the listing has to remember it for the following
    // ones.
    status = List(folder, 512);
  }
  EXPECT_EQ(status, kNoMoreFiles);
  EXPECT_EQ(IoStatus(), kNoMoreFiles);
  EXPECT_EQ(IoInformation(), 0u);
  return names;
}

TEST_F(FileQueries, ListingsComparedAsSets) {
  const std::wstring dir = SaveRoot() + L"\\TitleData\\list";
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostMakeFolder(dir);
  HostWrite(dir + L"\\one.sav", "1");
  HostWrite(dir + L"\\two.sav", "22");
  HostWrite(dir + L"\\notes.txt", "333");
  HostMakeFolder(dir + L"\\sub");
  uint32_t folder = 0;
  ASSERT_EQ(Create("T:\\list", kGenericRead, kOpen, &folder, kDirectoryFile), 0u);
  const std::set<std::string> all = {"one.sav", "two.sav", "notes.txt", "sub"};
  // Neither "." nor ".." is expected among the names.
  EXPECT_EQ(ListAll(folder), all);
  EXPECT_EQ(ListAll(folder), all);  // a call after the end starts again
  EXPECT_EQ(ListAll(folder, "*.sav"), (std::set<std::string>{"one.sav", "two.sav"}));

  // The record of one entry, and a restart.
  ASSERT_EQ(List(folder, 512, "two.sav"), 0u);
  // The fixed part of a record takes 64 bytes and "two.sav" 7 more, so 71 are reported.
  EXPECT_EQ(IoInformation(), 64u + 7);
  EXPECT_EQ(xbox_ReadGuest32(kInfo), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 4), 0u);
  ExpectFourTimes(kInfo + 8, HostWriteTime(dir + L"\\two.sav"));
  // Here the size comes before the allocation size, the reverse of classes 5 and 34.
  EXPECT_EQ(Guest64(kInfo + 40), 2u);
  EXPECT_EQ(Guest64(kInfo + 48), 4096u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 56) & 0x10, 0u);
  EXPECT_EQ(ListedName(), "two.sav");
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 71), 0u);  // the rest of the buffer is zeroed
  // The exact name matches one entry, so the second call reaches the end. The call after that
  // begins again, as any call after the end does.
  EXPECT_EQ(List(folder, 512), kNoMoreFiles);
  ASSERT_EQ(List(folder, 512), 0u);
  // The last argument asks for a restart, so the listing begins again without first being run to
  // its end.
  ASSERT_EQ(List(folder, 512, "", 1), 0u);
  Close(folder);
}

TEST_F(FileQueries, ListingEdgeCases) {
  const std::wstring dir = SaveRoot() + L"\\TitleData\\edge";
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostMakeFolder(dir);
  HostMakeFolder(dir + L"\\empty");
  HostWrite(dir + L"\\ten_chars!", "x");
  HostWrite(SaveRoot() + L"\\TitleData\\outside.sav", "parent");
  uint32_t folder = 0, empty = 0;
  ASSERT_EQ(Create("T:\\edge", kGenericRead, kOpen, &folder, kDirectoryFile), 0u);
  ASSERT_EQ(Create("T:\\edge\\empty", kGenericRead, kOpen, &empty, kDirectoryFile), 0u);

  // An empty folder listed without a mask answers no-more-files, while a mask that matches nothing
  // answers no-such-file.
  EXPECT_EQ(List(empty, 512), kNoMoreFiles);
  EXPECT_EQ(IoInformation(), 0u);
  EXPECT_EQ(List(folder, 512, "*.nothing"), kNoSuchFile);
  EXPECT_EQ(IoStatus(), kNoSuchFile);

  // 70 bytes for a name of 10: the record without the name.
  ASSERT_EQ(List(folder, 70, "ten_chars!"), 0u);
  // The full name length is still reported, and the 74 below is 64 + 10, more than the 70 bytes
  // offered. The guest can tell from this how much room it needs.
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 60), 10u);
  EXPECT_EQ(IoInformation(), 74u);
  for (uint32_t k = 64; k < 70; ++k) EXPECT_EQ(xbox_ReadGuest8(kInfo + k), 0u) << k;
  // Zeroing stops at the guest's length: offset 70 is the first byte outside the buffer.
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 70), kFill);

  // Too small for a record at all.
  EXPECT_EQ(List(folder, 63), kUnsuccessful);
  EXPECT_EQ(IoStatus(), kUnsuccessful);
  EXPECT_EQ(KernelCall(kNtQueryDirectoryFile, {folder, 0, 0, 0, kIoStatus, 0, 512, 1, 0, 0}), kUnsuccessful);

  // Masks may not reach outside the folder.
  for (const char* mask : {"..\\*", "../*.sav", "..", "sub\\*", "C:*"}) {
    // Each mask is refused before a record is written, which the untouched byte at the start of
    // the name shows.
    EXPECT_EQ(List(folder, 512, mask), kInvalidParameter) << mask;
    EXPECT_EQ(xbox_ReadGuest8(kInfo + 64), kFill) << mask;
  }
  Close(empty);
  Close(folder);
}

// Eight listings can be remembered at once. Every folder holds two entries, so going on and
// starting again give different names.
TEST_F(FileQueries, NinthListingIsNotRemembered) {
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  uint32_t folders[9];
  for (int k = 0; k < 9; ++k) {
    const std::wstring dir = SaveRoot() + L"\\TitleData\\nine" + std::to_wstring(k);
    HostMakeFolder(dir);
    HostWrite(dir + L"\\a", "a");
    HostWrite(dir + L"\\b", "b");
    ASSERT_EQ(Create("T:\\nine" + std::to_string(k), kGenericRead, kOpen, &folders[k], kDirectoryFile), 0u);
  }
  // The order matters: folders 0 to 7 take the eight places, and folder 8 finds none left.
  for (int k = 0; k < 9; ++k) ASSERT_EQ(List(folders[k], 512), 0u) << k;
  // The comma makes the call first and then reads the name it left in the buffer.
  const std::string first_of_ninth = (List(folders[8], 512), ListedName());
  ASSERT_EQ(List(folders[8], 512), 0u);
  EXPECT_EQ(ListedName(), first_of_ninth);  // started again each time
  // The eight remembered listings go on to their second entry and end.
  for (int k = 0; k < 8; ++k) {
    // The first entry was taken in the loop above, so one more call succeeds and the next reports
    // the end. The calls on the ninth folder must not have pushed any of these out.
    EXPECT_EQ(List(folders[k], 512), 0u) << k;
    EXPECT_EQ(List(folders[k], 512), kNoMoreFiles) << k;
  }
  for (uint32_t f : folders) Close(f);
}

TEST_F(FileQueries, ClosingAFolderEndsItsListing) {
  const std::wstring dir = SaveRoot() + L"\\TitleData\\closing";
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostMakeFolder(dir);
  HostWrite(dir + L"\\a", "a");
  HostWrite(dir + L"\\b", "b");
  uint32_t folder = 0;
  ASSERT_EQ(Create("T:\\closing", kGenericRead, kOpen, &folder, kDirectoryFile), 0u);
  // Takes one of the two entries before the close. If the position outlived the handle, a reopened
  // folder given the same handle value would list only the other entry.
  ASSERT_EQ(List(folder, 512), 0u);
  Close(folder);
  ASSERT_EQ(Create("T:\\closing", kGenericRead, kOpen, &folder, kDirectoryFile), 0u);
  EXPECT_EQ(ListAll(folder), (std::set<std::string>{"a", "b"}));
  Close(folder);
}

TEST_F(FileQueries, SetInformationClasses) {
  const std::wstring path = SaveRoot() + L"\\TitleData\\set.sav";
  uint32_t h = 0;
  // 0x10000 is delete access, needed for the disposition step at the end, and 0x100 is the right
  // to write attributes, needed to set the times.
  ASSERT_EQ(Create("T:\\set.sav", kGenericRead | kGenericWrite | 0x10000u | 0x100u, kOverwriteIf, &h), 0u);
  Write(h, "0123456789", 0);

  // Times: a zero time stays as it was.
  const uint64_t creation = 0x01D0000000000000ull, write = 0x01D1000000000000ull;
  // With the block cleared, only the creation time at 0 and the write time at 16 are filled in;
  // the other two times and the attributes stay 0.
  std::memset(xbox_GuestPtr(kInfo), 0, 40);
  xbox_WriteGuest32(kInfo, static_cast<uint32_t>(creation));
  xbox_WriteGuest32(kInfo + 4, static_cast<uint32_t>(creation >> 32));
  xbox_WriteGuest32(kInfo + 16, static_cast<uint32_t>(write));
  xbox_WriteGuest32(kInfo + 20, static_cast<uint32_t>(write >> 32));
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 40, 4}), 0u);
  EXPECT_EQ(IoStatus(), 0u);
  EXPECT_EQ(HostWriteTime(path), write);
  // One byte short of the 36 that class 4 needs. The call above passed 40, so a longer buffer is
  // accepted.
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 35, 4}), kLengthMismatch);

  // Position, then end of file there.
  xbox_WriteGuest32(kInfo, 4);
  // The high dword stays 0 for the later steps, which rewrite only the low one.
  xbox_WriteGuest32(kInfo + 4, 0);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 8, 14}), 0u);
  // No offset is passed, so the read starts at the position just set: from 4 in "0123456789" come
  // "456".
  EXPECT_EQ(Read(h, 3), 0u);
  EXPECT_EQ(BufferText(3), "456");
  xbox_WriteGuest32(kInfo, 6);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 8, 20}), 0u);
  ASSERT_EQ(Query(h, 5), 0u);
  EXPECT_EQ(Guest64(kInfo + 8), 6u);
  // This 2 must have no effect. The first call is a byte short and the second uses a class that is
  // ignored, so the size checked below is still 6.
  xbox_WriteGuest32(kInfo, 2);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 7, 20}), kLengthMismatch);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 8, 99}), 0u);  // other classes: nothing
  ASSERT_EQ(Query(h, 5), 0u);
  EXPECT_EQ(Guest64(kInfo + 8), 6u);

  // Disposition: deleted when closed.
  xbox_WriteGuest8(kInfo, 1);
  // Class 13 reads a single byte, where 1 marks the file for deletion. The file goes when the
  // handle is closed.
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 1, 13}), 0u);
  Close(h);
  EXPECT_FALSE(HostExists(path));
}

TEST_F(FileQueries, SetInformationFailures) {
  const std::wstring dir = SaveRoot() + L"\\TitleData\\full";
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostMakeFolder(dir);
  HostWrite(dir + L"\\x", "x");
  uint32_t folder = 0;
  // Delete access is granted here, so the refusal that follows can only come from the file inside
  // the folder.
  ASSERT_EQ(Create("T:\\full", kGenericRead | 0x10000u, kOpen, &folder, kDirectoryFile), 0u);
  xbox_WriteGuest8(kInfo, 1);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {folder, kIoStatus, kInfo, 1, 13}), kNotEmpty);
  EXPECT_EQ(IoStatus(), kNotEmpty);
  Close(folder);
  EXPECT_TRUE(HostExists(dir));

  // Without delete access the mark is refused.
  uint32_t h = 0;
  // Opened for reading only, without the 0x10000 of the folder above.
  ASSERT_EQ(Create("T:\\full\\x", kGenericRead, kOpen, &h), 0u);
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {h, kIoStatus, kInfo, 1, 13}), kAccessDenied);
  Close(h);
  EXPECT_TRUE(HostExists(dir + L"\\x"));
}

TEST_F(FileQueries, VolumeInformation) {
  std::memset(xbox_GuestPtr(kInfo), kFill, 64);
  // The handle belongs to no open file, and 0 is used further down. The answer is the same fixed
  // data whatever the handle.
  EXPECT_EQ(KernelCall(kNtQueryVolumeInformationFile, {0x12345678, kIoStatus, kInfo, 24, 1}), 0u);
  EXPECT_EQ(IoInformation(), 24u);
  EXPECT_EQ(Guest64(kInfo), 0x01C00000ull << 32);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 8), 0xD0A3D0A3u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 12), 0u);
  EXPECT_EQ(Guest64(kInfo + 16), 0u);
  EXPECT_EQ(xbox_ReadGuest8(kInfo + 24), kFill);
  EXPECT_EQ(KernelCall(kNtQueryVolumeInformationFile, {0, kIoStatus, kInfo, 24, 3}), 0u);
  // 0x100000 units of 8 sectors of 512 bytes make 4 GiB in total, and the 0x80000 below leaves 2
  // GiB free.
  EXPECT_EQ(Guest64(kInfo), 0x100000u);
  EXPECT_EQ(Guest64(kInfo + 8), 0x80000u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 16), 8u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 20), 512u);
  // Refilled after the successful calls, so the last check shows that neither refused call wrote
  // anything.
  std::memset(xbox_GuestPtr(kInfo), kFill, 64);
  EXPECT_EQ(KernelCall(kNtQueryVolumeInformationFile, {0, kIoStatus, kInfo, 24, 2}), kNotSupported);
  EXPECT_EQ(KernelCall(kNtQueryVolumeInformationFile, {0, kIoStatus, kInfo, 23, 1}), kLengthMismatch);
  EXPECT_EQ(xbox_ReadGuest8(kInfo), kFill);
}

TEST_F(FileQueries, DeviceControlAndTheDiscLink) {
  for (uint32_t slot : {kNtDeviceIoControlFile, kNtFsControlFile}) {
    // The status is set to 0 first, so the error found there afterwards must come from this call
    // and not from the previous slot.
    xbox_WriteGuest32(kIoStatus, 0);
    EXPECT_EQ(KernelCall(slot, {0x66000000u, 0, 0, 0, kIoStatus, 0x2D4800, 0, 0, 0, 0}), kNotSupported);
    EXPECT_EQ(IoStatus(), kNotSupported);
  }
  xbox_WriteGuest32(kHandleOut, 0);
  EXPECT_EQ(KernelCall(kNtOpenSymbolicLinkObject, {kHandleOut, Attributes("\\??\\D:")}), 0u);
  const uint32_t link = xbox_ReadGuest32(kHandleOut);
  // The link handle is a fixed value, which is why the next test can use it without opening the
  // link.
  EXPECT_EQ(link, 0xDEAD0001u);

  struct Case {
    uint16_t maximum;
    bool text;
  };
  // "\Device\CdRom0" has 14 characters and needs a 15th byte for its terminator. A maximum of 15
  // just fits; with 14 nothing is copied.
  for (const Case& c : {Case{15, true}, Case{64, true}, Case{14, false}}) {
    std::memset(xbox_GuestPtr(kNameText), kFill, 32);
    xbox_WriteGuest16(kObjectName, 0);
    xbox_WriteGuest16(kObjectName + 2, c.maximum);
    xbox_WriteGuest32(kObjectName + 4, kNameText);
    xbox_WriteGuest32(kOffset, 0);
    EXPECT_EQ(KernelCall(kNtQuerySymbolicLinkObject, {link, kObjectName, kOffset}), 0u);
    // The length is reported even when the text does not fit, and the call still succeeds.
    EXPECT_EQ(xbox_ReadGuest32(kOffset), 14u);
    if (c.text) {
      // Both strings are built with an explicit length of 15 so that the terminator is compared as
      // well.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(xbox_GuestPtr(kNameText)), 15),
                std::string("\\Device\\CdRom0\0", 15));
      EXPECT_EQ(xbox_ReadGuest16(kObjectName), 14u);
    } else {
      EXPECT_EQ(xbox_ReadGuest8(kNameText), kFill);
      EXPECT_EQ(xbox_ReadGuest16(kObjectName), 0u);
    }
  }
  EXPECT_EQ(Close(link), 0u);
}

// Passes pointers outside guest memory or running past its end, and expects an error status with
// nothing written.
TEST_F(FileQueries, SymbolicLinkRefusesPointersItCannotUse) {
  constexpr uint32_t kUnmapped = 0xE8000000u;
  constexpr uint32_t kWraps = 0xFFFFFFFEu;  // its four bytes run past 4 GiB
  for (uint32_t out : {kUnmapped, kWraps}) {
    EXPECT_EQ(KernelCall(kNtOpenSymbolicLinkObject, {out, Attributes("\\??\\D:")}), 0xC000000Du) << out;
  }
  EXPECT_EQ(KernelCall(kNtOpenSymbolicLinkObject, {0, Attributes("\\??\\D:")}), 0u);  // no handle asked for
  struct Case {
    uint32_t target, buffer, returned_length;
  };
  // Each row spoils one of the three pointers and leaves the other two usable. In the fourth row,
  // 0xFFFFFFF8 has only 8 bytes left below 4 GiB, too few for the 15 of the text.
  const Case cases[] = {
      {kUnmapped, kNameText, kOffset},
      {kWraps, kNameText, kOffset},
      {kObjectName, kUnmapped, kOffset},
      {kObjectName, 0xFFFFFFF8u, kOffset},
      {kObjectName, kNameText, kUnmapped},
      {kObjectName, kNameText, kWraps},
  };
  for (const Case& c : cases) {
    std::memset(xbox_GuestPtr(kNameText), kFill, 32);
    xbox_WriteGuest16(kObjectName, 0);
    xbox_WriteGuest16(kObjectName + 2, 64);
    xbox_WriteGuest32(kObjectName + 4, c.buffer);
    xbox_WriteGuest32(kOffset, 0);
    EXPECT_EQ(KernelCall(kNtQuerySymbolicLinkObject, {0xDEAD0001u, c.target, c.returned_length}), 0xC000000Du)
        << c.target << " " << c.buffer << " " << c.returned_length;
    // All three outputs must be unchanged, so the pointers have to be checked before the first
    // write, even when the bad one is the last argument.
    EXPECT_EQ(xbox_ReadGuest8(kNameText), kFill);
    EXPECT_EQ(xbox_ReadGuest16(kObjectName), 0u);
    EXPECT_EQ(xbox_ReadGuest32(kOffset), 0u);
  }
}

}  // namespace
}  // namespace files_test
