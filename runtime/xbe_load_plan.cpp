/*
 * Reads the header fields and section table of the executable image and turns them into a list of
 * copies, without copying anything itself. A bad header or table fails the whole plan, while a
 * section that does not fit stays in it, marked skipped.
 */
#include "runtime/xbe_load_plan.h"

#include <cstring>

#include "translated/conventions.h"

namespace {

constexpr uint64_t kFixedFieldsEnd = 0x124;  // the base, sizes, section count and table address
constexpr uint64_t kShortImage = 268;
constexpr uint32_t kDefaultHeaderCopy = 4096;
constexpr uint32_t kMaxHeaderCopy = 0x10000;
constexpr uint64_t kSectionHeaderSize = 56;
const char kUnknownName[] = "?";

uint32_t Load32(const uint8_t* p) {
  // memcpy because the fields may sit at unaligned addresses.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

bool XbeMakeLoadPlan(const uint8_t* image, uint64_t size, XbeLoadPlan* plan, const char** reason) {
  plan->sections.clear();
  if (size < kFixedFieldsEnd) {
    *reason = "the XBE header is truncated";
    return false;
  }
  const uint32_t base = Load32(image + 0x104);
  uint32_t header_size = Load32(image + 0x108);
  const uint32_t count = Load32(image + 0x11C);
  const uint32_t table_address = Load32(image + 0x120);

  // A zero or oversized header size falls back to 4096 bytes, then the image size caps it: a
  // 3000-byte image copies 3000.
  if (size < kShortImage || header_size == 0 || header_size > kMaxHeaderCopy) header_size = kDefaultHeaderCopy;
  plan->header_copy = static_cast<uint32_t>(size < header_size ? size : header_size);

  const uint64_t table = static_cast<uint64_t>(table_address) - base;
  // Order matters: table is only meaningful once table_address is at or above base, and size -
  // table cannot wrap once table is within size.
  if (table_address < base || table > size || static_cast<uint64_t>(count) * kSectionHeaderSize > size - table) {
    *reason = "the XBE section headers lie outside the file";
    return false;
  }

  plan->sections.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sh = image + table + i * kSectionHeaderSize;
    XbeLoadSection& s = plan->sections[i];
    s.virtual_address = Load32(sh + 0x04);
    s.virtual_size = Load32(sh + 0x08);
    s.raw_offset = Load32(sh + 0x0C);
    const uint32_t raw_size = Load32(sh + 0x10);
    const uint32_t name_address = Load32(sh + 0x14);

    s.name = kUnknownName;
    s.name_unterminated = false;
    if (name_address >= base && static_cast<uint64_t>(name_address) - base < size) {
      const uint64_t at = static_cast<uint64_t>(name_address) - base;
      // The search stops at the image's end, so an unterminated name is never read past it.
      if (std::memchr(image + at, 0, size - at)) {
        s.name = reinterpret_cast<const char*>(image + at);
      } else {
        s.name_unterminated = true;
      }
    }

    s.copy_size = raw_size < s.virtual_size ? raw_size : s.virtual_size;
    const bool past_image = s.raw_offset + s.copy_size > size;
    // The whole virtual size must fit, not just the bytes copied.
    const bool past_range = static_cast<uint64_t>(s.virtual_address) + s.virtual_size > GUEST_IMAGE_LIMIT;
    s.skipped = past_image || past_range;
  }
  return true;
}
