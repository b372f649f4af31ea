/*
 * Tests reading a 32-bit ELF file and turning its loaded sections into an XBE image. ElfWriter
 * serialises a described executable into bytes, and Guest supplies the valid example the tests
 * share. One test follows it through ReadElf32, the symbol lookup and listing, AddElfSections and
 * an XBE write and read. The others add a misplaced section or damage the finished bytes and
 * expect an exact reason.
 */
#include "tools/xbe/elf_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A small writer of 32-bit i386 ELF executables: sections with bytes or zero fill,
// and a symbol table.
struct ElfWriter {
  struct Sec {
    std::string name;
    // `size` is kept apart from `bytes` so that a zero-fill section can have a size and no bytes.
    uint32_t type, flags, address, size;
    std::vector<uint8_t> bytes;
  };
  struct Sym {
    std::string name;
    uint32_t value;
    uint8_t info;
    // Index in the written file, where the null section is 0; the first entry of `sections` is
    // therefore 1.
    uint16_t shndx;
  };
  std::vector<Sec> sections;
  std::vector<Sym> symbols;
  uint32_t entry = 0;

  static void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { xbe::Store32(f.data() + at, v); }

  std::vector<uint8_t> Bytes() const {
    // ELF reserves section 0 as a null entry, which shifts the caller's sections up by one.
    std::vector<Sec> all = {{"", 0, 0, 0, 0, {}}};
    all.insert(all.end(), sections.begin(), sections.end());
    // Both tables open with a null entry: string offset 0 is the empty name, and symbol 0 is 16
    // zero bytes.
    std::vector<uint8_t> strtab(1, 0), symtab(16, 0);
    for (const Sym& s : symbols) {
      std::vector<uint8_t> e(16, 0);
      // Taken before the name is appended below, so it is the offset where that name will start.
      Put32(e, 0, static_cast<uint32_t>(strtab.size()));
      Put32(e, 4, s.value);
      e[12] = s.info;
      Put16(e, 14, s.shndx);
      symtab.insert(symtab.end(), e.begin(), e.end());
      strtab.insert(strtab.end(), s.name.begin(), s.name.end());
      strtab.push_back(0);
    }
    // .symtab takes the next index and .strtab the one after. With Guest's four sections `all`
    // holds 5, so they become 5 and 6.
    const uint32_t strtab_index = static_cast<uint32_t>(all.size()) + 1;
    all.push_back({".symtab", 2, 0, 0, static_cast<uint32_t>(symtab.size()), symtab});
    all.push_back({".strtab", 3, 0, 0, static_cast<uint32_t>(strtab.size()), strtab});
    std::vector<uint8_t> names(1, 0);
    std::vector<uint32_t> name_offsets;
    for (const Sec& s : all) {
      name_offsets.push_back(s.name.empty() ? 0 : static_cast<uint32_t>(names.size()));
      if (!s.name.empty()) names.insert(names.end(), s.name.begin(), s.name.end()), names.push_back(0);
    }
    // This table must contain its own name before its size and bytes are copied into `all`, so it
    // is added outside the loop. Its offset goes in last, matching its place in `all`.
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    const std::string shstr = ".shstrtab";
    names.insert(names.end(), shstr.begin(), shstr.end());
    names.push_back(0);
    all.push_back({".shstrtab", 3, 0, 0, static_cast<uint32_t>(names.size()), names});

    // Room for the ELF header, filled in at the end when the place of the section headers is
    // known.
    std::vector<uint8_t> f(52, 0);
    std::vector<uint32_t> offsets;
    for (const Sec& s : all) {
      offsets.push_back(static_cast<uint32_t>(f.size()));
      // Type 8 is zero fill: it gets an offset and keeps its size in the header, but takes no file
      // bytes.
      if (s.type != 8) f.insert(f.end(), s.bytes.begin(), s.bytes.end());
    }
    const uint32_t shoff = static_cast<uint32_t>(f.size());
    for (size_t i = 0; i < all.size(); ++i) {
      std::vector<uint8_t> h(40, 0);
      Put32(h, 0, name_offsets[i]);
      Put32(h, 4, all[i].type);
      Put32(h, 8, all[i].flags);
      Put32(h, 12, all[i].address);
      Put32(h, 16, offsets[i]);
      Put32(h, 20, all[i].size);
      // The link field tells a reader which section holds the symbol names.
      if (all[i].name == ".symtab") Put32(h, 24, strtab_index);
      f.insert(f.end(), h.begin(), h.end());
    }
    // The literal is split because the E would otherwise be read as another hex digit of \x7F.
    std::memcpy(f.data(), "\x7F" "ELF\x01\x01\x01", 7);
    Put16(f, 16, 2);
    Put16(f, 18, 3);
    Put32(f, 24, entry);
    Put32(f, 32, shoff);
    Put16(f, 46, 40);
    Put16(f, 48, static_cast<uint16_t>(all.size()));
    // The section name table was pushed last, so its index is the count less one.
    Put16(f, 50, static_cast<uint16_t>(all.size() - 1));
    return f;
  }
};

