// Console paths to host paths under temporary roots: the prefix rows, the save
// folders and their online-play copies, the roots' defaults, and the refusals.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "kernel/kernel.h"
#include "tests/kernel/files_fixture.h"

namespace files_test {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class Paths : public FileServices {};

// A whole line of the log (written in text mode: CR LF).
bool HasLine(const std::string& log, const std::string& line) {
  // The line end is part of the search. Without it, the line for an empty path, which stops after
  // "path: ", would be found inside the line of any other refused path.
  return log.find(line + "\r\n") != std::string::npos || log.find(line + "\n") != std::string::npos;
}

// Folds the result and the success flag into one string, so that a table row can expect either.
// The capacity must not exceed the buffer's MAX_PATH * 2 characters.
std::wstring Translate(const std::string& path, uint32_t capacity = MAX_PATH) {
  wchar_t out[MAX_PATH * 2];
  // If a call reported success without writing a path, this text would come back and fail the
  // comparison.
  wcscpy(out, L"<untouched>");
  if (!xbox_TranslatePath(path.c_str(), out, capacity)) return L"<refused>";
  return out;
}

// Prefixes match in any case, and forward slashes in the rest become backslashes. The rest is
// joined to the root even when empty, so "D:\" keeps its trailing backslash.
TEST_F(Paths, PrefixRowsCaseAndSlashes) {
  struct Case {
    const char* path;
    std::wstring expected;
  };
  const std::wstring& g = GameRoot();
  const std::wstring& s = SaveRoot();
  const Case cases[] = {
      {"\\Device\\CdRom0\\media\\intro.sfd", g + L"\\media\\intro.sfd"},
      {"\\DEVICE\\cdrom0\\media/intro.sfd", g + L"\\media\\intro.sfd"},
      {"\\Device\\Harddisk0\\Partition1\\x.bin", g + L"\\x.bin"},
      {"d:\\media\\intro.sfd", g + L"\\media\\intro.sfd"},
      {"D:\\", g + L"\\"},
      {"T:\\game/save1.dat", s + L"\\TitleData\\game\\save1.dat"},
      {"t:\\a", s + L"\\TitleData\\a"},
      {"U:\\profile", s + L"\\UserData\\profile"},
      {"Z:\\datahdd.afs", s + L"\\Cache\\datahdd.afs"},
      {"\\??\\D:\\x", g + L"\\x"},
      {"\\??\\T:\\x", s + L"\\TitleData\\x"},
      {"\\??\\U:\\profile", s + L"\\UserData\\profile"},
      {"\\??\\z:\\x", s + L"\\Cache\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(c.path), c.expected) << c.path;
  // Save rows create the save root and their folder, nothing deeper.
  EXPECT_TRUE(HostExists(s + L"\\TitleData"));
  EXPECT_TRUE(HostExists(s + L"\\UserData"));
  EXPECT_TRUE(HostExists(s + L"\\Cache"));
  // Translating "T:\game/save1.dat" must not create "game"; folders inside a save drive are left
  // to the caller.
  EXPECT_FALSE(HostExists(s + L"\\TitleData\\game"));
}

// The switch applies to translations made after it. T: and U: move to their "_netplay" folders,
// while Z: and D: stay where they were.
TEST_F(Paths, RedirectSwitchesTheSaveDrivesOnly) {
  xbox_SetTitleDataRedirect(1);
  EXPECT_EQ(Translate("T:\\game/save1.dat"), SaveRoot() + L"\\TitleData_netplay\\game\\save1.dat");
  EXPECT_EQ(Translate("\\??\\T:\\x"), SaveRoot() + L"\\TitleData_netplay\\x");
  EXPECT_EQ(Translate("U:\\p"), SaveRoot() + L"\\UserData_netplay\\p");
  EXPECT_EQ(Translate("Z:\\c"), SaveRoot() + L"\\Cache\\c");
  EXPECT_EQ(Translate("D:\\d"), GameRoot() + L"\\d");
  xbox_SetTitleDataRedirect(0);
  EXPECT_EQ(Translate("T:\\x"), SaveRoot() + L"\\TitleData\\x");
  const std::string log = KernelLogText();
  EXPECT_NE(log.find("INFO  [PATH  ] TitleData redirect ON"), std::string::npos);
  EXPECT_NE(log.find("INFO  [PATH  ] TitleData redirect OFF"), std::string::npos);
}

TEST_F(Paths, RedirectCopiesTheSaveFoldersOverTheirCopies) {
  const std::wstring& s = SaveRoot();
  HostMakeFolder(s);
  HostMakeFolder(s + L"\\TitleData");
  HostMakeFolder(s + L"\\TitleData\\slot");
  HostWrite(s + L"\\TitleData\\slot\\game.sav", "player save");
  HostMakeFolder(s + L"\\UserData");
  HostWrite(s + L"\\UserData\\profile.dat", "profile");
  // An older copy is already there, with one file the source also has and one it lacks, to show
  // that the new copy is laid over it: "game.sav" is replaced and "extra.sav" survives.
  HostMakeFolder(s + L"\\TitleData_netplay");
  HostMakeFolder(s + L"\\TitleData_netplay\\slot");
  HostWrite(s + L"\\TitleData_netplay\\slot\\game.sav", "stale copy");
  HostWrite(s + L"\\TitleData_netplay\\extra.sav", "kept");

  // The copying happens inside this call, so the folders above must be filled first.
  xbox_SetTitleDataRedirect(1);
  EXPECT_EQ(HostRead(s + L"\\TitleData_netplay\\slot\\game.sav"), "player save");
  EXPECT_EQ(HostRead(s + L"\\UserData_netplay\\profile.dat"), "profile");
  EXPECT_EQ(HostRead(s + L"\\TitleData_netplay\\extra.sav"), "kept");

  // A session's writes go to the copy and stay there when the redirect ends.
  HostWrite(s + L"\\TitleData_netplay\\slot\\game.sav", "session");
  // Switching off copies nothing back, so the player's own save never receives the session's data.
  xbox_SetTitleDataRedirect(0);
  EXPECT_EQ(HostRead(s + L"\\TitleData\\slot\\game.sav"), "player save");
  EXPECT_EQ(HostRead(s + L"\\TitleData_netplay\\slot\\game.sav"), "session");
}

// Following a link would pull files from outside the tree into the copy, and a link to a parent
// folder could make the walk endless.
TEST_F(Paths, TreeCopyDoesNotFollowLinks) {
  const std::wstring from = SaveRoot() + L"\\linktree", to = SaveRoot() + L"\\linktree_copy";
  const std::wstring outside = SaveRoot() + L"\\outside";
  HostMakeFolder(SaveRoot());
  HostMakeFolder(from);
  HostMakeFolder(outside);
  HostWrite(outside + L"\\secret.txt", "outside the tree");
  HostWrite(from + L"\\plain.txt", "inside");
  // Creating a link can fail, for example for lack of the privilege, and success alone does not
  // prove that a real link exists, so the reparse attribute is checked as well. Otherwise only the
  // plain copy is tested before the skip.
  if (!CreateSymbolicLinkW((from + L"\\link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !(GetFileAttributesW((from + L"\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    xbox_CopyTree(from.c_str(), to.c_str());
    EXPECT_EQ(HostRead(to + L"\\plain.txt"), "inside");
    GTEST_SKIP() << "this host makes no directory links";
  }
  xbox_CopyTree(from.c_str(), to.c_str());
  EXPECT_EQ(HostRead(to + L"\\plain.txt"), "inside");
  // The link itself is left out, not recreated as an empty folder.
  EXPECT_FALSE(HostExists(to + L"\\link"));
  EXPECT_FALSE(HostExists(to + L"\\link\\secret.txt"));
}

TEST_F(Paths, RefusedPathsAreLogged) {
  // The rows mix unknown prefixes with known drives whose rest fails the component rules: dots,
  // trailing spaces, colons and device names. Each gives the same refusal to the caller.
  const char* refused[] = {
      "E:\\foo",
      "\\??\\C:\\foo",
      "",
      "C:\\Windows\\win.ini",
      "\\\\host\\share",
      "T:\\..\\x",
      "T:\\a\\..\\..\\x",
      "D:\\..",
      "D:\\media\\.",
      "U:\\x. ",
      "U:\\x.. \\y",
      "T:\\save/../../z",
      "Z:\\a:stream",
      "D:\\...\\x",
      "T:\\NUL",
      "T:\\COM1.sav",
      "D:\\AUX",
      "U:\\sub\\con.txt\\x",
      "Z:\\lpt9",
      "T:\\conout$",
  };
  for (const char* path : refused) EXPECT_EQ(Translate(path), L"<refused>") << path;
  const std::string log = KernelLogText();
  const char* lines[] = {
      "WARN  [PATH  ] Unrecognized Xbox path: E:\\foo", "WARN  [PATH  ] Unrecognized Xbox path: C:\\foo",
      "WARN  [PATH  ] Unrecognized Xbox path: ",        "WARN  [PATH  ] Unrecognized Xbox path: T:\\a\\..\\..\\x",
      "WARN  [PATH  ] Unrecognized Xbox path: U:\\x. ",
      "WARN  [PATH  ] Unrecognized Xbox path: T:\\NUL",
      "WARN  [PATH  ] Unrecognized Xbox path: T:\\COM1.sav",
      "WARN  [PATH  ] Unrecognized Xbox path: D:\\AUX",
  };
  for (const char* line : lines) EXPECT_TRUE(HasLine(log, line)) << line;
}

TEST_F(Paths, OverlongPathsFailInsteadOfBeingCut) {
  const std::string long_name(300, 'a');
  EXPECT_EQ(Translate("T:\\" + long_name), L"<refused>");
  // Fits the conversion but not the 260 characters of a host path once joined.
  const std::string joined(258 - SaveRoot().size() - 10, 'b');
  // "\TitleData" takes 10 characters and the next backslash 1, so the joined path has 248 + 11 =
  // 259 characters, whatever the root's length. With its terminator it fills the 260 exactly;
  // three more letters no longer fit.
  EXPECT_NE(Translate("T:\\" + joined), L"<refused>");
  EXPECT_EQ(Translate("T:\\" + joined + "bbb"), L"<refused>");
  // Bounded by the caller's capacity too.
  const std::wstring full = GameRoot() + L"\\abc";
  // The capacity counts the terminator, so a path of n characters needs n + 1.
  EXPECT_EQ(Translate("D:\\abc", static_cast<uint32_t>(full.size() + 1)), full);
  EXPECT_EQ(Translate("D:\\abc", static_cast<uint32_t>(full.size())), L"<refused>");
  // A null buffer, a capacity of 0 and a null path are refused by the return value alone, so
  // callers need not check for them first.
  EXPECT_FALSE(xbox_TranslatePath("D:\\abc", nullptr, 10));
  wchar_t out[4];
  EXPECT_FALSE(xbox_TranslatePath("D:\\abc", out, 0));
  EXPECT_FALSE(xbox_TranslatePath(nullptr, out, 4));
  EXPECT_NE(KernelLogText().find("WARN  [PATH  ] Xbox path too long: T:\\aaaa"), std::string::npos);
}

TEST_F(Paths, RootsDefaultsAndTrailingBackslash) {
  // A null argument selects that root's default, and the trailing backslash is removed so that
  // joined paths do not get two. Each call sets both roots anew.
  xbox_PathInit(nullptr, (Utf8(SaveRoot()) + "\\").c_str());
  EXPECT_EQ(std::wstring(xbox_SaveRoot()), SaveRoot());
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_EQ(std::wstring(xbox_GameRoot()), std::wstring(current) + L"\\assets");

  xbox_PathInit((Utf8(GameRoot()) + "\\").c_str(), nullptr);
  EXPECT_EQ(std::wstring(xbox_GameRoot()), GameRoot());
  wchar_t app_data[MAX_PATH];
  const std::wstring save = xbox_SaveRoot();
  // The expected save root depends on the host: a folder under the user's local application data,
  // or "SaveData" under the current folder when that location is not available.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, app_data))) {
    EXPECT_EQ(save, std::wstring(app_data) + L"\\Quorvane");
  } else {
    EXPECT_EQ(save, std::wstring(current) + L"\\SaveData");
  }
  EXPECT_NE(KernelLogText().find("INFO  [PATH  ] Path init: game=" + Utf8(GameRoot()) + ", save="), std::string::npos);
}

TEST_F(Paths, RootsThatCannotBeFormedRefuseEveryPath) {
  struct Case {
    std::string game, save;
    const char* failure;
  };
  // A lone backslash is empty once its trailing backslash is removed. In "\xC3\x28" the first byte
  // opens a two-byte sequence that the second does not continue, so it is not UTF-8.
  const Case cases[] = {
      {Utf8(GameRoot()), "\\", "QRVNE_SAVE_DIR names no folder"},
      {Utf8(GameRoot()), std::string(300, 's'), "QRVNE_SAVE_DIR is too long or not UTF-8"},
      {Utf8(GameRoot()), "\xC3\x28", "QRVNE_SAVE_DIR is too long or not UTF-8"},
      {std::string(300, 'g'), Utf8(SaveRoot()), "the game folder is too long or not UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(xbox_PathInit(c.game.c_str(), c.save.c_str())) << c.failure;
    ASSERT_NE(xbox_PathInitFailure(), nullptr);
    EXPECT_STREQ(xbox_PathInitFailure(), c.failure);
    // One bad root empties both, so even a drive whose own root was good is refused until a later
    // init succeeds.
    EXPECT_EQ(std::wstring(xbox_GameRoot()), L"");
    EXPECT_EQ(std::wstring(xbox_SaveRoot()), L"");
    for (const char* path : {"T:\\x.sav", "D:\\x", "Z:\\datahdd.afs"}) EXPECT_EQ(Translate(path), L"<refused>") << path;
    EXPECT_NE(KernelLogText().find(std::string("ERROR [PATH  ] Path init failed: ") + c.failure), std::string::npos);
  }
  // A current folder too long for "\\assets" to be appended: no other folder stands in.
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring deep = SaveRoot();
  while (deep.size() < 253) deep += L"\\" + std::wstring(std::min<size_t>(60, 253 - deep.size() - 1), L'd');
  // Brings the path to 253 characters: "\assets" adds 7, which makes 260 and leaves no room for
  // the terminator. The cut can leave a backslash at the end, which the next line replaces so that
  // the last component has a name.
  deep.resize(253);
  if (deep.back() == L'\\') deep.back() = L'e';
  // Creates the folders from the save root outwards, one at each separator and one at the end,
  // since CreateDirectoryW makes only the last component. The "\\?\" prefix lifts its length
  // limit, which is shorter than this path.
  for (size_t at = SaveRoot().size() + 1; at <= deep.size(); ++at) {
    if (at == deep.size() || deep[at] == L'\\') CreateDirectoryW((L"\\\\?\\" + deep.substr(0, at)).c_str(), nullptr);
  }
  ASSERT_TRUE(SetCurrentDirectoryW(deep.c_str())) << GetLastError();
  const bool formed = xbox_PathInit(nullptr, Utf8(SaveRoot()).c_str());
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked; the result waits in a variable until then.
  SetCurrentDirectoryW(current);
  EXPECT_FALSE(formed);
  EXPECT_STREQ(xbox_PathInitFailure(), "the current folder is too long for the game folder \\assets");
  EXPECT_EQ(std::wstring(xbox_GameRoot()), L"");
  EXPECT_EQ(Translate("D:\\x"), L"<refused>");

  // An empty save variable is an unset one.
  EXPECT_TRUE(xbox_PathInit(Utf8(GameRoot()).c_str(), ""));
  // A successful init also clears the failure text left by the earlier ones.
  EXPECT_EQ(xbox_PathInitFailure(), nullptr);
  EXPECT_NE(std::wstring(xbox_SaveRoot()), L"");
  EXPECT_NE(Translate("T:\\x.sav"), L"<refused>");
}

}  // namespace
}  // namespace files_test
