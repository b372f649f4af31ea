// The rewrite of the import array, the data page, the pseudo-address lookup and the
// gateway's stack effects, with bridges of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <set>
#include <thread>
#include <string>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"
#include "tests/kernel/fake_runtime.h"

namespace {

// Drives the kernel import path from start to end. Installation turns each by-ordinal slot into a
// pseudo-address or the address of a data page field; a lookup of a pseudo-address records the
// slot in g_kernel_call_index, and the gateway then uses that index to run a bridge and balance
// the guest stack. TestBridge stands behind nearly every slot and leaves what it saw in globals
// for the tests to compare. Other tests cover the trace of the last call, also under a concurrent
// reader, and the static ordinal tables.
constexpr uint32_t kSlotXcShaUpdate = 0;
constexpr uint32_t kSlotKeTickCount = 21;
constexpr uint32_t kSlotDbgPrint = 121;
constexpr uint32_t kSlotXeLoadSection = 105;
constexpr uint32_t kSlotKeRaiseIrqlToDpcLevel = 74;

// Written by TestBridge during a call and read by the test afterwards; the counter is cleared in
// SetUp, and again per case where a test makes several calls.
uint32_t g_bridge_esp = 0;
uint32_t g_bridge_runs = 0;
int g_preemptions_at_bridge = -1;
void TestBridge(void) {
  g_bridge_esp = g_esp;
  ++g_bridge_runs;
  // Copying the count here, while the bridge runs, is what lets a test tell a preemption before
  // the bridge from one after it.
  g_preemptions_at_bridge = fake::g_runtime.preemptions;
  g_eax = 0x600D;
}

// The game's import array as its loader leaves it.
void WriteImportArray() {
  for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
    // The top bit marks an import by ordinal, with the ordinal in the low bits: ordinal 336 in
    // slot 0 is stored as 0x80000150.
    xbox_WriteGuest32(KERNEL_THUNK_TABLE + 4 * i, 0x80000000u | g_kernel_import_ordinals[i]);
  }
}

class ImportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) fake::g_runtime.bridges[g_kernel_import_ordinals[i]] = TestBridge;
    fake::g_runtime.bridges.erase(327);  // XeLoadSection and XeUnloadSection have none
    fake::g_runtime.bridges.erase(328);
    WriteImportArray();
    g_bridge_runs = 0;
  }

  // A guest call instruction through a slot with g_esp = E before the return address push.
  uint32_t CallSlot(uint32_t target, uint32_t esp_before_call) {
    // The push leaves g_esp at E - 4, where a guest call instruction would have left it. The
    // lookup must come directly before the gateway call, because the gateway takes no parameter
    // and learns the slot from the index the lookup stored.
    g_esp = esp_before_call;
    xbox_GuestPush(0x00123456);  // guest return address
    TranslatedFunction f = xbox_LookupKernelThunk(target);
    EXPECT_EQ(f, xbox_KernelCallGateway);
    if (f) f();
    return g_esp;
  }
};

TEST_F(ImportsTest, SlotsBecomePseudoAddressesOrDataPageFields) {
  xbox_WriteGuest32(KERNEL_THUNK_TABLE + 4 * 7, 0x00001234);  // not by ordinal: left alone
  xbox_InstallKernelImports();
  EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * kSlotXcShaUpdate), 0xFE000000u);
  EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * kSlotKeTickCount), 0x01078020u);
  // A pseudo-address is 0xFE000000 plus four times the slot: 4 * 150 = 600 = 0x258.
  EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * 150), 0xFE000258u);
  EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * 7), 0x00001234u);
  // These sixteen slots and KeTickCount are the data imports. Guest code reads through them
  // directly, so each must hold a real guest address in the page at 0x01078000 and not a
  // pseudo-address.
  const struct {
    int slot;
    uint32_t value;
  } data[] = {{88, 0x01078000}, {103, 0x01078010}, {40, 0x01078030}, {56, 0x01078040}, {66, 0x01078050},
              {90, 0x01078060}, {3, 0x01078100},   {4, 0x01078110},  {135, 0x01078120}, {5, 0x01078130},
              {134, 0x01078300}, {11, 0x01078420}, {147, 0x01078430}, {146, 0x01078470}, {84, 0x010784B0},
              {110, 0x01078500}};
  for (const auto& row : data) EXPECT_EQ(xbox_ReadGuest32(KERNEL_THUNK_TABLE + 4 * row.slot), row.value) << row.slot;
  EXPECT_EQ(g_kernel_import_slots.argument_bytes[kSlotXcShaUpdate], 12u);
  // A data import is never called, so its slot has no bytes to pop and no bridge, yet it keeps its
  // ordinal.
  EXPECT_EQ(g_kernel_import_slots.argument_bytes[kSlotKeTickCount], 0u);
  EXPECT_EQ(g_kernel_import_slots.bridge[kSlotKeTickCount], nullptr);
  EXPECT_EQ(g_kernel_import_slots.ordinal[kSlotKeTickCount], 156u);
  // The array was made writable and then given its old protection back.
  ASSERT_EQ(fake::g_host.protects.size(), 2u);
  EXPECT_EQ(fake::g_host.protects[0].host, g_guest_base + KERNEL_THUNK_TABLE);
  // The whole array and no more: 151 slots of 4 bytes are 604 bytes, or 0x25C.
  EXPECT_EQ(fake::g_host.protects[0].length, 0x25Cu);
  EXPECT_EQ(fake::g_host.protects[1].protection, 0x77u);
  EXPECT_EQ(fake::g_host.tick_threads, 1);
}

