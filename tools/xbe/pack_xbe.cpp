// Packs the linked guest (a 32-bit ELF executable) into an XBE: the header at the
// base address, the certificate, and one section per loaded ELF section at its
// guest address. The entry point is the ELF entry; the kernel import array is the
// symbol named by --thunk-symbol.
//   pack_xbe INPUT.elf OUTPUT.xbe [--title-id N] [--title TEXT] [--region N]
//            [--version N] [--thunk-symbol NAME] [--symbols LISTING]
// --symbols also writes the image's symbol listing (see FormatSymbolListing).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/xbe/elf_image.h"
#include "tools/xbe/xbe_format.h"

namespace {

constexpr uint32_t kImageLowest = 0x00011000;  // above the header page
constexpr uint32_t kImageLimit = 0x0106DAE0;   // the runtime loads no section past this
constexpr uint64_t kMaxInput = 64ull << 20;

bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    out->insert(out->end(), chunk, chunk + n);
    if (out->size() > kMaxInput) break;
  }
  const bool ok = !ferror(f) && out->size() <= kMaxInput;
  fclose(f);
  return ok;
}

bool ParseNumber(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 0);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: pack_xbe INPUT.elf OUTPUT.xbe [--title-id N] [--title TEXT] [--region N] [--version N] "
          "[--thunk-symbol NAME] [--symbols LISTING]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  xbe::Image image;
  image.title_id = 0x51520001;
  image.title_name = u"Quorvane";
  image.region = 3;
  image.version = 6;
  image.allowed_media = 0x80000007;
  std::string thunk_symbol = "kernel_import_table";
  std::string symbols_path;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const char* key = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (!strcmp(key, "--title-id")) ok = ParseNumber(value, &image.title_id);
    else if (!strcmp(key, "--region")) ok = ParseNumber(value, &image.region);
    else if (!strcmp(key, "--version")) ok = ParseNumber(value, &image.version);
    else if (!strcmp(key, "--thunk-symbol")) thunk_symbol = value;
    else if (!strcmp(key, "--symbols")) symbols_path = value;
    else if (!strcmp(key, "--title")) {
      image.title_name.clear();
      for (const char* p = value; *p && image.title_name.size() < 40; ++p)
        image.title_name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    } else return Usage();
    if (!ok) {
      fprintf(stderr, "pack_xbe: bad value for %s: %s\n", key, value);
      return 2;
    }
  }

  std::vector<uint8_t> input;
  if (!ReadWhole(argv[1], &input)) {
    fprintf(stderr, "pack_xbe: cannot read %s\n", argv[1]);
    return 1;
  }
  xbe::ElfImage elf;
  std::string reason;
  if (!xbe::ReadElf32(input.data(), input.size(), &elf, &reason)) {
    fprintf(stderr, "pack_xbe: %s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  image.entry_point = elf.entry;
  if (!xbe::FindElfSymbol(elf, thunk_symbol, &image.kernel_thunk_table)) {
    fprintf(stderr, "pack_xbe: %s: no symbol %s\n", argv[1], thunk_symbol.c_str());
    return 1;
  }
  if (!xbe::AddElfSections(elf, kImageLowest, kImageLimit, &image, &reason)) {
    fprintf(stderr, "pack_xbe: %s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  if (!xbe::Write(image, &file, &reason)) {
    fprintf(stderr, "pack_xbe: %s\n", reason.c_str());
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
    fprintf(stderr, "pack_xbe: cannot write %s\n", argv[2]);
    return 1;
  }
  if (!symbols_path.empty()) {
    const std::string listing = xbe::FormatSymbolListing(elf);
    FILE* syms = fopen(symbols_path.c_str(), "w");
    if (!syms || fwrite(listing.data(), 1, listing.size(), syms) != listing.size() || fclose(syms) != 0) {
      fprintf(stderr, "pack_xbe: cannot write %s\n", symbols_path.c_str());
      return 1;
    }
  }
  return 0;
}
