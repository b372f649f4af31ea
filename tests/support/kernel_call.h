// Guest calls of kernel exports through the game's import slots, as translated code
// makes them (tests with the real gateway and import table).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"

namespace {

inline uint32_t SlotOf(uint32_t ordinal) {
  for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
    if (g_kernel_import_ordinals[i] == ordinal) return static_cast<uint32_t>(i);
  }
  ADD_FAILURE() << "ordinal " << ordinal << " is not imported";
  return 0;
}

// A guest call through a slot, as translated code makes it.
inline uint32_t KernelCall(uint32_t slot, std::initializer_list<uint32_t> arguments) {
  const uint32_t saved = g_esp;
  std::vector<uint32_t> values(arguments);
  for (size_t i = values.size(); i > 0; --i) xbox_GuestPush(values[i - 1]);
  xbox_GuestPush(0x00011000);
  const TranslatedFunction gateway = xbox_LookupKernelThunk(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * slot));
  EXPECT_NE(gateway, nullptr);
  if (gateway) gateway();
  const uint32_t answer = g_eax;
  if (g_esp != saved + 0 && g_esp != saved) ADD_FAILURE() << "stack not balanced";
  g_esp = saved;
  return answer;
}

}  // namespace
