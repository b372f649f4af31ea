// The installer on small tables in temporary folders, and the setup screen's window
// procedure with real messages.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/xbe_fixture.h"
#include "tests/support/xdvdfs_writer.h"
#include "ui/installer.h"
#include "ui/setup_screen.h"

// The program's rooms link with a guest: this one has a single empty function.
extern const GuestFunctionEntry g_guest_function_table[] = {{0x002BBB93, 0, [] {}}};
// A const at namespace scope has internal linkage by default, so extern lets other objects link to
// it. The value must match the number of entries in the table above.
extern const uint32_t g_guest_function_count = 1;

namespace {

using xdvdfs::File;
using xdvdfs::Folder;

constexpr uint32_t kExecutableSize = 8192;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A failed query gives ~0ull, which can't be mistaken for a size the tests expect, whereas 0 would
// look like an empty file. The shift binds tighter than the OR, so the high half is in place
// before the low half is merged in.
uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ~0ull;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The version and region must agree with the profile that Make fills in. The resize pads with
// zeros up to the size that both kTable and the profile state; the hash in Make is taken over
// these padded bytes.
std::vector<uint8_t> Executable() {
  xbe::Image image = fixture::SmallImage();
  image.version = 6;
  image.region = 3;
  std::vector<uint8_t> bytes = fixture::Bytes(image);
  bytes.resize(kExecutableSize, 0);
  return bytes;
}

// Each byte depends on its position, modulo 256: with seed 1 the first bytes are 1, 14 and 27, and
// byte 20 is 261 - 256 = 5. Misplaced or missing data therefore shows up when the installed file
// is compared.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
  return out;
}

// The second size is 5,120,000 bytes, so the two files total 5,128,192. Names use forward slashes,
// as they appear in the installer's messages, while the tests look for the installed files with
// backslashes.
const RequiredFile kTable[] = {{"QRVN.xbe", kExecutableSize}, {"Media/a.bin", 5000 * 1024}};

// Owns the strings, progress and message buffer that an InstallRequest only points to, so it has
// to outlive the SetupInstall call.
struct Fixture {
  std::wstring folder;
  std::wstring image;
  std::wstring assets;
  ReleaseProfile profile;
  InstallProgress progress = {};
  char message[512] = {};
};

// An image holding the table's files, a bigger file past one copy chunk and an empty folder.
Fixture Make(const wchar_t* tag, uint64_t a_bin_size = kTable[1].size, uint64_t extra_size = 0) {
  Fixture f;
  f.folder = child::MakeTempFolder(tag);
  f.image = f.folder + L"\\game.xiso";
  f.assets = f.folder + L"\\assets";
  const std::vector<uint8_t> exe = Executable();
  // The hash is computed from the same bytes that go into the image, so the executable matches its
  // profile unless a test changes one of them.
  f.profile = {0x51520001, 3, 6, kExecutableSize, SetupFnv1a64(exe.data(), exe.size())};
  xdvdfs::Image image;
  xdvdfs::Node root = Folder("", {File("QRVN.xbe", exe.size(), exe),
                                  Folder("Media", {File("a.bin", a_bin_size, Pattern(a_bin_size, 1))}),
                                  Folder("Empty")});
  // Only a size is given here, no data. The file is not in kTable, so it raises the space needed
  // without being a required file.
  if (extra_size) root.children.push_back(File("extra.bin", extra_size));
  xdvdfs::Build(image, root, 0);
  // This has to be an EXPECT: gtest's ASSERT macros return without a value and don't compile in a
  // function that returns a Fixture.
  EXPECT_TRUE(xdvdfs::WriteFile(image, Narrow(f.image)));
  return f;
}

bool FakeFreeSpace(const wchar_t*, uint64_t* available) {
  *available = 3ull << 29;  // 1.5 GiB
  return true;
}
// Stands for a query that fails, and leaves the output untouched. The copying test succeeds with
// it, so the installer must not treat a missing answer as a full drive.
bool NoFreeSpaceAnswer(const wchar_t*, uint64_t*) { return false; }