TEST_F(ImportsTest, DataPageHoldsTheConsoleValues) {
  xbox_WriteGuest32(0x01078020, 0xDEAD);  // KeTickCount is zeroed
  xbox_InstallKernelImports();
  EXPECT_EQ(xbox_ReadGuest32(0x01078020), 0u);
  EXPECT_EQ(xbox_ReadGuest8(0x01078004), 0xA1);
  EXPECT_EQ(xbox_ReadGuest8(0x01078005), 0xB1);
  EXPECT_EQ(xbox_ReadGuest16(0x01078010), 1);
  EXPECT_EQ(xbox_ReadGuest16(0x01078014), 5849);
  EXPECT_EQ(xbox_ReadGuest32(0x01078420), 3u);
  // A counted string: length 12 without the terminator, capacity 13 with it, then a pointer to the
  // text at offset 4. The comparison below spans 13 bytes so that it covers the terminator too.
  EXPECT_EQ(xbox_ReadGuest16(0x01078430), 12);
  EXPECT_EQ(xbox_ReadGuest16(0x01078432), 13);
  EXPECT_EQ(xbox_ReadGuest32(0x01078434), 0x01078440u);
  EXPECT_EQ(memcmp(xbox_GuestPtr(0x01078440), "QRVNE-PC-HDD", 13), 0);
  EXPECT_EQ(xbox_ReadGuest16(0x01078470), 10);
  EXPECT_EQ(xbox_ReadGuest16(0x01078472), 11);
  EXPECT_EQ(xbox_ReadGuest32(0x01078474), 0x01078480u);
  EXPECT_EQ(memcmp(xbox_GuestPtr(0x01078480), "0000000000", 11), 0);
  EXPECT_EQ(xbox_ReadGuest32(0x010784B0), 1u);
  EXPECT_EQ(xbox_ReadGuest32(0x01078060), 0u);
}

TEST_F(ImportsTest, LookupNamesTheSlotOfTheWordOrNothing) {
  const struct {
    uint32_t target;
    // Any byte of a slot's 4-byte word names that slot: offset 0x25B is 603, and 603 / 4 gives
    // 150. Offset 0x25C gives 151, one past the last slot, and 0xFDFFFFFC is the word just below
    // the base.
    int32_t slot;  // -1: no kernel slot
  } cases[] = {{0xFE000000, 0},  {0xFE000002, 0},  {0xFE000004, 1},  {0xFE000006, 1},
               {0xFE000258, 150}, {0xFE00025B, 150}, {0xFE00025C, -1}, {0xFDFFFFFC, -1},
               {0x00011000, -1}, {0xFFFFFFFF, -1}};
  for (const auto& c : cases) {
    // No slot has index -7, so finding it afterwards proves that a failed lookup left the index
    // alone.
    g_kernel_call_index = -7;
    const TranslatedFunction f = xbox_LookupKernelThunk(c.target);
    if (c.slot < 0) {
      EXPECT_EQ(f, nullptr) << std::hex << c.target;
      EXPECT_EQ(g_kernel_call_index, -7) << std::hex << c.target;
    } else {
      EXPECT_EQ(f, xbox_KernelCallGateway) << std::hex << c.target;
      EXPECT_EQ(g_kernel_call_index, c.slot) << std::hex << c.target;
    }
  }
}