constexpr uint32_t kAlloc = 2, kWrite = 1, kExec = 4;

// A valid guest-like executable with one section that is not loaded, one zero-fill section, and
// symbols of several kinds. The tests depend on the order: .text is section 1 and .rdata is
// section 3.
ElfWriter Guest() {
  ElfWriter w;
  w.entry = 0x2BBB93;
  w.sections.push_back({".text", 1, kAlloc | kExec, 0x11000, 4, {0x55, 0x89, 0xE5, 0xC3}});
  w.sections.push_back({".comment", 1, 0, 0, 3, {'g', 'c', 0}});
  w.sections.push_back({".rdata", 1, kAlloc | kWrite, 0x3C14C0, 8, {1, 0, 0, 0x80, 2, 0, 0, 0x80}});
  w.sections.push_back({".bss", 8, kAlloc | kWrite, 0x400000, 0x1000, {}});
  w.symbols.push_back({"sub_00011000", 0x11000, 0x12, 1});           // global function
  w.symbols.push_back({"helper", 0x11002, 0x02, 1});                 // local function
  w.symbols.push_back({"kernel_import_table", 0x3C14C0, 0x11, 3});   // global object
  w.symbols.push_back({".label", 0x11001, 0x00, 1});                 // untyped label
  // 0xFFF1 marks an absolute value tied to no section, so its address need not lie in one.
  w.symbols.push_back({"game_flag", 0x8A9908, 0x10, 0xFFF1});        // absolute
  w.symbols.push_back({"undefined_one", 0, 0x10, 0});
  w.symbols.push_back({"guest.c", 0, 0x04, 0xFFF1});                // file name
  return w;
}

TEST(ElfImage, ReadsLoadedSectionsAndSymbols) {
  const std::vector<uint8_t> file = Guest().Bytes();
  xbe::ElfImage elf;
  std::string reason;
  ASSERT_TRUE(xbe::ReadElf32(file.data(), file.size(), &elf, &reason)) << reason;
  EXPECT_EQ(elf.entry, 0x2BBB93u);
  uint32_t thunk = 0;
  ASSERT_TRUE(xbe::FindElfSymbol(elf, "kernel_import_table", &thunk));
  EXPECT_EQ(thunk, 0x3C14C0u);
  // Section index 0 means undefined, so the name is in the file but must not be found.
  EXPECT_FALSE(xbe::FindElfSymbol(elf, "undefined_one", &thunk));
  // The untyped label, the undefined symbol and the file name must be left out. Global functions
  // show as T and local ones as t.
  EXPECT_EQ(xbe::FormatSymbolListing(elf),
            "00011000 T sub_00011000\n00011002 t helper\n003c14c0 D kernel_import_table\n008a9908 A game_flag\n");

  xbe::Image image;
  ASSERT_TRUE(xbe::AddElfSections(elf, 0x11000, 0x0106DAE0, &image, &reason)) << reason;
  ASSERT_EQ(image.sections.size(), 3u);  // the comment is not loaded
  // With .comment dropped, indices here differ from the ELF's: 1 is .rdata and 2 is .bss.
  EXPECT_EQ(image.sections[0].name, ".text");
  EXPECT_EQ(image.sections[0].flags, xbe::kSectionPreload | xbe::kSectionExecutable);
  EXPECT_EQ(image.sections[0].data, (std::vector<uint8_t>{0x55, 0x89, 0xE5, 0xC3}));
  EXPECT_EQ(image.sections[1].flags, xbe::kSectionPreload | xbe::kSectionWritable);
  EXPECT_EQ(image.sections[2].virtual_size, 0x1000u);
  EXPECT_TRUE(image.sections[2].data.empty());

  // Packed and read back, the sections keep their addresses and bytes.
  image.entry_point = elf.entry;
  image.kernel_thunk_table = thunk;
  std::vector<uint8_t> packed;
  ASSERT_TRUE(xbe::Write(image, &packed, &reason)) << reason;
  xbe::Image back;
  ASSERT_TRUE(xbe::Read(packed.data(), packed.size(), &back, &reason)) << reason;
  EXPECT_EQ(back.entry_point, 0x2BBB93u);
  ASSERT_EQ(back.sections.size(), 3u);
  EXPECT_EQ(back.sections[1].data, image.sections[1].data);
  // The zero-fill section must still take no file bytes after packing.
  EXPECT_EQ(back.sections[2].raw_size, 0u);
}

