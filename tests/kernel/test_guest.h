// The guest routines the native kernel tests run through the guest function table.
#pragma once

#include <cstdint>
#include <vector>

namespace test_guest {

constexpr uint32_t kRecordArgs = 0x00020000u;     // stdcall(a, b, c): records its three arguments
constexpr uint32_t kAnswer = 0x00020100u;         // stdcall(x): g_eax = 0x1234 + x
constexpr uint32_t kThreadBody = 0x00020200u;     // stdcall(routine, context): records both
constexpr uint32_t kUnknownRoutine = 0x00029990u;  // not in the table

struct Call {
  uint32_t address;
  std::vector<uint32_t> arguments;
  uint32_t esp;  // at entry, pointing at the return address
};
extern std::vector<Call> g_calls;
// Run by kRecordArgs after it recorded, when set (a routine that queues more work).
extern void (*g_after_record_args)();

}  // namespace test_guest
