// Release tags, their order and the advice texts for two peers whose builds differ.
#include <cstdio>
#include <cstring>

#include "ui/update.h"

namespace {

// A digit after a value above this would overflow the nine digits a number may have.
constexpr uint32_t VERSION_NUMBER_LIMIT = 99999999;

// Moves `at` past the digits it takes, while `*out` is written only on success. The limit is
// tested before each multiplication: 999999999 passes, since its ninth digit meets 99999999, but a
// tenth digit meets 999999999 and is refused, well inside 32 bits.
bool ReadNumber(const char*& at, uint32_t* out) {
  if (*at < '0' || *at > '9') return false;
  uint32_t value = 0;
  while (*at >= '0' && *at <= '9') {
    if (value > VERSION_NUMBER_LIMIT) return false;
    value = value * 10 + static_cast<uint32_t>(*at - '0');
    ++at;
  }
  *out = value;
  return true;
}

}  // namespace

// Points into `tag` itself, so the result lives only as long as the tag does. The last dash
// counts: "netplay-v1.2.3" gives "v1.2.3", a tag without a dash comes back whole, and one that
// ends in a dash gives an empty text.
const char* UpdateVersionSuffix(const char* tag) {
  if (!tag) return "";
  const char* dash = std::strrchr(tag, '-');
  return dash ? dash + 1 : tag;
}

// Accepts exactly three numbers after an optional `v`. `out` may be null when only the validity
// matters, and it stays untouched on failure.
bool UpdateParseVersionTag(const char* tag, ReleaseVersion* out) {
  if (!tag || !*tag) return false;
  const char* at = UpdateVersionSuffix(tag);
  if (*at == 'v') ++at;
  ReleaseVersion version{};
  // The number must be read first, because ReadNumber leaves `at` on the character that is then
  // tested and stepped over.
  if (!ReadNumber(at, &version.major) || *at++ != '.') return false;
  if (!ReadNumber(at, &version.minor) || *at++ != '.') return false;
  // Text after the third number refuses the tag: "1.2.3b" fails here.
  if (!ReadNumber(at, &version.patch) || *at != 0) return false;
  if (out) *out = version;
  return true;
}

int UpdateCompareVersions(const char* a, const char* b) {
  ReleaseVersion va{}, vb{};
  const bool pa = UpdateParseVersionTag(a, &va);
  const bool pb = UpdateParseVersionTag(b, &vb);
  // A tag that parses ranks above one that does not (1 - 0 = 1), and two unreadable tags tie at 0.
  if (!pa || !pb) return static_cast<int>(pa) - static_cast<int>(pb);
  const uint32_t left[3] = {va.major, va.minor, va.patch};
  const uint32_t right[3] = {vb.major, vb.minor, vb.patch};
  // The first differing number decides, by value and not as text: 1.10.0 is above 1.9.9 because 10
  // > 9.
  for (int i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

// A patch number of 0 marks a self-built exe: v1.4.0 is one, v1.4.1 is not. An unreadable tag
// gives false.
bool UpdateIsSelfBuilt(const char* tag) {
  ReleaseVersion version{};
  return UpdateParseVersionTag(tag, &version) && version.patch == 0;
}

void UpdateVersionAdvice(const char* own_tag, const char* peer_tag, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* own = own_tag ? own_tag : "";
  const char* peer = peer_tag ? peer_tag : "";
  // The order of the cases matters: an unreadable peer tag is settled first, so the comparison
  // below can only meet an unreadable tag on the own side, which then ranks as older.
  if (!UpdateParseVersionTag(peer, nullptr)) {
    std::snprintf(out, size,
                  "The other player has an older game: they need the newest netplay release from the GitHub "
                  "Releases page.");
  } else if (UpdateIsSelfBuilt(own)) {
    std::snprintf(out, size,
                  "You run a self-built exe: both of you should use the latest netplay release (press Check for "
                  "Updates).");
  } else if (UpdateIsSelfBuilt(peer)) {
    std::snprintf(out, size,
                  "The other player runs a self-built exe: both of you should use the latest netplay release (Check "
                  "for Updates).");
  } else {
    const int order = UpdateCompareVersions(own, peer);
    if (order < 0) {
      std::snprintf(out, size,
                    "You have an older release (%s, the other player %s): press Check for Updates, then restart the "
                    "game.",
                    UpdateVersionSuffix(own), UpdateVersionSuffix(peer));
    } else if (order == 0) {
      // Only the three numbers were compared, so tags with different text before the last dash can
      // also end here.
      std::snprintf(out, size,
                    "Both games say the same version (%s) but the builds differ: both download it again from the "
                    "GitHub Releases page.",
                    UpdateVersionSuffix(own));
    } else {
      std::snprintf(out, size, "The other player has an older release (%s, you %s): they need to press Check for "
                    "Updates.",
                    UpdateVersionSuffix(peer), UpdateVersionSuffix(own));
    }
  }
  out[size - 1] = 0;
}

bool UpdateIsWindowsX64Executable(const uint8_t* data, size_t size) {
  constexpr size_t DOS_HEADER_SIZE = 0x40;
  constexpr size_t DOS_LFANEW_OFFSET = 0x3C;
  constexpr size_t COFF_HEADER_SIZE = 24;  // "PE\0\0" and the file header
  constexpr uint16_t MACHINE_AMD64 = 0x8664;
  constexpr uint16_t FILE_EXECUTABLE_IMAGE = 0x0002;
  constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
  // Reads little-endian and checks no bounds; the size tests below must come before each use.
  auto u16 = [data](size_t at) { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); };
  if (!data || size < DOS_HEADER_SIZE || data[0] != 'M' || data[1] != 'Z') return false;
  const size_t pe = static_cast<size_t>(u16(DOS_LFANEW_OFFSET)) | static_cast<size_t>(u16(DOS_LFANEW_OFFSET + 2)) << 16;
  // Testing `pe > size` first keeps the subtraction from wrapping. The extra 2 bytes cover the
  // optional header's magic: with `pe` at 0x80 the data needs at least 128 + 26 = 154 bytes.
  if (pe > size || size - pe < COFF_HEADER_SIZE + 2) return false;
  if (std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  if (u16(pe + 4) != MACHINE_AMD64) return false;
  if (!(u16(pe + 22) & FILE_EXECUTABLE_IMAGE)) return false;
  return u16(pe + COFF_HEADER_SIZE) == OPTIONAL_MAGIC_PE32_PLUS;
}
