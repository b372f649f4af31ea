/*
 * Builds XDVDFS disc images in memory from a Node tree. Build runs a Writer that gives each folder
 * its sectors first, then handles the children, and puts the folder's table once their sectors and
 * sizes are known; the descriptor naming the root table comes last. All bytes go in through
 * Image::Put, which keeps the extents from overlapping; Read and Truncate walk the same map and
 * rely on that.
 */
#include "tests/support/xdvdfs_writer.h"

#include <algorithm>
#include <cstring>

namespace xdvdfs {

namespace {

constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
// One less than sizeof(kMagic), so the terminating NUL is not copied.
constexpr uint32_t kMagicSize = 20;

void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 14 fixed bytes plus the name, rounded up to 4: a 5-letter name makes 19, so 20. Place stores
// offsets divided by 4, so the rounding must stay.
uint32_t EntrySize(const std::string& name) { return (14 + static_cast<uint32_t>(name.size()) + 3) & ~3u; }

// Folds ASCII letters only; used as the sort key, so that names are ordered without regard to
// case.
std::string Folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

struct Writer {
  Image& image;
  uint64_t base;
  // Counted from `base`, not from the start of the image; it only grows, so no sector is handed
  // out twice.
  uint32_t next_sector;

  uint32_t Allocate(uint64_t bytes) {
    const uint32_t first = next_sector;
    // Rounds up to whole sectors: 2049 bytes take 2. Zero bytes take none, so an empty file shares
    // its sector number with the next allocation.
    next_sector += static_cast<uint32_t>((bytes + kSector - 1) / kSector);
    return first;
  }

  // Lays out children[lo, hi) as a balanced tree in `table`; answers the root's offset
  // in 4-byte units. `where` receives each child's byte offset in the table.
  uint16_t Place(const std::vector<const Node*>& sorted, size_t lo, size_t hi, uint32_t* cursor,
                 std::vector<uint32_t>& where, std::vector<uint16_t>& lefts, std::vector<uint16_t>& rights) {
    // The middle name becomes the root and its space is taken before the recursion, so a parent
    // lies ahead of its children. Three names are placed in the order 1, 0, 2.
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t at = *cursor;
    where[mid] = at;
    *cursor += EntrySize(sorted[mid]->name);
    // 0 can stand for "no child" because offset 0 is the root of the whole table, which is
    // nobody's child.
    lefts[mid] = mid > lo ? Place(sorted, lo, mid, cursor, where, lefts, rights) : 0;
    rights[mid] = mid + 1 < hi ? Place(sorted, mid + 1, hi, cursor, where, lefts, rights) : 0;
    return static_cast<uint16_t>(at / 4);
  }

  // Writes a folder's table and everything under it; answers (sector, size).
  void WriteFolder(const Node& folder, uint32_t* sector, uint32_t* size) {
    std::vector<const Node*> sorted;
    for (const Node& child : folder.children) sorted.push_back(&child);
    // Place splits by position only, so this order is what makes its result a search tree.
    // Pointers are sorted; the caller's tree stays as it was.
    std::sort(sorted.begin(), sorted.end(),
              [](const Node* a, const Node* b) { return Folded(a->name) < Folded(b->name); });
    uint32_t bytes = 0;
    for (const Node* child : sorted) bytes += EntrySize(child->name);
    // An empty folder still gets one whole sector, filled with 0xFF.
    const uint32_t table_size = bytes ? (bytes + kSector - 1) / kSector * kSector : kSector;
    *sector = Allocate(table_size);
    *size = table_size;
    std::vector<uint8_t> table(table_size, 0xFF);
    // Place must not see an empty range: it reads sorted[mid] without a check.
    if (sorted.empty()) {
      image.Put(base + static_cast<uint64_t>(*sector) * kSector, table);
      return;
    }
    std::vector<uint32_t> where(sorted.size());
    std::vector<uint16_t> lefts(sorted.size()), rights(sorted.size());
    uint32_t cursor = 0;
    Place(sorted, 0, sorted.size(), &cursor, where, lefts, rights);
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Node& child = *sorted[i];
      uint32_t child_sector = 0;
      uint32_t child_size = 0;
      if (child.folder) {
        // The child's table and contents land after this folder's own sectors, which were
        // allocated above; the entry below needs the sector and size it answers.
        WriteFolder(child, &child_sector, &child_size);
      } else {
        child_size = static_cast<uint32_t>(child.size);
        // Sectors are reserved for the listed size though only `data` is stored, so a huge file
        // costs no memory.
        child_sector = Allocate(child.size);
        if (!child.data.empty()) image.Put(base + static_cast<uint64_t>(child_sector) * kSector, child.data);
      }
      const std::vector<uint8_t> entry = Entry(lefts[i], rights[i], child_sector, child_size,
                                               child.folder ? kAttrDirectory : kAttrFile, child.name);
      std::copy(entry.begin(), entry.end(), table.begin() + where[i]);
    }
    image.Put(base + static_cast<uint64_t>(*sector) * kSector, table);
  }
};

}  // namespace

