// The disc image listing and the game identity check, over images made by the test
// XDVDFS writer and held in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/xbe_fixture.h"
#include "tests/support/xdvdfs_writer.h"
#include "ui/installer.h"

namespace {

using xdvdfs::File;
using xdvdfs::Folder;
using xdvdfs::Node;

// The tests compare messages whole, so a change of wording in the installer must be repeated here.
// The texts used by several cases have names; the others stand beside their case.
const char kLoop[] = "The disc image's file table is damaged (loop in directory).";
const char kTooMany[] = "The disc image's file table is damaged (too many entries).";
const char kBadName[] = "The disc image's file table is damaged (bad file name).";
const char kNotXbox[] =
    "This file is not an Xbox disc image. Select the Quorvane .xiso / .xiso.iso (or the original .iso dump).";
const char kOtherRelease[] =
    "This is a different release of Quorvane. The port is built from the USA, Asia release (Quorvane (USA, Asia) "
    "(En,Ja)) and cannot run any other version.";
// Installed() pads executables to this size, so two of them differ in content but not in length
// unless a case wants that.
constexpr uint32_t kInstalledXbeSize = 8228864;

// The reader hands back the opaque pointer given to DiscReaderInit. List() and CheckIdentity()
// pass an Image with its const cast away, and the cast here puts the const back.
bool ReadImage(void* file, uint64_t offset, void* buffer, uint32_t n) {
  return static_cast<const xdvdfs::Image*>(file)->Read(offset, buffer, n);
}

// Each 16-bit unit becomes exactly one char, so the result's length equals the path's length in
// units. The text itself is right just for ASCII, which is what the expected names use.
std::string Utf8(const char16_t* path) {
  std::string out;
  for (; *path; ++path) out += static_cast<char>(*path);
  return out;
}

// A listing and what it left in the reader.
struct Listing {
  bool ok;
  std::string message;
  uint64_t base;
  std::vector<std::string> paths;  // folders end with '\\'
  std::vector<DiscEntry> entries;
};

// Runs a whole listing and copies the results out before the release, since the reader and the
// message buffer end with this call. The image has to outlive the call but is not kept.
Listing List(const xdvdfs::Image& image) {
  char message[512];
  DiscImageReader reader;
  DiscReaderInit(&reader, const_cast<xdvdfs::Image*>(&image), ReadImage, image.size, message, sizeof message);
  Listing out;
  out.ok = SetupListDiscImage(&reader);
  out.message = message;
  out.base = reader.base;
  // This also runs after a failed listing, so a caller can inspect the entries gathered before the
  // failure, as the random test does.
  for (int32_t i = 0; i < reader.count; ++i) {
    out.paths.push_back(Utf8(reader.entries[i].path) + (reader.entries[i].folder ? "\\" : ""));
    out.entries.push_back(reader.entries[i]);
  }
  DiscReaderRelease(&reader);
  return out;
}

xdvdfs::Image Built(const Node& root, uint64_t base = 0) {
  xdvdfs::Image image;
  xdvdfs::Build(image, root, base);
  return image;
}

// An image whose root table is the given bytes (at sector 33), padded to `table_size`.
xdvdfs::Image WithRootTable(std::vector<uint8_t> table, uint32_t table_size = xdvdfs::kSector) {
  xdvdfs::Image image;
  // The resize works both ways: a short table is filled with 0xFF, which reads as padding, and a
  // long one is cut. The "name past the table" case needs the cut.
  table.resize(table_size, 0xFF);
  image.Put(uint64_t{xdvdfs::kFirstFreeSector} * xdvdfs::kSector, table);
  xdvdfs::PutDescriptor(image, 0, xdvdfs::kFirstFreeSector, table_size);
  return image;
}

// Nothing is inserted between the parts, so hand-written offsets hold as long as each entry has
// the expected length: with 16-byte entries the second starts at unit 4 and the third at unit 8.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DiscImage, ListsInTreeOrderWithFoldersBeforeTheirContents) {
  const xdvdfs::Image image = Built(Folder("", {File("b.bin", 10, {1, 2, 3}), Folder("Media", {File("z", 1), File("a", 2)}),
                                                File("A.xbe", 4096), Folder("empty")}));
  const Listing listing = List(image);
  ASSERT_TRUE(listing.ok) << listing.message;
  // The order ignores case: a plain byte comparison would put "Media" before "b.bin". Each folder
  // is followed at once by its contents, sorted the same way.
  const std::vector<std::string> expected = {"A.xbe", "b.bin", "empty\\", "Media\\", "Media\\a", "Media\\z"};
  EXPECT_EQ(listing.paths, expected);
  // The size comes from the table entry, not from the three content bytes that were supplied.
  EXPECT_EQ(listing.entries[1].size, 10u);
  // The name field holds the last component alone, while the path of the same entry is "Media\a".
  EXPECT_STREQ(listing.entries[4].name, "a");
}

