/*
 * Connects the kernel imports of a loaded 32-bit image to host code, so the image can run without
 * its own kernel. InstallKernelStandIns walks the import slots and looks up each ordinal in
 * kExports. A data export becomes an address in the kernel data page, a name listed in
 * kImplemented becomes a host function, and the rest become small generated stubs that return 0.
 * The image's table and the data page are reached through raw addresses, so both must be mapped
 * and writable before the call.
 */
#include "tools/loader32/kernel_standins.h"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// With stdcall the called function removes its arguments from the stack. A function with the wrong
// convention or argument size would leave the caller's stack pointer off after it returns.
#define STDCALL __attribute__((stdcall))
#define FASTCALL __attribute__((fastcall))

namespace loader {
namespace {

// Cannot be mistaken for a real argument size, since the largest in the table is 40.
constexpr uint32_t kData = 0x100;  // marks a data export
constexpr uint32_t kQuickReboot = 2;
// The time from 1601 to 1970 in units of 100 nanoseconds.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kPerformanceFrequency = 733333333ull;
// The longest stub takes 5 bytes; the rest is padding, so a stub's place is simply its slot index
// times 8.
constexpr uint32_t kStubBytes = 8;
constexpr uint32_t kMaxSlots = 256;

// One row of the import table. Slots carry only the ordinal; the name serves to find a match in
// kImplemented.
struct Export {
  uint32_t ordinal;
  const char* name;
  // How much a stub must remove from the stack on return. It is 0 for functions without arguments,
  // for those that take them in registers, and for variadic ones, where the caller cleans up.
  uint32_t argument_bytes;  // kData for a data export
  uint32_t data_offset;     // of a data export in the kernel data page
};

// The exports the game imports.
constexpr Export kExports[] = {
    {1, "AvGetSavedDataAddress", 0, 0},
    {2, "AvSendTVEncoderOption", 16, 0},
    {3, "AvSetDisplayMode", 24, 0},
    {4, "AvSetSavedDataAddress", 4, 0},
    {5, "DbgBreakPoint", 0, 0},
    {8, "DbgPrint", 0, 0},
    {15, "ExAllocatePoolWithTag", 8, 0},
    {16, "ExEventObjectType", kData, 0x050},
    {17, "ExFreePool", 4, 0},
    {23, "ExQueryPoolBlockSize", 4, 0},
    {24, "ExQueryNonVolatileSetting", 20, 0},
    {40, "HalDiskCachePartitionCount", kData, 0x420},
    {41, "HalDiskModelNumber", kData, 0x430},
    {42, "HalDiskSerialNumber", kData, 0x470},
    {44, "HalGetInterruptVector", 8, 0},
    {46, "HalReadWritePCISpace", 24, 0},
    {47, "HalRegisterShutdownNotification", 8, 0},
    {49, "HalReturnToFirmware", 4, 0},
    {62, "IoBuildSynchronousFsdRequest", 28, 0},
    {65, "IoCreateDevice", 24, 0},
    {67, "IoCreateSymbolicLink", 8, 0},
    {69, "IoDeleteSymbolicLink", 4, 0},
    {74, "IoInvalidDeviceRequest", 8, 0},
    {81, "IoStartNextPacket", 4, 0},
    {83, "IoStartPacket", 12, 0},
    {84, "IoSynchronousDeviceIoControlRequest", 32, 0},
    {85, "IoSynchronousFsdRequest", 20, 0},
    {86, "IofCallDriver", 0, 0},
    {87, "IofCompleteRequest", 0, 0},
    {91, "IoDismountVolumeByName", 4, 0},
    {95, "KeBugCheck", 4, 0},
    {97, "KeCancelTimer", 4, 0},
    {98, "KeConnectInterrupt", 4, 0},
    {99, "KeDelayExecutionThread", 12, 0},
    {100, "KeDisconnectInterrupt", 4, 0},
    {107, "KeInitializeDpc", 12, 0},
    {109, "KeInitializeInterrupt", 28, 0},
    {113, "KeInitializeTimerEx", 8, 0},
    {119, "KeInsertQueueDpc", 12, 0},
    {124, "KeQueryBasePriorityThread", 4, 0},
    {126, "KeQueryPerformanceCounter", 0, 0},
    {127, "KeQueryPerformanceFrequency", 0, 0},
    {128, "KeQuerySystemTime", 4, 0},
    {129, "KeRaiseIrqlToDpcLevel", 0, 0},
    {137, "KeRemoveQueueDpc", 4, 0},
    {139, "KeRestoreFloatingPointState", 4, 0},
    {142, "KeSaveFloatingPointState", 4, 0},
    {143, "KeSetBasePriorityThread", 8, 0},
    {144, "KeSetDisableBoostThread", 8, 0},
    {145, "KeSetEvent", 12, 0},
    {149, "KeSetTimer", 16, 0},
    {150, "KeSetTimerEx", 20, 0},
    {151, "KeStallExecutionProcessor", 4, 0},
    {153, "KeSynchronizeExecution", 12, 0},
    {156, "KeTickCount", kData, 0x020},
    {158, "KeWaitForMultipleObjects", 32, 0},
    {159, "KeWaitForSingleObject", 20, 0},
    {160, "KfRaiseIrql", 0, 0},
    {161, "KfLowerIrql", 0, 0},
    {164, "LaunchDataPage", kData, 0x030},
    {165, "MmAllocateContiguousMemory", 4, 0},
    {166, "MmAllocateContiguousMemoryEx", 20, 0},
    {167, "MmAllocateSystemMemory", 8, 0},
    {168, "MmClaimGpuInstanceMemory", 8, 0},
    {169, "MmCreateKernelStack", 8, 0},
    {170, "MmDeleteKernelStack", 8, 0},
    {171, "MmFreeContiguousMemory", 4, 0},
    {172, "MmFreeSystemMemory", 8, 0},
    {173, "MmGetPhysicalAddress", 4, 0},
    {175, "MmLockUnlockBufferPages", 12, 0},
    {176, "MmLockUnlockPhysicalPage", 8, 0},
    {178, "MmPersistContiguousMemory", 12, 0},
    {179, "MmQueryAddressProtect", 4, 0},
    {180, "MmQueryAllocationSize", 4, 0},
    {181, "MmQueryStatistics", 4, 0},
    {182, "MmSetAddressProtect", 12, 0},
    {184, "NtAllocateVirtualMemory", 20, 0},
    {187, "NtClose", 4, 0},
    {189, "NtCreateEvent", 16, 0},
    {190, "NtCreateFile", 36, 0},
    {195, "NtDeleteFile", 4, 0},
    {196, "NtDeviceIoControlFile", 40, 0},
    {197, "NtDuplicateObject", 12, 0},
    {198, "NtFlushBuffersFile", 8, 0},
    {199, "NtFreeVirtualMemory", 12, 0},
    {200, "NtFsControlFile", 40, 0},
    {202, "NtOpenFile", 24, 0},
    {203, "NtOpenSymbolicLinkObject", 8, 0},
    {207, "NtQueryDirectoryFile", 40, 0},
    {210, "NtQueryFullAttributesFile", 8, 0},
    {211, "NtQueryInformationFile", 20, 0},
    {215, "NtQuerySymbolicLinkObject", 12, 0},
    {217, "NtQueryVirtualMemory", 8, 0},
    {218, "NtQueryVolumeInformationFile", 20, 0},
    {219, "NtReadFile", 32, 0},
    {224, "NtResumeThread", 8, 0},
    {225, "NtSetEvent", 8, 0},
    {226, "NtSetInformationFile", 20, 0},
    {228, "NtSetSystemTime", 8, 0},
    {231, "NtSuspendThread", 8, 0},
    {233, "NtWaitForSingleObject", 12, 0},
    {234, "NtWaitForSingleObjectEx", 16, 0},
    {236, "NtWriteFile", 32, 0},
    {238, "NtYieldExecution", 0, 0},
    {246, "ObReferenceObjectByHandle", 12, 0},
    {247, "ObReferenceObjectByName", 20, 0},
    {250, "ObfDereferenceObject", 0, 0},
    {252, "PhyGetLinkState", 4, 0},
    {253, "PhyInitialize", 8, 0},
    {255, "PsCreateSystemThreadEx", 40, 0},
    {258, "PsTerminateSystemThread", 4, 0},
    {259, "PsThreadObjectType", kData, 0x040},
    {260, "RtlAnsiStringToUnicodeString", 12, 0},
    {269, "RtlCompareMemoryUlong", 12, 0},
    {277, "RtlEnterCriticalSection", 4, 0},
    {279, "RtlEqualString", 12, 0},
    {289, "RtlInitAnsiString", 8, 0},
    {291, "RtlInitializeCriticalSection", 4, 0},
    {294, "RtlLeaveCriticalSection", 4, 0},
    {301, "RtlNtStatusToDosError", 4, 0},
    {302, "RtlRaiseException", 4, 0},
    {304, "RtlTimeFieldsToTime", 8, 0},
    {305, "RtlTimeToTimeFields", 8, 0},
    {308, "RtlUnicodeStringToAnsiString", 12, 0},
    {312, "RtlUnwind", 16, 0},
    {322, "XboxHardwareInfo", kData, 0x000},
    {323, "XboxHDKey", kData, 0x100},
    {324, "XboxKrnlVersion", kData, 0x010},
    {325, "XboxSignatureKey", kData, 0x110},
    {326, "XeImageFileName", kData, 0x060},
    {327, "XeLoadSection", 4, 0},
    {328, "XeUnloadSection", 4, 0},
    {335, "XcSHAInit", 4, 0},
    {336, "XcSHAUpdate", 12, 0},
    {337, "XcSHAFinal", 8, 0},
    {338, "XcRC4Key", 12, 0},
    {339, "XcRC4Crypt", 12, 0},
    {340, "XcHMAC", 28, 0},
    {344, "XcVerifyPKCS1Signature", 12, 0},
    {345, "XcModExp", 20, 0},
    {346, "XcDESKeyParity", 8, 0},
    {347, "XcKeyTable", 12, 0},
    {349, "XcBlockCryptCBC", 28, 0},
    {353, "XboxLANKey", kData, 0x120},
    {354, "XboxAlternateSignatureKeys", kData, 0x130},
    {355, "XePublicKeyData", kData, 0x300},
    {356, "HalBootSMCVideoMode", kData, 0x4B0},
    {357, "IdexChannelObject", kData, 0x500},
    {358, "HalIsResetOrShutdownPending", 0, 0},
    {359, "IoMarkIrpMustComplete", 4, 0},
    {360, "HalInitiateShutdown", 0, 0},
};

// The monotonic clock does not jump when the system time is set, so differences between two
// readings hold.
uint64_t Nanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before the multiplication: in 32 bits, nanoseconds would overflow after about 4.3
  // seconds.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A quick reboot request simply returns to the caller. Any other routine prints its number and
// ends the whole process with exit code 0.
void STDCALL HalReturnToFirmware(uint32_t routine) {
  if (routine == kQuickReboot) return;
  fprintf(stdout, "[EXIT] HalReturnToFirmware(%u)\n", routine);
  fflush(stdout);
  exit(0);
}

// Variadic, so it keeps the default convention in which the caller removes the arguments. That
// agrees with the 0 in its table row.
uint32_t DbgPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  return 0;
}

// Time is cut to whole microseconds and multiplied by 733, the integer quotient of the frequency,
// so the counter moves in steps of 733.
uint64_t STDCALL KeQueryPerformanceCounter() { return Nanoseconds() / 1000ull * (kPerformanceFrequency / 1000000ull); }
uint64_t STDCALL KeQueryPerformanceFrequency() { return kPerformanceFrequency; }

// Wall-clock time in 100-nanosecond units since 1601: one second after the Unix epoch gives
// 116444736010000000. A null pointer is ignored.
void STDCALL KeQuerySystemTime(uint64_t* time) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (time)
    *time = kFiletimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
            static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint32_t STDCALL NtYieldExecution() {
  sched_yield();
  return 0;
}

// No interrupt level is tracked: raising reports 0 as the previous level and lowering does
// nothing. KfRaiseIrql has no function here, so its stub returns 0 as well.
uint32_t STDCALL KeRaiseIrqlToDpcLevel() { return 0; }
// With fastcall the argument arrives in a register, so there is nothing to remove from the stack.
void FASTCALL KfLowerIrql(uint32_t) {}

struct Implemented {
  const char* name;
  void* function;
};

// A new entry needs the exact spelling used in kExports and a signature that removes the same
// number of bytes as its row says. The size in the row is not applied to these functions.
const Implemented kImplemented[] = {
    {"HalReturnToFirmware", reinterpret_cast<void*>(HalReturnToFirmware)},
    {"DbgPrint", reinterpret_cast<void*>(DbgPrint)},
    {"KeQueryPerformanceCounter", reinterpret_cast<void*>(KeQueryPerformanceCounter)},
    {"KeQueryPerformanceFrequency", reinterpret_cast<void*>(KeQueryPerformanceFrequency)},
    {"KeQuerySystemTime", reinterpret_cast<void*>(KeQuerySystemTime)},
    {"NtYieldExecution", reinterpret_cast<void*>(NtYieldExecution)},
    {"KeRaiseIrqlToDpcLevel", reinterpret_cast<void*>(KeRaiseIrqlToDpcLevel)},
    {"KfLowerIrql", reinterpret_cast<void*>(KfLowerIrql)},
};

// A linear search, since the ordinals have gaps. Null means the ordinal is not listed.
const Export* FindExport(uint32_t ordinal) {
  for (const Export& e : kExports)
    if (e.ordinal == ordinal) return &e;
  return nullptr;
}

// Uses the image's address directly as a host pointer, with no translation, so both must share one
// address space.
uint32_t* Guest32(uint32_t address) { return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(address)); }

