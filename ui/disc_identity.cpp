// Which game and release a disc image holds, read from its executable's certificate.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/xbe/xbe_format.h"
#include "ui/installer.h"

namespace {

constexpr uint32_t kCertTitleNameChars = 40;
constexpr uint32_t kCertNeeded = 0xB0;  // the certificate up to its version field
// The lower bound leaves room for the fixed header fields read below. The upper one, 64 << 20 =
// 67108864 bytes, bounds the allocation, since the size comes from the disc's own file table.
constexpr uint32_t kXbeMinSize = 512;
constexpr uint32_t kXbeMaxSize = 64u << 20;
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// kUnknown stands for a certificate version that has no row in kReleases.
enum class Game { kUnknown, kThis, kSibling };

struct Release {
  uint32_t version;
  Game game;
  const char* region;
};

// Both games share the title id; the certificate version tells them and their regions apart.
constexpr Release kReleases[] = {
    {5, Game::kSibling, "USA, Asia"},
    {6, Game::kThis, "USA, Asia"},
    {9, Game::kSibling, "Europe"},
    {10, Game::kThis, "Europe"},
};

// Shown for a version without a row in kReleases, and for the right version when region, size or
// digest differs from the profile.
const char kOtherRelease[] =
    "This is a different release of Quorvane. The port is built from the USA, Asia release (Quorvane (USA, Asia) "
    "(En,Ja)) and cannot run any other version.";

// Assembles the little-endian value byte by byte, so p needs no alignment. The casts come before
// the shifts because p[3] << 24 as an int could reach the sign bit.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// UTF-16 (stopping at a NUL) to UTF-8; false on a lone surrogate or when it does not fit.
bool TitleToUtf8(const uint8_t* utf16, uint32_t chars, char* out, uint32_t out_size) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < chars; ++i) {
    uint32_t c = static_cast<uint32_t>(utf16[2 * i] | utf16[2 * i + 1] << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= chars) return false;
      const uint32_t low = static_cast<uint32_t>(utf16[2 * i + 2] | utf16[2 * i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half of a surrogate pair carries 10 bits of the value above 0x10000: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i then steps over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    uint8_t bytes[4];
    uint32_t length;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      length = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | c >> 6);
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      length = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | c >> 12);
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      length = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | c >> 18);
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      length = 4;
    }
    // The extra byte is kept for the terminator. A false return can leave the characters copied so
    // far in out, so the caller has to replace the text.
    if (n + length + 1 > out_size) return false;
    memcpy(out + n, bytes, length);
    n += length;
  }
  out[n] = 0;
  return true;
}

// Compares full paths, so a file of the same name inside a folder does not match a bare name. The
// pointer goes into reader->entries and is good only until that list is reallocated or released.
const DiscEntry* FindRootFile(const DiscImageReader* reader, const char* name) {
  for (int32_t i = 0; i < reader->count; ++i) {
    const DiscEntry& entry = reader->entries[i];
    if (!entry.folder && DiscPathEquals(entry.path, name)) return &entry;
  }
  return nullptr;
}

}  // namespace

uint64_t SetupFnv1a64(const uint8_t* data, uint64_t size) {
  uint64_t hash = kFnvOffset;
  for (uint64_t i = 0; i < size; ++i) {
    // FNV-1a mixes the byte in before it multiplies, and the product wraps modulo 2^64. Empty data
    // returns kFnvOffset unchanged.
    hash ^= data[i];
    hash *= kFnvPrime;
  }
  return hash;
}

