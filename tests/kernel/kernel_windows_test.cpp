// The kernel layer in the real program's setting: the guest address space, the import
// array rewritten in place, guest threads as real fibers, host time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"
#include "tests/support/kernel_call.h"
#include "tests/support/xbe_fixture.h"

namespace {

// Slots of the game's import array.
constexpr uint32_t kSlotKeWaitForSingleObject = 77;
constexpr uint32_t kSlotKeSetEvent = 76;
constexpr uint32_t kSlotKeWaitForMultipleObjects = 130;
constexpr uint32_t kSlotPsCreateSystemThreadEx = 64;
constexpr uint32_t kSlotKeQueryPerformanceFrequency = 145;
constexpr uint32_t kSlotKeQueryPerformanceCounter = 144;
constexpr uint32_t kSlotKeTickCount = 21;

constexpr uint32_t kEvent = 0x00400100;       // the waiter's synchronization event
constexpr uint32_t kMainEvent = 0x00400200;   // the main fiber's event
constexpr uint32_t kTimeout = 0x00400300;
constexpr uint32_t kSlotNtOpenFile = 8;
constexpr uint32_t kSlotNtReadFile = 12;
constexpr uint32_t kSlotNtClose = 6;
constexpr uint32_t kSlotKeDelayExecutionThread = 69;
constexpr uint32_t kFileArea = 0x00401000;  // path, attributes, io status, buffer

struct Completion {
  uint32_t error, bytes, io_status;
};
std::vector<Completion> g_completions;

std::vector<const char*> g_log;
uint32_t g_timeout_answer = 0;


}  // namespace

// ---- The guest: thread bodies, stdcall(ctx1, ctx2) ---------------------------------------------
void sub_00021000(void) {  // waits on the event in ctx2
  const uint32_t event = xbox_ReadGuest32(g_esp + 8);
  g_log.push_back("waiter waits");
  KernelCall(kSlotKeWaitForSingleObject, {event, 0, 0, 0, 0});
  g_log.push_back("waiter woke");
  g_esp += 12;
}

void sub_00021100(void) {  // waits with a time-out nobody meets, then wakes the main fiber
  xbox_WriteGuest32(kTimeout, 0xFFFFFF00);
  xbox_WriteGuest32(kTimeout + 4, 0xFFFFFFFF);
  g_timeout_answer = KernelCall(kSlotKeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout});
  KernelCall(kSlotKeSetEvent, {kMainEvent, 0, 0});
  g_esp += 12;
}

void sub_00021200(void) {  // the first thread, run inline
  g_log.push_back("first thread");
  g_esp += 12;
}

void sub_00021300(void) {  // a read's completion routine: stdcall(error, bytes, overlapped)
  g_completions.push_back({xbox_ReadGuest32(g_esp + 4), xbox_ReadGuest32(g_esp + 8), xbox_ReadGuest32(g_esp + 12)});
  g_esp += 16;
}

void xbe_entry_point(void) {}

extern const GuestFunctionEntry g_guest_function_table[] = {
    {0x00021000, 0, sub_00021000},
    {0x00021100, 0, sub_00021100},
    {0x00021200, 0, sub_00021200},
    {0x00021300, 0, sub_00021300},
    {0x002BBB93, 0, xbe_entry_point},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);

namespace {

class KernelOnWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool built = false;
    if (built) return;
    built = true;
    const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
    ASSERT_EQ(xbox_MemoryLayoutInit(xbe.data(), xbe.size()), 1);
    for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
      xbox_WriteGuest32(KERNEL_THUNK_TABLE + 4 * i, 0x80000000u | g_kernel_import_ordinals[i]);
    }
    xbox_KernelInit();
    xbox_InstallKernelImports();
    xbox_FiberInitPrimary();
  }
};

