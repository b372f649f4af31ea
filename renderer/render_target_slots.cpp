/*
 * Chooses a slot in up to three passes over the caller's views and changes nothing itself, so
 * emptying and stamping are left to the caller.
 */
#include "renderer/render_target_slots.h"

HostSlotChoice HostChooseRenderTargetSlot(const HostSlotView slots[kHostRenderTargetSlots], uint32_t address) {
  for (uint32_t i = 0; i < kHostRenderTargetSlots; ++i) {
    if (slots[i].in_use && slots[i].address == address) return {static_cast<int32_t>(i), false};
  }
  for (uint32_t i = 0; i < kHostRenderTargetSlots; ++i) {
    if (!slots[i].in_use) return {static_cast<int32_t>(i), false};
  }
  // Reached only when every slot is in use, so all the stamps compared belong to live slots.
  uint32_t oldest = 0;
  for (uint32_t i = 1; i < kHostRenderTargetSlots; ++i) {
    if (slots[i].stamp < slots[oldest].stamp) oldest = i;
  }
  return {static_cast<int32_t>(oldest), true};
}
