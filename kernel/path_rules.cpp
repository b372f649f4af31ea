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
    if (Upper(path[k]) != Upper(prefix[k])) return 0;
  }
  return k;
}

bool DriveAfterDosPrefix(const char* path) {
  if (StartsWith(path, DOS_DEVICE_PREFIX) == 0) return false;
  const char* p = path + DOS_DEVICE_PREFIX_LENGTH;
  return p[0] != 0 && p[1] == ':' && p[2] == '\\';
}

bool Separator(uint16_t c) { return c == '\\' || c == '/'; }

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
    if (end > start) {
      bool only_dots = true;
      for (size_t k = start; k < end; ++k) {
        if (rest[k] == ':') return false;
        only_dots &= rest[k] == '.';
      }
      const uint16_t last = rest[end - 1];
      if (only_dots || last == '.' || last == ' ') return false;
    }
    start = end + 1;
  }
  return true;
}