// The stub rows of the real exports table, called through the game's import slots:
// each gives its fixed answer (or leaves g_eax alone), and the gateway alone pops the
// return address and the arguments, so a do-nothing export pops no more than its
// argument bytes (xbox_NoOp, the guest table's do-nothing hook, pops 4 more itself).
TEST_F(KernelOnWindows, StubRowsOfTheRealTableAnswerAndBalanceTheStack) {
  enum Answer { kZero, kOne, kUnsuccessful, kUnchanged };
  struct Row {
    const char* name;
    uint32_t argument_bytes;
    Answer answer;
  };
  const Row rows[] = {
      {"AvGetSavedDataAddress", 0, kZero},
      {"AvSetSavedDataAddress", 4, kUnchanged},
      {"DbgBreakPoint", 0, kUnchanged},
      {"DbgPrint", 0, kZero},
      {"HalRegisterShutdownNotification", 8, kZero},
      {"HalIsResetOrShutdownPending", 0, kZero},
      {"IoBuildSynchronousFsdRequest", 28, kZero},
      {"IoCreateSymbolicLink", 8, kZero},
      {"IoDeleteSymbolicLink", 4, kZero},
      {"IoDismountVolumeByName", 4, kZero},
      {"IoInvalidDeviceRequest", 8, kUnsuccessful},
      {"IoSynchronousDeviceIoControlRequest", 32, kUnsuccessful},
      {"IoSynchronousFsdRequest", 20, kUnsuccessful},
      {"IofCallDriver", 0, kUnsuccessful},
      {"IofCompleteRequest", 0, kUnchanged},
      {"IoStartPacket", 12, kUnchanged},
      {"IoStartNextPacket", 4, kUnchanged},
      {"IoMarkIrpMustComplete", 4, kUnchanged},
      {"KeConnectInterrupt", 4, kOne},
      {"KeDisconnectInterrupt", 4, kOne},
      {"KeSetTimer", 16, kZero},
      {"KeSetTimerEx", 20, kZero},
      {"MmDeleteKernelStack", 8, kUnchanged},
      {"MmLockUnlockBufferPages", 12, kUnchanged},
      {"MmLockUnlockPhysicalPage", 8, kUnchanged},
      {"NtSetSystemTime", 8, kZero},
      {"PhyGetLinkState", 4, kZero},
      {"PhyInitialize", 8, kZero},
  };
  constexpr uint32_t kBefore = 0x5EED5EEDu;
  for (const Row& row : rows) {
    uint32_t ordinal = 0;
    for (const KernelExportInfo& info : g_kernel_ordinal_table) {
      if (info.name && strcmp(info.name, row.name) == 0) ordinal = static_cast<uint32_t>(info.ordinal);
    }
    ASSERT_NE(ordinal, 0u) << row.name;
    int slot = -1;
    for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
      if (g_kernel_import_ordinals[i] == ordinal) slot = i;
    }
    ASSERT_GE(slot, 0) << row.name << " is not imported";
    const KernelBridge bridge = xbox_ResolveKernelBridge(ordinal);
    const KernelBridge expected[] = {xbox_KernelStubReturnZero, xbox_KernelStubReturnOne, xbox_KernelStubUnsuccessful,
                                     xbox_KernelStubNoOp};
    EXPECT_EQ(bridge, expected[row.answer]) << row.name;
    EXPECT_NE(bridge, static_cast<KernelBridge>(xbox_NoOp)) << row.name;
    EXPECT_EQ(g_kernel_import_slots.argument_bytes[slot], row.argument_bytes) << row.name;

    const uint32_t saved = g_esp;
    for (uint32_t k = 0; k < row.argument_bytes / 4; ++k) xbox_GuestPush(0xA0000000u + k);
    xbox_GuestPush(0x00011000);  // the return address
    g_eax = kBefore;
    const TranslatedFunction gateway = xbox_LookupKernelThunk(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * slot));
    ASSERT_NE(gateway, nullptr) << row.name;
    gateway();
    EXPECT_EQ(g_esp, saved) << row.name << ": the stack moved by " << static_cast<int32_t>(g_esp - saved);
    const uint32_t answers[] = {0, 1, 0xC0000001u, kBefore};
    EXPECT_EQ(g_eax, answers[row.answer]) << row.name;
    g_esp = saved;
  }
}


