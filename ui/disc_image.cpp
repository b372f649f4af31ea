/*
 * Finds the XDVDFS file system inside a disc image and flattens its directory tree into
 * reader->entries, checking the tables as it goes. SetupListDiscImage locates the volume,
 * SetupReadXdvdfsDirectory loads one folder's table, and SetupWalkXdvdfsEntry lists that table and
 * calls back into the former for subfolders. The tables seen, the bytes loaded and the entries
 * visited are kept in the reader across that recursion, so their limits hold for the whole image.
 * DiscReaderInit must run first and DiscReaderRelease frees the lists. A failure puts its text in
 * the caller's message buffer and can leave a partial listing behind.
 */
#include "ui/disc_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
// The length of the text without its terminator, which is not on the disc.
constexpr uint32_t kMagicSize = 20;
// The second copy ends the sector: 0x7EC + 20 = 2028 + 20 = 2048.
constexpr uint32_t kMagicSecondCopy = 0x7EC;
constexpr uint32_t kDescriptorRootSector = 0x014;
constexpr uint32_t kDescriptorRootSize = 0x018;
// Byte offsets at which the volume may start, tried in this order; the first with a valid
// descriptor wins.
constexpr uint64_t kPartitionBases[] = {0, 0x18300000, 0x0FD90000, 0x02080000};

// Directory entry layout.
constexpr uint32_t kEntryHeaderSize = 14;
// The left and right links count 4-byte units from the start of the table, so 5 means byte 20.
// Zero means no link, as offset 0 is the root entry.
constexpr uint32_t kEntryLeft = 0;
constexpr uint32_t kEntryRight = 2;
constexpr uint32_t kEntrySector = 4;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntryAttributes = 12;
constexpr uint32_t kEntryNameLength = 13;
constexpr uint16_t kPaddingOffset = 0xFFFF;
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr int32_t kFirstListCapacity = 64;
// Marks a free slot in reader->tables. A real key equals it only if sector and size are both
// 0xFFFFFFFF.
constexpr uint64_t kNoTable = ~0ull;

const char kDamagedLoop[] = "The disc image's file table is damaged (loop in directory).";
const char kDamagedTooMany[] = "The disc image's file table is damaged (too many entries).";
const char kDamagedName[] = "The disc image's file table is damaged (bad file name).";
const char kOutOfMemory[] = "Out of memory reading the disc image.";

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Folds ASCII letters only, so the result does not depend on the locale as toupper's does.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// a is a run of a_length bytes without a terminator, while b has one. The test of b[i] stops at
// the end of a shorter b, and the last line refuses a longer one: "CO" does not equal "CON".
bool EqualsIgnoringCase(const char* a, uint32_t a_length, const char* b) {
  for (uint32_t i = 0; i < a_length; ++i) {
    if (!b[i] || FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return b[a_length] == 0;
}

// Names the host file system would open as another file, a device or nothing.
bool IsDeviceName(const char* name, uint32_t length) {
  // Only the part before the first dot decides, since Windows takes CON.txt for the device too.
  uint32_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (EqualsIgnoringCase(name, stem, device)) return true;
  }
  // Exactly four characters, so COM1.log is refused while COM10 and COM0 pass.
  if (stem != 4) return false;
  const bool com = EqualsIgnoringCase(name, 3, "COM");
  const bool lpt = EqualsIgnoringCase(name, 3, "LPT");
  return (com || lpt) && name[3] >= '1' && name[3] <= '9';
}

bool IsBadNameByte(uint8_t c) {
  // This range also lets the walk widen each byte straight to UTF-16.
  if (c < 32 || c > 126) return true;
  return strchr("\\/:*?\"<>|", c) != nullptr;
}

// The name as it reaches the host path, cut to its first characters.
uint32_t PathNameLength(uint32_t length) { return length < kDiscPathNameLimit ? length : kDiscPathNameLimit; }

// length must be at least 1, or name[cut - 1] reads before the name; the walk refuses empty names
// first.
bool IsBadName(const char* name, uint32_t length) {
  if (length == 1 && name[0] == '.') return true;
  if (length == 2 && name[0] == '.' && name[1] == '.') return true;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsBadNameByte(static_cast<uint8_t>(name[i]))) return true;
  }
  // The end is tested after the cut, because the cut can expose a dot or space from the middle of
  // a longer name. Windows drops those at the end of a name, so the file would land under another
  // one.
  const uint32_t cut = PathNameLength(length);
  if (name[cut - 1] == '.' || name[cut - 1] == ' ') return true;
  return IsDeviceName(name, cut);
}

