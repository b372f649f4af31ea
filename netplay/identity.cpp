/*
 * Computes the values that tell whether two players run the same program and the same game files.
 * The build id chains a source id with a hash of the program's own code section, taken as if the
 * program sat at its preferred base. The files side folds names and sampled file contents into one
 * running 64-bit value, which the caller passes in and gets back, so the order of calls is part of
 * the result. File access goes through the caller's read function, and nothing here keeps state
 * between calls.
 */
#include "netplay/identity.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "netplay/protocol.h"

namespace {

// The PE layout the code hash reads.
constexpr uint32_t kPeOffsetField = 0x3C;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kOptionalMagicPe32 = 0x10B;
constexpr uint32_t kRelocDirectoryIndex = 5;
constexpr uint16_t kRelocHighLow = 3;
constexpr uint16_t kRelocDir64 = 10;

// The guest executable's layout.
constexpr uint32_t kXbeMinHeader = 384;
constexpr uint32_t kXbeBase = 0x104;
constexpr uint32_t kXbeHeadersSize = 0x108;
constexpr uint32_t kXbeCertificate = 0x118;
constexpr uint32_t kXbeSectionCount = 0x11C;
constexpr uint32_t kXbeSectionHeaders = 0x120;
constexpr uint32_t kXbeCertificateSize = 176;
constexpr uint32_t kXbeSectionSize = 56;
constexpr uint32_t kXbeMaxSections = 64;
constexpr uint32_t kCertTitleId = 8;
constexpr uint32_t kCertVersion = 0xAC;
constexpr uint32_t kSectionRawOffset = 0x0C;
constexpr uint32_t kSectionRawSize = 0x10;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return LoadLe32(p); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) { return NetplayCompareNamesNoCase(a, b) == 0; }

// Puts the relocated words inside the copy of .text back to their preferred-base
// values. `text` holds the section's bytes starting at RVA `text_rva`.
void UndoRelocations(const uint8_t* image, uint32_t reloc_rva, uint32_t reloc_size, uint8_t* text, uint32_t text_rva,
                     uint32_t text_size, uint64_t delta) {
  const uint8_t* p = image + reloc_rva;
  const uint8_t* end = p + reloc_size;
  while (end - p >= 8) {
    const uint32_t page = Le32(p);
    const uint32_t block = Le32(p + 4);
    // A block's size counts its own 8-byte header. A smaller size, such as 0, would keep the loop
    // on the same block for good, and a larger one than the bytes left would read past the
    // directory.
    if (block < 8 || block > static_cast<uint32_t>(end - p)) return;
    for (uint32_t i = 8; i + 2 <= block; i += 2) {
      const uint16_t entry = Le16(p + i);
      const uint16_t type = entry >> 12;
      const uint64_t rva = static_cast<uint64_t>(page) + (entry & 0xFFF);
      // Other entry types, among them the padding that fills up a block, get width 0 and are
      // skipped.
      const uint32_t width = type == kRelocDir64 ? 8 : type == kRelocHighLow ? 4 : 0;
      // The whole word must lie inside the copied section. The sums are 64-bit so that an address
      // near 4 GB cannot wrap into range.
      if (!width || rva < text_rva || rva + width > static_cast<uint64_t>(text_rva) + text_size) continue;
      uint8_t* word = text + (rva - text_rva);
      if (width == 8) {
        StoreLe64(word, Le64(word) - delta);
      } else {
        StoreLe32(word, Le32(word) - static_cast<uint32_t>(delta));
      }
    }
    p += block;
  }
}

bool ReadExact(const NetplayFile* file, uint64_t offset, void* buffer, uint32_t length) {
  return file->read(file->context, offset, buffer, length) == static_cast<int64_t>(length);
}

