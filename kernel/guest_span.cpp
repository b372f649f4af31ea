// The one check every bridge makes before it touches guest memory through a guest
// pointer.
#include "kernel/guest_span.h"

#include "kernel/kernel_host.h"

namespace {

constexpr uint64_t kGuestSpace = 0x100000000ull;
constexpr uint32_t kMirrorViews = 28;
constexpr uint64_t kViewsEnd = (kMirrorViews + 1ull) * GUEST_RAM_SIZE;

}  // namespace

bool GuestSpan(uint32_t address, uint64_t length) {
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