TEST_F(ImportsTest, GatewayPopsReturnAddressThenArgumentBytes) {
  xbox_InstallKernelImports();
  const uint32_t e = 0x010BF000;
  // For slot 0 the push takes g_esp from 0x010BF000 to 0x010BEFFC, the gateway drops the return
  // address so the bridge sees 0x010BF000, and popping 12 argument bytes ends at 0x010BF00C.
  const struct {
    uint32_t slot;
    uint32_t esp_after;  // relative to E
    bool bridge_runs;
  } cases[] = {
      {kSlotXcShaUpdate, 12, true},           // stdcall, three arguments
      {kSlotDbgPrint, 0, true},               // caller-cleaned
      {kSlotKeRaiseIrqlToDpcLevel, 0, true},  // no arguments
      {kSlotXeLoadSection, 4, false},         // no bridge: answers 0, still pops
      {69, 12, true},                         // KeDelayExecutionThread
      {64, 40, true},                         // PsCreateSystemThreadEx
  };
  for (const auto& c : cases) {
    g_bridge_runs = 0;
    // A value that neither outcome produces, so a gateway that left g_eax untouched would fail
    // both branches below.
    g_eax = 0xAAAA;
    EXPECT_EQ(CallSlot(KERNEL_THUNK_BASE + 4 * c.slot, e), e + c.esp_after) << c.slot;
    EXPECT_EQ(g_bridge_runs, c.bridge_runs ? 1u : 0u) << c.slot;
    if (c.bridge_runs) {
      EXPECT_EQ(g_bridge_esp, e) << c.slot;  // arguments start at g_esp
      EXPECT_EQ(g_eax, 0x600Du) << c.slot;
    } else {
      EXPECT_EQ(g_eax, 0u) << c.slot;
    }
  }
}

TEST_F(ImportsTest, GatewayWithAnIndexOutOfRangeDropsOnlyTheReturnAddress) {
  xbox_InstallKernelImports();
  // One below the range, the first index past it, and the largest int32_t. The gateway is called
  // directly because a lookup would overwrite the index or refuse the target. With no slot there
  // is no argument size to pop, so g_esp rises by 4 only.
  for (int32_t index : {-1, 151, 0x7FFFFFFF}) {
    g_kernel_call_index = index;
    g_esp = 0x010BF000;
    g_eax = 5;
    xbox_KernelCallGateway();
    EXPECT_EQ(g_esp, 0x010BF004u) << index;
    EXPECT_EQ(g_eax, 0u) << index;
  }
  EXPECT_EQ(g_bridge_runs, 0u);
}

TEST_F(ImportsTest, PendingPreemptionRunsBeforeTheBridge) {
  xbox_InstallKernelImports();
  g_yield_request = 1;
  CallSlot(KERNEL_THUNK_BASE, 0x010BF000);
  EXPECT_EQ(g_preemptions_at_bridge, 1);
  // The request must be consumed, or the second call below would preempt again.
  EXPECT_EQ(g_yield_request, 0u);
  CallSlot(KERNEL_THUNK_BASE, 0x010BF000);
  EXPECT_EQ(fake::g_runtime.preemptions, 1);  // no request, no preemption
}

TEST_F(ImportsTest, CallsAreCountedAndTracedOnThePrimaryFiber) {
  xbox_InstallKernelImports();
  // Expectations are relative to this reading, so the test does not rely on the total starting at
  // zero.
  const uint64_t before = xbox_KernelCallTotal();
  fake::g_runtime.fibers_active = true;
  fake::g_runtime.primary = true;
  CallSlot(KERNEL_THUNK_BASE + 4 * kSlotDbgPrint, 0x010BF000);
  KernelTraceSnapshot trace = {};
  ASSERT_TRUE(xbox_KernelTraceSnapshot(&trace));
  EXPECT_EQ(trace.call_number, before + 1);
  EXPECT_EQ(trace.ordinal, 8u);
  EXPECT_EQ(trace.guest_esp, 0x010BEFFCu);  // still at the return address
  EXPECT_EQ(trace.total, before + 1);
  EXPECT_EQ(trace.address_count, 3u);
  // Off the primary fiber the count moves on but the record stays.
  fake::g_runtime.primary = false;
  CallSlot(KERNEL_THUNK_BASE, 0x010BF000);
  ASSERT_TRUE(xbox_KernelTraceSnapshot(&trace));
  EXPECT_EQ(trace.call_number, before + 1);
  EXPECT_EQ(trace.total, before + 2);
  // Both calls reach the runtime's counter, whichever fiber made them.
  EXPECT_EQ(fake::g_runtime.kernel_calls_counted, 2);
}

TEST_F(ImportsTest, TraceDumpNamesTheLastCallAndItsReturnAddresses) {
  xbox_InstallKernelImports();
  fake::g_runtime.fibers_active = true;
  fake::g_runtime.primary = true;
  CallSlot(KERNEL_THUNK_BASE + 4 * kSlotDbgPrint, 0x010BF000);
  // Read after the call, so it is the number of that call as well as the total; the dump prints it
  // in both places.
  const unsigned long long n = xbox_KernelCallTotal();
  ::testing::internal::CaptureStderr();
  xbox_DumpKernelTrace();
  const std::string text = ::testing::internal::GetCapturedStderr();
  // The fake host reports three return addresses 0x1000, 0x1010, 0x1020 past the module base.
  EXPECT_EQ(text, "[KTRACE] game thread last kernel call #" + std::to_string(n) +
                      " ord 8 guest esp 010BEFFC (total " + std::to_string(n) + "), rvas: 1000 1010 1020\n");
}

