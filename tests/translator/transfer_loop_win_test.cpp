// The translated snippets built by the Windows toolchain and run under Wine: a loop
// closed through transfers between two entries runs ten million times without
// growing the host stack (the transfers are sibling calls), and a direct call and
// an indirect call behave as in the native harness.
#include <windows.h>

#include <gtest/gtest.h>

#include "translated/conventions.h"

namespace {
constexpr uint64_t kBase = 0x10000000ull;
constexpr uint32_t kRamSize = 0x08000000u;
constexpr uint32_t kStackBottom = 0x01000000u;
constexpr uint32_t kStackTop = 0x010BFFF0u;

uint32_t Snippet(uint32_t k) { return 0x11000u + 0x100u * k; }

class WindowsSnippets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void* ram = VirtualAlloc(reinterpret_cast<void*>(kBase), kRamSize, MEM_RESERVE, PAGE_READWRITE);
    ASSERT_EQ(ram, reinterpret_cast<void*>(kBase));
    ASSERT_NE(VirtualAlloc(reinterpret_cast<void*>(kBase + kStackBottom), kStackTop + 0x10 - kStackBottom, MEM_COMMIT,
                           PAGE_READWRITE),
              nullptr);
    xbox_SetGuestBase(kBase);
  }
  void SetUp() override {
    g_esp = kStackTop;
    g_eax = g_ecx = g_edx = 0;
  }
  static void Call(uint32_t entry) {
    xbox_Push32(0xDEAD0000u);
    const TranslatedFunction f = xbox_LookupGuestFunction(entry);
    ASSERT_NE(f, nullptr);
    f();
  }
};

TEST_F(WindowsSnippets, TenMillionTransfersKeepTheHostStackFlat) {
  g_ecx = 10000000;
  Call(Snippet(40));
  EXPECT_EQ(g_eax, 9999999u);
  EXPECT_EQ(g_esp, kStackTop);
}

TEST_F(WindowsSnippets, DirectAndIndirectCalls) {
  Call(Snippet(29));  // pushes 40 and 2, calls 0x11000 through EAX
  EXPECT_EQ(g_eax, 42u);
  EXPECT_EQ(g_esp, kStackTop);
  g_eax = 0x3F800000u;  // the float 1.0: skipped silently
  Call(Snippet(57));
  EXPECT_EQ(g_eax, 0u);
  EXPECT_EQ(g_esp, kStackTop);
}

}  // namespace

// What the snippets' table and bodies need from a runtime.
void xbox_PreemptionPoint(void) {}
int32_t g_kernel_call_index = -1;
void xbox_KernelCallGateway(void) { g_esp += 4; }
TranslatedFunction xbox_LookupKernelThunk(uint32_t) { return nullptr; }
void sub_00014000(void);
void xbox_HookTriple(void) { sub_00014000(); }
