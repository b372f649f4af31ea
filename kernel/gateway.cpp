// The call gateway every kernel call of the game passes through, the pseudo-address
// lookup that leads translated code to it, and the last-call record the watchdog reads.
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "runtime/runtime.h"

// Links the two halves of a call: xbox_LookupKernelThunk writes the slot here and
// xbox_KernelCallGateway reads it back. The starting -1 fails the gateway's range check, so a
// gateway call with no lookup before it answers 0 and runs no bridge.
int32_t g_kernel_call_index = -1;

namespace {

constexpr uint32_t kLastThunkOffset = 0x25B;  // the last byte of slot 150
constexpr int kSnapshotTries = 64;

// Written on the main thread, read by the watchdog: a sequence counter, odd while a
// write is under way, lets the reader retry instead of seeing a torn record.
struct KernelTraceRecord {
  std::atomic<uint32_t> sequence;
  std::atomic<uint64_t> call_number;
  std::atomic<uint32_t> ordinal;
  std::atomic<uint32_t> guest_esp;
  std::atomic<uint64_t> addresses[KERNEL_TRACE_ADDRESSES];
  std::atomic<uint16_t> address_count;
};
KernelTraceRecord g_trace;
std::atomic<uint64_t> g_call_total{0};

// Stays out of line because the host capture skips a fixed three frames; inlined here, it would
// also skip the gateway's caller. The stack walk comes before the sequence turns odd, which keeps
// the time in which readers must retry short.
__attribute__((noinline)) void RecordTrace(uint64_t call_number, uint32_t ordinal, uint32_t guest_esp) {
  uint64_t addresses[KERNEL_TRACE_ADDRESSES];
  const uint16_t count = KernelHostCaptureReturnAddresses(addresses, KERNEL_TRACE_ADDRESSES);
  const uint32_t sequence = g_trace.sequence.load(std::memory_order_relaxed);
  g_trace.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Keeps the field stores behind the odd sequence: a reader that picks up a new field also sees
  // the changed sequence when it checks again.
  std::atomic_thread_fence(std::memory_order_release);
  g_trace.call_number.store(call_number, std::memory_order_relaxed);
  g_trace.ordinal.store(ordinal, std::memory_order_relaxed);
  g_trace.guest_esp.store(guest_esp, std::memory_order_relaxed);
  for (uint16_t i = 0; i < count; ++i) g_trace.addresses[i].store(addresses[i], std::memory_order_relaxed);
  g_trace.address_count.store(count, std::memory_order_relaxed);
  // Publishes the record: a write that starts at sequence 6 shows 7 while under way and 8 when
  // done.
  g_trace.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

uint64_t xbox_KernelCallTotal(void) { return g_call_total.load(std::memory_order_relaxed); }

// Copies the record without ever blocking the game thread. It gives up after 64 tries, for example
// when the writer is halted halfway; on false, *out may hold a mix of fields and must not be used.
bool xbox_KernelTraceSnapshot(KernelTraceSnapshot* out) {
  for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
    const uint32_t before = g_trace.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    out->call_number = g_trace.call_number.load(std::memory_order_relaxed);
    out->ordinal = g_trace.ordinal.load(std::memory_order_relaxed);
    out->guest_esp = g_trace.guest_esp.load(std::memory_order_relaxed);
    uint16_t count = g_trace.address_count.load(std::memory_order_relaxed);
    if (count > KERNEL_TRACE_ADDRESSES) count = KERNEL_TRACE_ADDRESSES;
    for (uint16_t i = 0; i < count; ++i) out->addresses[i] = g_trace.addresses[i].load(std::memory_order_relaxed);
    out->address_count = count;
    // Holds the field loads ahead of the second sequence load; without it the check could pass
    // before the fields were really read.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_trace.sequence.load(std::memory_order_relaxed) != before) continue;
    // Read outside the guarded copy, so it can exceed call_number: calls on other fibers raise the
    // total but leave no record.
    out->total = xbox_KernelCallTotal();
    return true;
  }
  return false;
}

void xbox_DumpKernelTrace(void) {
  KernelTraceSnapshot trace = {};
  if (!xbox_KernelTraceSnapshot(&trace)) {
    fputs("[KTRACE] game thread last kernel call being written, no consistent copy\n", stderr);
    return;
  }
  const uint64_t module = KernelHostModuleBase();
  fprintf(stderr, "[KTRACE] game thread last kernel call #%llu ord %lu guest esp %08X (total %llu), rvas:",
          static_cast<unsigned long long>(trace.call_number), static_cast<unsigned long>(trace.ordinal),
          trace.guest_esp, static_cast<unsigned long long>(trace.total));
  for (uint16_t i = 0; i < trace.address_count; ++i) {
    // Offsets from the module base stay the same wherever the image loads: base 140000000 and
    // address 140001234 print 1234.
    fprintf(stderr, " %llX", static_cast<unsigned long long>(trace.addresses[i] - module));
  }
  fputc('\n', stderr);
}

// Must run right before the gateway, since it leaves the slot in the global. A target below the
// base wraps to a huge offset and fails the same test as one past the end. Each of a slot's four
// bytes leads to that slot: offset 0x0D gives slot 3.
TranslatedFunction xbox_LookupKernelThunk(uint32_t target) {
  const uint32_t offset = target - KERNEL_THUNK_BASE;
  if (offset > kLastThunkOffset || offset / 4 >= static_cast<uint32_t>(KERNEL_THUNK_SLOTS)) return nullptr;
  g_kernel_call_index = static_cast<int32_t>(offset / 4);
  return xbox_KernelCallGateway;
}

void xbox_KernelCallGateway(void) {
  // Kept in a local: the bridge may switch fibers, and other fibers' calls rewrite the global.
  const int32_t index = g_kernel_call_index;
  // The unsigned compare catches -1 as well as slots past the end. With no slot the argument size
  // is unknown, so just the return address is popped.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(KERNEL_THUNK_SLOTS)) {
    g_esp += 4;
    g_eax = 0;
    return;
  }
  const uint64_t call_number = g_call_total.load(std::memory_order_relaxed) + 1;
  g_call_total.store(call_number, std::memory_order_relaxed);
  const uint32_t ordinal = g_kernel_import_slots.ordinal[index];
  const KernelBridge bridge = g_kernel_import_slots.bridge[index];
  const uint32_t argument_bytes = g_kernel_import_slots.argument_bytes[index];

  xbox_CountKernelCall();
  if (xbox_OnPrimaryFiber()) RecordTrace(call_number, ordinal, g_esp);
  if (g_yield_request) xbox_PreemptionPoint();

  g_esp += 4;  // the guest return address steers nothing
  // The bridge finds its first argument at g_esp. Arguments are popped after it returns, as the
  // callee cleans the stack: with 8 argument bytes, esp goes 1000, 1004, 100C (hex). A slot
  // without a bridge pops the same amount, so the guest stack stays balanced.
  if (bridge) {
    bridge();
  } else {
    g_eax = 0;
  }
  g_esp += argument_bytes;
}
