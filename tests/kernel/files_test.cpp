// The file services under temporary roots: open dispositions and their statuses,
// reads and writes at offsets, completions at the next alertable delay, the disc copy
// standing in for archive copies being written, deletes, and handle confinement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/kernel/files_fixture.h"
#include "tests/kernel/files_guest.h"

namespace files_test {
namespace {

constexpr uint32_t kStatusPending = 259;
constexpr uint32_t kUserApc = 0xC0;
constexpr uint32_t kUnsuccessful = 0xC0000001u;
constexpr uint32_t kInvalidHandle = 0xC0000008u;
constexpr uint32_t kInvalidParameter = 0xC000000Du;
constexpr uint32_t kEndOfFile = 0xC0000011u;
constexpr uint32_t kNameNotFound = 0xC0000034u;
constexpr uint32_t kPathNotFound = 0xC000003Au;
constexpr uint32_t kUnmapped = 0xE8000000u;  // no guest view there
// Written to the status block before a call; finding it afterwards shows that the export left the
// block alone.
constexpr uint32_t kSentinel = 0xAAAAAAAAu;

class Files : public FileServices {};

// The top byte marks a file handle and the rest is the table index times 4, so entry 3 is
// 0x6600000C.
bool InFileRange(uint32_t handle) { return (handle & 0xFF000000u) == 0x66000000u; }

// Passes an interval of zero through kOffset, the same words Read and Write use for their offset.
// The answer is kUserApc when completions ran and 0 otherwise.
uint32_t Delay(uint32_t alertable) {
  xbox_WriteGuest32(kOffset, 0);
  xbox_WriteGuest32(kOffset + 4, 0);
  return KernelCall(kKeDelayExecutionThread, {1, alertable, kOffset});
}

TEST_F(Files, OpenDispositionsAndTheirStatuses) {
  uint32_t folder = 0;
  // Creates the folder through the guest path; T: lies in TitleData under the save root, which is
  // where the host check below looks.
  ASSERT_EQ(Create("T:\\disp", kGenericRead, kOpenIf, &folder, kDirectoryFile), 0u);
  Close(folder);
  const std::wstring dir = SaveRoot() + L"\\TitleData\\disp";
  ASSERT_TRUE(HostExists(dir));

  struct Case {
    const char* path;
    uint32_t access, disposition, options, attributes, status, information;
  };
  // The rows run in order and depend on each other: new.dat is created by the third row, which
  // makes the fourth fail and lets the later kOverwrite succeed. Information is 2 only for kCreate
  // making something new; kOpenIf and kSupersede answer 1 even when the file did not exist before.
  // A refused open gives 0.
  const Case cases[] = {
      {"T:\\disp\\missing.dat", kGenericRead, kOpen, 0, 0, kNameNotFound, 0},
      {"T:\\nofolder\\x.dat", kGenericRead, kOpen, 0, 0, kPathNotFound, 0},
      {"T:\\disp\\new.dat", kGenericWrite, kCreate, 0, 0, 0, 2},
      {"T:\\disp\\new.dat", kGenericWrite, kCreate, 0, 0, kUnsuccessful, 0},  // the host says "exists" (80)
      {"T:\\disp\\openif.dat", kGenericWrite, kOpenIf, 0, 0, 0, 1},
      {"T:\\disp\\openif.dat", kGenericRead, kOpenIf, 0, 0, 0, 1},
      {"T:\\disp\\trunc.dat", kGenericWrite, kOverwrite, 0, 0, kNameNotFound, 0},
      {"T:\\disp\\new.dat", kGenericWrite, kOverwrite, 0, 0, 0, 1},
      {"T:\\disp\\sup.dat", kGenericWrite, kSupersede, 0, 0, 0, 1},
      {"T:\\disp\\sup.dat", kGenericWrite, kOverwriteIf, 0, 0, 0, 1},
      {"T:\\disp\\ro.dat", kGenericWrite, kCreate, 0, 1, 0, 2},
      {"T:\\disp\\ro.dat", kSynchronize, kOpen, 0, 0, 0, 1},  // synchronise alone reads
      {"T:\\disp\\sub", kGenericRead, kCreate, kDirectoryFile, 0, 0, 2},
      {"T:\\disp\\sub\\*.sav", kGenericRead, kCreate, 0, 0, 0, 1},  // opens the folder
      {"D:\\", kGenericRead, kOpen, kDirectoryFile, 0, 0, 1},
      {"E:\\foo", kGenericRead, kOpen, 0, 0, kPathNotFound, 0},
      {"T:\\..\\x", kGenericWrite, kOpenIf, 0, 0, kPathNotFound, 0},
      {"T:\\disp\\..\\..\\UserData\\x", kGenericWrite, kOpenIf, 0, 0, kPathNotFound, 0},
      // Device names open the host's devices in any folder: never passed on.
      {"T:\\NUL", kGenericWrite, kOpenIf, 0, 0, kPathNotFound, 0},
      {"T:\\COM1.sav", kGenericWrite, kOverwriteIf, 0, 0, kPathNotFound, 0},
      {"D:\\AUX", kGenericRead, kOpen, 0, 0, kPathNotFound, 0},
      {"T:\\disp\\con.dat", kGenericRead, kOpenIf, 0, 0, kPathNotFound, 0},
  };
  for (const Case& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(Create(c.path, c.access, c.disposition, &handle, c.options, c.attributes), c.status) << c.path;
    // The status block must carry the same status as the return value, for refusals as well.
    EXPECT_EQ(IoStatus(), c.status) << c.path;
    EXPECT_EQ(IoInformation(), c.information) << c.path;
    if (c.status == 0) {
      EXPECT_TRUE(InFileRange(handle)) << c.path;
      Close(handle);
    } else {
      // Holds because Create clears kHandleOut first and a refused open leaves it alone.
      EXPECT_EQ(handle, 0u) << c.path;
    }
  }
  EXPECT_TRUE(HostExists(dir + L"\\sub"));
  EXPECT_NE(GetFileAttributesW((dir + L"\\ro.dat").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // The climbing names in the table could have landed in these two places, so neither file may
  // exist.
  EXPECT_FALSE(HostExists(SaveRoot() + L"\\TitleData\\x"));
  EXPECT_FALSE(HostExists(SaveRoot() + L"\\UserData\\x"));

  // No object name at all.
  xbox_WriteGuest32(kIoStatus, kSentinel);
  // The third argument is the address of the object attributes; with 0 there the open is refused
  // as an unknown path, yet the status block is still filled in.
  EXPECT_EQ(KernelCall(kNtCreateFile, {kHandleOut, kGenericRead, 0, kIoStatus, 0, 0, 7, kOpen, 0}), kPathNotFound);
  EXPECT_EQ(IoStatus(), kPathNotFound);
}

TEST_F(Files, AnswerPointersAreCheckedBeforeAnythingIsOpened) {
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\order.dat", kGenericWrite, kOverwriteIf, &h), 0u);
  Write(h, "keep me");
  Close(h);
  // Handles are given out in steps of 4, so this value shows at the end whether a refused open
  // took an entry.
  const uint32_t before = h;
  struct Case {
    const char* path;
    uint32_t disposition, handle_out, io_status;
  };
  // The block is 8 bytes long: its first word would fill 0xFFFFFFFC to 0xFFFFFFFF and its second
  // would start at 0. A handle address of 0xFFFFFFFE, used below, runs over in the same way after
  // two bytes.
  constexpr uint32_t kWraps = 0xFFFFFFFCu;  // an io status block that runs past 4 GiB
  const Case cases[] = {
      {"T:\\order.dat", kOverwrite, kUnmapped, kIoStatus},      // would truncate
      {"T:\\order.dat", kSupersede, kHandleOut, kUnmapped},     // would truncate
      {"T:\\order.dat", kOverwriteIf, kHandleOut, kWraps},
      {"T:\\order_new.dat", kCreate, kUnmapped, kIoStatus},     // would create
      {"T:\\order_new.dat", kOpenIf, 0xFFFFFFFEu, kIoStatus},
      {"T:\\order_dir", kCreate, kUnmapped, kIoStatus},         // would create a folder
  };
  for (const Case& c : cases) {
    xbox_WriteGuest32(kIoStatus, kSentinel);
    // Options are 1, a folder, only for the path containing "dir"; the other rows ask for files.
    EXPECT_EQ(KernelCall(kNtCreateFile, {c.handle_out, kGenericWrite, Attributes(c.path), c.io_status, 0, 0, 7,
                                         c.disposition, std::string(c.path).find("dir") != std::string::npos ? 1u : 0u}),
              kInvalidParameter)
        << c.path;
    // The same bad pointers go through NtOpenFile, which has its own shorter argument list without
    // a disposition.
    EXPECT_EQ(KernelCall(kNtOpenFile, {c.handle_out, kGenericRead, Attributes(c.path), c.io_status, 7, 0}),
              kInvalidParameter)
        << c.path;
    // Where the status block is valid and only the handle address is bad, the block must still be
    // untouched: the check covers both pointers before either is written.
    EXPECT_EQ(xbox_ReadGuest32(kIoStatus), kSentinel) << c.path;
  }
  // Three rows name this file with dispositions that would empty it, so the old text proves that
  // the host file was not opened for them.
  EXPECT_EQ(HostRead(SaveRoot() + L"\\TitleData\\order.dat"), "keep me");
  EXPECT_FALSE(HostExists(SaveRoot() + L"\\TitleData\\order_new.dat"));
  EXPECT_FALSE(HostExists(SaveRoot() + L"\\TitleData\\order_dir"));
  // No table entry was used by the refused opens: the next one follows the last.
  ASSERT_EQ(Create("T:\\order.dat", kGenericRead, kOpen, &h), 0u);
  EXPECT_EQ(h, before + 4);
  Close(h);
}

TEST_F(Files, OverwriteAndOpenFileKeepTheirMeaning) {
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\over.dat", kGenericWrite, kOverwriteIf, &h), 0u);
  Write(h, "0123456789");
  Close(h);
  ASSERT_EQ(Create("T:\\over.dat", kGenericWrite, kOverwrite, &h), 0u);
  Close(h);
  // HostRead answers "<missing>" for an absent file, so an empty string means the file was
  // truncated and still exists.
  EXPECT_EQ(HostRead(SaveRoot() + L"\\TitleData\\over.dat"), "");
  HostWrite(SaveRoot() + L"\\TitleData\\open.dat", "opened");
  xbox_WriteGuest32(kHandleOut, 0);
  EXPECT_EQ(KernelCall(kNtOpenFile, {kHandleOut, kGenericRead, Attributes("T:\\open.dat"), kIoStatus, 7, 0}), 0u);
  EXPECT_EQ(IoInformation(), 1u);
  h = xbox_ReadGuest32(kHandleOut);
  EXPECT_EQ(Read(h, 6, 0), 0u);
  EXPECT_EQ(BufferText(6), "opened");
  Close(h);
  // NtOpenFile takes no disposition and does not create: an absent name is refused.
  EXPECT_EQ(KernelCall(kNtOpenFile, {kHandleOut, kGenericRead, Attributes("T:\\absent.dat"), kIoStatus, 7, 0}),
            kNameNotFound);
}

TEST_F(Files, RelativeNamesUnderAnOpenFolder) {
  uint32_t folder = 0;
  ASSERT_EQ(Create("T:\\rel", kGenericRead, kOpenIf, &folder, kDirectoryFile), 0u);
  // The host call does not create folders, so the guest open above has to come first.
  HostWrite(SaveRoot() + L"\\TitleData\\rel\\inner.txt", "inner");
  xbox_WriteGuest32(kHandleOut, 0);
  // The folder's handle goes in as the root directory, so the name carries no drive. The handle
  // must stay open until both relative opens are done.
  EXPECT_EQ(KernelCall(kNtCreateFile,
                       {kHandleOut, kGenericRead, Attributes("inner.txt", folder), kIoStatus, 0, 0, 7, kOpen, 0}),
            0u);
  const uint32_t inner = xbox_ReadGuest32(kHandleOut);
  EXPECT_EQ(Read(inner, 5, 0), 0u);
  EXPECT_EQ(BufferText(5), "inner");
  Close(inner);
  // A relative name may not climb out of its folder.
  EXPECT_EQ(KernelCall(kNtCreateFile, {kHandleOut, kGenericWrite, Attributes("..\\escape.txt", folder), kIoStatus, 0, 0,
                                       7, kOpenIf, 0}),
            kPathNotFound);
  EXPECT_FALSE(HostExists(SaveRoot() + L"\\TitleData\\escape.txt"));
  Close(folder);
}

TEST_F(Files, ReadsAndWritesAtOffsets) {
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\rw.bin", kGenericRead | kGenericWrite, kOverwriteIf, &h), 0u);
  EXPECT_EQ(Write(h, "hello world"), 0u);
  EXPECT_EQ(IoInformation(), 11u);
  // Replaces the first five bytes in place; the file stays 11 bytes long.
  EXPECT_EQ(Write(h, "HELLO", 0), 0u);
  struct Case {
    int64_t offset;
    uint32_t length, status, information;
    const char* text;
  };
  // Order matters, since an offset of -1 continues where the row before stopped: reading 5 bytes
  // at 6 ends at 11, the end of the file. Asking for 100 bytes at 0 succeeds with the 11 there
  // are. In the last row the low word is 3; were it used as the offset, the read would return "LO
  // w" instead of the end of the file.
  const Case cases[] = {
      {6, 5, 0, 5, "world"},
      {-1, 4096, kEndOfFile, 0, ""},  // the position follows the last read
      {-1, 0, 0, 0, ""},              // nothing asked at the end: success
      {0, 100, 0, 11, "HELLO world"},
      {1000, 10, kEndOfFile, 0, ""},
      {static_cast<int64_t>(0xFFFFFFFE00000000ull) | 3, 4, kEndOfFile, 0, ""},  // negative high half: current position
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(h, c.length, c.offset), c.status) << c.offset;
    EXPECT_EQ(IoStatus(), c.status) << c.offset;
    EXPECT_EQ(IoInformation(), c.information) << c.offset;
    EXPECT_EQ(BufferText(c.information), c.text) << c.offset;
  }
  Close(h);
  EXPECT_EQ(HostRead(SaveRoot() + L"\\TitleData\\rw.bin"), "HELLO world");
}

TEST_F(Files, BadTransferArgumentsWriteNothing) {
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\args.bin", kGenericRead | kGenericWrite, kOverwriteIf, &h), 0u);
  Write(h, "data");
  struct Case {
    uint32_t io_status, buffer, length;
  };
  // One bad argument a row: no status block, no buffer, an unmapped buffer, and a range that
  // passes 4 GiB, as 0xFFFFF000 + 0x2000 is 0x100001000.
  const Case cases[] = {
      {0, kBuffer, 4}, {kIoStatus, 0, 4}, {kIoStatus, kUnmapped, 4}, {kIoStatus, 0xFFFFF000u, 0x2000u}};
  for (const Case& c : cases) {
    // Both exports take their arguments in the same order, so one list serves for the two.
    for (uint32_t slot : {kNtReadFile, kNtWriteFile}) {
      xbox_WriteGuest32(kIoStatus, kSentinel);
      EXPECT_EQ(KernelCall(slot, {h, 0, 0, 0, c.io_status, c.buffer, c.length, 0}), kInvalidParameter) << slot;
      EXPECT_EQ(IoStatus(), kSentinel);
    }
  }
  Close(h);
  // The write calls were refused before they reached the file, so the first contents remain.
  EXPECT_EQ(HostRead(SaveRoot() + L"\\TitleData\\args.bin"), "data");
}

TEST_F(Files, ClosedHandleReopensForReadingFromTheStart) {
  uint32_t h = 0;
  ASSERT_EQ(Create("U:\\reuse.dat", kGenericWrite, kOverwriteIf, &h), 0u);
  EXPECT_EQ(Write(h, "abcdef"), 0u);
  EXPECT_EQ(Close(h), 0u);
  // The handle was opened for writing only and is closed, yet its entry can still be read: the
  // file is opened again, and with no offset given the read begins at byte 0.
  EXPECT_EQ(Read(h, 3), 0u);
  EXPECT_EQ(BufferText(3), "abc");
  EXPECT_EQ(Write(h, "zz"), kUnsuccessful);  // read-only now
  EXPECT_EQ(IoStatus(), kUnsuccessful);
  EXPECT_EQ(Close(h), 0u);
  // Closing an entry that is already closed answers success too.
  EXPECT_EQ(Close(h), 0u);
  EXPECT_EQ(HostRead(SaveRoot() + L"\\UserData\\reuse.dat"), "abcdef");
}

TEST_F(Files, CompletionRunsAtTheNextAlertableDelay) {
  HostWrite(SaveRoot() + L"\\TitleData\\apc.dat", "completion data");
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\apc.dat", kGenericRead, kOpen, &h), 0u);
  // The routine that runs is the one passed as the context; the value 1 in the routine's place
  // only has to be nonzero. The call answers pending although the data and the status block are
  // already complete, as the next checks show.
  EXPECT_EQ(Read(h, 10, 0, 0x1, kCompletionRoutine), kStatusPending);
  EXPECT_EQ(IoStatus(), 0u);
  EXPECT_EQ(IoInformation(), 10u);
  EXPECT_TRUE(g_completions.empty());
  EXPECT_EQ(Delay(0), 0u);  // not alertable: it waits
  EXPECT_TRUE(g_completions.empty());
  EXPECT_EQ(Delay(1), kUserApc);
  ASSERT_EQ(g_completions.size(), 1u);
  EXPECT_EQ(g_completions[0].error, 0u);
  EXPECT_EQ(g_completions[0].bytes, 10u);
  // The third argument of the completion is the guest address of the status block given to the
  // read.
  EXPECT_EQ(g_completions[0].overlapped, kIoStatus);
  // The first alertable delay emptied the queue, so this one has nothing to run and answers 0.
  EXPECT_EQ(Delay(1), 0u);
  EXPECT_EQ(g_completions.size(), 1u);
  // Without both routine and context there is no completion.
  EXPECT_EQ(Read(h, 4, 0, 0x1, 0), 0u);
  EXPECT_EQ(Read(h, 4, 0, 0, kCompletionRoutine), 0u);
  EXPECT_EQ(Delay(1), 0u);
  Close(h);
}

TEST_F(Files, CompletionQueueGrowsInsteadOfDropping) {
  HostWrite(SaveRoot() + L"\\TitleData\\many.dat", std::string(64, 'm'));
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\many.dat", kGenericRead, kOpen, &h), 0u);
  constexpr uint32_t kReads = 40;  // more than the 16 places a fixed queue would have
  // Read number n asks for n bytes, which makes the byte count in each completion tell which read
  // it belongs to.
  for (uint32_t n = 1; n <= kReads; ++n) ASSERT_EQ(Read(h, n, 0, 1, kCompletionRoutine), kStatusPending) << n;
  // A single alertable delay runs the whole queue, not one completion at a time.
  EXPECT_EQ(Delay(1), kUserApc);
  ASSERT_EQ(g_completions.size(), kReads);
  for (uint32_t n = 1; n <= kReads; ++n) EXPECT_EQ(g_completions[n - 1].bytes, n);  // oldest first
  Close(h);
}

TEST_F(Files, ArchiveBeingCopiedIsReadFromTheDisc) {
  HostMakeFolder(GameRoot() + L"\\QRVN");
  HostWrite(GameRoot() + L"\\QRVN\\datahdd.afs", "disc copy");
  uint32_t writer = 0, reader = 0;
  // The writer stays open through the next checks, since the disc copy stands in only while the
  // cache copy is being written.
  ASSERT_EQ(Create("Z:\\datahdd.afs", kGenericWrite, kOverwriteIf, &writer), 0u);
  Write(writer, "partial");
  // The second spelling checks that the name is matched without regard to case.
  for (const char* name : {"Z:\\datahdd.afs", "z:\\DATAHDD.AFS"}) {
    ASSERT_EQ(Create(name, kGenericRead, kOpen, &reader), 0u) << name;
    EXPECT_EQ(Read(reader, 64, 0), 0u);
    EXPECT_EQ(BufferText(IoInformation()), "disc copy") << name;
    Close(reader);
  }
  // Attribute queries are served alike.
  xbox_WriteGuest32(kInfo + 40, 0);
  // The file size follows four 8-byte times and the allocation size, so it starts at offset 40.
  // The 9 is the length of "disc copy"; the unfinished cache copy would give 7.
  EXPECT_EQ(KernelCall(kNtQueryFullAttributesFile, {Attributes("Z:\\datahdd.afs"), kInfo}), 0u);
  EXPECT_EQ(xbox_ReadGuest32(kInfo + 40), 9u);
  // A writing open is never redirected.
  ASSERT_EQ(Create("Z:\\datahdd.afs", kGenericRead | kGenericWrite, kOpen, &reader), 0u);
  EXPECT_EQ(Read(reader, 64, 0), 0u);
  EXPECT_EQ(BufferText(IoInformation()), "partial");
  Close(reader);
  // Once the copy is closed, the cache copy is read.
  Close(writer);
  ASSERT_EQ(Create("Z:\\datahdd.afs", kGenericRead, kOpen, &reader), 0u);
  EXPECT_EQ(Read(reader, 64, 0), 0u);
  EXPECT_EQ(BufferText(IoInformation()), "partial");
  Close(reader);
  // Other names on the cache drive are not redirected.
  HostWrite(GameRoot() + L"\\QRVN\\other.afs", "disc other");
  // The disc holds a file of this name as well, so reading the cache text while the writer is open
  // shows that the redirect goes by name.
  ASSERT_EQ(Create("Z:\\other.afs", kGenericWrite, kOverwriteIf, &writer), 0u);
  Write(writer, "cache other");
  ASSERT_EQ(Create("Z:\\other.afs", kGenericRead, kOpen, &reader), 0u);
  EXPECT_EQ(Read(reader, 64, 0), 0u);
  EXPECT_EQ(BufferText(IoInformation()), "cache other");
  Close(reader);
  Close(writer);
}

TEST_F(Files, HandlesTheKernelNeverGaveOutAreNotUsed) {
  const std::wstring path = SaveRoot() + L"\\TitleData\\host.dat";
  HostWrite(path, "host data");
  // A real host handle with read and write access: if the kernel passed its value on, the calls
  // below would work on the file.
  HANDLE own = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(own));
  // A known byte pattern, so that a refused read can be seen to leave the buffer alone.
  std::memset(xbox_GuestPtr(kBuffer), 0x5A, 16);
  EXPECT_EQ(Read(value, 9, 0), kInvalidHandle);
  EXPECT_EQ(xbox_ReadGuest8(kBuffer), 0x5Au);
  EXPECT_EQ(Write(value, "overwrite", 0), kInvalidHandle);
  EXPECT_EQ(KernelCall(kNtFlushBuffersFile, {value, kIoStatus}), kInvalidHandle);
  EXPECT_EQ(KernelCall(kNtQueryInformationFile, {value, kIoStatus, kInfo, 64, 5}), kInvalidHandle);
  xbox_WriteGuest32(kInfo, 0);
  xbox_WriteGuest32(kInfo + 4, 0);
  // Class 20 sets the end of the file, here to 0. If the handle were accepted, host.dat would be
  // emptied and the final HostRead would show it.
  EXPECT_EQ(KernelCall(kNtSetInformationFile, {value, kIoStatus, kInfo, 8, 20}), kInvalidHandle);
  EXPECT_EQ(KernelCall(kNtQueryDirectoryFile, {value, 0, 0, 0, kIoStatus, kInfo, 512, 1, 0, 1}), kInvalidHandle);
  EXPECT_EQ(Close(value), 0u);
  // Still open and untouched: NtClose did not close what it never handed out.
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(own, &flags));
  // The test opened this handle and still owns it, so it closes it through the host.
  CloseHandle(own);
  EXPECT_EQ(HostRead(path), "host data");

