// The identities: the build id's source rule, sampled file hashing, the guest
// executable's hash, the code hash of the real program at any load address, and the
// names and paths of the files hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "netplay/identity.h"
#include "tests/support/xbe_fixture.h"

namespace {

// Serves a byte vector through the NetplayFile callback and logs each request, so a test can check
// which ranges were read as well as the resulting hash.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  // Offset and length as requested, logged before clipping, so empty and short reads appear too.
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  static int64_t Read(void* c, uint64_t offset, void* buffer, uint32_t length) {
    MemoryFile* f = static_cast<MemoryFile*>(c);
    f->reads.push_back({offset, length});
    if (offset > f->bytes.size()) return -1;
    // A request that runs over the end is clipped: with 70000 bytes, asking for 65536 at 60000
    // returns 10000. An offset exactly at the end returns 0, and one beyond it -1.
    const uint64_t n = std::min<uint64_t>(length, f->bytes.size() - offset);
    if (n) memcpy(buffer, f->bytes.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  // The handle points at this object, so the object must outlive it, and a copied MemoryFile needs
  // a handle of its own.
  NetplayFile File() { return {Read, this}; }
};

// A block is folded as its offset, then its bytes, so equal bytes at different offsets give
// different hashes.
uint64_t FoldBlockLike(uint64_t h, uint64_t offset, const uint8_t* bytes, uint32_t length) {
  h = NetplayFold64Le(h, offset);
  return NetplayFold64(h, bytes, length);
}

TEST(BuildId, SourceTextRules) {
  const uint32_t fallback = 0x5F00AA11;
  // Null, empty, too short, or holding a character that is not a hex digit. Six digits are refused
  // here, while the seven of "1234567" are accepted below.
  const char* const fallbacks[] = {nullptr, "", "abc", "abcdef", "0123456789abcdeg", "01234 56789"};
  for (const char* text : fallbacks) {
    SCOPED_TRACE(text ? text : "null");
    // With unusable text the fallback comes back unchanged and the code hash plays no part.
    EXPECT_EQ(NetplayBuildIdFromSource(text, fallback, 0x1234), fallback);
  }
  const char* id = "0123456789abcdefABCDEF0123456789abcdef01";
  uint32_t h = NetplayFnv1a32(kFnv32Basis, id, strlen(id));
  // The code hash is folded after the text as four little-endian bytes: 0x12345678 goes in as 78
  // 56 34 12.
  const uint8_t code[4] = {0x78, 0x56, 0x34, 0x12};
  h = NetplayFnv1a32(h, code, 4);
  EXPECT_EQ(NetplayBuildIdFromSource(id, fallback, 0x12345678), h);
  EXPECT_NE(NetplayBuildIdFromSource(id, fallback, 0x12345678), NetplayBuildIdFromSource(id, fallback, 0x12345679));
  // Once the text is accepted the fallback no longer matters: 0x5F00AA11 and 9 give the same id.
  EXPECT_EQ(NetplayBuildIdFromSource("1234567", fallback, 0), NetplayBuildIdFromSource("1234567", 9, 0));
}

TEST(BuildId, Fnv1aKnownValues) {
  EXPECT_EQ(NetplayFnv1a32(kFnv32Basis, "", 0), 0x811C9DC5u);
  EXPECT_EQ(NetplayFnv1a32(kFnv32Basis, "a", 1), 0xE40C292Cu);
  // Started from the standard 64-bit FNV basis, NetplayFold64 must give the FNV-1a value of "a";
  // other callers start it from a basis of their own.
  EXPECT_EQ(NetplayFold64(0xCBF29CE484222325ull, "a", 1), 0xAF63DC4C8601EC8Cull);
}

TEST(FilesHash, SampledBlocks) {
  struct Case {
    uint64_t size;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
  };
  // Blocks start at every 16 MiB, and a final block ends on the last byte. At 65537 bytes that
  // last block starts at 65537 - 65536 = 1 and overlaps the first. An empty file still makes one
  // read of length 0, and a file of exactly one block is not read twice.
  const Case cases[] = {
      {0, {{0, 0}}},
      {65536, {{0, 65536}}},
      {65537, {{0, 65536}, {1, 65536}}},
      {(16ull << 20) + 65537, {{0, 65536}, {16ull << 20, 65536}, {(16ull << 20) + 1, 65536}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MemoryFile f;
    f.bytes.resize(c.size);
    for (size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    const NetplayFile file = f.File();
    const uint64_t h = NetplayHashFileSampled(&file, kNetplayDigestBasis, 0, c.size);
    EXPECT_EQ(f.reads, c.reads);
    uint64_t expected = kNetplayDigestBasis;
    // The expected value folds the listed reads in order, so a wrong order fails as surely as a
    // wrong range.
    for (const auto& r : c.reads) expected = FoldBlockLike(expected, r.first, f.bytes.data() + r.first, r.second);
    EXPECT_EQ(h, expected);
  }
}

TEST(FilesHash, SampledFromABaseAndAFailedRead) {
  MemoryFile f;
  f.bytes.assign(70000, 3);
  const NetplayFile file = f.File();
  NetplayHashFileSampled(&file, 1, 1000, 65537);
  // Both reads are shifted by the base: the first is at 1000, and the tail at 1000 + 65537 - 65536
  // = 1001.
  const std::vector<std::pair<uint64_t, uint32_t>> reads = {{1000, 65536}, {1001, 65536}};
  EXPECT_EQ(f.reads, reads);
  // Past the end: the read comes up short and the hash stays as it was.
  EXPECT_EQ(NetplayHashFileSampled(&file, 42, 60000, 65537), 42u);
}

// A file that cannot be opened gives an empty vector, so callers check the size before looking
// inside.
std::vector<uint8_t> ReadWhole(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// The guest executable's hash, folded by hand from its certificate and section table.
uint64_t ExpectedXbeHash(const std::vector<uint8_t>& bytes) {
  const uint8_t* b = bytes.data();
  const uint32_t base = xbe::Load32(b + xbe::kOffBase);
  // The header stores load addresses; subtracting the base turns them into offsets within the
  // file's headers.
  const uint32_t cert = xbe::Load32(b + xbe::kOffCertificate) - base;
  uint64_t expected = NetplayFold64(kNetplayDigestBasis, b + cert + 8, 4);
  expected = NetplayFold64(expected, b + cert + 0xAC, 4);
  MemoryFile sampled;
  sampled.bytes = bytes;
  const NetplayFile file = sampled.File();
  for (uint32_t i = 0; i < xbe::Load32(b + xbe::kOffSectionCount); ++i) {
    const uint32_t at = fixture::SectionHeaderOffset(bytes, i);
    const uint32_t offset = xbe::Load32(b + at + 0x0C);
    const uint32_t size = xbe::Load32(b + at + 0x10);
    // The size is folded from the section header before the data, so even an empty section changes
    // the result.
    expected = NetplayFold64(expected, b + at + 0x10, 4);
    if (size <= kSampleBlock) {
      // A section that fits in one block is folded whole with offset 0, not its place in the file.
      // Larger ones go through the sampling that the tests above check on its own.
      if (size) expected = FoldBlockLike(expected, 0, b + offset, size);
    } else {
      expected = NetplayHashFileSampled(&file, expected, offset, size);
    }
  }
  return expected;
}

TEST(FilesHash, GuestExecutable) {
  MemoryFile f;
  f.bytes = fixture::Bytes(fixture::SmallImage());
  f.bytes.resize(f.bytes.size() + 100, 0xEE);  // bytes after the sections do not count
  uint8_t buffer[kSampleBlock];
  uint64_t h = 0;
  const NetplayFile file = f.File();
  ASSERT_TRUE(NetplayHashXbeFile(&file, f.bytes.size(), buffer, &h));
  EXPECT_EQ(h, ExpectedXbeHash(f.bytes));

  // The certificate's title id is part of it.
  MemoryFile other = f;
  const uint32_t cert = xbe::Load32(f.bytes.data() + xbe::kOffCertificate) - xbe::Load32(f.bytes.data() + xbe::kOffBase);
  // One flipped bit is enough; the copy has its own bytes, so the hash of the first file stays
  // valid for comparison.
  other.bytes[cert + 8] ^= 1;
  uint64_t h2 = 0;
  const NetplayFile other_file = other.File();
  ASSERT_TRUE(NetplayHashXbeFile(&other_file, other.bytes.size(), buffer, &h2));
  EXPECT_NE(h, h2);
}

TEST(FilesHash, TheSyntheticGuestsExecutable) {
  MemoryFile f;
  f.bytes = ReadWhole(QRVNE_SYNTHETIC_XBE);
  ASSERT_GT(f.bytes.size(), kSampleBlock) << QRVNE_SYNTHETIC_XBE;
  uint8_t buffer[kSampleBlock];
  uint64_t h = 0;
  const NetplayFile file = f.File();
  ASSERT_TRUE(NetplayHashXbeFile(&file, f.bytes.size(), buffer, &h));
  EXPECT_EQ(h, ExpectedXbeHash(f.bytes));
  // Sampled, not read whole.
  uint64_t read = 0;
  // The lengths requested are added up; a total below the file size proves that parts were passed
  // over.
  for (const auto& r : f.reads) read += r.second;
  EXPECT_LT(read, f.bytes.size());
}

TEST(FilesHash, DamagedGuestExecutablesDoNotParse) {
  const std::vector<uint8_t> good = fixture::Bytes(fixture::SmallImage());
  const uint32_t section0 = fixture::SectionHeaderOffset(good, 0);
  const uint32_t base = xbe::Load32(good.data() + xbe::kOffBase);
  struct Damage {
    const char* what;
    uint32_t offset;
    uint32_t value;
  };
  // Each row overwrites one 32-bit field of a good image. An address of base - 4 is the case where
  // subtracting the base wraps round to 0xFFFFFFFC, and base plus the header size is the first
  // address outside the headers.
  const Damage damages[] = {
      {"magic", 0, 0x48454259},
      {"no sections", xbe::kOffSectionCount, 0},
      {"65 sections", xbe::kOffSectionCount, 65},
      {"headers past the read", xbe::kOffHeaderSize, 0x20000},
      {"certificate below the base", xbe::kOffCertificate, base - 4},
      {"section table below the base", xbe::kOffSectionHeaders, base - 4},
      {"certificate past the headers", xbe::kOffCertificate, base + xbe::Load32(good.data() + xbe::kOffHeaderSize)},
      {"section past the file", section0 + 0x10, 0x7FFFFFFF},
  };
  uint8_t buffer[kSampleBlock];
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    MemoryFile f;
    f.bytes = good;
    fixture::Poke32(f.bytes, d.offset, d.value);
    uint64_t h = 0;
    const NetplayFile file = f.File();
    EXPECT_FALSE(NetplayHashXbeFile(&file, f.bytes.size(), buffer, &h));
  }
  MemoryFile tiny;
  // These bytes are undamaged, but there are too few of them to hold the headers.
  tiny.bytes.assign(good.begin(), good.begin() + 383);
  uint64_t h = 0;
  const NetplayFile file = tiny.File();
  EXPECT_FALSE(NetplayHashXbeFile(&file, tiny.bytes.size(), buffer, &h));
}

// QRVNE.exe laid out as the loader would, with its relocations applied for `delta`
// and its header's preferred base set to `load_address - delta`.
struct MappedImage {
  std::vector<uint8_t> memory;
  uint64_t text_rva = 0;
  // The size in memory, which may differ from the size stored in the file.
  uint32_t text_size = 0;
  // Counts relocated words that start inside .text, so the test can tell that relocation really
  // changed the code.
  uint32_t relocated_in_text = 0;
};

uint32_t Le32(const uint8_t* p) { return xbe::Load32(p); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Returns false only when the optional header is not the 64-bit kind. It reads the file's offsets
// without bounds checks, so it expects a well-formed program.
bool Map(const std::vector<uint8_t>& file, uint64_t delta, MappedImage* out) {
  const uint32_t pe = Le32(file.data() + 0x3C);
  const uint8_t* fh = file.data() + pe + 4;
  const uint16_t sections = Le16(fh + 2);
  const uint16_t optional_size = Le16(fh + 16);
  const uint8_t* opt = fh + 20;
  if (Le16(opt) != 0x20B) return false;
  const uint32_t image_size = Le32(opt + 56);
  const uint32_t headers_size = Le32(opt + 60);
  // Zero fill stands for whatever a section has in memory beyond its stored bytes, as the Windows
  // loader provides.
  out->memory.assign(image_size, 0);
  memcpy(out->memory.data(), file.data(), headers_size);
  const uint8_t* table = opt + optional_size;
  for (uint16_t i = 0; i < sections; ++i) {
    const uint8_t* s = table + i * 40;
    const uint32_t vsize = Le32(s + 8);
    const uint32_t rva = Le32(s + 12);
    const uint32_t raw_size = Le32(s + 16);
    const uint32_t raw = Le32(s + 20);
    // File padding beyond the memory size is not copied: 0x400 stored bytes with a memory size of
    // 0x3A0 copy 0x3A0. A memory size of 0 means the stored size is used.
    memcpy(out->memory.data() + rva, file.data() + raw, std::min(raw_size, vsize ? vsize : raw_size));
    if (!memcmp(s, ".text\0\0\0", 8)) {
      out->text_rva = rva;
      out->text_size = vsize;
    }
  }
  uint8_t* m = out->memory.data();
  uint8_t* mopt = m + pe + 4 + 20;
  const uint64_t load = reinterpret_cast<uintptr_t>(m);
  const uint64_t preferred = load - delta;
  // The header in the mapped copy is rewritten so that the actual address minus the preferred base
  // is exactly delta, the amount added to each relocated word below.
  for (int i = 0; i < 8; ++i) mopt[24 + i] = static_cast<uint8_t>(preferred >> (8 * i));
  const uint32_t reloc_rva = Le32(mopt + 112 + 5 * 8);
  const uint32_t reloc_size = Le32(mopt + 112 + 5 * 8 + 4);
  for (uint32_t at = 0; at + 8 <= reloc_size;) {
    const uint32_t page = Le32(m + reloc_rva + at);
    const uint32_t block = Le32(m + reloc_rva + at + 4);
    // Each block begins with 8 bytes of page address and block size. A smaller size would be
    // malformed, and a size of 0 would keep the loop from advancing.
    if (block < 8) break;
    for (uint32_t i = 8; i + 2 <= block; i += 2) {
      const uint16_t e = Le16(m + reloc_rva + at + i);
      // The top four bits are the type and the low twelve the offset in the page: 0xA123 is type
      // 10, a 64-bit address, at 0x123. Other types, including padding entries, are passed over.
      if (e >> 12 != 10) continue;
      const uint32_t rva = page + (e & 0xFFF);
      uint64_t word;
      memcpy(&word, m + rva, 8);
      word += delta;
      memcpy(m + rva, &word, 8);
      if (rva >= out->text_rva && rva < out->text_rva + out->text_size) ++out->relocated_in_text;
    }
    at += block;
  }
  return true;
}

TEST(CodeHash, TheProgramHashesAsAtItsPreferredBaseWhereverItIsLoaded) {
  const std::vector<uint8_t> file = ReadWhole(QRVNE_EXE_PATH);
  ASSERT_FALSE(file.empty()) << QRVNE_EXE_PATH << " is built by the Windows side";

  // The time stamp is the build id's fallback: the linker must write one.
  EXPECT_NE(Le32(file.data() + Le32(file.data() + 0x3C) + 8), 0u);

  MappedImage at_preferred;
  ASSERT_TRUE(Map(file, 0, &at_preferred));
  const uint32_t expected =
      NetplayFnv1a32(kFnv32Basis, at_preferred.memory.data() + at_preferred.text_rva, at_preferred.text_size);
  // A hash that comes out as 0 is reported as 1, because 0 is kept for an image that cannot be
  // hashed, as the last check shows.
  EXPECT_EQ(NetplayHashTextSection(at_preferred.memory.data()), expected ? expected : 1);

  MappedImage moved;
  ASSERT_TRUE(Map(file, 0x10000000, &moved));
  ASSERT_GT(moved.relocated_in_text, 0u) << "no relocated word in .text: the check would prove nothing";
  // The raw bytes differ once relocated, so the equal result on the next check can only come from
  // undoing the relocations.
  EXPECT_NE(NetplayFnv1a32(kFnv32Basis, moved.memory.data() + moved.text_rva, moved.text_size), expected);
  EXPECT_EQ(NetplayHashTextSection(moved.memory.data()), expected ? expected : 1);

  std::vector<uint8_t> not_pe(256, 0);
  EXPECT_EQ(NetplayHashTextSection(not_pe.data()), 0u);
}

TEST(FilesHash, NamesAndPaths) {
  // The mixed capitals show that case is ignored. The last two match by the qrvne_ prefix, and the
  // near misses below lack part of it.
  const wchar_t* const skipped[] = {L".", L"..", L"desktop.ini", L"Thumbs.db", L"DashUpdate.xbe", L"UPDATE.XBE",
                                    L"qrvne_settings.ini", L"QRVNE_shader_cache.bin"};
  for (const wchar_t* name : skipped) EXPECT_TRUE(NetplayHashSkipsName(name)) << static_cast<int>(name[0]);
  EXPECT_FALSE(NetplayHashSkipsName(L"qrvn.xbe"));
  EXPECT_FALSE(NetplayHashSkipsName(L"qrvne"));
  EXPECT_EQ(NetplayCompareNamesNoCase(L"Abc", L"abC"), 0);
  // Case has to be folded before ordering: by plain character codes "abc" would sort after "ABD".
  EXPECT_LT(NetplayCompareNamesNoCase(L"abc", L"ABD"), 0);
  EXPECT_GT(NetplayCompareNamesNoCase(L"b", L"A"), 0);

  char path[kHashPathCapacity] = "Media";
  int length = 0;
  // The 5 is the length already in path. A slash is added, then the name in UTF-8: 5 + 1 + 11 = 17
  // bytes, since the accented letter takes two. What was already there keeps its capital.
  ASSERT_TRUE(NetplayAppendHashPath(path, 5, L"Stage\u00C9.XBE", &length));
  EXPECT_STREQ(path, "Media/stage\xC3\x89.xbe");  // only ASCII capitals are lowered
  EXPECT_EQ(length, 17);
  EXPECT_TRUE(NetplayEndsWithXbe(path));
  char root[kHashPathCapacity] = "";
  // An empty path gets no leading slash.
  ASSERT_TRUE(NetplayAppendHashPath(root, 0, L"A", &length));
  EXPECT_STREQ(root, "a");
  std::vector<char> full(kHashPathCapacity, 'x');
  // The text fills capacity - 3 bytes; a slash and "ab" would use the last three and leave no room
  // for the terminator.
  full[kHashPathCapacity - 3] = 0;
  EXPECT_FALSE(NetplayAppendHashPath(full.data(), kHashPathCapacity - 3, L"ab", &length));
}

}  // namespace