TEST_F(ImportsTest, WatchdogNeverSeesATornTrace) {
  xbox_InstallKernelImports();
  fake::g_runtime.fibers_active = true;
  fake::g_runtime.primary = true;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> copies{0};
  std::thread watchdog([&] {
    while (!done.load()) {
      KernelTraceSnapshot trace;
      // A refused snapshot or one with no call yet is skipped and not counted as torn; only a copy
      // reported as good has to be consistent.
      if (!xbox_KernelTraceSnapshot(&trace) || trace.call_number == 0) continue;
      ++copies;
      // Each call kind has its own ordinal and stack: a mixed record is a torn one.
      const bool print = trace.ordinal == 8;
      // DbgPrint is always called with its return address at 0x010BEFFC and XcSHAUpdate with its
      // at 0x010BDFFC, so ordinal 8 paired with the other stack, or the reverse, mixes two calls.
      // The total can never be behind the number of a recorded call.
      if (print != (trace.guest_esp == 0x010BEFFCu) || trace.total < trace.call_number) ++torn;
    }
  });
  // Calls go on until the watchdog has taken enough copies (or a generous bound).
  for (int i = 0; i < 20000000 && copies.load() < 2000; ++i) {
    CallSlot(KERNEL_THUNK_BASE + 4 * (i % 2 ? kSlotDbgPrint : kSlotXcShaUpdate), i % 2 ? 0x010BF000 : 0x010BE000);
  }
  // Must be set before the join, since the watchdog loop ends only on this flag.
  done = true;
  watchdog.join();
  EXPECT_EQ(torn.load(), 0);
  // Without at least one copy, the zero above would prove nothing.
  EXPECT_GT(copies.load(), 0);
}

TEST(KernelTables, OrdinalTableIsSortedAndHoldsEveryImport) {
  std::set<uint64_t> ordinals;
  uint64_t previous = 0;
  for (const KernelExportInfo& row : g_kernel_ordinal_table) {
    // Strictly greater, so a repeated ordinal fails as well as one out of order.
    EXPECT_GT(row.ordinal, previous);
    EXPECT_LE(row.ordinal, 378u);
    previous = row.ordinal;
    ordinals.insert(row.ordinal);
  }
  // With distinct ordinals from 1 to 378, a count of 371 means seven numbers have no row; 370,
  // looked up below, is one of them.
  EXPECT_EQ(ordinals.size(), 371u);
  std::set<uint32_t> imports(g_kernel_import_ordinals, g_kernel_import_ordinals + KERNEL_THUNK_SLOTS);
  // As many distinct ordinals as slots, so no import appears twice.
  EXPECT_EQ(imports.size(), 151u);
  int data = 0;
  for (uint32_t ordinal : imports) {
    const KernelExportInfo* info = xbox_FindKernelExport(ordinal);
    ASSERT_NE(info, nullptr) << ordinal;
    if (xbox_KernelDataOffset(ordinal) >= 0) {
      ++data;
      // The byte count of a data export is a marker and not a stack size: KeTickCount has 0x100
      // here, while its installed slot has 0 argument bytes.
      EXPECT_EQ(info->argument_bytes, KERNEL_DATA_EXPORT_BYTES) << info->name;
    }
  }
  EXPECT_EQ(data, 17);
  const struct {
    uint32_t ordinal;
    const char* name;
    uint64_t bytes;
  } rows[] = {{1, "AvGetSavedDataAddress", 0}, {8, "DbgPrint", 0},         {190, "NtCreateFile", 36},
              {196, "NtDeviceIoControlFile", 40}, {255, "PsCreateSystemThreadEx", 40}, {327, "XeLoadSection", 4},
              {345, "XcModExp", 20}, {360, "HalInitiateShutdown", 0}, {156, "KeTickCount", 0x100}};
  for (const auto& row : rows) {
    const KernelExportInfo* info = xbox_FindKernelExport(row.ordinal);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, row.name);
    EXPECT_EQ(info->argument_bytes, row.bytes) << row.name;
  }
  EXPECT_EQ(xbox_FindKernelExport(370), nullptr);
  EXPECT_EQ(g_kernel_import_ordinals[0], 336u);    // XcSHAUpdate
  EXPECT_EQ(g_kernel_import_ordinals[150], 312u);  // RtlUnwind
}

}  // namespace
