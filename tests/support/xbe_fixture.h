// Small XBE images for tests: a valid one to start from, and raw field pokes to
// make it hostile.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/xbe/xbe_format.h"

namespace fixture {

// An image with a code section at 0x11000 and a data section, like the guest's.
inline xbe::Image SmallImage() {
  xbe::Image image;
  image.entry_point = 0x002BBB93;
  image.kernel_thunk_table = 0x003C14C0;
  image.title_id = 0x51520001;
  image.title_name = u"fixture";
  xbe::Section text;
  text.name = ".text";
  text.virtual_address = 0x00011000;
  text.data = {0x55, 0x89, 0xE5, 0xC3};
  text.virtual_size = 0x100;
  xbe::Section data;
  data.name = ".data";
  data.virtual_address = 0x00400000;
  data.data.assign(16, 0xAB);
  data.virtual_size = 8;
  image.sections = {text, data};
  return image;
}

inline std::vector<uint8_t> Bytes(const xbe::Image& image) {
  std::vector<uint8_t> out;
  std::string reason;
  xbe::Write(image, &out, &reason);
  return out;
}

inline uint32_t SectionHeaderOffset(const std::vector<uint8_t>& file, uint32_t index) {
  return xbe::Load32(file.data() + xbe::kOffSectionHeaders) - xbe::Load32(file.data() + xbe::kOffBase) +
         index * xbe::kSectionHeaderSize;
}

inline void Poke32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value) {
  xbe::Store32(file.data() + offset, value);
}

}  // namespace fixture