// Folds the block's offset, relative to `base`, ahead of its bytes, so equal bytes at another
// place give another hash. On a short or failed read h comes back unchanged and `ok` turns false,
// which ends the caller's sampling.
uint64_t FoldBlock(const NetplayFile* file, uint64_t h, uint64_t base, uint64_t offset, uint32_t length,
                   uint8_t* buffer, bool* ok) {
  if (!ReadExact(file, base + offset, buffer, length)) {
    *ok = false;
    return h;
  }
  h = NetplayFold64Le(h, offset);
  return NetplayFold64(h, buffer, length);
}

}  // namespace

// Passing an earlier result as `basis` continues that hash, as NetplayBuildIdFromSource does to
// add the code hash. With length 0 the basis itself comes back.
uint32_t NetplayFnv1a32(uint32_t basis, const void* bytes, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t h = basis;
  for (uint64_t i = 0; i < length; ++i) h = (h ^ p[i]) * kFnv32Prime;
  return h;
}

uint64_t NetplayFold64(uint64_t h, const void* bytes, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < length; ++i) h = (h ^ p[i]) * kFnv64Prime;
  return h;
}

uint64_t NetplayFold64Le(uint64_t h, uint64_t value) {
  uint8_t bytes[8];
  StoreLe64(bytes, value);
  return NetplayFold64(h, bytes, sizeof(bytes));
}

// Accepts only text of at least 7 characters that are all hex digits; anything else, such as
// "abc1234-dirty", answers `fallback`. Letters are hashed as written, so "ABC1234" and "abc1234"
// give different ids.
uint32_t NetplayBuildIdFromSource(const char* text, uint32_t fallback, uint32_t code_hash) {
  constexpr size_t kMinSourceIdLength = 7;
  if (!text || strlen(text) < kMinSourceIdLength) return fallback;
  for (const char* c = text; *c; ++c) {
    const bool hex = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
    if (!hex) return fallback;
  }
  uint32_t h = NetplayFnv1a32(kFnv32Basis, text, strlen(text));
  uint8_t code[4];
  StoreLe32(code, code_hash);
  h = NetplayFnv1a32(h, code, sizeof(code));
  // 0 is moved to 1, so a hashed source id is never 0.
  return h ? h : 1;
}

uint32_t NetplayHashTextSection(const void* module_base) {
  const uint8_t* image = static_cast<const uint8_t*>(module_base);
  if (!image || image[0] != 'M' || image[1] != 'Z') return 0;
  const uint8_t* pe = image + Le32(image + kPeOffsetField);
  if (memcmp(pe, "PE\0\0", 4) != 0) return 0;
  const uint8_t* file_header = pe + 4;
  const uint16_t section_count = Le16(file_header + 2);
  const uint16_t optional_size = Le16(file_header + 16);
  const uint8_t* optional = file_header + kFileHeaderSize;
  const uint8_t* sections = optional + optional_size;

  // The preferred base and the relocation directory, to hash as at that base.
  const uint16_t magic = optional_size >= 2 ? Le16(optional) : 0;
  // With an optional header of neither known kind, the load address serves as the preferred base.
  // The delta is then 0 and the section is hashed as it lies in memory.
  uint64_t preferred = reinterpret_cast<uintptr_t>(module_base);
  uint32_t reloc_rva = 0;
  uint32_t reloc_size = 0;
  uint32_t directories_at = 0;
  uint32_t directory_count = 0;
  if (magic == kOptionalMagicPe32Plus && optional_size >= 112) {
    preferred = Le64(optional + 24);
    directory_count = Le32(optional + 108);
    directories_at = 112;
  } else if (magic == kOptionalMagicPe32 && optional_size >= 96) {
    preferred = Le32(optional + 28);
    directory_count = Le32(optional + 92);
    directories_at = 96;
  }
  // The relocation entry counts only if the header declares at least 6 directories and is long
  // enough to hold them: for PE32+ that is 112 + 6 * 8 = 160 bytes.
  if (directory_count > kRelocDirectoryIndex &&
      directories_at + (kRelocDirectoryIndex + 1) * 8 <= optional_size) {
    reloc_rva = Le32(optional + directories_at + kRelocDirectoryIndex * 8);
    reloc_size = Le32(optional + directories_at + kRelocDirectoryIndex * 8 + 4);
  }
  // Unsigned wrap-around is fine here: an image loaded below its preferred base gives a huge
  // delta, and subtracting it modulo the word size still restores the original value.
  const uint64_t delta = reinterpret_cast<uintptr_t>(module_base) - preferred;

  for (uint16_t i = 0; i < section_count; ++i) {
    const uint8_t* s = sections + i * kSectionHeaderSize;
    if (memcmp(s, ".text\0\0\0", 8) != 0) continue;
    const uint32_t size = Le32(s + 8);
    const uint32_t rva = Le32(s + 12);
    uint32_t h;
    if (delta == 0 || reloc_size == 0) {
      h = NetplayFnv1a32(kFnv32Basis, image + rva, size);
    } else {
      // The words are put back in a private copy because the mapped section is the running code.
      // The size of 1 for an empty section keeps a null result meaning that memory ran out.
      uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
      if (!copy) return 0;
      memcpy(copy, image + rva, size);
      UndoRelocations(image, reloc_rva, reloc_size, copy, rva, size, delta);
      h = NetplayFnv1a32(kFnv32Basis, copy, size);
      free(copy);
    }
    // 0 is kept for failure, so a real hash of 0 is answered as 1.
    return h ? h : 1;
  }
  return 0;
}