// Remembers a table; false when it was read before.
bool RememberTable(DiscImageReader* reader, uint32_t sector, uint32_t size, bool* out_of_memory) {
  *out_of_memory = false;
  // Keeps the table at most half full, so the probe loops always meet a free slot. With 64 slots
  // the 33rd key triggers the growth: 33 * 2 = 66 > 64. The slot count stays a power of two, which
  // the masks need.
  if ((reader->table_count + 1) * 2 > reader->table_slots) {
    const uint32_t slots = reader->table_slots ? reader->table_slots * 2 : 64;
    uint64_t* grown = static_cast<uint64_t*>(malloc(slots * sizeof(uint64_t)));
    if (!grown) {
      *out_of_memory = true;
      return false;
    }
    for (uint32_t i = 0; i < slots; ++i) grown[i] = kNoTable;
    for (uint32_t i = 0; i < reader->table_slots; ++i) {
      const uint64_t key = reader->tables[i];
      if (key == kNoTable) continue;
      // Keys are placed anew, since a wider mask picks a different slot. The old array is freed
      // only after this, so a failed allocation leaves the set intact.
      uint32_t at = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
      while (grown[at] != kNoTable) at = (at + 1) & (slots - 1);
      grown[at] = key;
    }
    free(reader->tables);
    reader->tables = grown;
    reader->table_slots = slots;
  }
  // Sector and size together identify a table: sector 264 with size 2048 gives 0x0000010800000800.
  // The same sector with another size counts as a new table.
  const uint64_t key = static_cast<uint64_t>(sector) << 32 | size;
  uint32_t at = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (reader->table_slots - 1);
  while (reader->tables[at] != kNoTable) {
    if (reader->tables[at] == key) return false;
    at = (at + 1) & (reader->table_slots - 1);
  }
  reader->tables[at] = key;
  ++reader->table_count;
  return true;
}

// Returns a zeroed entry, or null with the old list still intact. The pointer holds only until the
// next append, which can move the list.
DiscEntry* AppendEntry(DiscImageReader* reader) {
  if (reader->count == reader->capacity) {
    const int32_t capacity = reader->capacity ? reader->capacity * 2 : kFirstListCapacity;
    DiscEntry* grown = static_cast<DiscEntry*>(realloc(reader->entries, sizeof(DiscEntry) * capacity));
    if (!grown) return nullptr;
    reader->entries = grown;
    reader->capacity = capacity;
  }
  DiscEntry* entry = &reader->entries[reader->count++];
  memset(entry, 0, sizeof *entry);
  return entry;
}

size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// A growable array of u32 with malloc, for the walk's stack and a folder's children.
struct U32List {
  uint32_t* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  // Frees the array on each early return of the walk. Pass the list by reference: a copy would
  // share items and free it a second time.
  ~U32List() { free(items); }
  bool Push(uint32_t value) {
    if (count == capacity) {
      const uint32_t grown_capacity = capacity ? capacity * 2 : 64;
      uint32_t* grown = static_cast<uint32_t*>(realloc(items, grown_capacity * sizeof(uint32_t)));
      if (!grown) return false;
      items = grown;
      capacity = grown_capacity;
    }
    items[count++] = value;
    return true;
  }
};

