// The compiled-shader cache natively, its compiler behind a seam that counts its calls:
// files as written by small writers here, keys, and answers from memory and file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/shader_cache.h"

namespace {

// The code object the fake hands out behind a void pointer. FakeCompile and FakeBlob make it with
// new, and Compile deletes it once it has copied the bytes, so the casts on both sides must name
// this one type.
struct Blob {
  std::string bytes;
};

// The seam passes no context here (kFake's first member is null), so the counts live in one
// global. compiles counts failed attempts too; blobs counts just the blobs made from stored bytes.
struct FakeCompiler {
  int compiles = 0;
  int blobs = 0;
  bool fail_blobs = false;
};
FakeCompiler g_fake;

// The answer spells out entry and target, "code:main:ps_5_0" for the defaults of Request, so a
// test can tell which request produced it. A source holding "broken" fails and leaves *code
// untouched.
long FakeCompile(void*, const HostShaderRequest& r, void** code, void** errors) {
  ++g_fake.compiles;
  if (errors) *errors = nullptr;
  if (strstr(r.source, "broken")) return static_cast<long>(0x80004005);
  *code = new Blob{std::string("code:") + r.entry + ":" + r.target};
  return 0;
}
// The pointer leads into the Blob itself and is good only while that Blob lives.
const void* FakeBytes(void*, void* code, uint32_t* size) {
  Blob* b = static_cast<Blob*>(code);
  *size = static_cast<uint32_t>(b->bytes.size());
  return b->bytes.data();
}
// Built from pointer and length, so zero bytes inside the code survive. A refusal returns before
// the count.
void* FakeBlob(void*, const void* bytes, uint32_t size) {
  if (g_fake.fail_blobs) return nullptr;
  ++g_fake.blobs;
  return new Blob{std::string(static_cast<const char*>(bytes), size)};
}
const HostShaderCompiler kFake = {nullptr, FakeCompile, FakeBytes, FakeBlob};

// The process id keeps test processes running side by side off each other's file.
std::string Path() {
  static std::string path = std::string(testing::TempDir()) + "qrvne_shader_cache_test_" +
                            std::to_string(getpid()) + ".bin";
  return path;
}

// "wb" cuts the old file to nothing first. A failed ASSERT leaves this helper, not the test that
// called it.
void WriteFile(const std::string& bytes) {
  FILE* f = fopen(Path().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}
// A missing file and an empty one both read as an empty string.
std::string ReadFile() {
  std::string out;
  FILE* f = fopen(Path().c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// The n lowest bytes of v, least significant first: Le(0x0102, 4) gives 02 01 00 00. n may be at
// most 8, the width of v.
std::string Le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
const std::string kMagic = "SHC1";
// A record is an 8-byte key, a 4-byte size and the bytes, so "alpha" takes 8 + 4 + 5 = 17.
std::string Record(uint64_t key, const std::string& bytes) { return Le(key, 8) + Le(bytes.size(), 4) + bytes; }
// A header without a body, for sizes that the bytes behind it do not bear out.
std::string RecordOfSize(uint64_t key, uint32_t size) { return Le(key, 8) + Le(size, 4); }

// The request holds bare pointers: source, names and macros must outlive it. The length comes from
// strlen, so the source must end in a zero.
HostShaderRequest Request(const char* source, const char* entry = "main", const char* target = "ps_5_0",
                          uint32_t flags = 0, const HostShaderMacro* macros = nullptr, const char* name = "nv2a_ps") {
  return {source, strlen(source), name, macros, entry, target, flags};
}

std::string Compile(const HostShaderRequest& r) {
  void* code = nullptr;
  void* errors = nullptr;
  const long hr = HostShaderCacheCompile(kFake, r, &code, &errors);
  // The null test matters beside the sign: where long has 64 bits, 0x80004005 is positive and the
  // code left null is what tells the failure.
  if (hr < 0 || !code) return "failed";
  std::string bytes = static_cast<Blob*>(code)->bytes;
  delete static_cast<Blob*>(code);
  return bytes;
}

struct ShaderCacheTest : testing::Test {
  void SetUp() override {
    g_fake = {};
    remove(Path().c_str());
    HostShaderCacheReset(Path().c_str());
  }
  void TearDown() override {
    // Reset comes before remove because it closes the cache's file.
    HostShaderCacheReset(Path().c_str());
    remove(Path().c_str());
  }
};

TEST_F(ShaderCacheTest, FilesAsLoadedAndRewritten) {
  const std::string a = Record(1, "alpha"), b = Record(2, "beta");
  struct Case {
    const char* name;
    std::string file;
    uint32_t entries;
    std::string after;  // the file once loaded
  };
  // The load stops at the first record it cannot take and cuts the file back to what came before:
  // after the size 0 record the well-formed b is lost too. The truncated case keeps 15 of 17
  // bytes, so 3 of the 5 body bytes are there; 0x2000001 is one byte above 32 MiB.
  const Case cases[] = {
      {"magic only", kMagic, 0, kMagic},
      {"two records", kMagic + a + b, 2, kMagic + a + b},
      {"wrong magic", "SHC2" + a, 0, kMagic},
      {"size 0 ends the load", kMagic + a + RecordOfSize(3, 0) + b, 1, kMagic + a},
      {"size above the limit", kMagic + a + RecordOfSize(3, 0x2000001), 1, kMagic + a},
      {"truncated record", kMagic + a + Record(3, "gamma").substr(0, 15), 1, kMagic + a},
      {"trailing key fragment", kMagic + a + Le(7, 5), 1, kMagic + a},
      {"duplicate keys kept in order", kMagic + Record(1, "first") + Record(1, "second"), 2,
       kMagic + Record(1, "first") + Record(1, "second")},
      {"empty file", "", 0, kMagic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets go of the file of the case before, so that WriteFile does not rewrite it under an open
    // handle.
    HostShaderCacheReset(Path().c_str());
    WriteFile(c.file);
    HostLoadShaderCache();
    EXPECT_EQ(HostShaderCacheEntryCount(), c.entries);
    HostShaderCacheReset(Path().c_str());  // closes the file
    EXPECT_EQ(ReadFile(), c.after);
  }
  // No file at all: one is made holding the magic.
  remove(Path().c_str());
  HostShaderCacheReset(Path().c_str());
  HostLoadShaderCache();
  HostShaderCacheReset(Path().c_str());
  EXPECT_EQ(ReadFile(), kMagic);
}

TEST_F(ShaderCacheTest, MoreThan32MiBLoadedIsForgotten) {
  std::string file = kMagic;
  // Two bodies of 16 MiB make 0x2000000 bytes and the "y" takes the sum one past 32 MiB. No single
  // record is too large; the total is, and the records that fitted are dropped with the rest.
  const std::string big(0x1000000, 'x');
  file += Record(1, big) + Record(2, big) + Record(3, "y");
  WriteFile(file);
  HostLoadShaderCache();
  EXPECT_EQ(HostShaderCacheEntryCount(), 0u);
  HostShaderCacheReset(Path().c_str());
  EXPECT_EQ(ReadFile(), kMagic);
}

TEST_F(ShaderCacheTest, KeysCoverEverythingButTheSourceName) {
  // A pair of null pointers ends the macro list. In no_value the name is set and the value null,
  // which must hash unlike the value "0".
  const HostShaderMacro one[] = {{"NV2A_TS", "0"}, {nullptr, nullptr}};
  const HostShaderMacro other[] = {{"NV2A_TS", "1"}, {nullptr, nullptr}};
  const HostShaderMacro no_value[] = {{"NV2A_TS", nullptr}, {nullptr, nullptr}};
  const uint64_t base = HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 0, one));
  // One field departs from base in each row, so a failure points at the field the key left out.
  const uint64_t differ[] = {
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "psmain", "ps_5_0", 0, one)),
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_4_0", 0, one)),
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 1, one)),
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 0, other)),
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 0, no_value)),
      HostShaderCacheKey(Request("float4 main() : SV_Target { return 1; }", "main", "ps_5_0", 0, one)),
  };
  for (uint64_t k : differ) EXPECT_NE(k, base);
  EXPECT_EQ(HostShaderCacheKey(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 0, one, "other")),
            base);
  // FNV-1a of nothing but the zero bytes and flags of an empty request.
  HostShaderRequest empty = {"", 0, nullptr, nullptr, "", "", 0};
  uint64_t h = 0xCBF29CE484222325ull;
  // XOR with a zero byte changes nothing, which leaves six multiplications by the FNV prime,
  // modulo 2 to the 64th.
  for (int i = 0; i < 6; ++i) h = (h ^ 0) * 0x100000001B3ull;
  EXPECT_EQ(HostShaderCacheKey(empty), h);
}

