/*
 * Sorts a console path into a root by its drive or device prefix and judges whether the remaining
 * text may be joined to a host folder. A caller matches first, widens the text at rest_offset, and
 * passes that to the containment check; the root also selects the save subfolder. The two steps
 * are independent, so a match alone says nothing about where the rest leads. Nothing here touches
 * the file system or keeps state between calls.
 */
#include "kernel/path_rules.h"

namespace {

struct PrefixRow {
  const char* prefix;
  XboxPathRoot root;
};

const PrefixRow kPrefixRows[] = {
    {"\\Device\\CdRom0\\", XBOX_PATH_GAME},
    {"\\Device\\Harddisk0\\Partition1\\", XBOX_PATH_GAME},
    {"D:\\", XBOX_PATH_GAME},
    {"T:\\", XBOX_PATH_TITLE_DATA},
    {"U:\\", XBOX_PATH_USER_DATA},
    {"Z:\\", XBOX_PATH_CACHE},
    {"\\??\\D:\\", XBOX_PATH_GAME},
    {"\\??\\T:\\", XBOX_PATH_TITLE_DATA},
};

constexpr char DOS_DEVICE_PREFIX[] = "\\??\\";
constexpr size_t DOS_DEVICE_PREFIX_LENGTH = 4;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the prefix when path starts with it, ignoring letter case; else 0.
size_t StartsWith(const char* path, const char* prefix) {
  size_t k = 0;
  for (; prefix[k]; ++k) {
    // The NUL of a shorter path differs from the prefix character, so the scan stops there.
    if (Upper(path[k]) != Upper(prefix[k])) return 0;
  }
  return k;
}

bool DriveAfterDosPrefix(const char* path) {
  if (StartsWith(path, DOS_DEVICE_PREFIX) == 0) return false;
  const char* p = path + DOS_DEVICE_PREFIX_LENGTH;
  // Tested left to right, so a short path ends the test at its NUL.
  return p[0] != 0 && p[1] == ':' && p[2] == '\\';
}

bool Separator(uint16_t c) { return c == '\\' || c == '/'; }

uint16_t UpperWide(uint16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 'a' + 'A') : c; }

// The host opens these names as character devices in every folder, whatever follows
// the first dot; COM and LPT take a digit or a superscript one, two or three.
const char* const kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
const char* const kNumberedDeviceNames[] = {"COM", "LPT"};
constexpr uint16_t SUPERSCRIPT_ONE = 0x00B9;
constexpr uint16_t SUPERSCRIPT_TWO = 0x00B2;
constexpr uint16_t SUPERSCRIPT_THREE = 0x00B3;

bool SameName(const uint16_t* text, size_t length, const char* name) {
  size_t k = 0;
  for (; name[k]; ++k) {
    // Only the text is folded, so the names in the tables must be upper case.
    if (k >= length || UpperWide(text[k]) != static_cast<uint16_t>(name[k])) return false;
  }
  // Rejects longer text: "CONSOLE" is not "CON".
  return k == length;
}

bool DeviceDigit(uint16_t c) {
  return (c >= '0' && c <= '9') || c == SUPERSCRIPT_ONE || c == SUPERSCRIPT_TWO || c == SUPERSCRIPT_THREE;
}

// The name before the first dot, with the spaces the host drops before a device
// check, is one of the reserved device names.
bool ReservedDeviceName(const uint16_t* component, size_t length) {
  // "nul .txt" is cut to "nul " and then "nul", which is reserved.
  size_t stem = 0;
  while (stem < length && component[stem] != '.') ++stem;
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  for (const char* name : kDeviceNames) {
    if (SameName(component, stem, name)) return true;
  }
  // The length test comes first because it makes component[3] readable. "COM1.log" goes on to the
  // name test; "COM10" has a stem of five and is allowed.
  if (stem != 4 || !DeviceDigit(component[3])) return false;
  for (const char* name : kNumberedDeviceNames) {
    if (SameName(component, 3, name)) return true;
  }
  return false;
}

}  // namespace

bool xbox_MatchXboxPath(const char* path, XboxPathMatch* match) {
  size_t offset = 0;
  for (;;) {
    const char* p = path + offset;
    match->shown_offset = offset;
    for (const PrefixRow& row : kPrefixRows) {
      const size_t n = StartsWith(p, row.prefix);
      if (n) {
        match->root = row.root;
        match->rest_offset = offset + n;
        return true;
      }
    }
    if (!DriveAfterDosPrefix(p)) return false;
    offset += DOS_DEVICE_PREFIX_LENGTH;
  }
}

const char* xbox_SaveSubfolder(XboxPathRoot root, bool redirect) {
  switch (root) {
    case XBOX_PATH_TITLE_DATA: return redirect ? "TitleData_netplay" : "TitleData";
    case XBOX_PATH_USER_DATA: return redirect ? "UserData_netplay" : "UserData";
    case XBOX_PATH_CACHE: return "Cache";
    default: return nullptr;
  }
}

bool xbox_PathRestStaysInside(const uint16_t* rest, size_t length) {
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && !Separator(rest[end])) ++end;
    // Empty components, as from doubled separators, are skipped, and an empty rest passes as the
    // folder itself.
    if (end > start) {
      bool only_dots = true;
      for (size_t k = start; k < end; ++k) {
        if (rest[k] == ':') return false;
        only_dots &= rest[k] == '.';
      }
      const uint16_t last = rest[end - 1];
      // Refuses "..", "save." and "save ", but lets "a.b" through.
      if (only_dots || last == '.' || last == ' ') return false;
      if (ReservedDeviceName(rest + start, end - start)) return false;
    }
    start = end + 1;
  }
  return true;
}