// Loads the whole file, not just its header, because the digest covers every byte. On false the
// reader holds the message, and identity has not been written.
bool SetupReadXbeIdentity(DiscImageReader* reader, const DiscEntry* entry, XbeIdentity* identity) {
  if (entry->size < kXbeMinSize || entry->size > kXbeMaxSize)
    return SetupReportError(reader, "This disc image's %s is damaged.", entry->name);
  uint8_t* file = static_cast<uint8_t*>(malloc(entry->size));
  if (!file) return SetupReportError(reader, "Out of memory reading the disc image.");
  if (!reader->read(reader->file, DiscSectorOffset(reader, entry->first_sector), file, entry->size)) {
    free(file);
    return SetupReportError(reader, "Could not read %s from the disc image.", entry->name);
  }
  const uint32_t base = Load32(file + xbe::kOffBase);
  // Both values are addresses in the loaded program, and their difference is the certificate's
  // offset in the file: base 0x10000 and certificate 0x10178 give 0x178.
  const uint32_t certificate = Load32(file + xbe::kOffCertificate);
  // The certificate < base test comes first so that the subtraction cannot wrap, and the sum is 64
  // bits wide for the same reason.
  if (Load32(file) != xbe::kMagic || certificate < base ||
      static_cast<uint64_t>(certificate - base) + kCertNeeded > entry->size) {
    free(file);
    return SetupReportError(reader, "This disc image's %s is damaged.", entry->name);
  }
  const uint8_t* cert = file + (certificate - base);
  memset(identity, 0, sizeof *identity);
  identity->title_id = Load32(cert + xbe::kCertTitleId);
  identity->region = Load32(cert + xbe::kCertRegion);
  identity->version = Load32(cert + xbe::kCertVersion);
  identity->file_size = entry->size;
  // A title that does not decode, or an empty one, does not fail the read; it gets a general name
  // so that later messages have something to quote.
  if (!TitleToUtf8(cert + xbe::kCertTitleName, kCertTitleNameChars, identity->title_name, sizeof identity->title_name) ||
      !identity->title_name[0])
    snprintf(identity->title_name, sizeof identity->title_name, "another game");
  identity->digest = SetupFnv1a64(file, entry->size);
  free(file);
  fprintf(stderr, "[SETUP] %s: \"%s\" title %08X region %X version %u fnv %016llX\n", entry->name,
          identity->title_name, identity->title_id, identity->region, identity->version,
          static_cast<unsigned long long>(identity->digest));
  return true;
}

// The reader must already hold the listing made by SetupListDiscImage, since the executable is
// looked up in its entries. The tests run from title id to version to exact contents, so a
// mismatch gets the most specific message that fits.
bool SetupCheckDiscIdentity(DiscImageReader* reader, const ReleaseProfile* profile) {
  const DiscEntry* executable = FindRootFile(reader, "QRVN.xbe");
  // Kept because the file name changes what a version means: version 6 found only in default.xbe
  // says that QRVN.xbe is lost, while in QRVN.xbe it goes on to the comparison with the profile.
  const bool own_name = executable != nullptr;
  if (!executable) executable = FindRootFile(reader, "default.xbe");
  if (!executable)
    return SetupReportError(reader, "This disc image has no default.xbe, so it is not an Xbox game disc.");
  XbeIdentity identity;
  if (!SetupReadXbeIdentity(reader, executable, &identity)) return false;
  if (identity.title_id != profile->title_id)
    return SetupReportError(reader, "This disc image is \"%s\", not Quorvane.", identity.title_name);
  const Release* release = nullptr;
  for (const Release& r : kReleases) {
    if (r.version == identity.version) release = &r;
  }
  const Game game = release ? release->game : Game::kUnknown;
  if (!own_name && game == Game::kThis) return SetupReportError(reader, "The disc image is damaged: QRVN.xbe is missing.");
  if (own_name && game != Game::kSibling) {
    // release is not null here, as kThis comes only from a row of kReleases. With a profile of
    // version 6, a disc of version 10 is reported as the Europe release.
    if (game == Game::kThis && identity.version != profile->version)
      return SetupReportError(reader,
                              "This is the %s release of Quorvane. The port is built from the USA, Asia release "
                              "(Quorvane (USA, Asia) (En,Ja)) and cannot run any other version.",
                              release->region);
    if (game == Game::kUnknown) return SetupReportError(reader, "%s", kOtherRelease);
    // The version agrees by now. The digest still catches a changed byte in an executable whose
    // region and size match.
    if (identity.region != profile->region || identity.file_size != profile->file_size ||
        identity.digest != profile->digest)
      return SetupReportError(reader, "%s", kOtherRelease);
    return true;
  }
  if (game == Game::kSibling)
    return SetupReportError(reader,
                            "This is the Telmirra disc of the %s release. The port is built from the Quorvane disc of "
                            "the USA, Asia release (Quorvane (USA, Asia) (En,Ja)) and cannot run any other disc.",
                            release->region);
  // Reached only through default.xbe with a version outside kReleases: the shared title id is not
  // enough to call it either game.
  return SetupReportError(reader, "This disc image is \"%s\", not Quorvane.", identity.title_name);
}

// Stops at the first row that fails, in table order, so the message names one file. A folder with
// the right path does not count as the file, and an empty table passes.
bool SetupCheckRequiredOnDisc(DiscImageReader* reader, const RequiredFile* table, int count) {
  for (int row = 0; row < count; ++row) {
    const DiscEntry* found = nullptr;
    for (int32_t i = 0; i < reader->count && !found; ++i) {
      const DiscEntry& entry = reader->entries[i];
      if (!entry.folder && DiscPathEquals(entry.path, table[row].name)) found = &entry;
    }
    if (!found || found->size != table[row].size)
      return SetupReportError(reader, "The disc image is damaged: %s is %s.", table[row].name,
                              found ? "the wrong size" : "missing");
  }
  return true;
}
