/*
 * Decodes an ELF held in memory by reading fields at fixed offsets, with no ELF header structs.
 * ReadElf32 runs first: it checks the file header, then the section table, then copies the
 * sections and the named symbols into an ElfImage. That image owns its data, so the input buffer
 * may go once the call returns. The symbol lookup, the listing and AddElfSections work from the
 * image alone and leave it unchanged. Failures pass through Fail, which fills the reason and gives
 * the false the caller returns.
 */
#include "tools/xbe/elf_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace xbe {
namespace {

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kElfSectionHeaderSize = 40;
constexpr uint32_t kElfSymbolSize = 16;
constexpr uint16_t kMachine386 = 3;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfWrite = 0x1;
constexpr uint32_t kShfAlloc = 0x2;
constexpr uint32_t kShfExec = 0x4;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr uint8_t kSttNotype = 0;
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kStbLocal = 0;
constexpr uint16_t kMaxElfSections = 4096;

bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

struct View {
  const uint8_t* data;
  uint64_t size;
  // Subtracting after the first test keeps a huge length from wrapping, as offset + length could.
  // U16 and U32 check nothing, so a caller must establish the range first.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
  uint16_t U16(uint64_t o) const { return static_cast<uint16_t>(data[o] | data[o + 1] << 8); }
  uint32_t U32(uint64_t o) const { return Load32(data + o); }
};

// A NUL-terminated name inside a string table; false when it runs past the table.
bool NameAt(const View& v, uint64_t table, uint64_t table_size, uint32_t offset, std::string* out) {
  // The caller has already checked that the table lies in the file. An empty table refuses even
  // offset 0.
  if (offset >= table_size) return false;
  const uint8_t* start = v.data + table + offset;
  // The search stops at the table's end, not the file's. With a table of NUL, ".text", NUL, offset
  // 1 finds the NUL at 6 and yields 5 characters.
  const void* nul = std::memchr(start, 0, table_size - offset);
  if (!nul) return false;
  out->assign(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(nul) - start);
  return true;
}

}  // namespace

bool ReadElf32(const uint8_t* data, uint64_t size, ElfImage* out, std::string* reason) {
  const View v{data, size};
  if (!v.Has(0, kElfHeaderSize)) return Fail(reason, "truncated ELF header");
  if (std::memcmp(data, "\x7F" "ELF", 4) != 0) return Fail(reason, "no ELF magic");
  if (data[4] != 1 || data[5] != 1) return Fail(reason, "not a 32-bit little-endian ELF");
  if (v.U16(16) != kTypeExecutable || v.U16(18) != kMachine386) return Fail(reason, "not an i386 executable");
  // Filled locally and moved to *out only on success, so a failed read leaves the caller's image
  // as it was.
  ElfImage elf;
  elf.entry = v.U32(24);
  const uint32_t shoff = v.U32(32);
  const uint16_t shentsize = v.U16(46);
  const uint16_t shnum = v.U16(48);
  const uint16_t shstrndx = v.U16(50);
  if (shentsize != kElfSectionHeaderSize) return Fail(reason, "unexpected section header size");
  if (shnum > kMaxElfSections) return Fail(reason, "too many ELF sections");
  // This one check covers every later header(i) read, provided i is below shnum.
  if (!v.Has(shoff, static_cast<uint64_t>(shnum) * kElfSectionHeaderSize))
    return Fail(reason, "section headers past end of file");
  // Also refuses a file with no sections, since index 0 is not below a count of 0.
  if (shstrndx >= shnum) return Fail(reason, "section name table missing");

  auto header = [&](uint32_t i) { return static_cast<uint64_t>(shoff) + static_cast<uint64_t>(i) * kElfSectionHeaderSize; };
  auto file_range = [&](uint32_t i, uint64_t* offset, uint64_t* length) {
    *offset = v.U32(header(i) + 16);
    *length = v.U32(header(i) + 20);
    return v.Has(*offset, *length);
  };
  uint64_t names = 0, names_size = 0;
  if (!file_range(shstrndx, &names, &names_size)) return Fail(reason, "section name table past end of file");

  int symtab = -1;
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t h = header(i);
    ElfSection s;
    const std::string which = "ELF section " + std::to_string(i);
    if (!NameAt(v, names, names_size, v.U32(h), &s.name)) return Fail(reason, which + " name outside its table");
    const uint32_t type = v.U32(h + 4);
    const uint32_t flags = v.U32(h + 8);
    s.address = v.U32(h + 12);
    s.size = v.U32(h + 20);
    s.loaded = (flags & kShfAlloc) != 0;
    s.writable = (flags & kShfWrite) != 0;
    s.executable = (flags & kShfExec) != 0;
    // A zero-fill section has a size but no bytes in the file, so its range is not checked against
    // the file below.
    s.has_bytes = type != kShtNobits;
    if (type == kShtSymtab) symtab = static_cast<int>(i);
    if (s.loaded && s.has_bytes && s.size) {
      uint64_t offset = 0, length = 0;
      if (!file_range(i, &offset, &length)) return Fail(reason, which + " data past end of file");
      s.bytes.assign(data + offset, data + offset + length);
    }
    // The sum is taken in 64 bits. Address 0xFFFFF000 with size 0x1000 ends exactly at 4 GiB and
    // passes; one byte more fails.
    if (s.loaded && static_cast<uint64_t>(s.address) + s.size > 0x100000000ull)
      return Fail(reason, which + " wraps the address space");
    elf.sections.push_back(std::move(s));
  }

  // A stripped file has no symbol table; it still reads successfully, with no symbols.
  if (symtab >= 0) {
    uint64_t table = 0, table_size = 0, strings = 0, strings_size = 0;
    if (!file_range(static_cast<uint32_t>(symtab), &table, &table_size)) return Fail(reason, "symbol table past end of file");
    // The symbol table's link field is the index of the section holding its names.
    const uint32_t link = v.U32(header(static_cast<uint32_t>(symtab)) + 24);
    if (link >= shnum || !file_range(link, &strings, &strings_size)) return Fail(reason, "symbol names past end of file");
    // A partial entry at the end is ignored: a 40-byte table gives entries at 0 and 16 only.
    for (uint64_t o = table; o + kElfSymbolSize <= table + table_size; o += kElfSymbolSize) {
      if (v.U16(o + 14) == kShnUndef) continue;
      ElfSymbol sym;
      if (!NameAt(v, strings, strings_size, v.U32(o), &sym.name)) return Fail(reason, "symbol name outside its table");
      if (sym.name.empty()) continue;
      sym.value = v.U32(o + 4);
      const uint8_t info = v.data[o + 12];
      const uint16_t shndx = v.U16(o + 14);
      // The high four bits are the binding, the low four the type: 0x12 is a global function. Weak
      // symbols count as global too.
      sym.global = (info >> 4) != kStbLocal;
      // Untyped labels inside a section stay kOther, yet FindElfSymbol can still find them.
      if ((info & 15) == kSttFunc) sym.kind = ElfSymbolKind::kFunction;
      else if ((info & 15) == kSttObject) sym.kind = ElfSymbolKind::kObject;
      else if ((info & 15) == kSttNotype && shndx == kShnAbs) sym.kind = ElfSymbolKind::kAbsolute;
      elf.symbols.push_back(std::move(sym));
    }
  }
  *out = std::move(elf);
  return true;
}

