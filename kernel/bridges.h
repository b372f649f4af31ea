// Every kernel bridge the exports table points at, named as its export (or as the
// shared stub it stands for). Private to the kernel layer. A bridge runs with the
// guest return address already dropped: argument k is the dword at g_esp + 4 x k;
// the gateway pops the argument bytes afterwards.
//
// Host handles handed to the guest (host events from NtCreateEvent, files opened after
// the file table filled) are recorded in kernel/handle_registry.h: the file services and
// NtClose use a non-file guest value as a host handle only when it is recorded there.
#pragma once

#include <cstdint>

#include "translated/conventions.h"

// Argument k of the running bridge: the dword at g_esp + 4 x k.
static inline uint32_t BridgeArg(uint32_t k) { return xbox_ReadGuest32(g_esp + 4u * k); }

extern "C++" {

// ---- Shared stubs ---------------------------------------------------------------------
void xbox_KernelStubReturnZero(void);    // g_eax = 0
void xbox_KernelStubReturnOne(void);     // g_eax = 1
void xbox_KernelStubUnsuccessful(void);  // g_eax = 0xC0000001
void xbox_KernelStubNoOp(void);          // touches nothing; the gateway pops

// ---- Debug, video encoder, HAL, I/O manager, objects (kernel/stubs.cpp) -----------------
void AvSendTVEncoderOption(void);
void AvSetDisplayMode(void);
void ExQueryNonVolatileSetting(void);
void HalGetInterruptVector(void);
void HalReadWritePCISpace(void);
void HalReturnToFirmware(void);
void HalInitiateShutdown(void);
void IoCreateDevice(void);
void KeBugCheck(void);
void ObReferenceObjectByName(void);

// ---- Memory (kernel/memory.cpp) -----------------------------------------------------------
void ExAllocatePoolWithTag(void);
void ExFreePool(void);
void MmAllocateContiguousMemory(void);
void MmAllocateContiguousMemoryEx(void);
void MmAllocateSystemMemory(void);
void MmClaimGpuInstanceMemory(void);
void MmCreateKernelStack(void);
void MmFreeContiguousMemory(void);
void MmFreeSystemMemory(void);
void MmGetPhysicalAddress(void);
void MmQueryAddressProtect(void);
void MmQueryStatistics(void);
void MmSetAddressProtect(void);
void NtAllocateVirtualMemory(void);
void NtFreeVirtualMemory(void);
void NtQueryVirtualMemory(void);

// ---- Threads, waits, events, DPCs, interrupts, IRQL (kernel/threads.cpp) -------------------
void PsCreateSystemThreadEx(void);
void PsTerminateSystemThread(void);
void NtSuspendThread(void);
void NtResumeThread(void);
void NtWaitForSingleObject(void);
void NtWaitForSingleObjectEx(void);
void KeWaitForSingleObject(void);
void KeWaitForMultipleObjects(void);
void KeDelayExecutionThread(void);
void KeStallExecutionProcessor(void);
void NtYieldExecution(void);
void KeSetEvent(void);
void NtCreateEvent(void);
void NtSetEvent(void);
void NtDuplicateObject(void);
void ObReferenceObjectByHandle(void);
void KeInitializeDpc(void);
void KeInsertQueueDpc(void);
void KeInitializeInterrupt(void);
void KeSynchronizeExecution(void);
void KeInitializeTimerEx(void);
void KeRaiseIrqlToDpcLevel(void);
void KfRaiseIrql(void);
void KfLowerIrql(void);

// ---- Time (kernel/time.cpp) -------------------------------------------------------------
void KeQueryPerformanceCounter(void);
void KeQueryPerformanceFrequency(void);
void KeQuerySystemTime(void);

// ---- File services (kernel/files.cpp) -----------------------------------------------------
void NtClose(void);
void NtCreateFile(void);
void NtDeleteFile(void);
void NtFlushBuffersFile(void);
void NtOpenFile(void);
void NtReadFile(void);
void NtWriteFile(void);

// ---- File, directory, volume queries (kernel/file_queries.cpp) ------------------------------
void NtDeviceIoControlFile(void);  // also NtFsControlFile
void NtOpenSymbolicLinkObject(void);
void NtQueryDirectoryFile(void);
void NtQueryFullAttributesFile(void);
void NtQueryInformationFile(void);
void NtQuerySymbolicLinkObject(void);
void NtQueryVolumeInformationFile(void);
void NtSetInformationFile(void);

// ---- Runtime library (kernel/rtl.cpp) -------------------------------------------------------
void RtlAnsiStringToUnicodeString(void);
void RtlCompareMemoryUlong(void);
void RtlEnterCriticalSection(void);  // also RtlLeaveCriticalSection, RtlInitializeCriticalSection
void RtlEqualString(void);
void RtlInitAnsiString(void);
void RtlNtStatusToDosError(void);
void RtlRaiseException(void);
void RtlTimeFieldsToTime(void);
void RtlTimeToTimeFields(void);
void RtlUnicodeStringToAnsiString(void);
void RtlUnwind(void);

// ---- Crypto (kernel/crypto.cpp) -------------------------------------------------------------
void XcSHAInit(void);
void XcSHAUpdate(void);
void XcSHAFinal(void);
void XcRC4Key(void);
void XcRC4Crypt(void);
void XcHMAC(void);
void XcVerifyPKCS1Signature(void);
void XcModExp(void);
void XcDESKeyParity(void);
void XcKeyTable(void);
void XcBlockCryptCBC(void);

}  // extern "C++"