// Writes only the values below; the other exported bytes of the page stay as they were. Offsets
// must agree with the data_offset column of kExports.
void FillDataPage() {
  uint8_t* page = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(kKernelDataPage));
  page[0x004] = 0xA1;  // GPU revision
  page[0x005] = 0xB1;  // MCP revision
  // Four 16-bit parts, read as 1.0.5849.0, at the offset of XboxKrnlVersion.
  const uint16_t version[4] = {1, 0, 5849, 0};
  memcpy(page + 0x010, version, sizeof version);
  *Guest32(kKernelDataPage + 0x420) = 3;
  // A counted string: length 12 without the terminator, buffer size 13 with it, then at +4 the
  // address of the text. If the text changes, both numbers and the copy size must change too.
  const uint16_t model[2] = {12, 13};
  memcpy(page + 0x430, model, sizeof model);
  *Guest32(kKernelDataPage + 0x434) = kKernelDataPage + 0x440;
  memcpy(page + 0x440, "QRVNE-PC-HDD", 13);
  // The same layout for ten characters and a terminator.
  const uint16_t serial[2] = {10, 11};
  memcpy(page + 0x470, serial, sizeof serial);
  *Guest32(kKernelDataPage + 0x474) = kKernelDataPage + 0x480;
  memcpy(page + 0x480, "0000000000", 11);
  *Guest32(kKernelDataPage + 0x4B0) = 1;
}

}  // namespace

