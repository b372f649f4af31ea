// The guest image as the translator sees it: the XBE's sections at their guest
// addresses, every read bounds-checked.
#include "tools/translator/translator.h"

namespace translator {

bool GuestImage::Load(const xbe::Image& image) {
  sections_ = image.sections;
  return !sections_.empty();
}

uint32_t GuestImage::Available(uint32_t guest) const {
  for (const xbe::Section& s : sections_) {
    const uint64_t offset = static_cast<uint64_t>(guest) - s.virtual_address;
    // The offset means something only once guest is at or above the section's start, so both tests
    // are needed. A section at 0x10000 holding 0x20 bytes leaves 4 at 0x1001C.
    if (guest >= s.virtual_address && offset < s.data.size()) return static_cast<uint32_t>(s.data.size() - offset);
  }
  return 0;
}

const uint8_t* GuestImage::At(uint32_t guest) const {
  for (const xbe::Section& s : sections_) {
    const uint64_t offset = static_cast<uint64_t>(guest) - s.virtual_address;
    if (guest >= s.virtual_address && offset < s.data.size()) return s.data.data() + offset;
  }
  return nullptr;
}

bool GuestImage::Read32(uint32_t guest, uint32_t* value) const {
  // Available stops at the end of one section, so a word straddling two is refused even when they
  // adjoin, and *value stays untouched.
  if (Available(guest) < 4) return false;
  *value = xbe::Load32(At(guest));
  return true;
}

std::string Hex8(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string HexLiteral(uint32_t v) {
  char text[16];
  // 255 gives 0xFFu; the longest result, 0xFFFFFFFFu, needs 12 bytes with its terminator.
  snprintf(text, sizeof text, "0x%Xu", v);
  return text;
}

}  // namespace translator