TEST_F(ShaderCacheTest, RequestsAreAnsweredFromMemoryThenFromTheFile) {
  const HostShaderRequest r = Request("float4 main() : SV_Target { return 0; }");
  EXPECT_EQ(Compile(r), "code:main:ps_5_0");
  EXPECT_EQ(g_fake.compiles, 1);
  // The cache has not been reset yet, so the record must have reached the file by the time the
  // compile returned.
  const std::string written = ReadFile();
  EXPECT_EQ(written, kMagic + Record(HostShaderCacheKey(r), "code:main:ps_5_0"));
  EXPECT_EQ(Compile(Request("float4 main() : SV_Target { return 0; }", "main", "ps_5_0", 0, nullptr, "renamed")),
            "code:main:ps_5_0");
  EXPECT_EQ(g_fake.compiles, 1);  // a hit: no compile, nothing appended
  EXPECT_EQ(ReadFile(), written);
  // A failed compile is answered as it stands and kept nowhere.
  EXPECT_EQ(Compile(Request("broken")), "failed");
  EXPECT_EQ(HostShaderCacheEntryCount(), 1u);
  // The next run loads the file and compiles nothing.
  HostShaderCacheReset(Path().c_str());
  // Zeroes the counts, so the checks below speak of this second run alone.
  g_fake = {};
  EXPECT_EQ(Compile(r), "code:main:ps_5_0");
  EXPECT_EQ(g_fake.compiles, 0);
  EXPECT_EQ(g_fake.blobs, 1);
  // A blob that cannot be made falls through to the compiler.
  g_fake.fail_blobs = true;
  EXPECT_EQ(Compile(r), "code:main:ps_5_0");
  EXPECT_EQ(g_fake.compiles, 1);
}

TEST_F(ShaderCacheTest, ADroppedRecordIsCompiledOnceAnew) {
  const HostShaderRequest r = Request("float4 main() : SV_Target { return 0; }");
  const uint64_t key = HostShaderCacheKey(r);
  WriteFile(kMagic + Record(key, "refused bytes") + Record(9, "other"));
  HostLoadShaderCache();
  EXPECT_EQ(HostShaderCacheEntryCount(), 2u);
  HostShaderCacheDrop(key);
  EXPECT_EQ(HostShaderCacheEntryCount(), 1u);
  // The first request misses and compiles, the second is answered from memory: one compile for two
  // answers.
  EXPECT_EQ(Compile(r), "code:main:ps_5_0");
  EXPECT_EQ(Compile(r), "code:main:ps_5_0");
  EXPECT_EQ(g_fake.compiles, 1);
  HostShaderCacheReset(Path().c_str());
  // The refused bytes are gone from the file, the other record stays, and the new one stands
  // behind it.
  EXPECT_EQ(ReadFile(), kMagic + Record(9, "other") + Record(key, "code:main:ps_5_0"));
}

}  // namespace
