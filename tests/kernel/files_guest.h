// The guest routine the file-service tests hand to the kernel as a completion.
#pragma once

#include <cstdint>
#include <vector>

namespace files_test {

constexpr uint32_t kCompletionRoutine = 0x00022000u;  // stdcall(error, bytes, overlapped): recorded

struct Completion {
  uint32_t error, bytes, overlapped;
};
extern std::vector<Completion> g_completions;

}  // namespace files_test
