// Writes the small XBE that goes with the hand-written test guest: a header and
// two sections at the guest addresses the runtime expects.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xbe/xbe_format.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_test_xbe OUTPUT\n");
    return 2;
  }
  xbe::Image image;
  image.entry_point = 0x002BBB93;
  image.kernel_thunk_table = 0x003C14C0;
  image.title_id = 0x51520001;
  image.title_name = u"QRVN test guest";
  image.region = 1;
  image.version = 1;
  xbe::Section text;
  text.name = ".text";
  text.virtual_address = 0x00011000;
  text.data.assign(0x1000, 0xC3);  // ret
  text.virtual_size = 0x3B1000;
  xbe::Section data;
  data.name = ".data";
  data.virtual_address = 0x003C2000;
  data.data.assign(0x100, 0);
  data.virtual_size = 0x1000;
  image.sections = {text, data};

  std::vector<uint8_t> file;
  std::string reason;
  if (!xbe::Write(image, &file, &reason)) {
    fprintf(stderr, "make_test_xbe: %s\n", reason.c_str());
    return 1;
  }
  FILE* out = fopen(argv[1], "wb");
  if (!out || fwrite(file.data(), 1, file.size(), out) != file.size()) {
    fprintf(stderr, "make_test_xbe: cannot write %s\n", argv[1]);
    return 1;
  }
  fclose(out);
  return 0;
}
