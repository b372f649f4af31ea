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
void xbox_PathInit(const char* game_folder_utf8, const char* save_folder_utf8);
void xbox_InstallKernelImports(void);
TranslatedFunction xbox_LookupKernelThunk(uint32_t target);
void xbox_KernelCallGateway(void);
void xbox_DumpKernelTrace(void);
