// Reads a linked 32-bit x86 ELF executable (the guest as the linker left it) and
// turns its allocated sections into the sections of an XBE image. Bounds-checked:
// a malformed file gives false and a short reason, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/xbe/xbe_format.h"

namespace xbe {

struct ElfSection {
  std::string name;
  uint32_t address = 0;
  uint32_t size = 0;
  bool loaded = false;      // occupies memory at run time
  bool has_bytes = false;   // false for zero-fill sections
  bool writable = false;
  bool executable = false;
  std::vector<uint8_t> bytes;
};

enum class ElfSymbolKind { kFunction, kObject, kAbsolute, kOther };

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  ElfSymbolKind kind = ElfSymbolKind::kOther;
  bool global = false;
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSection> sections;  // in file order
  std::vector<ElfSymbol> symbols;    // defined symbols of the symbol table
};

// Reads an ELF32 little-endian i386 executable.
bool ReadElf32(const uint8_t* data, uint64_t size, ElfImage* out, std::string* reason);

// Finds a defined symbol; false when there is none.
bool FindElfSymbol(const ElfImage& elf, const std::string& name, uint32_t* value);

// The symbol listing the translator reads: one "%08x K name" line per function
// (K = T global, t local), data object (D, d) and absolute address (A), sorted by
// address; assembler labels without a type are left out.
std::string FormatSymbolListing(const ElfImage& elf);

// XBE section flags.
constexpr uint32_t kSectionWritable = 0x1;
constexpr uint32_t kSectionPreload = 0x2;
constexpr uint32_t kSectionExecutable = 0x4;

// Adds every loaded ELF section to the image, in address order, as one XBE section
// each (zero-fill sections carry no raw bytes). False when a section lies outside
// [lowest, limit) or sections overlap.
bool AddElfSections(const ElfImage& elf, uint32_t lowest, uint32_t limit, Image* image, std::string* reason);

}  // namespace xbe