// The fixture is taken by non-const reference because the install writes its progress and message.
// The literal 2 is the number of entries in kTable and must change with it.
bool Install(Fixture& f, FreeSpaceFn free_space = NoFreeSpaceAnswer) {
  InstallRequest request = {f.image.c_str(), f.assets.c_str(), &f.progress, f.message, sizeof f.message,
                            kTable,          2,                &f.profile,  free_space};
  return SetupInstall(request);
}

TEST(SetupInstall, CopiesVerifiesAndMovesIntoPlace) {
  Fixture f = Make(L"inst_ok");
  // A read-only file of an earlier install is replaced.
  CreateDirectoryW(f.assets.c_str(), nullptr);
  // CreateDirectoryW makes one level at a time, so the assets folder has to exist first.
  CreateDirectoryW((f.assets + L"\\Media").c_str(), nullptr);
  ASSERT_TRUE(child::WriteFile(f.assets + L"\\Media\\a.bin", "old"));
  // The attribute is set after the file is written, since a read-only file could not then be
  // opened for writing.
  SetFileAttributesW((f.assets + L"\\Media\\a.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  // This file is not in the image. It must survive, which shows that the install merges into an
  // existing folder instead of replacing it whole.
  ASSERT_TRUE(child::WriteFile(f.assets + L"\\keep.txt", "mine"));
  ASSERT_TRUE(Install(f)) << f.message;
  EXPECT_STREQ(f.message, "");
  EXPECT_EQ(SizeOf(f.assets + L"\\QRVN.xbe"), kExecutableSize);
  const std::string a = child::ReadFile(f.assets + L"\\Media\\a.bin");
  const std::vector<uint8_t> expected = Pattern(kTable[1].size, 1);
  EXPECT_TRUE(a.size() == expected.size() && memcmp(a.data(), expected.data(), a.size()) == 0);
  EXPECT_TRUE(GetFileAttributesW((f.assets + L"\\Empty").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(child::ReadFile(f.assets + L"\\keep.txt"), "mine");
  // The staging folder is the assets path with this suffix, beside the assets folder and not
  // inside it.
  EXPECT_FALSE(Exists(f.assets + L".extracting"));
  // 8192 + 5,120,000 = 5,128,192 bytes. The empty folder adds neither bytes nor a file to the
  // counts.
  EXPECT_EQ(f.progress.bytes_total, kExecutableSize + kTable[1].size);
  EXPECT_EQ(f.progress.bytes_copied, f.progress.bytes_total);
  EXPECT_EQ(f.progress.file_count, 2);
  EXPECT_EQ(f.progress.files_done, 2);
  EXPECT_STREQ(f.progress.current_file, "");
  EXPECT_TRUE(SetupRequiredFilesPresentIn(f.assets.c_str(), kTable, 2));
}

// The image holds 4000 bytes where the table demands 5,120,000. Neither folder may exist
// afterwards and bytes_total stays 0, so the check has to come before the total is set and before
// anything is created.
TEST(SetupInstall, RequiredFileOfTheWrongSizeFailsBeforeWriting) {
  Fixture f = Make(L"inst_size", 4000);
  EXPECT_FALSE(Install(f));
  EXPECT_STREQ(f.message, "The disc image is damaged: Media/a.bin is the wrong size.");
  EXPECT_FALSE(Exists(f.assets));
  EXPECT_FALSE(Exists(f.assets + L".extracting"));
  EXPECT_EQ(f.progress.bytes_total, 0u);
}

// The 2 GiB extra file brings the need to 2,152,611,840 bytes. Divided by 2^30 that is 2.005,
// shown as 2.0; dividing by 10^9 would show 2.2, so the message's GB are binary units.
TEST(SetupInstall, TooLittleSpaceNamesBothSizes) {
  Fixture f = Make(L"inst_space", kTable[1].size, 2ull << 30);
  EXPECT_FALSE(Install(f, FakeFreeSpace));
  EXPECT_STREQ(f.message, "Not enough free space: the game files need 2.0 GB and the drive has 1.5 GB free.");
  EXPECT_FALSE(Exists(f.assets + L".extracting"));
  EXPECT_FALSE(Exists(f.assets));
}

TEST(SetupInstall, CancelLeavesNoStagingFolder) {
  Fixture f = Make(L"inst_cancel");
  // The flag is raised before the install starts, so the result does not depend on timing between
  // threads.
  f.progress.cancel = 1;
  EXPECT_FALSE(Install(f));
  EXPECT_STREQ(f.message, "Cancelled.");
  EXPECT_FALSE(Exists(f.assets + L".extracting"));
  EXPECT_FALSE(Exists(f.assets));
}

TEST(SetupInstall, UnopenableImageAndPathsThatDoNotFit) {
  Fixture f = Make(L"inst_paths");
  const std::wstring missing = f.folder + L"\\none.xiso";
  InstallRequest request = {missing.c_str(), f.assets.c_str(), &f.progress, f.message, sizeof f.message,
                            kTable,          2,                &f.profile,  NoFreeSpaceAnswer};
  EXPECT_FALSE(SetupInstall(request));
  // Error 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_STREQ(f.message, "Could not open the selected file (error 2).");
  // An assets path whose staging name does not fit is refused, not cut.
  const std::wstring long_assets = f.folder + L"\\" + std::wstring(1020 - f.folder.size(), L'a');
  // The assets path is 1021 characters long whatever the temporary folder's length, and the
  // staging suffix adds 11 to make 1032. Error 206 is ERROR_FILENAME_EXCED_RANGE.
  request = {f.image.c_str(), long_assets.c_str(), &f.progress, f.message, sizeof f.message,
             kTable,          2,                   &f.profile,  NoFreeSpaceAnswer};
  EXPECT_FALSE(SetupInstall(request));
  EXPECT_STREQ(f.message,
               "Could not create a folder next to the game (error 206). Move the game out of Program Files or any "
               "read-only folder.");
}

// Makes a host symbolic link to a folder, as a user's `ln -s` does: Wine lists it as a
// folder that is a reparse point. False off Wine.
bool MakeHostLink(const std::wstring& target, const std::wstring& link) {
  using UnixName = char* (*)(const wchar_t*);
  const auto unix_name =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                         "wine_get_unix_file_name")));
  // Windows' own kernel32 has no such export, so the lookup gives null there and the calling test
  // can skip.
  if (!unix_name) return false;
  char* target_unix = unix_name(target.c_str());
  // The link does not exist yet, so the Unix name is asked for its parent folder and the last
  // component is appended after a slash. The path must contain a backslash.
  const size_t slash = link.rfind(L'\\');
  char* folder_unix = unix_name(link.substr(0, slash).c_str());
  if (!target_unix || !folder_unix) return false;
  std::wstring command = L"/bin/ln -s \"";
  for (const char* c = target_unix; *c; ++c) command += static_cast<wchar_t>(*c);
  command += L"\" \"";
  for (const char* c = folder_unix; *c; ++c) command += static_cast<wchar_t>(*c);
  command += L"/" + link.substr(slash + 1) + L"\"";
  // Wine allocates these names on the process heap and the caller has to free them.
  HeapFree(GetProcessHeap(), 0, target_unix);
  HeapFree(GetProcessHeap(), 0, folder_unix);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Wine maps Z: to the host's root by default. CreateProcessW may modify the command line, so it
  // gets the string's own writable buffer and not a constant.
  if (!CreateProcessW(L"Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The handle of a host process may signal before it has run: wait for the link itself.
  for (int i = 0; i < 100; ++i) {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    // Something that exists but is not a reparse point counts as failure, so a test never goes on
    // with an ordinary folder. The loop allows about 10 seconds.
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Sleep(100);
  }
  return false;
}

TEST(SetupInstall, StagingFolderThatIsALinkLeavesItsTargetAlone) {
  Fixture f = Make(L"inst_link");
  const std::wstring target = f.folder + L"\\precious";
  CreateDirectoryW(target.c_str(), nullptr);
  ASSERT_TRUE(child::WriteFile(target + L"\\save.dat", "keep me"));
  if (!MakeHostLink(target, f.assets + L".extracting")) GTEST_SKIP() << "no host symbolic links here";
  EXPECT_FALSE(Install(f));
  // Error 183 is ERROR_ALREADY_EXISTS: the install stops at the link and does not clear or reuse
  // what it points to.
  EXPECT_STREQ(f.message,
               "Could not create a folder next to the game (error 183). Move the game out of Program Files or any "
               "read-only folder.");
  EXPECT_EQ(child::ReadFile(target + L"\\save.dat"), "keep me");
  EXPECT_FALSE(Exists(f.assets));

  // Deleting a tree removes a link inside it without entering it.
  const std::wstring tree = f.folder + L"\\tree";
  CreateDirectoryW(tree.c_str(), nullptr);
  ASSERT_TRUE(child::WriteFile(tree + L"\\file", "x"));
  ASSERT_TRUE(MakeHostLink(target, tree + L"\\inner"));
  SetupDeleteTree(tree.c_str());
  EXPECT_EQ(child::ReadFile(target + L"\\save.dat"), "keep me");
  EXPECT_FALSE(Exists(tree + L"\\file"));
}

// ---- The setup screen's window procedure ----

HDROP DropOf(const std::wstring& path) {
  // A drop list ends with an empty string, hence two extra characters: one ends the path, the
  // other the list. GHND zeroes the block, so neither is written explicitly. For an 11-character
  // path that is 13 * 2 = 26 bytes after the header.
  const size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // pFiles is an offset in bytes from the start of the structure, not a pointer.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  memcpy(reinterpret_cast<uint8_t*>(drop) + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST(SetupWndProc, DropsAndKeysWhileActive) {
  SetupScreen& s = g_setup_screen;
  // The screen state is a global, so it is cleared here and again at the end to keep tests
  // independent of each other.
  s = {};
  HDROP ignored = DropOf(L"C:\\ignored.iso");
  EXPECT_EQ(SetupWndProc(nullptr, WM_DROPFILES, reinterpret_cast<uintptr_t>(ignored), 0), 0);  // not active
  // The procedure returned 0, meaning it did not take the message, so the drop handle still
  // belongs to the test and is freed here.
  DragFinish(ignored);
  EXPECT_EQ(SetupWndProc(nullptr, WM_KEYDOWN, 'A', 0), 0);

  s.active = 1;
  s.stage = kSetupWorking;
  // An accepted drop clears the error, so this old text reveals whether the drop during work was
  // really ignored. The message still returns 1.
  snprintf(s.error, sizeof s.error, "old error");
  EXPECT_EQ(SetupWndProc(nullptr, WM_DROPFILES, reinterpret_cast<uintptr_t>(DropOf(L"C:\\busy.iso")), 0), 1);
  EXPECT_EQ(s.image_path[0], 0);
  EXPECT_STREQ(s.error, "old error");

  s.stage = kSetupIdle;
  EXPECT_EQ(SetupWndProc(nullptr, WM_DROPFILES, reinterpret_cast<uintptr_t>(DropOf(L"C:\\games\\q\u00e9.xiso")), 0),
            1);
  EXPECT_STREQ(s.image_path, L"C:\\games\\q\u00e9.xiso");
  // U+00E9 becomes the two bytes C3 A9 in UTF-8.
  EXPECT_STREQ(s.image_path_utf8, "C:\\games\\q\xC3\xA9.xiso");
  EXPECT_STREQ(s.error, "");

  for (uint32_t message : {WM_KEYDOWN, WM_KEYUP, WM_CHAR}) EXPECT_EQ(SetupWndProc(nullptr, message, 'A', 0), 1);
  // The low word of lParam is the hit-test code. The cursor is handled only over the client area;
  // over the caption 0 leaves it to default handling.
  EXPECT_EQ(SetupWndProc(nullptr, WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
  EXPECT_EQ(SetupWndProc(nullptr, WM_SETCURSOR, 0, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)), 0);
  EXPECT_EQ(SetupWndProc(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  s = {};
}

}  // namespace
