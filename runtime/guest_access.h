// Guest memory from the runtime's hooks and fibers, through the same translation
// translated code applies (a value in the host window is a host address already).
#pragma once

#include <cstdint>
#include <cstring>

#include "translated/conventions.h"

inline void* GuestHostPointer(uint32_t guest) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(xbox_GuestToHost(guest)));
}
inline uint32_t GuestLoad32(uint32_t guest) {
  uint32_t v;
  std::memcpy(&v, GuestHostPointer(guest), 4);
  return v;
}
inline void GuestStore32(uint32_t guest, uint32_t v) { std::memcpy(GuestHostPointer(guest), &v, 4); }
inline uint16_t GuestLoad16(uint32_t guest) {
  uint16_t v;
  std::memcpy(&v, GuestHostPointer(guest), 2);
  return v;
}
inline uint8_t GuestLoad8(uint32_t guest) { return *static_cast<const uint8_t*>(GuestHostPointer(guest)); }
inline void GuestPushValue(uint32_t v) {
  g_esp -= 4;
  GuestStore32(g_esp, v);
}
