// The hand-off record: its file names, its files and its "QNH1" form, little-endian.
#include <cstdlib>
#include <cstring>

#include "netplay/handoff.h"

namespace {

// Turns a hand-off record into one flat block of bytes and back, and decides which file names and
// sizes may travel in it. The block is a 52-byte header followed by the files, each as a two-byte
// name length, the name without its NUL, a four-byte size and the data. HandoffAddFile is the gate
// for files on both ways: collected saves and parsed entries pass the same checks there. A record
// owns the copies made by it, and HandoffFree releases them.
constexpr uint8_t kMagic[4] = {'Q', 'N', 'H', '1'};
constexpr int kMaxNameLength = kHandoffNameSize - 1;
constexpr int kMaxComponents = 3;
constexpr uint32_t kNameLengthField = 2;
constexpr uint32_t kSizeField = 4;

constexpr char kNoDestination[] = "no destination";
constexpr char kNoData[] = "no data";
constexpr char kNotHandoff[] = "not a session hand-off";
constexpr char kOtherVersion[] = "a different hand-off version";
constexpr char kCutShort[] = "the hand-off is cut short";
constexpr char kUnknownRole[] = "an unknown role";
constexpr char kTooManyFiles[] = "too many files";
constexpr char kBadName[] = "a bad file name";
constexpr char kRefusedName[] = "a refused file name";
constexpr char kTooLarge[] = "a file too large";
constexpr char kNoMemory[] = "out of memory";
constexpr char kExtraBytes[] = "extra bytes after the hand-off";

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool AllowedCharacter(char c) {
  // Backslash, colon, space and everything outside ASCII are left out; the slash is dealt with by
  // HandoffCheckName.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The part before the first '.' names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9).
bool IsDeviceName(const char* component, size_t length) {
  // Windows takes a device name with an extension for the device too, so only the stem counts:
  // "con.txt" and "COM1.sav" match, while "COM10" has a stem of five characters and does not.
  size_t stem = 0;
  while (stem < length && component[stem] != '.') ++stem;
  char u[4] = {};
  if (stem == 3) {
    for (int i = 0; i < 3; ++i) u[i] = Upper(component[i]);
    return !memcmp(u, "CON", 3) || !memcmp(u, "PRN", 3) || !memcmp(u, "AUX", 3) || !memcmp(u, "NUL", 3);
  }
  if (stem == 4) {
    for (int i = 0; i < 3; ++i) u[i] = Upper(component[i]);
    const char digit = component[3];
    return (!memcmp(u, "COM", 3) || !memcmp(u, "LPT", 3)) && digit >= '1' && digit <= '9';
  }
  return false;
}

bool StartsWith(const char* text, const char* prefix) { return !strncmp(text, prefix, strlen(prefix)); }

}  // namespace

bool HandoffCheckName(const char* name) {
  if (!name) return false;
  const size_t length = strlen(name);
  if (length < 1 || length > static_cast<size_t>(kMaxNameLength)) return false;
  if (!StartsWith(name, "UserData/") && !StartsWith(name, "TitleData/")) return false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] != '/' && !AllowedCharacter(name[i])) return false;
  }
  int components = 0;
  size_t start = 0;
  // Running while start equals length gives a trailing slash its own empty component: "UserData/"
  // yields "UserData", then a part of length 0, and is refused. "UserData/slot1/a.dat" has three
  // components and passes; one more level would not.
  while (start <= length) {
    size_t end = start;
    while (end < length && name[end] != '/') ++end;
    const size_t part = end - start;
    const char* component = name + start;
    if (part == 0 || ++components > kMaxComponents) return false;
    // Windows drops a trailing dot, so two different names could otherwise end up as the same
    // file.
    if (component[part - 1] == '.') return false;  // also "." and ".."
    if (IsDeviceName(component, part)) return false;
    start = end + 1;
  }
  return components >= 2;
}

bool HandoffAddFile(HandoffRecord* record, const char* name, const void* data, uint32_t size) {
  if (!record || record->file_count >= static_cast<uint32_t>(kHandoffMaxFiles)) return false;
  if (size > kHandoffMaxFileSize || !HandoffCheckName(name) || (size && !data)) return false;
  // malloc(0) may answer null, which would look like a failed allocation for an empty file.
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!copy) return false;
  if (size) memcpy(copy, data, size);
  // The count grows only after every check and the allocation have succeeded, so a refusal leaves
  // the record unchanged.
  HandoffFileEntry& entry = record->files[record->file_count++];
  memset(entry.name, 0, sizeof(entry.name));
  memcpy(entry.name, name, strlen(name));
  entry.size = size;
  entry.data = copy;
  return true;
}

// The record must be zeroed or filled beforehand, since the stored pointers are freed as they are.
// It is all zeros afterwards, so a second call does nothing harmful.
void HandoffFree(HandoffRecord* record) {
  if (!record) return;
  const uint32_t count = record->file_count <= static_cast<uint32_t>(kHandoffMaxFiles) ? record->file_count
                                                                                       : kHandoffMaxFiles;
  for (uint32_t i = 0; i < count; ++i) free(record->files[i].data);
  memset(record, 0, sizeof(*record));
}

