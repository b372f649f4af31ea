// What the guest address space copies out of the guest executable: the header and
// each section, with the rules for sections that do not fit. Pure logic: the
// memory layout carries the plan out.
#pragma once

#include <cstdint>
#include <vector>

struct XbeLoadSection {
  // The NUL-terminated name inside the image (the plan lives no longer than the image),
  // or "?" when its address is outside the image or it is not terminated there.
  const char* name;
  bool skipped;        // does not fit the image or the guest image range
  bool name_unterminated;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t copy_size;  // min(raw size, virtual size)
  uint64_t raw_offset;
};

struct XbeLoadPlan {
  uint32_t header_copy;  // bytes of the image copied to guest 0x10000
  std::vector<XbeLoadSection> sections;
};

// Builds the plan. False, with a reason, when the fixed header fields or the
// section-header table lie outside the image.
bool XbeMakeLoadPlan(const uint8_t* image, uint64_t size, XbeLoadPlan* plan, const char** reason);