  // File-range values that name no entry.
  const uint32_t no_entry[] = {0x66000000u | 0x4000u, 0x66FFFFFCu, 0x66000000u | (4095u * 4)};
  for (uint32_t v : no_entry) {
    EXPECT_EQ(Read(v, 4, 0), kUnsuccessful) << std::hex << v;
    EXPECT_EQ(Close(v), 0u);
  }
  EXPECT_EQ(Close(0), 0u);
  EXPECT_EQ(Close(0xDEAD0001u), 0u);
}

TEST_F(Files, EventHandlesAreClosedByNtClose) {
  xbox_WriteGuest32(kHandleOut, 0);
  ASSERT_EQ(KernelCall(kNtCreateEvent, {kHandleOut, 0, 1, 0}), 0u);
  const uint32_t event = xbox_ReadGuest32(kHandleOut);
  ASSERT_NE(event, 0u);
  // The guest value is the host handle itself, so the host can be asked whether it is open:
  // GetHandleInformation succeeds now and must fail after the close.
  const HANDLE host = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(host, &flags));
  EXPECT_EQ(Read(event, 4, 0), kInvalidHandle);  // an event is no file
  EXPECT_EQ(Close(event), 0u);
  EXPECT_FALSE(GetHandleInformation(host, &flags));
}