void Image::Put(uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  // Merge with what is already there: read the covered range, overlay, replace.
  const uint64_t end = offset + bytes.size();
  uint64_t lo = offset;
  uint64_t hi = end;
  // Starts one extent early, since the one beginning at or before `offset` may reach into the new
  // range.
  auto it = extents.upper_bound(offset);
  if (it != extents.begin()) --it;
  std::vector<std::map<uint64_t, std::vector<uint8_t>>::iterator> covered;
  for (; it != extents.end() && it->first < end; ++it) {
    // An extent ending exactly at `offset` is not merged; touching extents stay separate.
    if (it->first + it->second.size() <= offset) continue;
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->first + it->second.size());
    covered.push_back(it);
  }
  std::vector<uint8_t> merged(hi - lo, 0);
  for (auto& c : covered) std::copy(c->second.begin(), c->second.end(), merged.begin() + (c->first - lo));
  // The new bytes are copied after the old ones so that they win. Putting 4 bytes at 102 over an
  // extent of 4 at 100 leaves one extent 100 to 106.
  std::copy(bytes.begin(), bytes.end(), merged.begin() + (offset - lo));
  // Erase before inserting: `lo` may be the key of a covered extent, and erasing later would drop
  // the merged bytes.
  for (auto& c : covered) extents.erase(c);
  extents[lo] = std::move(merged);
  size = std::max(size, hi);
}

bool Image::Read(uint64_t offset, void* buffer, uint64_t n) const {
  // Compared by subtraction so that a huge `n` cannot wrap around. Reading 0 bytes at exactly
  // `size` succeeds.
  if (offset > size || n > size - offset) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  memset(out, 0, n);
  auto it = extents.upper_bound(offset);
  if (it != extents.begin()) --it;
  for (; it != extents.end() && it->first < offset + n; ++it) {
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min(offset + n, it->first + it->second.size());
    if (from < to) memcpy(out + (from - offset), it->second.data() + (from - it->first), to - from);
  }
  return true;
}

// An extent across the cut is shortened: 50 bytes at 100 cut to 120 keep 20. A larger `new_size`
// only raises `size`, and the added range reads as zeros.
void Image::Truncate(uint64_t new_size) {
  size = new_size;
  for (auto it = extents.begin(); it != extents.end();) {
    if (it->first >= new_size) {
      it = extents.erase(it);
    } else {
      if (it->first + it->second.size() > new_size) it->second.resize(new_size - it->first);
      ++it;
    }
  }
}

// `left` and `right` are in 4-byte units, as Place answers them. The name carries no NUL; its
// length sits in one byte, and the padding stays 0xFF.
std::vector<uint8_t> Entry(uint16_t left, uint16_t right, uint32_t sector, uint32_t size, uint8_t attributes,
                           const std::string& name) {
  std::vector<uint8_t> e(EntrySize(name), 0xFF);
  Store16(&e[0], left);
  Store16(&e[2], right);
  Store32(&e[4], sector);
  Store32(&e[8], size);
  e[12] = attributes;
  e[13] = static_cast<uint8_t>(name.size());
  memcpy(&e[14], name.data(), name.size());
  return e;
}

void PutDescriptor(Image& image, uint64_t base, uint32_t root_sector, uint32_t root_size) {
  std::vector<uint8_t> d(kSector, 0);
  memcpy(&d[0], kMagic, kMagicSize);
  Store32(&d[0x14], root_sector);
  Store32(&d[0x18], root_size);
  // The magic also closes the sector: 0x7EC + 20 is 0x800.
  memcpy(&d[0x7EC], kMagic, kMagicSize);
  image.Put(base + kDescriptorOffset, d);
}

Layout Build(Image& image, const Node& root, uint64_t base) {
  // The descriptor fills sector 32 (0x10000 / 2048), so allocation begins right behind it.
  Writer writer{image, base, kFirstFreeSector};
  Layout layout;
  writer.WriteFolder(root, &layout.root_sector, &layout.root_size);
  PutDescriptor(image, base, layout.root_sector, layout.root_size);
  layout.next_sector = writer.next_sector;
  // A last file with few or no given bytes puts nothing at its end, so the size has to be raised
  // to cover its reserved sectors.
  image.size = std::max(image.size, base + static_cast<uint64_t>(writer.next_sector) * kSector);
  return layout;
}

}  // namespace xdvdfs
