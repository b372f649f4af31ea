// The game-files hash over real folders: what is left out, what names and order do,
// the depth limit and the listing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "netplay/netplay_win.h"
#include "tests/support/child_process.h"
#include "tests/support/xbe_fixture.h"

namespace {

// The null second argument asks for no listing, so tests that compare only hashes share one short
// call.
uint64_t Hash(const std::wstring& folder) { return NetplayHashGameFiles(folder.c_str(), nullptr); }

void Put(const std::wstring& path, const std::string& bytes) { ASSERT_TRUE(child::WriteFile(path, bytes)); }

TEST(FilesHash, NothingToHashGivesZero) {
  const std::wstring empty = child::MakeTempFolder(L"files_empty");
  EXPECT_EQ(Hash(empty), 0u);
  // Each of these three files is left out, so a folder holding nothing else still gives the 0 of
  // an empty one.
  Put(empty + L"\\desktop.ini", "[.ShellClassInfo]");
  Put(empty + L"\\qrvne_settings.ini", "[Online]");
  Put(empty + L"\\Thumbs.db", "x");
  EXPECT_EQ(Hash(empty), 0u);
  EXPECT_EQ(Hash(empty + L"\\missing"), 0u);
  EXPECT_EQ(NetplayHashGameFiles(L"", nullptr), 0u);
}

TEST(FilesHash, NamesCountButNotTheirCaseNorTheListingOrder) {
  const std::wstring a = child::MakeTempFolder(L"files_a");
  Put(a + L"\\first.bin", "one");
  CreateDirectoryW((a + L"\\Media").c_str(), nullptr);
  Put(a + L"\\Media\\second.bin", std::string(70000, 's'));
  Put(a + L"\\zeta.bin", "z");
  const uint64_t h = Hash(a);
  EXPECT_NE(h, 0u);

  // The same files made in another order, with other letter cases.
  const std::wstring b = child::MakeTempFolder(L"files_b");
  // Created in the reverse order of folder a, so an enumeration that followed creation order would
  // reach the files differently and the hash would give it away.
  Put(b + L"\\ZETA.bin", "z");
  CreateDirectoryW((b + L"\\media").c_str(), nullptr);
  Put(b + L"\\media\\Second.BIN", std::string(70000, 's'));
  Put(b + L"\\First.bin", "one");
  EXPECT_EQ(Hash(b), h);

  // Only the name changes here, not a byte of content, so a different hash can come only from the
  // name.
  ASSERT_TRUE(MoveFileW((b + L"\\First.bin").c_str(), (b + L"\\first2.bin").c_str()));
  EXPECT_NE(Hash(b), h);
  // The old name must come back first; otherwise the leftover rename would explain the difference
  // below. The new content is again 69999 + 1 = 70000 bytes, so the size cannot explain it either.
  ASSERT_TRUE(MoveFileW((b + L"\\first2.bin").c_str(), (b + L"\\First.bin").c_str()));
  Put(b + L"\\media\\Second.BIN", std::string(69999, 's') + "t");  // the last block is read
  EXPECT_NE(Hash(b), h);
}

TEST(FilesHash, SeventeenLevelsDownIsNotHashed) {
  const std::wstring root = child::MakeTempFolder(L"files_deep");
  std::wstring folder = root;
  for (int depth = 1; depth <= 17; ++depth) {
    folder += L"\\d" + std::to_wstring(depth);
    CreateDirectoryW(folder.c_str(), nullptr);
    // The loop goes on to d17, so this file sits in the sixteenth folder, the deepest one that is
    // still hashed.
    if (depth == 16) Put(folder + L"\\at16.bin", "sixteen");
  }
  Put(folder + L"\\at17.bin", "seventeen");
  const uint64_t h = Hash(root);
  EXPECT_NE(h, 0u);
  Put(folder + L"\\at17.bin", "changed");
  EXPECT_EQ(Hash(root), h);
  // Cutting the last path part turns ...\d16\d17 into ...\d16.
  const std::wstring sixteen = folder.substr(0, folder.rfind(L'\\'));
  Put(sixteen + L"\\at16.bin", "changed");
  EXPECT_NE(Hash(root), h);
}

TEST(FilesHash, TheListingAndTheGuestExecutable) {
  const std::wstring root = child::MakeTempFolder(L"files_listing");
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  Put(root + L"\\QRVN.xbe", std::string(xbe.begin(), xbe.end()));
  CreateDirectoryW((root + L"\\Data").c_str(), nullptr);
  Put(root + L"\\Data\\A.dat", "abc");
  // The listing is written beside the hashed folder, not in it; inside, it would count as one more
  // game file and the second Hash(root) would not match.
  const std::wstring listing_path = root + L"\\..\\files_listing.txt";
  FILE* listing = _wfopen(listing_path.c_str(), L"w");
  ASSERT_NE(listing, nullptr);
  const uint64_t h = NetplayHashGameFiles(root.c_str(), listing);
  fclose(listing);
  EXPECT_EQ(h, Hash(root));
  const std::string text = child::ReadFile(listing_path);
  // Position 0 means this is the first line: paths are relative, in lower case and with forward
  // slashes, and data/ comes before qrvn.xbe. The number 3 is the size of "abc".
  EXPECT_EQ(text.find("data/a.dat 3 "), 0u) << text;
  EXPECT_NE(text.find("\nqrvn.xbe " + std::to_string(xbe.size()) + " "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // Bytes after the guest executable's sections are not part of its hash.
  std::string longer(xbe.begin(), xbe.end());
  longer += "trailing";
  const uint64_t before = h;
  Put(root + L"\\QRVN.xbe", longer);
  EXPECT_NE(Hash(root), before);  // the size still counts
}

}  // namespace