// Hashes a file of up to 64 KiB whole, and a longer one by a 64 KiB block every 16 MiB plus its
// last 64 KiB. For 40 MiB that is the blocks at 0, 16 and 32 MiB and the one ending at 40 MiB.
uint64_t NetplayHashFileSampled(const NetplayFile* file, uint64_t h, uint64_t base, uint64_t length) {
  uint8_t* buffer = static_cast<uint8_t*>(malloc(kSampleBlock));
  if (!buffer) return h;
  bool ok = true;
  if (length <= kSampleBlock) {
    h = FoldBlock(file, h, base, 0, static_cast<uint32_t>(length), buffer, &ok);
  } else {
    // The strict comparison leaves a block that would end exactly at the file's end to the tail
    // read below, so it is not folded twice.
    for (uint64_t k = 0; ok && k * kSampleStride + kSampleBlock < length; ++k) {
      h = FoldBlock(file, h, base, k * kSampleStride, kSampleBlock, buffer, &ok);
    }
    if (ok) h = FoldBlock(file, h, base, length - kSampleBlock, kSampleBlock, buffer, &ok);
  }
  free(buffer);
  return h;
}

// `buffer` must hold kSampleBlock bytes, and the headers must fit in that first read. `out` is
// written only on success.
bool NetplayHashXbeFile(const NetplayFile* file, uint64_t file_size, uint8_t* buffer, uint64_t* out) {
  const int64_t got = file->read(file->context, 0, buffer, kSampleBlock);
  // The signed comparison also catches the -1 of a failed read, and 384 bytes cover each header
  // field read below.
  if (got < static_cast<int64_t>(kXbeMinHeader) || memcmp(buffer, "XBEH", 4) != 0) return false;
  const uint64_t read = static_cast<uint64_t>(got);
  const uint32_t base = Le32(buffer + kXbeBase);
  const uint32_t headers = Le32(buffer + kXbeHeadersSize);
  const uint32_t cert = Le32(buffer + kXbeCertificate);
  const uint32_t count = Le32(buffer + kXbeSectionCount);
  const uint32_t table = Le32(buffer + kXbeSectionHeaders);
  // The certificate and section table are given as addresses, so the base is subtracted to get
  // file offsets. An address below the base would wrap to a huge offset.
  if (headers > read || count < 1 || count > kXbeMaxSections || cert < base || table < base) return false;
  const uint64_t cert_at = cert - base;
  const uint64_t table_at = table - base;
  if (headers < cert_at + kXbeCertificateSize || headers < table_at + static_cast<uint64_t>(kXbeSectionSize) * count) {
    return false;
  }
  uint64_t h = kNetplayDigestBasis;
  h = NetplayFold64(h, buffer + cert_at + kCertTitleId, 4);
  h = NetplayFold64(h, buffer + cert_at + kCertVersion, 4);
  // All section ranges are checked before any is hashed, so a table pointing past the end of the
  // file is refused without reading sections.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* s = buffer + table_at + i * kXbeSectionSize;
    if (static_cast<uint64_t>(Le32(s + kSectionRawOffset)) + Le32(s + kSectionRawSize) > file_size) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* s = buffer + table_at + i * kXbeSectionSize;
    const uint32_t offset = Le32(s + kSectionRawOffset);
    const uint32_t size = Le32(s + kSectionRawSize);
    // Folding the raw size makes an empty section count too, and ties the sampled blocks to the
    // section's full length.
    h = NetplayFold64(h, s + kSectionRawSize, 4);
    if (size) h = NetplayHashFileSampled(file, h, offset, size);
  }
  *out = h;
  return true;
}