TEST(DiscImage, FindsThePartitionAtEachBase) {
  for (uint64_t base : {0ull, 0x18300000ull, 0x0FD90000ull, 0x02080000ull}) {
    xdvdfs::Image image;
    // Another file system in front of the game partition of a full dump.
    image.Put(0x8000, {1, 'C', 'D', '0', '0', '1'});
    xdvdfs::Build(image, Folder("", {File("default.xbe", 100)}), base);
    const Listing listing = List(image);
    ASSERT_TRUE(listing.ok) << std::hex << base << ": " << listing.message;
    EXPECT_EQ(listing.base, base);
    EXPECT_EQ(listing.paths, std::vector<std::string>{"default.xbe"});
  }
}

TEST(DiscImage, DescriptorMustFitInTheImage) {
  xdvdfs::Image image;
  xdvdfs::PutDescriptor(image, 0, 0, 0);
  // The descriptor starts at 0x10000 and fills one 0x800-byte sector, so 0x10800 is the smallest
  // size that holds it. The root table has size 0, which lists as an empty disc and not as an
  // error.
  image.size = 0x10800;
  Listing listing = List(image);
  EXPECT_TRUE(listing.ok) << listing.message;
  image.Truncate(0x107FF);
  listing = List(image);
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.message, kNotXbox);
  // A magic missing its second copy is not a descriptor either.
  xdvdfs::Image half;
  xdvdfs::PutDescriptor(half, 0, 0, 0);
  // The second copy takes the last 20 bytes of the sector: 0x7EC + 20 = 0x800. The first copy at
  // the start stays intact.
  half.Put(0x10000 + 0x7EC, std::vector<uint8_t>(20, 0));
  EXPECT_EQ(List(half).message, kNotXbox);
}