TEST_F(Files, DeleteFilesAndFolders) {
  const std::wstring dir = SaveRoot() + L"\\TitleData\\del";
  // Folders are made from the top down, because CreateDirectoryW does not create parents; one that
  // already exists is left as it is.
  HostMakeFolder(SaveRoot() + L"\\TitleData");
  HostMakeFolder(dir);
  HostMakeFolder(dir + L"\\empty");
  HostMakeFolder(dir + L"\\full");
  HostWrite(dir + L"\\full\\x", "x");
  HostWrite(dir + L"\\file.dat", "x");
  struct Case {
    const char* path;
    uint32_t status;
  };
  // The second row repeats the first and fails because the file is gone by then. An empty folder
  // can be deleted; one with contents is refused and keeps its file.
  const Case cases[] = {
      {"T:\\del\\file.dat", 0},         {"T:\\del\\file.dat", kNameNotFound},         {"T:\\del\\empty", 0},
      {"T:\\del\\full", kNameNotFound}, {"T:\\del\\..\\..\\..\\save", kPathNotFound}, {"E:\\del", kPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(KernelCall(kNtDeleteFile, {Attributes(c.path)}), c.status) << c.path;
  EXPECT_FALSE(HostExists(dir + L"\\file.dat"));
  EXPECT_FALSE(HostExists(dir + L"\\empty"));
  EXPECT_TRUE(HostExists(dir + L"\\full\\x"));
  // No object attributes at all: refused like a path that cannot be resolved.
  EXPECT_EQ(KernelCall(kNtDeleteFile, {0}), kPathNotFound);
}

TEST_F(Files, FlushAnswersSuccess) {
  uint32_t h = 0;
  ASSERT_EQ(Create("T:\\flush.dat", kGenericWrite, kOverwriteIf, &h), 0u);
  Write(h, "flushed");
  // Both words are filled first, so the zeros read afterwards must come from the flush and not
  // from the write before it.
  xbox_WriteGuest32(kIoStatus, kSentinel);
  xbox_WriteGuest32(kIoStatus + 4, kSentinel);
  EXPECT_EQ(KernelCall(kNtFlushBuffersFile, {h, kIoStatus}), 0u);
  EXPECT_EQ(IoStatus(), 0u);
  EXPECT_EQ(IoInformation(), 0u);
  // One past the last table entry, with no status block: flush answers success here, while a read
  // of the same handle fails.
  EXPECT_EQ(KernelCall(kNtFlushBuffersFile, {0x66000000u | 0x4000u, 0}), 0u);  // no entry: no effect
  Close(h);
  EXPECT_EQ(HostRead(SaveRoot() + L"\\TitleData\\flush.dat"), "flushed");
}

}  // namespace
}  // namespace files_test