// A page the guest made read-only is refused by a bridge that would write it, before
// anything faults; a page made unreadable also by one that reads it.
TEST_F(KernelOnWindows, BridgesRefuseWhatTheGuestProtected) {
  constexpr uint32_t kMmSetAddressProtect = 182, kKeQuerySystemTime = 128, kRtlEqualString = 279;
  constexpr uint32_t kPage = 0x00402000;
  constexpr uint32_t kReadOnly = 0x02, kNoAccess = 0x01, kReadWrite = 0x04;
  xbox_WriteGuest32(kPage, 0x11111111);
  KernelCall(SlotOf(kMmSetAddressProtect), {kPage, 0x1000, kReadOnly});
  EXPECT_TRUE(GuestSpan(kPage, 8));
  EXPECT_FALSE(GuestWriteSpan(kPage, 8));
  const uint64_t skips = xbox_FaultSkipCount();
  EXPECT_EQ(KernelCall(SlotOf(kKeQuerySystemTime), {kPage}), 0u);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(g_guest_base + kPage), 0x11111111u);  // still readable, unchanged
  KernelCall(SlotOf(kMmSetAddressProtect), {kPage, 0x1000, kNoAccess});
  EXPECT_FALSE(GuestSpan(kPage, 8));
  EXPECT_EQ(KernelCall(SlotOf(kRtlEqualString), {kPage, kPage, 0}), 0u);  // nothing read
  EXPECT_EQ(xbox_FaultSkipCount(), skips);  // no bridge faulted
  KernelCall(SlotOf(kMmSetAddressProtect), {kPage, 0x1000, kReadWrite});
  EXPECT_TRUE(GuestWriteSpan(kPage, 8));
  EXPECT_EQ(KernelCall(SlotOf(kKeQuerySystemTime), {kPage}), 0u);
  EXPECT_NE(xbox_ReadGuest32(kPage + 4), 0u);  // the high half of a system time
}

// Guest pointers the runtime-library and crypto bridges may not follow, through the
// real slots and the real views: nothing is walked into host memory, nothing written.
TEST_F(KernelOnWindows, LibraryBridgesRefuseSpansOutsideGuestMemory) {
  constexpr uint32_t kState = 0x00403000;  // an RC4 state, a SHA-1 context, counted strings
  constexpr uint32_t kKeep = 0x5A5A5A5Au;
  constexpr uint32_t kUnmapped = 0xE8000000u, kWraps = 0xFFFFF000u;
  struct Row {
    const char* what;
    uint32_t ordinal;
    std::vector<uint32_t> arguments;
    uint32_t answer;
  };
  const Row rows[] = {
      {"XcRC4Crypt past 4 GiB", 339, {kState, 0x30000, kWraps}, kKeep},
      {"XcRC4Crypt unmapped", 339, {kState, 16, kUnmapped}, kKeep},
      {"XcRC4Key unmapped key", 338, {kState, 16, kUnmapped}, kKeep},
      {"XcSHAUpdate past 4 GiB", 336, {kState, kWraps, 0x30000}, kKeep},
      {"XcHMAC unmapped digest", 340, {kState, 4, kState, 4, kState, 4, kUnmapped}, kKeep},
      {"RtlCompareMemoryUlong past 4 GiB", 269, {kWraps, 0x30000, 0}, 0},
      {"RtlInitAnsiString unmapped text", 289, {kState, kUnmapped}, 0},
      {"RtlEqualString unmapped", 279, {kUnmapped, kState, 1}, 0},
      {"RtlAnsiStringToUnicodeString unmapped", 260, {kState, kUnmapped, 0}, 0xC000000Du},
      {"RtlTimeFieldsToTime unmapped", 304, {kUnmapped, kState}, 0},
  };
  for (const Row& row : rows) {
    std::memset(xbox_GuestPtr(kState), 0xA5, 512);
    g_eax = kKeep;
    const uint32_t saved = g_esp;
    for (size_t i = row.arguments.size(); i > 0; --i) xbox_GuestPush(row.arguments[i - 1]);
    xbox_GuestPush(0x00011000);
    const TranslatedFunction gateway =
        xbox_LookupKernelThunk(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * SlotOf(row.ordinal)));
    ASSERT_NE(gateway, nullptr) << row.what;
    gateway();
    EXPECT_EQ(g_esp, saved) << row.what;
    g_esp = saved;
    EXPECT_EQ(g_eax, row.answer) << row.what;
    for (uint32_t k = 0; k < 512; ++k) ASSERT_EQ(xbox_ReadGuest8(kState + k), 0xA5) << row.what << " at " << k;
  }
}