TEST(DiscImage, DamagedTablesFailWithTheirMessage) {
  using xdvdfs::Entry;
  const uint8_t f = xdvdfs::kAttrFile;
  const uint8_t d = xdvdfs::kAttrDirectory;
  struct Case {
    const char* what;
    xdvdfs::Image image;
    std::string message;
  };
  // Entries of 16 bytes (names of 1 or 2 characters): entry i is at offset 4 * i units.
  std::vector<Case> cases;
  // The walk goes a, b, c and back to b. The table is exactly three entries long, and 48 / 14
  // gives a budget of three visits, so the fourth visit shows the loop.
  cases.push_back({"cycle through left offsets",
                   WithRootTable(Cat({Entry(4, 0, 0, 0, f, "a"), Entry(8, 0, 0, 0, f, "b"), Entry(4, 0, 0, 0, f, "c")}),
                                 48),
                   kLoop});
  {
    // Here a leads left to b, and b leads right to c, so the cycle closes through right offsets
    // alone.
    std::vector<uint8_t> t = Cat({Entry(4, 0, 0, 0, f, "a"), Entry(0, 8, 0, 0, f, "b"), Entry(0, 0, 0, 0, f, "c")});
    // Entry c starts at unit 8, byte 32. The right offset follows the two bytes of the left one,
    // and its low byte comes first.
    t[4 * 8 + 2] = 4;  // c's right points back at b
    cases.push_back({"cycle through right offsets", WithRootTable(t, 48), kLoop});
  }
  // Unit 8 is byte 32. The single entry ends at byte 16, so the offset lands in the 0xFF fill,
  // still inside the 2048-byte table.
  cases.push_back({"left offset into the padding",
                   WithRootTable(Cat({Entry(8, 0, 0, 0, f, "a")})),
                   "The disc image's file table is damaged (padding entry)."});
  // The root entry's own left field holds 0xFFFF. It has to be reported as padding and not as an
  // offset out of range, although 0xFFFF * 4 would lie far past this table.
  cases.push_back({"padding entry", WithRootTable(Cat({Entry(0xFFFF, 0, 0, 0, f, "a")})),
                   "The disc image's file table is damaged (padding entry)."});
  // 0x7FF * 4 = 8188, beyond the 2048 bytes of the table.
  cases.push_back({"entry past the table", WithRootTable(Cat({Entry(0, 0x7FF, 0, 0, f, "a")})),
                   "The disc image's file table is damaged (entry out of range)."});
  {
    // The fixed part of an entry takes 14 bytes, so a table cut to 15 keeps one of the three name
    // characters while the length still says three.
    std::vector<uint8_t> t = Entry(0, 0, 0, 0, f, "abc");
    cases.push_back({"name past the table", WithRootTable(t, 15), kBadName});
  }
  cases.push_back({"folder past the image", WithRootTable(Entry(0, 0, 0x100000, 2048, d, "far")),
                   "The disc image's file table is damaged (directory out of range)."});
  cases.push_back({"folder table over 16 MiB", WithRootTable(Entry(0, 0, 34, 0x1000001, d, "big")),
                   "The disc image's file table is damaged (directory out of range)."});
  // Sector 33 is where WithRootTable puts the root, so entering this folder would list the root
  // again inside itself.
  cases.push_back({"folder sharing the root's table", WithRootTable(Entry(0, 0, 33, 2048, d, "again")), kLoop});
  {
    xdvdfs::Image shared = WithRootTable(Cat({Entry(4, 0, 40, 2048, d, "A"), Entry(0, 0, 40, 2048, d, "B")}));
    // The shared table is all padding and so has no entries of its own. The second use of the same
    // sector is then the one thing left to refuse.
    shared.Put(40ull * 2048, std::vector<uint8_t>(2048, 0xFF));
    cases.push_back({"two folders sharing a table", shared, kLoop});
  }
  cases.push_back({"file past the image", WithRootTable(Entry(0, 0, 34, 4096, f, "last.bin")),
                   "The disc image is incomplete: last.bin runs past the end of the file. The download or dump was "
                   "probably cut short."});
  for (Case& c : cases) {
    const Listing listing = List(c.image);
    EXPECT_FALSE(listing.ok) << c.what;
    EXPECT_EQ(listing.message, c.message) << c.what;
  }
}

TEST(DiscImage, NamesTheHostWouldNotKeepAreRefused) {
  struct Case {
    std::vector<std::string> names;
    bool ok;
  };
  const std::string long_ok(70, 'x');
  std::string cut_at_dot(70, 'x');
  cut_at_dot[63] = '.';  // the 64th character, where the host path cuts the name
  // Device names count in any case and with any extension, as "nul.a.b" shows, but "COM0" and
  // "CONSOLE" are ordinary names. Two names that differ just in case would collide on a host that
  // ignores case. cut_at_dot is refused like "a.", because the 64 characters that are kept end in
  // a dot.
  const Case cases[] = {
      {{"a:b"}, false},         {{std::string("a\x7F")}, false}, {{"."}, false},      {{".."}, false},
      {{"a."}, false},          {{"a "}, false},                 {{"CON.sav"}, false}, {{"con"}, false},
      {{"Aux.txt"}, false},     {{"LPT1"}, false},               {{"com9.x"}, false},  {{"nul.a.b"}, false},
      {{"q.txt", "Q.TXT"}, false}, {{"a*"}, false},              {{"tab\t"}, false},   {{cut_at_dot}, false},
      {{"COM0"}, true},         {{"CONSOLE"}, true},             {{"a b"}, true},      {{"a.b"}, true},
      {{".hidden"}, true},      {{long_ok}, true},               {{"q.txt", "q.txu"}, true},
  };
  for (const Case& c : cases) {
    // The names of one row become siblings in the root folder, which is what makes "q.txt" and
    // "Q.TXT" clash.
    Node root = Folder("");
    for (const std::string& name : c.names) root.children.push_back(File(name, 1));
    const Listing listing = List(Built(root));
    EXPECT_EQ(listing.ok, c.ok) << c.names[0] << ": " << listing.message;
    if (!c.ok) {
      EXPECT_EQ(listing.message, kBadName) << c.names[0];
    }
  }
  // The same names in different folders are fine.
  EXPECT_TRUE(List(Built(Folder("", {Folder("a", {File("x", 1)}), Folder("b", {File("X", 1)})}))).ok);
  // A long name reaches the path cut to 64 characters; the stored name to 63 bytes.
  const Listing listing = List(Built(Folder("", {File(long_ok, 1)})));
  ASSERT_TRUE(listing.ok);
  EXPECT_EQ(listing.paths[0], std::string(64, 'x'));
  EXPECT_EQ(std::string(listing.entries[0].name), std::string(63, 'x'));
}