// Returns how many slots were rewritten, or -1 for too many slots or a failed mapping. Both
// failures are found before any slot changes.
int InstallKernelStandIns(uint32_t thunk_table, uint32_t slot_count) {
  if (slot_count > kMaxSlots) return -1;
  // Room for 256 stubs of 8 bytes. The mapping is kept on success, because rewritten slots point
  // into it for as long as the image runs.
  void* code = mmap(nullptr, kMaxSlots * kStubBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (code == MAP_FAILED) return -1;
  uint8_t* stubs = static_cast<uint8_t*>(code);
  FillDataPage();
  int rewritten = 0;
  for (uint32_t i = 0; i < slot_count; ++i) {
    uint32_t* slot = Guest32(thunk_table + 4 * i);
    // The top bit marks an import by ordinal: 0x80000031 means ordinal 49, HalReturnToFirmware.
    // Slots without it, a zero terminator included, are left alone and not counted.
    if (!(*slot & 0x80000000u)) continue;
    const Export* e = FindExport(*slot & 0x7FFFFFFFu);
    // Counted before the lookup succeeds, so unknown ordinals are part of the result.
    ++rewritten;
    // Must come before the stub code, which would otherwise take the marker 0x100 for a stack
    // size. Slot 0x8000009C, ordinal 156, becomes the data page address plus 0x20.
    if (e && e->argument_bytes == kData) {
      *slot = kKernelDataPage + e->data_offset;
      continue;
    }
    void* target = nullptr;
    for (const Implemented& f : kImplemented)
      if (e && !strcmp(f.name, e->name)) target = f.function;
    if (!target) {
      // xor eax, eax, then ret n (or a plain ret)
      uint8_t* s = stubs + i * kStubBytes;
      // An ordinal missing from the table has no known size, so its stub removes nothing from the
      // stack.
      const uint32_t n = e ? e->argument_bytes : 0;
      // Clears eax, the register that carries the return value, so the caller sees 0.
      s[0] = 0x31;
      s[1] = 0xC0;
      if (n) {
        // The count after this opcode is 16 bits, low byte first. NtCreateFile with 36 bytes gives
        // 31 C0 C2 24 00.
        s[2] = 0xC2;
        s[3] = static_cast<uint8_t>(n);
        s[4] = static_cast<uint8_t>(n >> 8);
      } else {
        s[2] = 0xC3;
      }
      target = s;
    }
    *slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
  }
  return rewritten;
}

}  // namespace loader