TEST_F(KernelOnWindows, SpansFollowTheMappedViews) {
  EXPECT_TRUE(GuestSpan(0, GUEST_RAM_SIZE));
  for (int k = 1; k <= 28; ++k) {
    const uint32_t view = static_cast<uint32_t>(k) * GUEST_RAM_SIZE;
    if (xbox_GetMirrorView(k)) EXPECT_TRUE(GuestSpan(view, 0x1000)) << k;
  }
  EXPECT_FALSE(GuestSpan(0xE8000000, 4));
  EXPECT_FALSE(GuestSpan(0xF0000000, 4));  // GPU window: reserved, never a view
  // Private or reserved host memory is no guest view, committed or not.
  void* page = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(KernelHostRangeMapped(reinterpret_cast<uintptr_t>(page), 0x1000));
  VirtualAlloc(page, 0x1000, MEM_COMMIT, PAGE_READWRITE);
  EXPECT_FALSE(KernelHostRangeMapped(reinterpret_cast<uintptr_t>(page), 0x1000));
  VirtualFree(page, 0, MEM_RELEASE);
  EXPECT_TRUE(KernelHostRangeMapped(g_guest_base + 0x1000, 0x2000));
}

TEST_F(KernelOnWindows, TimeComesFromTheHost) {
  EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * kSlotKeTickCount), 0x01078020u);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  KernelCall(kSlotKeQueryPerformanceFrequency, {});
  EXPECT_EQ((static_cast<uint64_t>(g_edx) << 32 | g_eax), static_cast<uint64_t>(frequency.QuadPart));
  KernelCall(kSlotKeQueryPerformanceCounter, {});
  const uint64_t first = static_cast<uint64_t>(g_edx) << 32 | g_eax;
  Sleep(5);
  KernelCall(kSlotKeQueryPerformanceCounter, {});
  EXPECT_GT(static_cast<uint64_t>(g_edx) << 32 | g_eax, first);
  // The tick thread moves KeTickCount.
  const uint32_t ticks = xbox_ReadGuest32(0x01078020);
  for (int i = 0; i < 200 && xbox_ReadGuest32(0x01078020) == ticks; ++i) Sleep(5);
  EXPECT_NE(xbox_ReadGuest32(0x01078020), ticks);
}