TEST(DiscImage, LastFileCutShortIsNamed) {
  // z.bin is given a single content byte, but its table entry claims 8192. The first listing must
  // pass, so that the later failure can come from the cut alone.
  xdvdfs::Image image = Built(Folder("", {File("a.bin", 5000), File("z.bin", 8192, {9})}));
  ASSERT_TRUE(List(image).ok);
  // One missing byte is enough: the check compares the file's end with the image size, so no file
  // data has to be read to notice it.
  image.Truncate(image.size - 1);
  const Listing listing = List(image);
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.message,
            "The disc image is incomplete: z.bin runs past the end of the file. The download or dump was probably cut "
            "short.");
}

TEST(DiscImage, DepthThirtyTwoIsReadAndThirtyThreeRefused) {
  for (int levels : {32, 33}) {
    // The innermost folder is the first level and the loop wraps it levels - 1 times, which gives
    // exactly `levels` nested folders below the root.
    Node deepest = Folder("d", {File("f", 1)});
    for (int i = 1; i < levels; ++i) deepest = Folder("d", {deepest});
    const Listing listing = List(Built(Folder("", {deepest})));
    if (levels == 32) {
      EXPECT_TRUE(listing.ok) << listing.message;
      // Folders come before their contents, so the file in the deepest folder is last. Its path is
      // 32 times "d\" plus "f", 65 characters.
      EXPECT_EQ(listing.paths.back().size(), 32u * 2 + 1);
    } else {
      EXPECT_FALSE(listing.ok);
      EXPECT_EQ(listing.message, "The disc image's file table is damaged (too deep).");
    }
  }
}

TEST(DiscImage, PathsThatDoNotFitFail) {
  // 64 characters is the most that a path keeps of one name, so each component here counts in
  // full.
  const std::string name(64, 'n');
  Node deepest = Folder(name, {File(name, 1)});
  for (int i = 0; i < 2; ++i) deepest = Folder(name, {deepest});
  const Listing listing = List(Built(Folder("", {deepest})));  // 4 x 64 + 3 separators = 259 characters
  ASSERT_TRUE(listing.ok) << listing.message;
  // The extra "x\" adds two characters, taking the file's path from 259 to 261.
  Node deeper = Folder("x", {deepest});
  const Listing too_long = List(Built(Folder("", {deeper})));
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.message, "A path on the disc image is too long.");
}

TEST(DiscImage, SixteenMegabyteLeftChainIsTooManyEntries) {
  // Every 16-byte entry's left offset names the next; the last names the second. The
  // table's budget (its size / 14) allows over a million visits.
  const uint32_t entries = 0xFFFC / 4;
  std::vector<uint8_t> table;
  table.reserve(kDiscMaxTableSize);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint16_t next = static_cast<uint16_t>(i + 1 < entries ? (i + 1) * 4 : 4);
    const std::vector<uint8_t> e = xdvdfs::Entry(next, 0, 0, 0, xdvdfs::kAttrFile, "e");
    table.insert(table.end(), e.begin(), e.end());
  }
  // The entries fill about 256 KiB, and the padding to 16 MiB is what raises the visit budget. The
  // limit on entries therefore has to stop the walk before the loop check does, hence kTooMany and
  // not kLoop.
  const Listing listing = List(WithRootTable(table, kDiscMaxTableSize));
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.message, kTooMany);
}