// The first match in table order wins, whatever its kind or binding; *value is untouched on a
// miss.
bool FindElfSymbol(const ElfImage& elf, const std::string& name, uint32_t* value) {
  for (const ElfSymbol& s : elf.symbols)
    if (s.name == name) {
      *value = s.value;
      return true;
    }
  return false;
}

std::string FormatSymbolListing(const ElfImage& elf) {
  std::vector<const ElfSymbol*> listed;
  for (const ElfSymbol& s : elf.symbols)
    if (s.kind != ElfSymbolKind::kOther) listed.push_back(&s);
  // Stable, so symbols sharing an address keep their table order and the listing is repeatable.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ElfSymbol* a, const ElfSymbol* b) { return a->value < b->value; });
  std::string text;
  char line[32];
  for (const ElfSymbol* s : listed) {
    char kind = 'A';
    if (s->kind == ElfSymbolKind::kFunction) kind = s->global ? 'T' : 't';
    if (s->kind == ElfSymbolKind::kObject) kind = s->global ? 'D' : 'd';
    snprintf(line, sizeof line, "%08x %c ", s->value, kind);
    text += line;
    text += s->name;
    text += '\n';
  }
  return text;
}

bool AddElfSections(const ElfImage& elf, uint32_t lowest, uint32_t limit, Image* image, std::string* reason) {
  std::vector<const ElfSection*> loaded;
  for (const ElfSection& s : elf.sections)
    if (s.loaded && s.size) loaded.push_back(&s);
  std::sort(loaded.begin(), loaded.end(),
            [](const ElfSection* a, const ElfSection* b) { return a->address < b->address; });
  if (loaded.size() > kMaxSections) return Fail(reason, "too many sections");
  // With the sections sorted, comparing each start with the previous end finds any overlap. A
  // section at 0x11000 of size 0x1000 lets the next start at 0x12000.
  uint64_t previous_end = lowest;
  for (const ElfSection* s : loaded) {
    const uint64_t end = static_cast<uint64_t>(s->address) + s->size;
    // The limit is exclusive, so a section may end exactly on it.
    if (s->address < lowest || end > limit) return Fail(reason, "section " + s->name + " outside the image range");
    if (s->address < previous_end) return Fail(reason, "section " + s->name + " overlaps the one before");
    previous_end = end;
    Section x;
    x.name = s->name;
    x.flags = kSectionPreload | (s->writable ? kSectionWritable : 0) | (s->executable ? kSectionExecutable : 0);
    x.virtual_address = s->address;
    x.virtual_size = s->size;
    if (s->has_bytes) x.data = s->bytes;
    x.raw_size = static_cast<uint32_t>(x.data.size());
    image->sections.push_back(std::move(x));
  }
  return true;
}

}  // namespace xbe