TEST_F(KernelOnWindows, ThreadsRunAsFibersAndWaitOnEvents) {
  g_log.clear();
  xbox_WriteGuest8(kEvent, 1);  // synchronization event, not signalled
  EXPECT_EQ(KernelCall(kSlotPsCreateSystemThreadEx, {0, 0, 0, 0, 0, 0x000F70C0, 0, 0, 0, 0x00021200}), 0u);
  ASSERT_EQ(g_log.size(), 1u);  // the first thread ran inline, before the call returned
  EXPECT_EQ(KernelCall(kSlotPsCreateSystemThreadEx, {0, 0, 0, 0, 0, 0x00111111, kEvent, 0, 0, 0x00021000}), 0u);
  EXPECT_EQ(g_log.size(), 1u);  // a later thread waits for a turn
  KernelCall(kSlotKeWaitForMultipleObjects, {0, 0, 0, 0, 0, 0, 0, 0});  // one yield
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_STREQ(g_log[1], "waiter waits");
  KernelCall(kSlotKeWaitForMultipleObjects, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(g_log.size(), 2u);  // blocked: the event is not set
  EXPECT_EQ(KernelCall(kSlotKeSetEvent, {kEvent, 0, 0}), 0u);
  KernelCall(kSlotKeWaitForMultipleObjects, {0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_STREQ(g_log[2], "waiter woke");
  EXPECT_EQ(xbox_ReadGuest32(kEvent + 4), 0u);  // reset by the wait that saw it
}

TEST_F(KernelOnWindows, TimedWaitGivesUpAfterTheYieldLimit) {
  xbox_WriteGuest8(kEvent, 1);
  xbox_WriteGuest32(kEvent + 4, 0);
  xbox_WriteGuest8(kMainEvent, 1);
  xbox_WriteGuest32(kMainEvent + 4, 0);
  g_timeout_answer = 0;
  KernelCall(kSlotPsCreateSystemThreadEx, {0, 0, 0, 0, 0, 0x00222222, 0, 0, 0, 0x00021100});
  // The main fiber blocks; the other yields alone until its limit, then wakes this one.
  EXPECT_EQ(KernelCall(kSlotKeWaitForSingleObject, {kMainEvent, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(g_timeout_answer, 258u);
}

TEST_F(KernelOnWindows, AlertableDelayRunsReadCompletions) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  strcat(folder, "kernel_apc");
  CreateDirectoryA(folder, nullptr);
  const std::string file = std::string(folder) + "\\data.bin";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("0123456789abcdefXYZ", 1, 19, f);
  fclose(f);
  xbox_PathInit(folder, folder);

  const uint32_t path = kFileArea, string = kFileArea + 0x40, attributes = kFileArea + 0x50;
  const uint32_t io_status = kFileArea + 0x60, handle = kFileArea + 0x70, buffer = kFileArea + 0x100;
  const char kPath[] = "D:\\data.bin";
  memcpy(xbox_GuestPtr(path), kPath, sizeof(kPath));
  xbox_WriteGuest16(string, sizeof(kPath) - 1);
  xbox_WriteGuest16(string + 2, sizeof(kPath));
  xbox_WriteGuest32(string + 4, path);
  xbox_WriteGuest32(attributes, 0);
  xbox_WriteGuest32(attributes + 4, string);
  xbox_WriteGuest32(attributes + 8, 0x40);  // case-insensitive
  ASSERT_EQ(KernelCall(kSlotNtOpenFile, {handle, 0x80100000, attributes, io_status, 1, 0}), 0u);
  const uint32_t guest_file = xbox_ReadGuest32(handle);

  g_completions.clear();
  xbox_WriteGuest32(kTimeout, 0xFFFFD8F0);  // 1 ms, relative
  xbox_WriteGuest32(kTimeout + 4, 0xFFFFFFFF);
  EXPECT_EQ(KernelCall(kSlotNtReadFile, {guest_file, 0, 1, 0x00021300, io_status, buffer, 16, 0}), 259u);
  EXPECT_TRUE(g_completions.empty());  // not before an alertable delay
  EXPECT_EQ(KernelCall(kSlotKeDelayExecutionThread, {1, 0, kTimeout}), 0u);  // not alertable
  EXPECT_TRUE(g_completions.empty());
  EXPECT_EQ(KernelCall(kSlotKeDelayExecutionThread, {1, 1, kTimeout}), 0xC0u);
  ASSERT_EQ(g_completions.size(), 1u);
  EXPECT_EQ(g_completions[0].error, 0u);
  EXPECT_EQ(g_completions[0].bytes, 16u);
  EXPECT_EQ(g_completions[0].io_status, io_status);
  EXPECT_EQ(memcmp(xbox_GuestPtr(buffer), "0123456789abcdef", 16), 0);
  EXPECT_EQ(KernelCall(kSlotKeDelayExecutionThread, {1, 1, kTimeout}), 0u);  // none waiting
  KernelCall(kSlotNtClose, {guest_file});
  DeleteFileA(file.c_str());
  RemoveDirectoryA(folder);
}

}  // namespace
