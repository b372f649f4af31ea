/*
 * Gives the kernel tests three small guest functions, listed in a table by guest address. Each
 * notes its address, arguments and stack pointer in g_calls before it pops anything, since the
 * arguments are read relative to g_esp.
 */
#include "tests/kernel/test_guest.h"

#include "translated/conventions.h"

namespace test_guest {
std::vector<Call> g_calls;
void (*g_after_record_args)() = nullptr;
}

namespace {

void Record(uint32_t address, int count) {
  test_guest::Call call{address, {}, g_esp};
  for (int i = 0; i < count; ++i) call.arguments.push_back(xbox_ReadGuest32(g_esp + 4 + 4 * i));
  test_guest::g_calls.push_back(call);
}

void sub_00020000(void) {
  Record(test_guest::kRecordArgs, 3);
  if (test_guest::g_after_record_args) test_guest::g_after_record_args();
  // The callee pops the return address (4) and its three arguments (12), as in stdcall.
  g_esp += 4 + 12;
}

void sub_00020100(void) {
  Record(test_guest::kAnswer, 1);
  g_eax = 0x1234 + xbox_ReadGuest32(g_esp + 4);
  g_esp += 4 + 4;
}

void sub_00020200(void) {
  Record(test_guest::kThreadBody, 2);
  g_esp += 4 + 8;
}

}  // namespace

void xbe_entry_point(void) {}

extern const GuestFunctionEntry g_guest_function_table[] = {
    {test_guest::kRecordArgs, 0, sub_00020000},
    {test_guest::kAnswer, 0, sub_00020100},
    {test_guest::kThreadBody, 0, sub_00020200},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);
