// The kernel layer's public interface: what other rooms may call.
#pragma once

#include <cstdint>

#include "translated/conventions.h"

constexpr uint32_t KERNEL_THUNK_BASE = 0xFE000000u;
constexpr uint32_t KERNEL_THUNK_TABLE = 0x003C14C0u;
constexpr int KERNEL_THUNK_SLOTS = 151;

extern int32_t g_kernel_call_index;

void xbox_KernelInit(void);
void xbox_KernelShutdown(void);
void xbox_KernelLogEnable(int enable);
// False when a root cannot be formed (too long, not UTF-8, empty): no other folder
// stands in, and every path is refused until a later call succeeds.
bool xbox_PathInit(const char* game_folder_utf8, const char* save_folder_utf8);
const char* xbox_PathInitFailure(void);  // why the last xbox_PathInit failed; null when it did not
void xbox_InstallKernelImports(void);
// The check every bridge and hook makes before it touches guest memory through a guest
// pointer (guest addresses, not host-window values; see kernel/guest_span.h).
bool GuestSpan(uint32_t address, uint64_t length);
// Told of every page range whose protection MmSetAddressProtect changed (online play
// forgets what it knew of those pages' readability).
using GuestProtectObserver = void (*)(uint32_t first_page, uint32_t length);
void xbox_SetGuestProtectObserver(GuestProtectObserver observer);
bool GuestWriteSpan(uint32_t address, uint64_t length);
TranslatedFunction xbox_LookupKernelThunk(uint32_t target);
void xbox_KernelCallGateway(void);
void xbox_DumpKernelTrace(void);

// Console paths and the host folders behind them (wide text is UTF-16 on the host).
// The game root holds the disc files, the save root the save drives' folders.
const wchar_t* xbox_GameRoot(void);
const wchar_t* xbox_SaveRoot(void);  // initialises the folders when needed
// Online play: 1 copies the save folders to their "_netplay" twins and points T: and
// U: at them; 0 points them back (nothing is copied back).
void xbox_SetTitleDataRedirect(int flag);
// False for a path no drive row names, one that would leave its folder, or one too
// long for the capacity (in characters) or for 260 characters.
bool xbox_TranslatePath(const char* console_path, wchar_t* out, uint32_t capacity);
void xbox_CopyTree(const wchar_t* from, const wchar_t* to);

// The one guest thread handle every created thread gets; waits and wakes on it concern them all.
constexpr uint32_t THREAD_PSEUDO_HANDLE = 0xBEEF0001u;
constexpr uint32_t KE_TICK_COUNT_ADDRESS = 0x01078020u;  // KeTickCount in the kernel data page
// Recorded interrupts and queued DPCs, run on the main thread by the runtime's delivery.
bool xbox_GetInterruptRecord(int32_t index, uint32_t* interrupt_object, uint32_t* service_routine,
                             uint32_t* service_context);
bool xbox_PopQueuedDpc(uint32_t* kdpc, uint32_t* argument1, uint32_t* argument2);

// Host performance counter and frequency, and the host system time as a FILETIME.
uint64_t xbox_NativeKeQueryPerformanceCounter(void);
uint64_t xbox_NativeKeQueryPerformanceFrequency(void);
void xbox_NativeKeQuerySystemTime(uint64_t* filetime);
