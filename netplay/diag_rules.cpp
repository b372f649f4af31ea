// The diagnostics' rules: pad script lines, dump specs and tags, the dump header and the
// dirty-page count by area.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/diag.h"

namespace {

// Turns diagnostic text into values and values into file bytes, keeping no state between calls.
// NetplayParseDumpAtLine cuts a line into entries and has NetplayParseDumpSpec pack each into 32
// bits, with the top two bits telling the kind. NetplayWriteDumpHeader sends the bytes laid out by
// NetplayEncodeDumpHeader to the file. The page count compares two snapshots and sorts the changed
// pages by address.
constexpr int kPadScriptFields = 8;
constexpr int kHeaderTagBytes = 36;
constexpr int kMaxTagLength = kDumpTagSize - 1;
constexpr uint32_t kDumpVersion = 1;
constexpr char kDumpMagic[8] = {'Q', 'R', 'V', 'N', 'D', 'M', 'P', '1'};

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t Analog(unsigned v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

int16_t Stick(int v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

}  // namespace

const uint32_t kDirtyAreaBounds[kDirtyAreas + 1] = {0x0,       0x106DAE0, 0x1080000, 0x10C0000,
                                                    0x2090000, 0x3060000, 0x4030000, 0x5000000};

bool NetplayParsePadScriptLine(const char* line, PadScriptStep* out) {
  if (!line || !out) return false;
  unsigned hold = 0, buttons = 0, a = 0, b = 0, x = 0, y = 0;
  int lx = 0, ly = 0;
  // The buttons are hexadecimal, the other fields decimal. On a missing field the function returns
  // before out is touched.
  if (sscanf(line, "%u %x %u %u %u %u %d %d", &hold, &buttons, &a, &b, &x, &y, &lx, &ly) != kPadScriptFields) {
    return false;
  }
  *out = {};
  out->hold = hold;
  out->pad.buttons = static_cast<uint16_t>(buttons);
  out->pad.analog[0] = Analog(a);
  out->pad.analog[1] = Analog(b);
  out->pad.analog[2] = Analog(x);
  out->pad.analog[3] = Analog(y);
  out->pad.lx = Stick(lx);
  out->pad.ly = Stick(ly);
  return true;
}

// "c120" becomes 0x40000078, a pad-builder call; "600" stays 600, a session frame. A fight offset
// is stored plus one so that -1 fits: "f-1" is 0x80000000, "f0" 0x80000001 and "f30" 0x8000001F.
uint32_t NetplayParseDumpSpec(const char* text) {
  if (!text) return 0;
  if (text[0] == 'c' || text[0] == 'C') {
    return kDumpCallFlag | (static_cast<uint32_t>(strtoul(text + 1, nullptr, 10)) & kDumpValueMask);
  }
  if (text[0] == 'f' || text[0] == 'F') {
    long n = strtol(text + 1, nullptr, 10);
    // Lower offsets count as -1, so the sum below starts at 0.
    if (n < -1) n = -1;
    return kDumpFightFlag | ((static_cast<uint32_t>(n) + 1) & ~kDumpFightFlag);
  }
  return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// "f-1,c120,600 boss" gives three entries and the tag "boss". The tag is everything after the
// first space, cut at 32 characters but not sanitised; that is left to the caller.
int NetplayParseDumpAtLine(const char* line, uint32_t* entries, char* tag) {
  if (!line || !entries || !tag) return 0;
  tag[0] = 0;
  const char* space = strchr(line, ' ');
  const size_t specs_length = space ? static_cast<size_t>(space - line) : strlen(line);
  if (space) {
    size_t n = strlen(space + 1);
    if (n > static_cast<size_t>(kMaxTagLength)) n = kMaxTagLength;
    memcpy(tag, space + 1, n);
    tag[n] = 0;
  }
  int count = 0;
  size_t at = 0;
  while (at < specs_length && count < kDumpSchedule) {
    size_t end = at;
    while (end < specs_length && line[end] != ',') ++end;
    char spec[32] = {};
    const size_t n = end - at < sizeof(spec) - 1 ? end - at : sizeof(spec) - 1;
    memcpy(spec, line + at, n);
    // Empty entries, as between two commas, take no slot.
    if (n) entries[count++] = NetplayParseDumpSpec(spec);
    at = end + 1;
  }
  return count;
}

// out needs kDumpTagSize bytes. Null text gives an empty tag, and a tag already sanitised comes
// through unchanged.
void NetplaySanitiseTag(const char* text, char* out) {
  if (!out) return;
  int n = 0;
  for (; text && text[n] && n < kMaxTagLength; ++n) {
    const char c = text[n];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out[n] = keep ? c : '_';
  }
  out[n] = 0;
}

void NetplayEncodeDumpHeader(const MemoryDumpHeader* h, uint8_t* out) {
  // Clearing first leaves the tag's 36 bytes padded with zeros; at most 32 are filled, so a NUL
  // always follows the tag.
  memset(out, 0, kDumpHeaderSize);
  memcpy(out, kDumpMagic, sizeof(kDumpMagic));
  Put32(out + 8, kDumpVersion);
  Put32(out + 12, h->first_offset);
  Put32(out + 16, h->end_offset);
  Put32(out + 20, h->session_frame);
  Put32(out + 24, h->call);
  const size_t n = strnlen(h->tag, kMaxTagLength);
  static_assert(28 + kHeaderTagBytes == kDumpHeaderSize, "the header's tag fills it");
  memcpy(out + 28, h->tag, n);
}

int NetplayWriteDumpHeader(FILE* file, const MemoryDumpHeader* header) {
  if (!file || !header) return 0;
  uint8_t bytes[kDumpHeaderSize];
  NetplayEncodeDumpHeader(header, bytes);
  return fwrite(bytes, 1, sizeof(bytes), file) == sizeof(bytes);
}

// bounds needs area_count + 1 ascending entries, since area a runs from bounds[a] up to but not
// including bounds[a + 1].
uint32_t NetplayCountDirtyPages(const uint8_t* old_bytes, const uint8_t* new_bytes, uint32_t length, uint32_t base,
                                const uint32_t* bounds, int area_count, uint32_t* out_counts) {
  if (out_counts) memset(out_counts, 0, sizeof(uint32_t) * static_cast<size_t>(area_count > 0 ? area_count : 0));
  if (!old_bytes || !new_bytes) return 0;
  uint32_t total = 0;
  for (uint32_t at = 0; at < length; at += kDumpPage) {
    // The last page may be short; only the bytes that exist are compared.
    const uint32_t size = length - at < kDumpPage ? length - at : kDumpPage;
    if (!memcmp(old_bytes + at, new_bytes + at, size)) continue;
    ++total;
    // A page belongs to the area its first byte lies in: page 0x106D000 straddles the bound
    // 0x106DAE0 and counts in area 0. A page outside the areas counts only in the total.
    const uint32_t page = base + at;
    for (int a = 0; bounds && out_counts && a < area_count; ++a) {
      if (page >= bounds[a] && page < bounds[a + 1]) {
        ++out_counts[a];
        break;
      }
    }
  }
  return total;
}