TEST(DiscImage, SixtyFourMegabytesOfTablesIsTooManyEntries) {
  // Five empty 16 MiB folders: only their first word is written, the rest are holes.
  std::vector<uint8_t> root;
  // The entries form a chain through their right offsets (4, 8, 12, 16, then 0 to end it). The
  // tables lie 0x2000 sectors apart, which is 16 MiB, so they touch without overlapping and the
  // loop check has nothing to object to.
  for (uint16_t i = 0; i < 5; ++i) {
    const std::vector<uint8_t> e = xdvdfs::Entry(0, i < 4 ? static_cast<uint16_t>((i + 1) * 4) : 0,
                                                 100 + i * 0x2000u, kDiscMaxTableSize, xdvdfs::kAttrDirectory,
                                                 std::string(1, static_cast<char>('a' + i)));
    root.insert(root.end(), e.begin(), e.end());
  }
  xdvdfs::Image image = WithRootTable(root);
  for (uint32_t i = 0; i < 5; ++i) image.Put((100 + i * 0x2000ull) * 2048, {0xFF, 0xFF, 0xFF, 0xFF});
  // The size is set by hand to reach past the end of the fifth table. Otherwise the holes would
  // count as out of range before the total, 5 x 16 = 80 MiB, could matter.
  image.size = (100 + 5 * 0x2000ull) * 2048 + kDiscMaxTableSize;
  const Listing listing = List(image);
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.message, kTooMany);
}

TEST(DiscImage, RandomTablesNeverReadOutOfBounds) {
  // The seed is fixed and the raw generator output is used, so the same damage comes in the same
  // order on every run and a failure can be repeated.
  std::mt19937 random(24);
  const xdvdfs::Image good = Built(Folder("", {File("QRVN.xbe", 600), Folder("QRVN", {File("bgm.afs", 3000)}),
                                               Folder("Media", {Folder("Fonts", {File("Font.xpr", 7)})})}));
  // The time limit keeps slow builds bearable. It changes how many images are tried, not which
  // ones come first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  while (runs < 20000 && std::chrono::steady_clock::now() < until) {
    xdvdfs::Image image = good;
    // Damage the tables and the descriptor's root fields.
    for (auto& [offset, bytes] : image.extents) {
      // Between 0 and 7 bytes change per extent, so some stay intact and the walk can get deep
      // enough to meet damage further in.
      const int flips = static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    }
    // About one run in four also loses its end, at any length from nothing to the full image.
    if (random() % 4 == 0) image.Truncate(random() % (image.size + 1));
    const Listing listing = List(image);
    // Either result is allowed, because damage may miss everything that the listing looks at. A
    // refusal must still explain itself.
    if (!listing.ok) {
      EXPECT_FALSE(listing.message.empty());
    }
    // 259 characters is the longest path accepted, and this must hold for entries left by a failed
    // listing too.
    for (const std::string& path : listing.paths) EXPECT_LT(path.size(), 260u);
    ++runs;
  }
  // Guards against a pass in which the time limit let hardly any images through.
  EXPECT_GT(runs, 100);
}

// ---- Identity ----

xbe::Image Executable(uint32_t version, uint32_t region = 3, uint32_t title_id = 0x51520001) {
  // Starts from the fixture's small image and replaces just the fields that identify a title, so
  // cases differ in nothing else.
  xbe::Image image = fixture::SmallImage();
  image.version = version;
  image.region = region;
  image.title_id = title_id;
  image.title_name = u"Quorvane";
  return image;
}

// The zero fill comes after the real bytes, so headers and certificate keep their offsets.
std::vector<uint8_t> Installed(const xbe::Image& image) {
  std::vector<uint8_t> bytes = fixture::Bytes(image);
  bytes.resize(kInstalledXbeSize, 0);
  return bytes;
}

// Size and digest are taken from the executable that the test built, so the supported release is
// whatever the test declares it to be. Title, region and version match the defaults of
// Executable() with version 6.
ReleaseProfile ProfileOf(const std::vector<uint8_t>& executable) {
  return {0x51520001, 3, 6, static_cast<uint32_t>(executable.size()),
          SetupFnv1a64(executable.data(), executable.size())};
}

