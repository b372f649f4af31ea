// Start-up rewrite of the game's kernel import array and the fake kernel data page
// its data imports point into.
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/kernel_host.h"
#include "kernel/kernel_internal.h"

// Indexed by position in the import array, not by ordinal. xbox_InstallKernelImports fills it and
// the gateway reads it on each call.
KernelImportSlots g_kernel_import_slots;

namespace {

constexpr uint32_t kImportByOrdinal = 0x80000000u;
constexpr uint32_t kThunkTableBytes = KERNEL_THUNK_SLOTS * 4;
constexpr uint32_t kConsoleReadWrite = 0x04;

// Offsets inside the kernel data page (the console's own layout of these exports).
constexpr uint32_t kHardwareInfo = 0x000;
constexpr uint32_t kKrnlVersion = 0x010;
constexpr uint32_t kTickCount = 0x020;
constexpr uint32_t kLaunchDataPage = 0x030;
constexpr uint32_t kThreadObjectType = 0x040;
constexpr uint32_t kEventObjectType = 0x050;
constexpr uint32_t kCompletionObjectType = 0x070;
constexpr uint32_t kDeviceObjectType = 0x080;
constexpr uint32_t kDiskCachePartitionCount = 0x420;
constexpr uint32_t kDiskModelNumber = 0x430;
constexpr uint32_t kDiskModelText = 0x440;
constexpr uint32_t kDiskSerialNumber = 0x470;
constexpr uint32_t kDiskSerialText = 0x480;
constexpr uint32_t kBootSmcVideoMode = 0x4B0;

constexpr uint8_t kGpuRevision = 0xA1;
constexpr uint8_t kMcpRevision = 0xB1;
constexpr uint16_t kKernelBuild = 5849;
constexpr uint32_t kCachePartitions = 3;
constexpr char kModelText[] = "QRVNE-PC-HDD";
constexpr char kSerialText[] = "0000000000";

// Writes a length without the NUL, a capacity with it, and a pointer to the text. The model text
// gives 12, 13 and page + 0x440. The pointer is a guest address because the game follows it
// itself. Text fields are 0x30 bytes apart from what follows, so a text may have at most 47
// characters.
void WriteCountedString(uint32_t field, uint32_t text_field, const char* text) {
  const uint16_t length = static_cast<uint16_t>(strlen(text));
  xbox_WriteGuest16(GUEST_KERNEL_DATA_PAGE + field, length);
  xbox_WriteGuest16(GUEST_KERNEL_DATA_PAGE + field + 2, static_cast<uint16_t>(length + 1));
  xbox_WriteGuest32(GUEST_KERNEL_DATA_PAGE + field + 4, GUEST_KERNEL_DATA_PAGE + text_field);
  memcpy(xbox_GuestPtr(GUEST_KERNEL_DATA_PAGE + text_field), text, length + 1u);
}

void FillKernelDataPage() {
  const uint32_t page = GUEST_KERNEL_DATA_PAGE;
  xbox_WriteGuest32(page + kHardwareInfo, 0);
  xbox_WriteGuest8(page + kHardwareInfo + 4, kGpuRevision);
  xbox_WriteGuest8(page + kHardwareInfo + 5, kMcpRevision);
  // Four 16-bit fields in a row, which read as version 1.0.5849.0.
  xbox_WriteGuest16(page + kKrnlVersion, 1);
  xbox_WriteGuest16(page + kKrnlVersion + 2, 0);
  xbox_WriteGuest16(page + kKrnlVersion + 4, kKernelBuild);
  xbox_WriteGuest16(page + kKrnlVersion + 6, 0);
  xbox_WriteGuest32(page + kLaunchDataPage, 0);
  xbox_WriteGuest32(page + kThreadObjectType, 0);
  xbox_WriteGuest32(page + kEventObjectType, 0);
  xbox_WriteGuest32(page + kCompletionObjectType, 0);
  xbox_WriteGuest32(page + kDeviceObjectType, 0);
  xbox_WriteGuest32(page + kDiskCachePartitionCount, kCachePartitions);
  WriteCountedString(kDiskModelNumber, kDiskModelText, kModelText);
  WriteCountedString(kDiskSerialNumber, kDiskSerialText, kSerialText);
  xbox_WriteGuest32(page + kBootSmcVideoMode, 1);
  // The key exports, the image name and the IDE channel object stay zero: guest RAM
  // starts zeroed and nothing else writes the page.
}

}  // namespace

// Needs g_guest_base set and the game's import array already in guest memory, and must finish
// before translated code makes a kernel call, because the gateway relies on the slots filled here.
void xbox_InstallKernelImports(void) {
  const uint64_t table = g_guest_base + KERNEL_THUNK_TABLE;
  uint32_t old_protection = 0;
  // The array may lie in read-only pages, so it is made writable for the rewrite. The result is
  // kept so that the old protection is put back only if this change worked.
  const bool unprotected =
      KernelHostProtect(table, kThunkTableBytes, KernelHostProtectionFor(kConsoleReadWrite), &old_protection);

  FillKernelDataPage();
  // Cleared before the tick thread starts; afterwards this store could wipe out a count the thread
  // had already written.
  xbox_WriteGuest32(GUEST_KERNEL_DATA_PAGE + kTickCount, 0);
  KernelHostStartTickThread();  // without it the tick count stands still; the game still runs

  for (int i = 0; i < KERNEL_THUNK_SLOTS; ++i) {
    const uint32_t slot_address = KERNEL_THUNK_TABLE + 4u * static_cast<uint32_t>(i);
    const uint32_t value = xbox_ReadGuest32(slot_address);
    // Only entries with the top bit set name an ordinal: 0x80000001 is ordinal 1. Others, such as
    // a zero terminator, are left as they are.
    if (!(value & kImportByOrdinal)) continue;
    const uint32_t ordinal = value & ~kImportByOrdinal;
    g_kernel_import_slots.ordinal[i] = ordinal;
    const int32_t data_offset = xbox_KernelDataOffset(ordinal);
    // A data import is read through its slot as a pointer, so the slot gets an address in the data
    // page and no bridge. The offsets from xbox_KernelDataOffset must match the ones
    // FillKernelDataPage writes to.
    if (data_offset >= 0) {
      xbox_WriteGuest32(slot_address, GUEST_KERNEL_DATA_PAGE + static_cast<uint32_t>(data_offset));
      continue;
    }
    // May be null for an ordinal without a bridge; the gateway then answers 0 in its place.
    g_kernel_import_slots.bridge[i] = xbox_ResolveKernelBridge(ordinal);
    const KernelExportInfo* info = xbox_FindKernelExport(ordinal);
    // Tells the gateway how much to pop after the call. An export that is not found counts as 0,
    // so just the return address comes off; a wrong size here would shift the guest stack on every
    // call.
    g_kernel_import_slots.argument_bytes[i] = info ? static_cast<uint32_t>(info->argument_bytes & 0xFF) : 0;
    // The value is a marker, not the address of real code. xbox_LookupKernelThunk turns it back
    // into the slot: slot 3 becomes base + 12, and 12 / 4 is 3 again.
    xbox_WriteGuest32(slot_address, KERNEL_THUNK_BASE + 4u * static_cast<uint32_t>(i));
  }

  if (unprotected) KernelHostProtect(table, kThunkTableBytes, old_protection, &old_protection);
}
