/*
 * Feeds the ZIP reader archives from common tools, hand-built ones and randomly damaged ones, and
 * checks what it extracts or refuses. The fixture works in a scratch folder: Put writes inputs,
 * Shell or PythonZip makes an archive, and Get loads it into memory. Extract then takes those
 * bytes through open, extract and close. It needs a POSIX shell with zip and python3. Damage is
 * done by overwriting header fields at fixed offsets from a record's signature.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ui/zip_writer.h"
#include "ui/update.h"
#include "ui/zip_reader.h"

namespace {

// Archives made by the system's zip and by Python's zipfile, in a scratch folder.
class ZipTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qrvne_zip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { Shell("rm -rf '" + folder_ + "'"); }

  int Shell(const std::string& command) { return std::system(command.c_str()); }
  // Creates parent folders first, so a name such as dir/QRVNE.exe works. Names sit inside single
  // quotes in the command and must not contain one.
  void Put(const std::string& name, const std::string& bytes) {
    Shell("mkdir -p \"$(dirname '" + folder_ + "/" + name + "')\"");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next shell command reads them.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  // A file that cannot be opened gives an empty string, not an error.
  std::string Get(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Python's zipfile writing `entries` (name, compression, data file) into `archive`.
  std::string PythonZip(const std::string& script) {
    const std::string path = folder_ + "/py.zip";
    std::ofstream(folder_ + "/make.py") << "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" << script
                                        << "z.close()\n";
    EXPECT_EQ(Shell("python3 '" + folder_ + "/make.py' '" + path + "'"), 0);
    return Get("py.zip");
  }

  std::string folder_;
};

// False means that either the open or the extraction failed. When the open fails, out keeps its
// former content, so callers go by the return value.
bool Extract(const std::string& archive, const char* name, std::string* out, size_t cap = UPDATE_ENTRY_CAP) {
  ZipReader reader{};
  if (!ZipReaderOpen(&reader, reinterpret_cast<const uint8_t*>(archive.data()), archive.size())) return false;
  std::vector<uint8_t> bytes;
  const bool ok = ZipReaderExtractToHeap(&reader, name, cap, &bytes);
  // Runs after a failed extraction too, so each opened reader is closed.
  ZipReaderClose(&reader);
  out->assign(bytes.begin(), bytes.end());
  return ok;
}

// Repeatable data that deflate can shrink but not to almost nothing. Every seventh byte, from
// index 0, is pseudo-random; the rest cycle through 13 letters, so index 1 gives 'b' and index 13
// gives 'a'.
std::string Payload(size_t size) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 13));
  }
  return s;
}

TEST_F(ZipTools, ArchivesFromZipAndPython) {
  const std::string payload = Payload(200000);
  Put("QRVNE.exe", payload);
  // Shares its base name with the real entry and is packed before it, so a reader that ignored
  // folders would return "inner".
  Put("dir/QRVNE.exe", "inner");
  Put("readme.txt", "hello");
  std::string got;
  // Deflated by zip, and the same from a pipe: sizes after the data, in a descriptor.
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q -9 deflated.zip readme.txt dir/QRVNE.exe QRVNE.exe"), 0);
  ASSERT_TRUE(Extract(Get("deflated.zip"), "QRVNE.exe", &got));
  EXPECT_EQ(got, payload);
  ASSERT_TRUE(Extract(Get("deflated.zip"), "dir/QRVNE.exe", &got));
  EXPECT_EQ(got, "inner");
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q -0 stored.zip QRVNE.exe readme.txt"), 0);
  ASSERT_TRUE(Extract(Get("stored.zip"), "QRVNE.exe", &got));
  EXPECT_EQ(got, payload);
  // Input from a pipe has no file name, so zip calls the entry "-".
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q -fd streamed.zip - < QRVNE.exe"), 0);
  ASSERT_TRUE(Extract(Get("streamed.zip"), "-", &got));
  EXPECT_EQ(got, payload);

  // The script finds the payload by swapping the file name in the archive path it was given.
  const std::string py = PythonZip(
      "z.writestr('readme.txt', 'r')\n"
      "z.writestr(zipfile.ZipInfo('QRVNE.exe'), open(sys.argv[1].replace('py.zip', 'QRVNE.exe'), 'rb').read(),"
      " zipfile.ZIP_DEFLATED)\n"
      "z.writestr('empty.bin', b'', zipfile.ZIP_STORED)\n");
  ASSERT_TRUE(Extract(py, "QRVNE.exe", &got));
  EXPECT_EQ(got, payload);
  // An empty entry is a success with no bytes, unlike a missing one.
  ASSERT_TRUE(Extract(py, "empty.bin", &got));
  EXPECT_EQ(got, "");
  EXPECT_FALSE(Extract(py, "qrvne.exe", &got));  // names match exactly
  EXPECT_FALSE(Extract(py, "missing", &got));

  // An entry only inside a folder is not the executable.
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q folder.zip dir/QRVNE.exe readme.txt"), 0);
  EXPECT_FALSE(Extract(Get("folder.zip"), "QRVNE.exe", &got));

  // An entry larger than the cap: refused by its size, or by what it inflates to.
  EXPECT_FALSE(Extract(Get("deflated.zip"), "QRVNE.exe", &got, payload.size() - 1));
  std::string lying = Get("deflated.zip");
  // The walk goes from one central record to the next. The name starts 46 bytes into a record, so
  // dir/QRVNE.exe does not match, and searching from entry + 4 steps over the current signature.
  const size_t central = lying.find("PK\x01\x02");
  size_t entry = central;
  while (lying.compare(entry + 46, 9, "QRVNE.exe") != 0) entry = lying.find("PK\x01\x02", entry + 4);
  // Offset 24 holds the uncompressed size, little-endian. It now claims 16 bytes for data that
  // inflates to 200,000.
  lying[entry + 24] = 0x10;  // declared size far below the real one
  lying[entry + 25] = 0;
  lying[entry + 26] = 0;
  lying[entry + 27] = 0;
  EXPECT_FALSE(Extract(lying, "QRVNE.exe", &got));
}

TEST_F(ZipTools, EncryptionAndZip64Refused) {
  Put("QRVNE.exe", Payload(1000));
  std::string got;
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q -P secret enc.zip QRVNE.exe"), 0);
  EXPECT_FALSE(Extract(Get("enc.zip"), "QRVNE.exe", &got));
  // More entries than the end record can count: Python writes the ZIP64 end records.
  const std::string z64 = PythonZip(
      "z.writestr('QRVNE.exe', b'x' * 1000)\n"
      "for i in range(65536): z.writestr(str(i), b'')\n");
  // The script writes 65,537 entries, and a 16-bit count ends at 65,535.
  EXPECT_FALSE(Extract(z64, "QRVNE.exe", &got));
  // Hand-made: the encryption flag on a stored entry; a ZIP64 end record in front of the end.
  EXPECT_FALSE(Extract(zipfix::Write({{"QRVNE.exe", "abc", 1, 0, 0}}), "QRVNE.exe", &got));
  std::string marked = zipfix::Write({{"QRVNE.exe", "abc"}});
  std::string locator;
  // Signature plus 16 zero bytes makes the 20 bytes of a ZIP64 locator. It goes right before the
  // 22-byte end record and behind the directory, so the stored directory offset stays correct.
  zipfix::Put32(locator, 0x07064B50);
  locator += std::string(16, '\0');
  const size_t end_at = marked.size() - 22;
  marked.insert(end_at, locator);
  EXPECT_FALSE(Extract(marked, "QRVNE.exe", &got));
}

TEST(ZipReaderDamage, Table) {
  const std::string good = zipfix::Write({{"readme.txt", "hello"}, {"QRVNE.exe", "payload bytes"}});
  std::string got;
  // Proves the undamaged archive is readable, so the refusals below come from the damage.
  ASSERT_TRUE(Extract(good, "QRVNE.exe", &got));
  EXPECT_EQ(got, "payload bytes");
  // An end record without a comment is 22 bytes long, so it starts this far from the end.
  const size_t end = good.size() - 22;
  const size_t central = good.find("PK\x01\x02");
  // The second central record belongs to QRVNE.exe, the entry the cases ask for.
  const size_t second = good.find("PK\x01\x02", central + 4);
  // A patch: bytes overwrite the same number of bytes at position at, so nothing else moves.
  // Values are little-endian; F0 FF 00 00, for example, sets an offset of 65,520.
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"directory offset past the end", end + 16, std::string("\xF0\xFF\x00\x00", 4)},
      {"directory size past the end", end + 12, std::string("\xFF\x0F\x00\x00", 4)},
      {"more entries than the directory holds", end + 8, std::string("\x03\x00\x03\x00", 4)},
      {"another disk", end + 4, std::string("\x01\x00", 2)},
      {"a comment longer than the tail", end + 20, std::string("\x05\x00", 2)},
      {"local header offset past the end", second + 42, std::string("\x00\xFF\x00\x00", 4)},
      {"a name past the directory's end", second + 28, std::string("\x40\x00", 2)},
      {"a compressed size past the end", second + 20, std::string("\x00\xFF\x00\x00", 4)},
      {"an unknown method", second + 10, std::string("\x0E\x00", 2)},
      {"a deflate claim on stored bytes", second + 10, std::string("\x08\x00", 2)},
      {"a broken central signature", second, "PK\x01\x03"},
  };
  for (const Case& c : cases) {
    std::string damaged = good;
    damaged.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_FALSE(Extract(damaged, "QRVNE.exe", &got)) << c.what;
  }
  EXPECT_FALSE(Extract(zipfix::Write({{"QRVNE.exe", "payload", 0, 0, 1}}), "QRVNE.exe", &got)) << "bad CRC";
  EXPECT_FALSE(Extract(good.substr(0, good.size() - 3), "QRVNE.exe", &got)) << "cut end record";
  EXPECT_FALSE(Extract(good.substr(0, central), "QRVNE.exe", &got)) << "no directory";
  EXPECT_FALSE(Extract("", "QRVNE.exe", &got));
  // A comment after the end record is fine.
  std::string commented = good;
  // Offset 20 is the comment length. It must agree with the three bytes appended next; the table
  // sets it to 5 with nothing behind it and expects a refusal.
  commented[end + 20] = 3;
  commented += "abc";
  EXPECT_TRUE(Extract(commented, "QRVNE.exe", &got));
  // A zeroed reader that was never opened must refuse to extract.
  ZipReader reader{};
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(ZipReaderExtractToHeap(&reader, "QRVNE.exe", 100, &bytes));
}

// Bounded mutation fuzzing under the sanitizers: damage anywhere must fail cleanly.
TEST_F(ZipTools, FuzzedArchives) {
  Put("QRVNE.exe", Payload(3000));
  Put("b.txt", "bbbb");
  ASSERT_EQ(Shell("cd '" + folder_ + "' && zip -q seed.zip b.txt QRVNE.exe"), 0);
  const std::string seeds[] = {Get("seed.zip"), zipfix::Write({{"QRVNE.exe", Payload(300)}, {"x", "y"}})};
  // The fixed start value makes each run damage the same bytes, so a failure can be repeated.
  uint32_t x = 2024;
  auto next = [&x] { return x = x * 1664525 + 1013904223; };
  constexpr int ROUNDS = 4000;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < ROUNDS; ++round) {
      std::string mutated = seed;
      // One to four bytes change per round.
      const int changes = 1 + next() % 4;
      for (int i = 0; i < changes; ++i) mutated[next() % mutated.size()] = static_cast<char>(next() >> 24);
      // The remainder is below the current size, so this always shortens the archive, possibly to
      // nothing.
      if (next() % 8 == 0) mutated.resize(next() % mutated.size());
      std::string got;
      // Success is allowed, since damage can land in bytes that do not affect this entry. Only the
      // size limit must hold then.
      if (Extract(mutated, "QRVNE.exe", &got)) {
        EXPECT_LE(got.size(), UPDATE_ENTRY_CAP);
      }
    }
  }
}

}  // namespace
