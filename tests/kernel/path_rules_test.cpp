// Which host folder a console path names, and which relative paths could leave it.
#include "kernel/path_rules.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

TEST(PathRules, PrefixRowsInOrder) {
  struct Case {
    const char* path;
    XboxPathRoot root;
    // What follows the prefix, with its case and slashes as given: "T:\game/save1.dat" leaves
    // "game/save1.dat".
    const char* rest;
    const char* shown;
  };
  const Case cases[] = {
      {"\\Device\\CdRom0\\media\\intro.sfd", XBOX_PATH_GAME, "media\\intro.sfd", ""},
      {"\\device\\cdrom0\\x", XBOX_PATH_GAME, "x", ""},
      {"\\Device\\Harddisk0\\Partition1\\a", XBOX_PATH_GAME, "a", ""},
      {"d:\\media\\intro.sfd", XBOX_PATH_GAME, "media\\intro.sfd", ""},
      {"D:\\", XBOX_PATH_GAME, "", ""},
      {"T:\\game/save1.dat", XBOX_PATH_TITLE_DATA, "game/save1.dat", ""},
      {"u:\\profile", XBOX_PATH_USER_DATA, "profile", ""},
      {"Z:\\datahdd.afs", XBOX_PATH_CACHE, "datahdd.afs", ""},
      {"\\??\\D:\\x", XBOX_PATH_GAME, "x", ""},
      {"\\??\\t:\\x", XBOX_PATH_TITLE_DATA, "x", ""},
      {"\\??\\U:\\profile", XBOX_PATH_USER_DATA, "profile", "U:\\profile"},
      {"\\??\\Z:\\x", XBOX_PATH_CACHE, "x", "Z:\\x"},
  };
  // The match holds offsets into the caller's string, so the results are read as c.path plus an
  // offset and are usable only while that string lives.
  for (const Case& c : cases) {
    XboxPathMatch match;
    ASSERT_TRUE(xbox_MatchXboxPath(c.path, &match)) << c.path;
    EXPECT_EQ(match.root, c.root) << c.path;
    EXPECT_STREQ(c.path + match.rest_offset, c.rest) << c.path;
    // An empty value means the row does not check the shown part.
    if (c.shown[0]) {
      EXPECT_STREQ(c.path + match.shown_offset, c.shown) << c.path;
    }
  }
}

TEST(PathRules, UnrecognisedPathsAndWhatIsShown) {
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"E:\\foo", "E:\\foo"},
      {"\\??\\C:\\foo", "C:\\foo"},
      {"", ""},
      {"D:", "D:"},
      {"D:foo", "D:foo"},
      {"\\Device\\CdRom1\\x", "\\Device\\CdRom1\\x"},
      {"\\??\\", "\\??\\"},
      {"\\??\\X", "\\??\\X"},
      {"relative\\name", "relative\\name"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\??\\\\??\\U:\\x", "\\??\\\\??\\U:\\x"},  // "\??\" is dropped only before a drive
  };
  for (const Case& c : cases) {
    XboxPathMatch match;
    EXPECT_FALSE(xbox_MatchXboxPath(c.path, &match)) << c.path;
    EXPECT_STREQ(c.path + match.shown_offset, c.shown) << c.path;
  }
}

// The flag picks the online-play copy for title and user data. The cache has one folder for both,
// and the game root has none, hence the null.
TEST(PathRules, SaveSubfolders) {
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_TITLE_DATA, false), "TitleData");
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_TITLE_DATA, true), "TitleData_netplay");
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_USER_DATA, false), "UserData");
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_USER_DATA, true), "UserData_netplay");
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_CACHE, false), "Cache");
  EXPECT_STREQ(xbox_SaveSubfolder(XBOX_PATH_CACHE, true), "Cache");
  EXPECT_EQ(xbox_SaveSubfolder(XBOX_PATH_GAME, false), nullptr);
}

// The length is passed separately, so the check does not rely on a terminator.
bool StaysInside(const std::u16string& rest) {
  return xbox_PathRestStaysInside(reinterpret_cast<const uint16_t*>(rest.data()), rest.size());
}

TEST(PathRules, RelativePathsThatWouldLeaveTheirFolder) {
  // Dots are refused only when they end a component, so "..a", "a..b" and ".hidden" pass.
  const char16_t* inside[] = {
      u"",    u"save1.dat", u"game\\save1.dat", u"game/save1.dat", u"a\\\\b", u".hidden",       u"a.b\\c",
      u"..a", u"a..b",      u"*.sav",           u"sub\\*",         u"x\\",    u"\u00e9t\u00e9", u" lead",
  };
  for (size_t k = 0; k < std::size(inside); ++k) EXPECT_TRUE(StaysInside(inside[k])) << k;
  // Windows drops trailing dots and spaces from a name, so ". " could turn into "." after the
  // check; a component ending in either is refused. A colon would start a drive or a stream name.
  const char16_t* outside[] = {
      u"..",       u"..\\x", u"a\\..\\..\\x", u"a/../x", u".",    u"a\\.\\b", u"...",
      u"a\\. \\b", u"x.",    u"x \\y",        u"a\\b. ", u"..\\", u"C:\\x",   u"file:stream",
  };
  for (size_t k = 0; k < std::size(outside); ++k) EXPECT_FALSE(StaysInside(outside[k])) << k;
}

// A component is judged by the part before its first dot, ignoring case and trailing spaces:
// "lpt5.txt.bak" counts as LPT5 and "NUL .txt" as NUL. The superscript digits in the rows count as
// port numbers too.
TEST(PathRules, ReservedDeviceNamesInAnyComponent) {
  const char16_t* devices[] = {
      u"NUL",         u"nul",          u"T\\NUL",      u"COM1.sav",  u"com9",       u"LPT1",      u"lpt5.txt.bak",
      u"AUX",         u"a\\aux.dat\\b", u"PRN",        u"Con",       u"CON.x",      u"CONIN$",    u"conout$.log",
      u"CLOCK$",      u"NUL .txt",     u"nul  ",       u"COM0",      u"LPT0.dat",   u"COM\u00b9", u"lpt\u00b3.x",
      u"sub/nul/x",   u"x/CON",
  };
  for (size_t k = 0; k < std::size(devices); ++k) EXPECT_FALSE(StaysInside(devices[k])) << k;
  // Near misses that must stay usable: a second digit (COM10), a missing one (LPT), or a device
  // name only after the dot (a.NUL). U+00B4 is an accent, not a superscript digit.
  const char16_t* names[] = {
      u"NULL",   u"nul_x.dat", u"CONSOLE.sav", u"COM10", u"LPT",      u"COM",      u"COMA", u"xNUL",
      u"AUX1",   u"a.NUL",     u"save.con",    u"PRN_", u"CONIN",    u"CLOCK",    u"COM\u00b4",
      u"LPT1x",  u"CON$",
  };
  for (size_t k = 0; k < std::size(names); ++k) EXPECT_TRUE(StaysInside(names[k])) << k;
}

}  // namespace