struct Checked {
  bool ok;
  std::string message;
};

// The identity check works on the entries of a finished listing, so both steps share one reader
// and one message buffer. A listing failure is reported here as a test failure of its own.
Checked CheckIdentity(const Node& root, const ReleaseProfile& profile) {
  const xdvdfs::Image image = Built(root);
  char message[512];
  DiscImageReader reader;
  DiscReaderInit(&reader, const_cast<xdvdfs::Image*>(&image), ReadImage, image.size, message, sizeof message);
  Checked out = {SetupListDiscImage(&reader), ""};
  EXPECT_TRUE(out.ok) << message;
  // The && skips the identity check when the listing failed, and the message then remains that of
  // the listing.
  out.ok = out.ok && SetupCheckDiscIdentity(&reader, &profile);
  out.message = message;
  DiscReaderRelease(&reader);
  return out;
}

TEST(DiscIdentity, OnlyTheSupportedReleaseIsAccepted) {
  const std::vector<uint8_t> good = Installed(Executable(6));
  const ReleaseProfile profile = ProfileOf(good);
  std::vector<uint8_t> changed = good;
  // The last byte belongs to the zero fill. Title, region, version and size all still match, so
  // the digest alone can tell this file apart.
  changed[kInstalledXbeSize - 1] ^= 1;
  // Without the padding the header fields are right but the length is not.
  std::vector<uint8_t> short_file = fixture::Bytes(Executable(6));
  std::vector<uint8_t> cert_past_end = good;
  // The field holds an address, with the file's first byte at 0x10000. The certificate then starts
  // inside the file with just 0xAF bytes left after it, too few to hold it.
  fixture::Poke32(cert_past_end, xbe::kOffCertificate, 0x10000 + kInstalledXbeSize - 0xAF);
  std::vector<uint8_t> tiny(511, 0);
  // The title id has to differ as well: with this game's id the answer would depend on the version
  // and the empty name would not come into play.
  xbe::Image untitled = Executable(6, 3, 0x12345678);
  untitled.title_name = u"";
  xbe::Image other_game = Executable(6, 3, 0x4D530004);
  other_game.title_name = u"Other Game";
  const std::string telmirra_usa =
      "This is the Telmirra disc of the USA, Asia release. The port is built from the Quorvane disc of the USA, "
      "Asia release (Quorvane (USA, Asia) (En,Ja)) and cannot run any other disc.";
  struct Case {
    const char* what;
    const char* file_name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::string message;
  };
  // An executable called default.xbe is not accepted in any row; it just decides the wording. The
  // right bytes under that name give "QRVN.xbe is missing", version 5 names the sibling disc, and
  // version 7 falls back to the title in the certificate.
  const Case cases[] = {
      {"this release", "QRVN.xbe", good, true, ""},
      {"name in another case", "qrvn.XBE", good, true, ""},
      {"version 5", "QRVN.xbe", Installed(Executable(5)), false, telmirra_usa},
      {"version 9", "QRVN.xbe", Installed(Executable(9)), false,
       "This is the Telmirra disc of the Europe release. The port is built from the Quorvane disc of the USA, Asia "
       "release (Quorvane (USA, Asia) (En,Ja)) and cannot run any other disc."},
      {"version 10", "QRVN.xbe", Installed(Executable(10)), false,
       "This is the Europe release of Quorvane. The port is built from the USA, Asia release (Quorvane (USA, Asia) "
       "(En,Ja)) and cannot run any other version."},
      {"unknown version", "QRVN.xbe", Installed(Executable(7)), false, kOtherRelease},
      {"one changed byte", "QRVN.xbe", changed, false, kOtherRelease},
      {"another region", "QRVN.xbe", Installed(Executable(6, 2)), false, kOtherRelease},
      {"another size", "QRVN.xbe", short_file, false, kOtherRelease},
      {"another title", "QRVN.xbe", Installed(other_game), false, "This disc image is \"Other Game\", not Quorvane."},
      {"untitled", "QRVN.xbe", Installed(untitled), false, "This disc image is \"another game\", not Quorvane."},
      {"certificate past the end", "QRVN.xbe", cert_past_end, false, "This disc image's QRVN.xbe is damaged."},
      {"too small", "QRVN.xbe", tiny, false, "This disc image's QRVN.xbe is damaged."},
      {"only default.xbe of this game", "default.xbe", good, false, "The disc image is damaged: QRVN.xbe is missing."},
      {"only default.xbe of the sibling", "default.xbe", Installed(Executable(5)), false, telmirra_usa},
      {"only default.xbe, unknown version", "default.xbe", Installed(Executable(7)), false,
       "This disc image is \"Quorvane\", not Quorvane."},
      {"no executable", "other.xbe", good, false,
       "This disc image has no default.xbe, so it is not an Xbox game disc."},
  };
  for (const Case& c : cases) {
    // The empty folder's name begins with the executable's full name, so a lookup that compares
    // just a prefix could pick the wrong entry.
    const Node root = Folder("", {File(c.file_name, c.bytes.size(), c.bytes), Folder("QRVN.xbe.d")});
    const Checked checked = CheckIdentity(root, profile);
    EXPECT_EQ(checked.ok, c.ok) << c.what << ": " << checked.message;
    EXPECT_EQ(checked.message, c.message) << c.what;
  }
  // A folder named like the executable does not count as it.
  const Checked folder = CheckIdentity(Folder("", {Folder("QRVN.xbe"), File("default.xbe", good.size(), good)}), profile);
  // default.xbe holds the supported bytes here, so the answer equals that of a disc without any
  // QRVN.xbe.
  EXPECT_EQ(folder.message, "The disc image is damaged: QRVN.xbe is missing.");
}