// Reads at most kDiscPathNameLimit characters, so names cut to that length compare equal when
// nothing before the cut differs.
int CompareFolded(const char* a, const char* b) {
  for (uint32_t i = 0; i < kDiscPathNameLimit; ++i) {
    const char x = FoldCase(a[i]);
    const char y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// Two names of one folder that the host file system takes for the same file: 1, none:
// 0, out of memory: -1.
int FindCaseDuplicate(const DiscImageReader* reader, const uint8_t* table, const U32List& children) {
  if (children.count < 2) return 0;
  // The names as cut for the path, gathered for sorting.
  struct Cut {
    char name[kDiscPathNameLimit + 1];
  };
  Cut* cuts = static_cast<Cut*>(malloc(sizeof(Cut) * children.count));
  if (!cuts) return -1;
  for (uint32_t i = 0; i < children.count; ++i) {
    // No range checks here: the walk pushes a child only after its header and name were found to
    // lie inside the table.
    const uint8_t* e = table + 4ull * children.items[i];
    const uint32_t length = PathNameLength(e[kEntryNameLength]);
    memcpy(cuts[i].name, e + kEntryHeaderSize, length);
    cuts[i].name[length] = 0;
  }
  // Sorting puts equal names side by side, so one pass over neighbours finds them. "Data.bin" and
  // "DATA.BIN" compare as 0 and count as duplicates.
  qsort(cuts, children.count, sizeof(Cut),
        [](const void* a, const void* b) { return CompareFolded(static_cast<const Cut*>(a)->name,
                                                                static_cast<const Cut*>(b)->name); });
  bool duplicate = false;
  for (uint32_t i = 1; i < children.count && !duplicate; ++i)
    duplicate = CompareFolded(cuts[i - 1].name, cuts[i].name) == 0;
  free(cuts);
  return duplicate ? 1 : 0;
}

}  // namespace

// Clears the pointers without freeing them, so a reader already in use must go through
// DiscReaderRelease first. The message buffer stays the caller's and must outlive the reader's
// use.
void DiscReaderInit(DiscImageReader* reader, void* file, DiscReadFn read, uint64_t image_size, char* message,
                    uint32_t message_size) {
  memset(reader, 0, sizeof *reader);
  reader->file = file;
  reader->read = read;
  reader->image_size = image_size;
  reader->message = message;
  reader->message_size = message_size;
  if (message && message_size) message[0] = 0;
}

// The visit and byte totals are not reset here, so DiscReaderInit has to run again before another
// listing.
void DiscReaderRelease(DiscImageReader* reader) {
  free(reader->entries);
  free(reader->tables);
  reader->entries = nullptr;
  reader->tables = nullptr;
  reader->count = reader->capacity = 0;
  reader->table_slots = reader->table_count = 0;
}

// Always returns 0, so a function returning bool can report and fail in one statement. A long text
// is cut to the buffer; without a buffer the failure is still returned.
int SetupReportError(DiscImageReader* reader, const char* format, ...) {
  if (!reader->message || !reader->message_size) return 0;
  va_list args;
  va_start(args, format);
  vsnprintf(reader->message, reader->message_size, format, args);
  va_end(args);
  return 0;
}

bool SetupListDiscImage(DiscImageReader* reader) {
  uint8_t descriptor[kDiscSectorSize];
  bool found = false;
  for (uint64_t base : kPartitionBases) {
    // An image too short for this base is skipped before anything is read. A failed read also just
    // moves on to the next base.
    if (reader->image_size < base + kDiscDescriptorEnd) continue;
    if (!reader->read(reader->file, base + kDiscDescriptorOffset, descriptor, kDiscSectorSize)) continue;
    if (memcmp(descriptor, kMagic, kMagicSize) != 0 || memcmp(descriptor + kMagicSecondCopy, kMagic, kMagicSize) != 0)
      continue;
    // Set before the root directory is read, because sector offsets are worked out from the
    // reader.
    reader->base = base;
    found = true;
    break;
  }
  if (!found)
    return SetupReportError(reader, "This file is not an Xbox disc image. Select the Quorvane .xiso / .xiso.iso (or "
                                    "the original .iso dump).");
  // The empty parent makes root names come out without a leading separator.
  return SetupReadXdvdfsDirectory(reader, Load32(descriptor + kDescriptorRootSector),
                                  Load32(descriptor + kDescriptorRootSize), u"", 0);
}

bool SetupReadXdvdfsDirectory(DiscImageReader* reader, uint32_t first_sector, uint32_t size, const char16_t* parent,
                              int depth) {
  // Folders recurse through the walk on the thread's stack, each level with its own path buffer,
  // so the depth needs a limit.
  if (depth > kDiscMaxDepth) return SetupReportError(reader, "The disc image's file table is damaged (too deep).");
  // An empty folder may have no table at all, so its sector is not looked at.
  if (size == 0) return true;
  const uint64_t start = DiscSectorOffset(reader, first_sector);
  if (size > kDiscMaxTableSize || start + size > reader->image_size)
    return SetupReportError(reader, "The disc image's file table is damaged (directory out of range).");
  bool out_of_memory = false;
  // A table seen before is refused even if it is no true loop, for instance when two folders point
  // to the same one.
  if (!RememberTable(reader, first_sector, size, &out_of_memory))
    return SetupReportError(reader, "%s", out_of_memory ? kOutOfMemory : kDamagedLoop);
  // Added up over all folders and tested before the allocation, so many tables of allowed size
  // still meet a limit.
  reader->table_bytes += size;
  if (reader->table_bytes > kDiscMaxTableBytes) return SetupReportError(reader, "%s", kDamagedTooMany);
  uint8_t* table = static_cast<uint8_t*>(malloc(size));
  if (!table) return SetupReportError(reader, "%s", kOutOfMemory);
  if (!reader->read(reader->file, start, table, size)) {
    free(table);
    return SetupReportError(reader, "Could not read the disc image.");
  }
  // A table that begins with four 0xFF bytes is an empty folder. The size test keeps Load32 inside
  // the buffer.
  if (size > 3 && Load32(table) == 0xFFFFFFFF) {
    free(table);
    return true;
  }
  // An entry takes at least 14 bytes, so a sound table cannot need more visits than this: 2048
  // bytes give 146 + 1 = 147. Links that form a circle use it up and end as a loop error.
  int64_t budget = size / kEntryHeaderSize + 1;
  const bool ok = SetupWalkXdvdfsEntry(reader, table, size, 0, parent, depth, &budget);
  free(table);
  return ok;
}

bool SetupWalkXdvdfsEntry(DiscImageReader* reader, const uint8_t* table, uint32_t table_size, uint32_t entry_offset,
                          const char16_t* parent, int depth, int64_t* budget) {
  // An explicit stack, in left, entry, right order: a table can chain far more entries
  // through its left offsets than the thread's stack holds frames.
  U32List pending;
  U32List children;
  const size_t parent_length = Length16(parent);
  uint32_t offset = entry_offset;
  bool descend = true;
  // Each round goes down the left links, then lists one entry and turns to its right link. For A
  // with left B and right C it pushes A and B, lists B, lists A, then pushes and lists C.
  for (;;) {
    while (descend) {
      if (--*budget < 0) return SetupReportError(reader, "%s", kDamagedLoop);
      if (++reader->visits > kDiscMaxEntries) return SetupReportError(reader, "%s", kDamagedTooMany);
      // Computed in 64 bits, so the range tests below cannot wrap.
      const uint64_t at = 4ull * offset;
      if (at + kEntryHeaderSize > table_size)
        return SetupReportError(reader, "The disc image's file table is damaged (entry out of range).");
      const uint8_t* e = table + at;
      const uint16_t left = Load16(e + kEntryLeft);
      // Tables are filled up with 0xFF bytes, so a link that lands on this value points into the
      // filling.
      if (left == kPaddingOffset)
        return SetupReportError(reader, "The disc image's file table is damaged (padding entry).");
      const uint32_t length = e[kEntryNameLength];
      // The order matters: IsBadName needs a length above zero and reads name bytes that must
      // first be known to lie inside the table.
      if (length == 0 || at + kEntryHeaderSize + length > table_size ||
          IsBadName(reinterpret_cast<const char*>(e + kEntryHeaderSize), length))
        return SetupReportError(reader, "%s", kDamagedName);
      if (!pending.Push(offset)) return SetupReportError(reader, "%s", kOutOfMemory);
      if (left == 0) break;
      offset = left;
    }
    if (pending.count == 0) break;
    // Only checked offsets were pushed, so the fields are read here without testing the range
    // again.
    offset = pending.items[--pending.count];
    const uint8_t* e = table + 4ull * offset;
    const uint32_t length = e[kEntryNameLength];
    const char* disc_name = reinterpret_cast<const char*>(e + kEntryHeaderSize);
    if (!children.Push(offset)) return SetupReportError(reader, "%s", kOutOfMemory);

    // Appended before the folder is entered, so a folder stands in the list ahead of its contents.
    DiscEntry* entry = AppendEntry(reader);
    if (!entry) return SetupReportError(reader, "%s", kOutOfMemory);
    // The name is cut to its own buffer here, while the path uses the separate cut of
    // PathNameLength.
    const uint32_t stored = length < kDiscNameCapacity - 1 ? length : kDiscNameCapacity - 1;
    memcpy(entry->name, disc_name, stored);
    entry->name[stored] = 0;
    entry->folder = (e[kEntryAttributes] & kAttributeDirectory) ? 1 : 0;
    entry->first_sector = Load32(e + kEntrySector);
    entry->size = Load32(e + kEntrySize);
    const uint32_t cut = PathNameLength(length);
    const size_t separator = parent_length ? 1 : 0;
    // Equality fails too, because the terminator needs the last place.
    if (parent_length + separator + cut >= kDiscPathCapacity)
      return SetupReportError(reader, "A path on the disc image is too long.");
    // Names are printable ASCII here, which every ANSI code page maps to itself.
    char16_t* out = entry->path;
    memcpy(out, parent, parent_length * sizeof(char16_t));
    out += parent_length;
    if (separator) *out++ = u'\\';
    for (uint32_t i = 0; i < cut; ++i) *out++ = static_cast<char16_t>(disc_name[i]);
    *out = 0;

    if (entry->folder) {
      // The list moves as it grows: the folder's path is copied out before it does.
      char16_t path[kDiscPathCapacity];
      memcpy(path, entry->path, sizeof path);
      // entry must not be used after this call, as the list may have moved.
      if (!SetupReadXdvdfsDirectory(reader, entry->first_sector, entry->size, path, depth + 1)) return false;
    } else if (DiscSectorOffset(reader, entry->first_sector) + entry->size > reader->image_size) {
      return SetupReportError(reader,
                              "The disc image is incomplete: %s runs past the end of the file. The download or dump "
                              "was probably cut short.",
                              entry->name);
    }
    // Read from the table, which stays in place during the recursion.
    const uint16_t right = Load16(e + kEntryRight);
    descend = right != 0;
    if (descend) offset = right;
  }
  // Run once the table is fully walked, over this folder's names only, since equal names in
  // different folders do not collide.
  const int duplicate = FindCaseDuplicate(reader, table, children);
  if (duplicate != 0) return SetupReportError(reader, "%s", duplicate < 0 ? kOutOfMemory : kDamagedName);
  return true;
}

// The name may use / where the path has a backslash, and ASCII case is ignored: "maps/a.bin"
// matches "MAPS\A.BIN". A path that ends early fails at its terminator, before anything beyond it
// is read.
bool DiscPathEquals(const char16_t* path, const char* name) {
  size_t i = 0;
  for (; name[i]; ++i) {
    const char16_t c = path[i];
    const char expected = name[i] == '/' ? '\\' : FoldCase(name[i]);
    // The 0x7F test comes before the cast, which would otherwise cut a wide character down to a
    // byte that might match.
    if (c == 0 || c > 0x7F || FoldCase(static_cast<char>(c)) != expected) return false;
  }
  return path[i] == 0;
}
