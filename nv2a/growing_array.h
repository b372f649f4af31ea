// A process-wide array of the draw paths that grows by reallocation to exactly the
// count asked for and is never shrunk or freed, so steady frames allocate nothing.
#pragma once

#include <cstdint>
#include <cstdlib>

template <typename T>
struct GrowingArray {
  T* data = nullptr;
  uint32_t capacity = 0;
  // False when the reallocation fails; the old array and capacity stay.
  bool Reserve(uint32_t count) {
    if (count <= capacity) return true;
    void* grown = std::realloc(data, static_cast<size_t>(count) * sizeof(T));
    if (!grown) return false;
    data = static_cast<T*>(grown);
    capacity = count;
    return true;
  }
};
