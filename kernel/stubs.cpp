// Bridges of the exports the game needs only to succeed: video encoder, debug, HAL,
// I/O manager, network PHY and object names; and the stubs several exports share.
#include <cstdio>
#include <cstring>

#include "kernel/bridges.h"
#include "kernel/guest_span.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_log.h"
#include "runtime/runtime.h"

namespace {

// The one routine code that HalReturnToFirmware ignores; any other value ends the process.
constexpr uint32_t kRoutineQuickReboot = 2;
constexpr uint32_t kShutdownExitCode = 0;

constexpr uint32_t kInterruptIrql = 11;
constexpr uint32_t kInterruptVector = 33;
constexpr uint32_t kPciBufferMax = 256;

constexpr uint32_t kSettingLanguage = 7;
constexpr uint32_t kSettingVideoFlags = 8;
constexpr uint32_t kSettingFactoryEthernet = 0x101;
// Upper bound on the bytes checked and cleared in the caller's buffer, however large a length it
// passes.
constexpr uint32_t kSettingValueMax = 256;
constexpr uint32_t kSettingTypeBinary = 3;
constexpr uint32_t kSettingTypeDword = 4;
constexpr uint8_t kEthernetAddress[6] = {0x00, 0x50, 0xF2, 'Q', 'V', 'E'};

// The console device object as IoCreateDevice leaves it.
constexpr uint32_t kDeviceObjectSize = 72;
constexpr uint16_t kDeviceObjectType = 3;
constexpr uint32_t kDeviceDriverObject = 8;
constexpr uint32_t kDeviceExtension = 24;
constexpr uint32_t kDeviceTypeField = 28;

// For optional out pointers: 0 means the caller wants no answer. The range of any other address
// must be checked beforehand.
void WriteOut32(uint32_t address, uint32_t value) {
  if (address) xbox_WriteGuest32(address, value);
}

// The stream is flushed before the exit call so that the message is not lost if the process stops
// without the usual clean-up.
[[noreturn]] void EndProcess(uint32_t routine) {
  fprintf(stderr, "[EXIT] HalReturnToFirmware(%u)\n", routine);
  fflush(stderr);
  KernelHostExitNow(kShutdownExitCode);
}

}  // namespace

void xbox_KernelStubReturnZero(void) { g_eax = 0; }
void xbox_KernelStubReturnOne(void) { g_eax = 1; }
void xbox_KernelStubUnsuccessful(void) { g_eax = NT_STATUS_UNSUCCESSFUL; }
void xbox_KernelStubNoOp(void) {}

void AvSendTVEncoderOption(void) {
  // Any option is accepted, and a caller that passes a result pointer reads back 0.
  const uint32_t result = BridgeArg(3);
  if (!GuestOptionalWriteSpan(result, 4)) return;
  WriteOut32(result, 0);
}

void AvSetDisplayMode(void) {
  xbox_KernelLog(KERNEL_LOG_INFO, "HAL", "AvSetDisplayMode: mode=%u (handled by D3D layer)", BridgeArg(2));
  g_eax = 0;
}

void ExQueryNonVolatileSetting(void) {
  const uint32_t index = BridgeArg(0);
  const uint32_t type_out = BridgeArg(1);
  const uint32_t value = BridgeArg(2);
  const uint32_t length = BridgeArg(3);
  const uint32_t result_length_out = BridgeArg(4);
  // Zero when there is no buffer or no length, which skips both the check and the clearing. A
  // length of 1,000 is capped to 256.
  const uint32_t value_bytes = value && length ? (length < kSettingValueMax ? length : kSettingValueMax) : 0;
  // All three destinations are checked before the first write, so a refused call leaves guest
  // memory unchanged.
  if (!GuestOptionalWriteSpan(type_out, 4) || !GuestOptionalWriteSpan(result_length_out, 4) ||
      (value_bytes && !GuestWriteSpan(value, value_bytes))) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  if (value_bytes) {
    // Cleared first, so an index without a case of its own reads as zeros and the bytes past a
    // 32-bit answer are defined too.
    memset(GuestSpanHost(value), 0, value_bytes);
    if (length >= 4 && index == kSettingVideoFlags) xbox_WriteGuest32(value, SettingsVideoFlags());
    if (length >= 4 && index == kSettingLanguage) {
      xbox_WriteGuest32(value, static_cast<uint32_t>(SettingsGetSystemLanguage()));
    }
  }
  // A buffer shorter than six bytes falls through to the other branch and is reported as a 32-bit
  // value. At six or more, the copy stays within the span checked above.
  if (index == kSettingFactoryEthernet && value && length >= sizeof(kEthernetAddress)) {
    memcpy(GuestSpanHost(value), kEthernetAddress, sizeof(kEthernetAddress));
    WriteOut32(type_out, kSettingTypeBinary);
    WriteOut32(result_length_out, sizeof(kEthernetAddress));
  } else {
    WriteOut32(type_out, kSettingTypeDword);
    // Reports no more than the caller asked for: a length of 2 gives 2, a length of 100 gives 4.
    WriteOut32(result_length_out, length < 4 ? length : 4);
  }
  g_eax = 0;
}

