// The one check every bridge makes before it touches guest memory through a guest
// pointer.
#include "kernel/guest_span.h"

#include "kernel/kernel_host.h"

namespace {

constexpr uint64_t kGuestSpace = 0x100000000ull;
constexpr uint32_t kMirrorViews = 28;
constexpr uint64_t kViewsEnd = (kMirrorViews + 1ull) * GUEST_RAM_SIZE;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kBasePages = GUEST_RAM_SIZE / kPageSize;

// Console protections by their low byte.
constexpr uint32_t kProtectNoAccess = 0x01;
constexpr uint32_t kProtectReadOnly = 0x02;
constexpr uint32_t kProtectExecute = 0x10;
constexpr uint32_t kProtectExecuteRead = 0x20;

enum PageAccess : uint8_t { PAGE_ACCESS_READ_WRITE = 0, PAGE_ACCESS_READ = 1, PAGE_ACCESS_NONE = 2 };

// One byte per page of the base view, and how many are not read-write (none: no walk).
uint8_t g_page_access[kBasePages];
uint32_t g_restricted_pages = 0;

PageAccess AccessFor(uint32_t console_protection) {
  switch (console_protection & 0xFF) {
    case kProtectNoAccess:
    case kProtectExecute: return PAGE_ACCESS_NONE;
    case kProtectReadOnly:
    case kProtectExecuteRead: return PAGE_ACCESS_READ;
    default: return PAGE_ACCESS_READ_WRITE;
  }
}

// True when no base-view page of the span is below the access asked for.
bool PagesAllow(uint32_t address, uint64_t length, PageAccess refused_from) {
  if (g_restricted_pages == 0 || address >= GUEST_RAM_SIZE) return true;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  const uint64_t last = (end < GUEST_RAM_SIZE ? end : GUEST_RAM_SIZE) - 1;
  for (uint64_t page = address / kPageSize; page <= last / kPageSize; ++page) {
    if (g_page_access[page] >= refused_from) return false;
  }
  return true;
}

bool MappedSpan(uint32_t address, uint64_t length) {
  if (length == 0) return true;
  if (g_guest_base == 0) return false;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (length > kGuestSpace || end > kGuestSpace) return false;
  if (end <= GUEST_RAM_SIZE) return true;  // the base view is always whole
  if (end > kViewsEnd) return false;       // device windows and the gap below them
  // Mirror views may be partial, missing, or mapped later on demand: ask the host.
  const uint64_t mirror_start = address < GUEST_RAM_SIZE ? GUEST_RAM_SIZE : address;
  return KernelHostRangeMapped(g_guest_base + mirror_start, end - mirror_start);
}

}  // namespace

bool GuestSpan(uint32_t address, uint64_t length) {
  return length == 0 || (MappedSpan(address, length) && PagesAllow(address, length, PAGE_ACCESS_NONE));
}

bool GuestWriteSpan(uint32_t address, uint64_t length) {
  return length == 0 || (MappedSpan(address, length) && PagesAllow(address, length, PAGE_ACCESS_READ));
}

void GuestSpanSetProtection(uint32_t first_page_address, uint32_t length, uint32_t console_protection) {
  const PageAccess access = AccessFor(console_protection);
  const uint64_t end = static_cast<uint64_t>(first_page_address) + length;
  for (uint64_t page = first_page_address / kPageSize; page * kPageSize < end && page < kBasePages; ++page) {
    const bool was = g_page_access[page] != PAGE_ACCESS_READ_WRITE, now = access != PAGE_ACCESS_READ_WRITE;
    g_restricted_pages += static_cast<uint32_t>(now) - static_cast<uint32_t>(was);
    g_page_access[page] = access;
  }
}
