// Guest accesses as plain host accesses (QRVNE_BENCH_ONLY_PLAIN_ACCESSES, see
// translated/bench_relaxations.h): the compiler may combine them, keep values in
// registers or pick any instruction form. Included by translated/conventions.h in
// place of the volatile accesses; the window test and the g_esp rule still apply.
#pragma once

#include <cstdint>
#include <cstring>

template <typename T>
static XBOX_ALWAYS_INLINE uint32_t xbox_PlainLoad(uintptr_t host) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(host), sizeof v);
  return v;
}
template <typename T>
static XBOX_ALWAYS_INLINE void xbox_PlainStore(uintptr_t host, uint32_t v) {
  const T narrow = static_cast<T>(v);
  std::memcpy(reinterpret_cast<void*>(host), &narrow, sizeof narrow);
}

// Where an access lands: through the window test, or straight for a proved RAM address.
static XBOX_ALWAYS_INLINE uintptr_t xbox_PlainHost(const XboxBase& base, uint32_t guest) {
  XBOX_SYNC_ESP();
  return static_cast<uintptr_t>(xbox_GuestToHostFrom(base, guest));
}
static XBOX_ALWAYS_INLINE uintptr_t xbox_PlainHost(const XboxBase& base, XboxRamAddress a) { return xbox_RamHost(base, a); }

// Both address kinds take the same accesses.
template <typename Address>
static XBOX_ALWAYS_INLINE uint32_t xbox_Load32(const XboxBase& base, Address a) {
  return xbox_PlainLoad<uint32_t>(xbox_PlainHost(base, a));
}
template <typename Address>
static XBOX_ALWAYS_INLINE uint32_t xbox_Load16(const XboxBase& base, Address a) {
  return xbox_PlainLoad<uint16_t>(xbox_PlainHost(base, a));
}
template <typename Address>
static XBOX_ALWAYS_INLINE uint32_t xbox_Load8(const XboxBase& base, Address a) {
  return xbox_PlainLoad<uint8_t>(xbox_PlainHost(base, a));
}
template <typename Address>
static XBOX_ALWAYS_INLINE void xbox_Store32(const XboxBase& base, Address a, uint32_t v) {
  xbox_PlainStore<uint32_t>(xbox_PlainHost(base, a), v);
}
template <typename Address>
static XBOX_ALWAYS_INLINE void xbox_Store16(const XboxBase& base, Address a, uint32_t v) {
  xbox_PlainStore<uint16_t>(xbox_PlainHost(base, a), v);
}
template <typename Address>
static XBOX_ALWAYS_INLINE void xbox_Store8(const XboxBase& base, Address a, uint32_t v) {
  xbox_PlainStore<uint8_t>(xbox_PlainHost(base, a), v);
}
