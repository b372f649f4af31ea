// Wraps the snippets' flat code into an XBE: code at 0x11000, a scratch section at
// 0x20000, read-only data at 0x22000.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xbe/xbe_format.h"

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: snippet_xbe CODE.bin OUT.xbe\n"), 2;
  FILE* in = fopen(argv[1], "rb");
  if (!in) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;
  std::vector<uint8_t> code(0x4000);
  const size_t got = fread(code.data(), 1, code.size(), in);
  fclose(in);
  if (got != code.size()) return fprintf(stderr, "short code file\n"), 1;
  xbe::Image image;
  image.entry_point = 0x11000;
  image.kernel_thunk_table = 0x20FF0;
  image.title_name = u"translator snippets";
  xbe::Section text;
  text.name = ".text";
  text.virtual_address = 0x11000;
  text.virtual_size = 0x4000;
  text.data = code;
  xbe::Section data;
  data.name = ".data";
  data.virtual_address = 0x20000;
  data.virtual_size = 0x1000;
  data.data.assign(0x1000, 0);
  // Read-only data: the words the code keeps at its offset 0x3F80 (code pointers as
  // data, for discovery's heuristics).
  xbe::Section rdata;
  rdata.name = ".rdata";
  rdata.virtual_address = 0x22000;
  rdata.virtual_size = 0x80;
  rdata.data.assign(code.begin() + 0x3F80, code.end());
  image.sections = {text, data, rdata};
  std::vector<uint8_t> file;
  std::string reason;
  if (!xbe::Write(image, &file, &reason)) return fprintf(stderr, "snippet_xbe: %s\n", reason.c_str()), 1;
  FILE* out = fopen(argv[2], "wb");
  if (!out || fwrite(file.data(), 1, file.size(), out) != file.size()) return fprintf(stderr, "cannot write\n"), 1;
  fclose(out);
  return 0;
}