TEST(DiscIdentity, RequiredFilesMustBeListedAtTheirSizes) {
  // Required paths are written with '/', while listed paths use '\', so the check has to treat the
  // two as equal.
  const RequiredFile table[] = {{"QRVN.xbe", 600}, {"Media/Fonts/Font.xpr", 7}};
  struct Case {
    Node root;
    std::string message;
  };
  // The first row differs from the table in case alone and must pass. A size that is off by one is
  // reported differently from a missing file, and a folder with the right name counts as missing.
  const Case cases[] = {
      {Folder("", {File("qrvn.xbe", 600), Folder("media", {Folder("FONTS", {File("font.XPR", 7)})})}), ""},
      {Folder("", {File("QRVN.xbe", 600)}), "The disc image is damaged: Media/Fonts/Font.xpr is missing."},
      {Folder("", {File("QRVN.xbe", 601), Folder("Media", {Folder("Fonts", {File("Font.xpr", 7)})})}),
       "The disc image is damaged: QRVN.xbe is the wrong size."},
      {Folder("", {Folder("QRVN.xbe"), Folder("Media", {Folder("Fonts", {File("Font.xpr", 7)})})}),
       "The disc image is damaged: QRVN.xbe is missing."},
  };
  for (const Case& c : cases) {
    const xdvdfs::Image image = Built(c.root);
    char message[512];
    DiscImageReader reader;
    DiscReaderInit(&reader, const_cast<xdvdfs::Image*>(&image), ReadImage, image.size, message, sizeof message);
    ASSERT_TRUE(SetupListDiscImage(&reader)) << message;
    // The 2 is the number of rows in `table` and has to follow it. Success is expected exactly
    // when the case has no message, and the buffer must then be empty.
    EXPECT_EQ(SetupCheckRequiredOnDisc(&reader, table, 2), c.message.empty());
    EXPECT_EQ(std::string(message), c.message);
    DiscReaderRelease(&reader);
  }
}

TEST(DiscIdentity, DigestIsFnv1a64) {
  const uint8_t text[] = {'a'};
  // With no input the digest is the FNV offset basis, and a null pointer has to be accepted when
  // the length is 0.
  EXPECT_EQ(SetupFnv1a64(nullptr, 0), 0xCBF29CE484222325ull);
  // One byte is one round: the basis is XORed with 0x61 first and then multiplied by the prime.
  // The plain FNV-1 order would give another value.
  EXPECT_EQ(SetupFnv1a64(text, 1), 0xAF63DC4C8601EC8Cull);
}

}  // namespace
