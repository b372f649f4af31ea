// Faulting accesses to the NV2A register window, performed on its registers.
#include <cstdio>

#include "nv2a/registers.h"

namespace {

// Serves a faulting access to the register window by decoding the instruction at Rip and carrying
// it out against the device registers. The shared decoder knows nothing of this device, so it gets
// the state as an untyped pointer together with two callbacks that cast it back. Accesses that
// cannot be decoded, or whose kind is refused, are counted, and the first 20 are printed with
// their leading bytes.
constexpr uint32_t kReportedFailures = 20;
constexpr int kShownBytes = 6;
uint32_t g_decode_failures = 0;

uint64_t Read(void* self, uint32_t offset, int width) {
  return xbox_Nv2aReadRegister(static_cast<Nv2aState*>(self), offset, width);
}
void Write(void* self, uint32_t offset, uint64_t value, int width) {
  xbox_Nv2aWriteRegister(static_cast<Nv2aState*>(self), offset, value, width);
}

// Aligned SSE loads and stores count as failures even when they decode, so the caller deals with
// them.
bool TakenHere(DeviceAccessKind kind) {
  return kind != DeviceAccessKind::kSseLoadAligned && kind != DeviceAccessKind::kSseStoreAligned;
}

}  // namespace

bool xbox_Nv2aEmulateAccess(SkipContext* context, uint32_t offset, int) {
  Nv2aState* state = xbox_Nv2aGetState();
  if (!state) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(context->Rip);
  DeviceAccess access;
  if (!xbox_DecodeDeviceAccess(bytes, &access) || !TakenHere(access.kind)) {
    // The counter goes on rising after printing stops, so the getter reports the full number.
    if (++g_decode_failures <= kReportedFailures) {
      fprintf(stderr, "[NV2A] MMIO decode fail at RIP=%p:", reinterpret_cast<const void*>(bytes));
      for (int i = 0; i < kShownBytes; ++i) fprintf(stderr, " %02X", bytes[i]);
      fprintf(stderr, "\n");
      fflush(stderr);
    }
    return false;
  }
  xbox_PerformDeviceAccess(context, access, offset, DeviceWindow{state, Read, Write});
  return true;
}

uint32_t xbox_Nv2aDecodeFailures(void) { return g_decode_failures; }
