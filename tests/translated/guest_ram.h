// Guest RAM for the tests and the benchmark of translated code: 128 MB at a base whose
// low 32 bits are a multiple of 128 MB no higher than 0x70000000, as the runtime's
// bases are, so the window test of the address translation names the right byte.
#pragma once

#include <cstdint>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "translated/conventions.h"

// Sets g_guest_base; 0 when no candidate base is free.
inline int MapTestGuestRam(void) {
  constexpr uint64_t kRamBytes = 0x08000000ull;
  for (uint64_t base = 0x20000000ull; base <= 0x70000000ull; base += kRamBytes) {
#ifdef _WIN32
    void* p = VirtualAlloc(reinterpret_cast<void*>(base), kRamBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) continue;
#else
    void* p = mmap(reinterpret_cast<void*>(base), kRamBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) continue;
    if (reinterpret_cast<uint64_t>(p) != base) {
      munmap(p, kRamBytes);
      continue;
    }
#endif
    xbox_SetGuestBase(base);
    return 1;
  }
  return 0;
}