void HalGetInterruptVector(void) {
  // Each interrupt gets the same vector and level; the bus level in the arguments is not looked
  // at.
  const uint32_t irql_out = BridgeArg(1);
  if (!GuestOptionalWriteSpan(irql_out, 4)) return;
  WriteOut32(irql_out, kInterruptIrql);
  g_eax = kInterruptVector;
}

void HalReadWritePCISpace(void) {
  const uint32_t buffer = BridgeArg(3);
  const uint32_t length = BridgeArg(4);
  const uint32_t write = BridgeArg(5);
  // Writes are dropped. A read of 1 to 256 bytes comes back as zeros, and any other length leaves
  // the buffer alone.
  if (write != 0 || buffer == 0 || length < 1 || length > kPciBufferMax) return;
  if (!GuestWriteSpan(buffer, length)) return;
  memset(GuestSpanHost(buffer), 0, length);
}

void HalReturnToFirmware(void) {
  const uint32_t routine = BridgeArg(0);
  // Execution goes on in the guest after this return, unlike the path through EndProcess.
  if (routine == kRoutineQuickReboot) {
    fputs("[KERNEL] HalReturnToFirmware(quick reboot) ignored\n", stderr);
    return;
  }
  EndProcess(routine);
}

// Takes no argument: a shutdown request always ends the process, whatever the stack holds.
void HalInitiateShutdown(void) {
  fputs("[EXIT] HalInitiateShutdown\n", stderr);
  fflush(stderr);
  KernelHostExitNow(kShutdownExitCode);
}

void IoCreateDevice(void) {
  const uint32_t driver_object = BridgeArg(0);
  const uint32_t extension_size = BridgeArg(1);
  const uint32_t device_type = BridgeArg(3);
  const uint32_t device_out = BridgeArg(5);
  if (!GuestOptionalWriteSpan(device_out, 4)) {
    g_eax = NT_STATUS_INVALID_PARAMETER;
    return;
  }
  // Added in 64 bits, because a huge extension size would wrap in 32 and yield a block too small
  // for its header. An extension of 16 bytes makes 88.
  const uint64_t total = static_cast<uint64_t>(kDeviceObjectSize) + extension_size;
  const uint32_t block = total > UINT32_MAX ? 0 : xbox_HeapAlloc(static_cast<uint32_t>(total), 16);
  if (block == 0) {
    g_eax = NT_STATUS_INSUFFICIENT_RESOURCES;
    return;
  }
  memset(xbox_GuestPtr(block), 0, static_cast<size_t>(total));
  xbox_WriteGuest16(block, kDeviceObjectType);
  xbox_WriteGuest16(block + 2, kDeviceObjectSize);
  xbox_WriteGuest32(block + kDeviceDriverObject, driver_object);
  // The extension lies directly behind the 72-byte header in the same block; without one the
  // pointer is 0.
  xbox_WriteGuest32(block + kDeviceExtension, extension_size ? block + kDeviceObjectSize : 0);
  xbox_WriteGuest8(block + kDeviceTypeField, static_cast<uint8_t>(device_type));
  // Handed out last, when the object is completely filled in.
  WriteOut32(device_out, block);
  g_eax = 0;
}

void KeBugCheck(void) {
  // The guest carries on after the call, so the code printed here is the only trace of it.
  fprintf(stderr, "[KERNEL] KeBugCheck(0x%08X) ignored\n", BridgeArg(0));
  fflush(stderr);
}

// No object is ever found by name, and the caller's out pointer is not written.
void ObReferenceObjectByName(void) { g_eax = NT_STATUS_OBJECT_NAME_NOT_FOUND; }