int NetplayCompareNamesNoCase(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    const wchar_t x = FoldAscii(*a);
    const wchar_t y = FoldAscii(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

bool NetplayHashSkipsName(const wchar_t* name) {
  if (!wcscmp(name, L".") || !wcscmp(name, L"..")) return true;
  static const wchar_t* const kSkipped[] = {L"desktop.ini", L"thumbs.db", L"dashupdate.xbe", L"update.xbe"};
  for (const wchar_t* skipped : kSkipped) {
    if (EqualsNoCase(name, skipped)) return true;
  }
  const wchar_t prefix[] = L"qrvne_";
  // The bound leaves out the prefix's NUL. A shorter name stops the loop safely, as its own NUL
  // differs from the prefix character there. The prefix must stay in lower case, since only the
  // name is folded.
  for (size_t i = 0; i + 1 < sizeof(prefix) / sizeof(prefix[0]); ++i) {
    if (FoldAscii(name[i]) != prefix[i]) return false;
  }
  return true;
}

// On failure `length` is untouched, but the bytes from `used` on may already be overwritten, the
// old NUL included, so the caller must cut the path back itself.
bool NetplayAppendHashPath(char* path, int used, const wchar_t* name, int* length) {
  int n = used;
  if (n > 0) {
    if (n + 1 >= kHashPathCapacity) return false;
    path[n++] = '/';
  }
  for (const wchar_t* c = name; *c; ++c) {
    uint32_t cp = static_cast<uint32_t>(*c);
    // Where wchar_t has 16 bits, a surrogate pair is joined into one code point: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner is encoded alone, in
    // three bytes.
    if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp < 0xDC00 && c[1] >= 0xDC00 && c[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(c[1]) - 0xDC00);
      ++c;
    }
    uint8_t bytes[4];
    int count;
    if (cp < 0x80) {
      bytes[0] = static_cast<uint8_t>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
      count = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
      bytes[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
      bytes[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
      bytes[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      count = 4;
    }
    // Keeps one byte for the NUL, so the longest path is 519 bytes. The check precedes the copy,
    // so a character is written whole or not at all.
    if (n + count >= kHashPathCapacity) return false;
    memcpy(path + n, bytes, static_cast<size_t>(count));
    n += count;
  }
  path[n] = 0;
  *length = n;
  return true;
}

// Compares in lower case only, so it relies on a path built by NetplayAppendHashPath. The length
// check keeps the pointer from starting before the text.
bool NetplayEndsWithXbe(const char* path) {
  const size_t n = strlen(path);
  if (n < 4) return false;
  const char* e = path + n - 4;
  // The path is already lower-cased.
  return memcmp(e, ".xbe", 4) == 0;
}