uint32_t HandoffSerialize(const HandoffRecord* record, uint8_t* buffer, uint32_t size) {
  if (!record || record->file_count > static_cast<uint32_t>(kHandoffMaxFiles)) return 0;
  // Summed in 64 bits so the total cannot wrap before the comparison. One file named "UserData/a"
  // with 3 bytes of data needs 52 + 2 + 10 + 4 + 3 = 71.
  uint64_t needed = kHandoffHeaderSize;
  for (uint32_t i = 0; i < record->file_count; ++i) {
    needed += kNameLengthField + strlen(record->files[i].name) + kSizeField + record->files[i].size;
  }
  if (needed > UINT32_MAX) return 0;
  if (!buffer) return static_cast<uint32_t>(needed);
  if (size < needed) return 0;
  uint8_t* p = buffer;
  memcpy(p, kMagic, 4);
  Put16(p + 4, kHandoffVersion);
  Put32(p + 6, record->build_id);
  p[10] = record->role;
  p[11] = record->battle_type;
  p[12] = record->input_delay;
  Put16(p + 13, record->own_port);
  memcpy(p + 15, record->peer_ip, 4);
  Put16(p + 19, record->peer_port);
  Put32(p + 21, record->session_id);
  Put32(p + 25, record->second_seed);
  memcpy(p + 29, record->layout, kHandoffLayoutSize);
  p[45] = record->layout_byte;
  p[46] = record->language;
  p[47] = record->widescreen;
  // The count is the header's last field: offset 48 plus four bytes gives the 52 after which the
  // files begin.
  Put32(p + 48, record->file_count);
  p += kHandoffHeaderSize;
  for (uint32_t i = 0; i < record->file_count; ++i) {
    const HandoffFileEntry& e = record->files[i];
    const uint16_t name_length = static_cast<uint16_t>(strlen(e.name));
    Put16(p, name_length);
    memcpy(p + kNameLengthField, e.name, name_length);
    p += kNameLengthField + name_length;
    Put32(p, e.size);
    if (e.size) memcpy(p + kSizeField, e.data, e.size);
    p += kSizeField + e.size;
  }
  return static_cast<uint32_t>(needed);
}

const char* HandoffParse(HandoffRecord* out, const uint8_t* bytes, uint32_t length) {
  if (!out) return kNoDestination;
  // Clears without freeing, so a record that still owns files must be freed before it is passed
  // in.
  memset(out, 0, sizeof(*out));
  if (!bytes) return kNoData;
  if (length < 4 || memcmp(bytes, kMagic, 4)) return kNotHandoff;
  // The version is checked before the full header length, so a shorter block of another version is
  // reported as a different version and not as cut short.
  if (length < 6 || Get16(bytes + 4) != kHandoffVersion) return kOtherVersion;
  if (length < kHandoffHeaderSize) return kCutShort;
  const uint8_t role = bytes[10];
  const uint32_t count = Get32(bytes + 48);
  if (role > 1) return kUnknownRole;
  if (count > static_cast<uint32_t>(kHandoffMaxFiles)) return kTooManyFiles;
  // Parsing fills a local record, which keeps the caller's empty until the whole block has been
  // accepted.
  HandoffRecord r = {};
  r.build_id = Get32(bytes + 6);
  r.role = role;
  r.battle_type = bytes[11];
  r.input_delay = bytes[12];
  r.own_port = Get16(bytes + 13);
  memcpy(r.peer_ip, bytes + 15, 4);
  r.peer_port = Get16(bytes + 19);
  r.session_id = Get32(bytes + 21);
  r.second_seed = Get32(bytes + 25);
  memcpy(r.layout, bytes + 29, kHandoffLayoutSize);
  r.layout_byte = bytes[45];
  r.language = bytes[46];
  r.widescreen = bytes[47];
  uint32_t at = kHandoffHeaderSize;
  const char* reason = nullptr;
  for (uint32_t i = 0; i < count && !reason; ++i) {
    // The position never passes length, because each step forward is checked first; that keeps
    // this unsigned subtraction from wrapping.
    if (length - at < kNameLengthField) {
      reason = kCutShort;
      break;
    }
    const uint32_t name_length = Get16(bytes + at);
    at += kNameLengthField;
    if (name_length == 0 || name_length > static_cast<uint32_t>(kMaxNameLength)) {
      reason = kBadName;
      break;
    }
    if (length - at < name_length + kSizeField) {
      reason = kCutShort;
      break;
    }
    char name[kHandoffNameSize] = {};
    memcpy(name, bytes + at, name_length);
    // The name check stops at the first NUL, so a zero inside the counted bytes would hide
    // whatever follows it.
    if (memchr(bytes + at, 0, name_length) || !HandoffCheckName(name)) {
      reason = kRefusedName;
      break;
    }
    at += name_length;
    const uint32_t size = Get32(bytes + at);
    at += kSizeField;
    if (size > kHandoffMaxFileSize) {
      reason = kTooLarge;
      break;
    }
    if (length - at < size) {
      reason = kCutShort;
      break;
    }
    // Count, name and size have passed their checks by now, which leaves the allocation as the one
    // thing that can fail.
    if (!HandoffAddFile(&r, name, bytes + at, size)) reason = kNoMemory;
    at += size;
  }
  // The files must use up the block exactly: the 71-byte example with one byte added is refused.
  if (!reason && at != length) reason = kExtraBytes;
  if (reason) {
    HandoffFree(&r);
    return reason;
  }
  // Copying the struct hands the data pointers over to the caller, so r must not be freed after
  // this.
  memcpy(out, &r, sizeof(r));
  return nullptr;
}

int HandoffBattleType(const HandoffRecord* record) { return record && record->battle_type ? 1 : 0; }

// The parser keeps the byte as it came, and the limits are applied here: 0 becomes 1 and 12
// becomes 8.
int HandoffInputDelay(const HandoffRecord* record) {
  if (!record || record->input_delay < 1) return 1;
  return record->input_delay > kHandoffMaxDelay ? kHandoffMaxDelay : record->input_delay;
}