TEST(ElfImage, RefusesSectionsOutsideTheImageOrOverlapping) {
  struct Case {
    const char* what;
    uint32_t address, size;
    const char* reason;
  };
  // The limits passed below are 0x11000 and 0x0106DAE0. The second case starts inside but ends at
  // 0x0106DAF0; the third starts within the four bytes of .text. There "the one before" goes by
  // address, as .bss precedes .extra in the file.
  const Case cases[] = {
      {"below the code range", 0x10000, 4, "section .extra outside the image range"},
      {"past the image limit", 0x0106DAD0, 0x20, "section .extra outside the image range"},
      {"overlapping the code", 0x11002, 4, "section .extra overlaps the one before"},
  };
  for (const Case& c : cases) {
    ElfWriter w = Guest();
    w.sections.push_back({".extra", 1, kAlloc, c.address, c.size, std::vector<uint8_t>(c.size, 0)});
    const std::vector<uint8_t> file = w.Bytes();
    xbe::ElfImage elf;
    std::string reason;
    // Reading must succeed, so that the refusal is shown to come from AddElfSections.
    ASSERT_TRUE(xbe::ReadElf32(file.data(), file.size(), &elf, &reason)) << c.what;
    xbe::Image image;
    EXPECT_FALSE(xbe::AddElfSections(elf, 0x11000, 0x0106DAE0, &image, &reason)) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

TEST(ElfImage, RejectsMalformedFiles) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*damage)(std::vector<uint8_t>& f);
    const char* reason;
  };
  const Case cases[] = {
      {"truncated header", [](std::vector<uint8_t>& f) { f.resize(40); }, "truncated ELF header"},
      {"no magic", [](std::vector<uint8_t>& f) { f[1] = 'X'; }, "no ELF magic"},
      {"64-bit class", [](std::vector<uint8_t>& f) { f[4] = 2; }, "not a 32-bit little-endian ELF"},
      {"other machine", [](std::vector<uint8_t>& f) { f[18] = 62; }, "not an i386 executable"},
      {"section headers past the end",
       [](std::vector<uint8_t>& f) { xbe::Store32(f.data() + 32, static_cast<uint32_t>(f.size()) - 8); },
       "section headers past end of file"},
      {"name table index out of range", [](std::vector<uint8_t>& f) { f[50] = 0xFF; }, "section name table missing"},
      {"section data past the end",
       [](std::vector<uint8_t>& f) {
         // Offset 32 of the ELF header holds the start of the section headers; adding 40 skips the
         // null section's header.
         const uint32_t shoff = xbe::Load32(f.data() + 32);
         xbe::Store32(f.data() + shoff + 40 + 20, 0x7FFFFFFF);  // size of section 1 (.text)
       },
       "ELF section 1 data past end of file"},
      {"name outside its table",
       [](std::vector<uint8_t>& f) {
         const uint32_t shoff = xbe::Load32(f.data() + 32);
         // The name offset is a header's first field; 0xFFFF lies far past the small name table.
         xbe::Store32(f.data() + shoff + 40, 0xFFFF);
       },
       "ELF section 1 name outside its table"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh valid file, so the named fault is the only one. Matching the text
    // as well shows that the intended check refused it.
    std::vector<uint8_t> file = Guest().Bytes();
    c.damage(file);
    xbe::ElfImage elf;
    std::string reason;
    EXPECT_FALSE(xbe::ReadElf32(file.data(), file.size(), &elf, &reason)) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

}  // namespace
