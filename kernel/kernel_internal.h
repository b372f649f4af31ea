// What the kernel layer's files share with each other and no other room needs.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

typedef void (*KernelBridge)(void);

// ---- Gateway ---------------------------------------------------------------------------
// Total kernel calls since start, the call under way included.
uint64_t xbox_KernelCallTotal(void);

constexpr int KERNEL_TRACE_ADDRESSES = 12;
// The last kernel call made on the primary fiber, as the watchdog sees it.
struct KernelTraceSnapshot {
  uint64_t call_number;
  uint32_t ordinal;
  uint32_t guest_esp;
  uint64_t addresses[KERNEL_TRACE_ADDRESSES];
  uint16_t address_count;
  uint64_t total;
};
// A consistent copy taken without stopping the writer; false when none could be had.
bool xbox_KernelTraceSnapshot(KernelTraceSnapshot* out);

// ---- Import slots, filled once by xbox_InstallKernelImports --------------------------------
struct KernelImportSlots {
  uint32_t ordinal[KERNEL_THUNK_SLOTS];
  KernelBridge bridge[KERNEL_THUNK_SLOTS];
  uint32_t argument_bytes[KERNEL_THUNK_SLOTS];
};
extern KernelImportSlots g_kernel_import_slots;

// ---- Exports table ----------------------------------------------------------------------
struct KernelExportInfo {
  uint64_t ordinal;
  const char* name;
  uint64_t argument_bytes;  // data exports carry 0x100; only the low byte is taken
};

constexpr int KERNEL_ORDINAL_ROWS = 371;
constexpr uint64_t KERNEL_DATA_EXPORT_BYTES = 0x100;
extern const KernelExportInfo g_kernel_ordinal_table[KERNEL_ORDINAL_ROWS];
// The game's imports by slot (the order of its import array).
extern const uint32_t g_kernel_import_ordinals[KERNEL_THUNK_SLOTS];

KernelBridge xbox_ResolveKernelBridge(uint32_t ordinal);
// Offset of a data export's field in the kernel data page, or -1 for a function export.
int32_t xbox_KernelDataOffset(uint32_t ordinal);
// First table row with this ordinal, or null.
const KernelExportInfo* xbox_FindKernelExport(uint32_t ordinal);

// ---- File services: completions of reads, run by an alertable delay ----------------------
struct ReadCompletionRecord {
  uint32_t routine;
  uint32_t io_status_block;
  uint32_t bytes_read;
};
// Takes every waiting completion, oldest first, and leaves the queue empty; answers how
// many. The array is the caller's, freed with std::free (null when none waited).
int32_t xbox_TakeAllReadCompletions(ReadCompletionRecord** out);

// ---- Events: only handles NtCreateEvent handed out are ever used as host handles -----------
// Closes and forgets the host event behind a guest handle; false when it is none of ours.
bool xbox_CloseKernelEvent(uint32_t guest_handle);

// ---- Log -------------------------------------------------------------------------------------
constexpr int32_t KERNEL_LOG_DEFAULT_LEVEL = 2;
const char* KernelLogLevelName(int32_t level);
// The threshold a value of XBOX_LOG_LEVEL gives (null: the default), clamped to 0-4.
int32_t KernelLogParseLevel(const char* text);
int32_t xbox_KernelLogThreshold(void);
// "[hh:mm:ss.mmm] LEVEL [CAT   ] " into out; answers the length written.
int32_t KernelLogFormatPrefix(char* out, uint32_t capacity, int32_t hour, int32_t minute, int32_t second,
                              int32_t millisecond, int32_t level, const char* category);
