// Which of the eight render-to-texture slots a guest surface address gets: the slot
// that holds it, else a free one, else the least recently used. Pure: builds natively.
#pragma once

#include <cstdint>

constexpr uint32_t kHostRenderTargetSlots = 8;

struct HostSlotView {
  bool in_use;  // the slot's colour texture exists
  uint32_t address;
  uint32_t stamp;
};

struct HostSlotChoice {
  int32_t index;
  bool evict;  // the least recently used slot: empty it first
};

// The first slot in use with the address; else the first slot not in use; else the
// smallest stamp, the lower index on equal stamps.
HostSlotChoice HostChooseRenderTargetSlot(const HostSlotView slots[kHostRenderTargetSlots], uint32_t address);
