; The kernel import array: one slot per imported export, in the order the
; executable's loader expects, each 0x80000000 | ordinal until start-up patches it.
; Every slot has a label kt_<export> so guest code can call, jump or load through it.

section .rdata.at_003C14C0 progbits alloc noexec write align=4
global kernel_import_table:data
kernel_import_table:
global kt_XcSHAUpdate:data
kt_XcSHAUpdate: dd 0x80000000 | 336  ; slot   0, 12 argument bytes
global kt_XcSHAInit:data
kt_XcSHAInit: dd 0x80000000 | 335  ; slot   1, 4 argument bytes
global kt_XcSHAFinal:data
kt_XcSHAFinal: dd 0x80000000 | 337  ; slot   2, 8 argument bytes
global kt_XboxHDKey:data
kt_XboxHDKey: dd 0x80000000 | 323  ; slot   3, data
global kt_XboxSignatureKey:data
kt_XboxSignatureKey: dd 0x80000000 | 325  ; slot   4, data
global kt_XboxAlternateSignatureKeys:data
kt_XboxAlternateSignatureKeys: dd 0x80000000 | 354  ; slot   5, data
global kt_NtClose:data
kt_NtClose: dd 0x80000000 | 187  ; slot   6, 4 argument bytes
global kt_NtQueryVolumeInformationFile:data
kt_NtQueryVolumeInformationFile: dd 0x80000000 | 218  ; slot   7, 20 argument bytes
global kt_NtOpenFile:data
kt_NtOpenFile: dd 0x80000000 | 202  ; slot   8, 24 argument bytes
global kt_RtlInitAnsiString:data
kt_RtlInitAnsiString: dd 0x80000000 | 289  ; slot   9, 8 argument bytes
global kt_NtWriteFile:data
kt_NtWriteFile: dd 0x80000000 | 236  ; slot  10, 32 argument bytes
global kt_HalDiskCachePartitionCount:data
kt_HalDiskCachePartitionCount: dd 0x80000000 | 40   ; slot  11, data
global kt_NtReadFile:data
kt_NtReadFile: dd 0x80000000 | 219  ; slot  12, 32 argument bytes
global kt_IoCreateSymbolicLink:data
kt_IoCreateSymbolicLink: dd 0x80000000 | 67   ; slot  13, 8 argument bytes
global kt_NtQuerySymbolicLinkObject:data
kt_NtQuerySymbolicLinkObject: dd 0x80000000 | 215  ; slot  14, 12 argument bytes
global kt_NtOpenSymbolicLinkObject:data
kt_NtOpenSymbolicLinkObject: dd 0x80000000 | 203  ; slot  15, 8 argument bytes
global kt_IoDeleteSymbolicLink:data
kt_IoDeleteSymbolicLink: dd 0x80000000 | 69   ; slot  16, 4 argument bytes
global kt_RtlNtStatusToDosError:data
kt_RtlNtStatusToDosError: dd 0x80000000 | 301  ; slot  17, 4 argument bytes
global kt_NtFsControlFile:data
kt_NtFsControlFile: dd 0x80000000 | 200  ; slot  18, 40 argument bytes
global kt_RtlTimeToTimeFields:data
kt_RtlTimeToTimeFields: dd 0x80000000 | 305  ; slot  19, 8 argument bytes
global kt_KeQuerySystemTime:data
kt_KeQuerySystemTime: dd 0x80000000 | 128  ; slot  20, 4 argument bytes
global kt_KeTickCount:data
kt_KeTickCount: dd 0x80000000 | 156  ; slot  21, data
global kt_RtlTimeFieldsToTime:data
kt_RtlTimeFieldsToTime: dd 0x80000000 | 304  ; slot  22, 8 argument bytes
global kt_DbgBreakPoint:data
kt_DbgBreakPoint: dd 0x80000000 | 5    ; slot  23, 0 argument bytes
global kt_NtDuplicateObject:data
kt_NtDuplicateObject: dd 0x80000000 | 197  ; slot  24, 12 argument bytes
global kt_NtWaitForSingleObject:data
kt_NtWaitForSingleObject: dd 0x80000000 | 233  ; slot  25, 12 argument bytes
global kt_NtSetInformationFile:data
kt_NtSetInformationFile: dd 0x80000000 | 226  ; slot  26, 20 argument bytes
global kt_NtQueryInformationFile:data
kt_NtQueryInformationFile: dd 0x80000000 | 211  ; slot  27, 20 argument bytes
global kt_NtFlushBuffersFile:data
kt_NtFlushBuffersFile: dd 0x80000000 | 198  ; slot  28, 8 argument bytes
global kt_NtDeviceIoControlFile:data
kt_NtDeviceIoControlFile: dd 0x80000000 | 196  ; slot  29, 40 argument bytes
global kt_ObfDereferenceObject:data
kt_ObfDereferenceObject: dd 0x80000000 | 250  ; slot  30, 0 argument bytes
global kt_ObReferenceObjectByHandle:data
kt_ObReferenceObjectByHandle: dd 0x80000000 | 246  ; slot  31, 12 argument bytes
global kt_NtCreateFile:data
kt_NtCreateFile: dd 0x80000000 | 190  ; slot  32, 36 argument bytes
global kt_MmFreeSystemMemory:data
kt_MmFreeSystemMemory: dd 0x80000000 | 172  ; slot  33, 8 argument bytes
global kt_MmAllocateSystemMemory:data
kt_MmAllocateSystemMemory: dd 0x80000000 | 167  ; slot  34, 8 argument bytes
global kt_NtQueryFullAttributesFile:data
kt_NtQueryFullAttributesFile: dd 0x80000000 | 210  ; slot  35, 8 argument bytes
global kt_NtQueryDirectoryFile:data
kt_NtQueryDirectoryFile: dd 0x80000000 | 207  ; slot  36, 40 argument bytes
global kt_ExQueryNonVolatileSetting:data
kt_ExQueryNonVolatileSetting: dd 0x80000000 | 24   ; slot  37, 20 argument bytes
global kt_MmPersistContiguousMemory:data
kt_MmPersistContiguousMemory: dd 0x80000000 | 178  ; slot  38, 12 argument bytes
global kt_MmAllocateContiguousMemory:data
kt_MmAllocateContiguousMemory: dd 0x80000000 | 165  ; slot  39, 4 argument bytes
global kt_LaunchDataPage:data
kt_LaunchDataPage: dd 0x80000000 | 164  ; slot  40, data
global kt_MmFreeContiguousMemory:data
kt_MmFreeContiguousMemory: dd 0x80000000 | 171  ; slot  41, 4 argument bytes
global kt_HalReturnToFirmware:data
kt_HalReturnToFirmware: dd 0x80000000 | 49   ; slot  42, 4 argument bytes
global kt_RtlAnsiStringToUnicodeString:data
kt_RtlAnsiStringToUnicodeString: dd 0x80000000 | 260  ; slot  43, 12 argument bytes
global kt_RtlUnicodeStringToAnsiString:data
kt_RtlUnicodeStringToAnsiString: dd 0x80000000 | 308  ; slot  44, 12 argument bytes
global kt_MmAllocateContiguousMemoryEx:data
kt_MmAllocateContiguousMemoryEx: dd 0x80000000 | 166  ; slot  45, 20 argument bytes
global kt_MmQueryAllocationSize:data
kt_MmQueryAllocationSize: dd 0x80000000 | 180  ; slot  46, 4 argument bytes
global kt_MmSetAddressProtect:data
kt_MmSetAddressProtect: dd 0x80000000 | 182  ; slot  47, 12 argument bytes
global kt_MmQueryAddressProtect:data
kt_MmQueryAddressProtect: dd 0x80000000 | 179  ; slot  48, 4 argument bytes
global kt_NtAllocateVirtualMemory:data
kt_NtAllocateVirtualMemory: dd 0x80000000 | 184  ; slot  49, 20 argument bytes
global kt_NtFreeVirtualMemory:data
kt_NtFreeVirtualMemory: dd 0x80000000 | 199  ; slot  50, 12 argument bytes
global kt_NtQueryVirtualMemory:data
kt_NtQueryVirtualMemory: dd 0x80000000 | 217  ; slot  51, 8 argument bytes
global kt_MmQueryStatistics:data
kt_MmQueryStatistics: dd 0x80000000 | 181  ; slot  52, 4 argument bytes
global kt_RtlLeaveCriticalSection:data
kt_RtlLeaveCriticalSection: dd 0x80000000 | 294  ; slot  53, 4 argument bytes
global kt_RtlEnterCriticalSection:data
kt_RtlEnterCriticalSection: dd 0x80000000 | 277  ; slot  54, 4 argument bytes
global kt_KeSetBasePriorityThread:data
kt_KeSetBasePriorityThread: dd 0x80000000 | 143  ; slot  55, 8 argument bytes
global kt_PsThreadObjectType:data
kt_PsThreadObjectType: dd 0x80000000 | 259  ; slot  56, data
global kt_KeQueryBasePriorityThread:data
kt_KeQueryBasePriorityThread: dd 0x80000000 | 124  ; slot  57, 4 argument bytes
global kt_KeSetDisableBoostThread:data
kt_KeSetDisableBoostThread: dd 0x80000000 | 144  ; slot  58, 8 argument bytes
global kt_NtSuspendThread:data
kt_NtSuspendThread: dd 0x80000000 | 231  ; slot  59, 8 argument bytes
global kt_NtResumeThread:data
kt_NtResumeThread: dd 0x80000000 | 224  ; slot  60, 8 argument bytes
global kt_RtlRaiseException:data
kt_RtlRaiseException: dd 0x80000000 | 302  ; slot  61, 4 argument bytes
global kt_NtYieldExecution:data
kt_NtYieldExecution: dd 0x80000000 | 238  ; slot  62, 0 argument bytes
global kt_PsTerminateSystemThread:data
kt_PsTerminateSystemThread: dd 0x80000000 | 258  ; slot  63, 4 argument bytes
global kt_PsCreateSystemThreadEx:data
kt_PsCreateSystemThreadEx: dd 0x80000000 | 255  ; slot  64, 40 argument bytes
global kt_NtCreateEvent:data
kt_NtCreateEvent: dd 0x80000000 | 189  ; slot  65, 16 argument bytes
global kt_ExEventObjectType:data
kt_ExEventObjectType: dd 0x80000000 | 16   ; slot  66, data
global kt_NtSetEvent:data
kt_NtSetEvent: dd 0x80000000 | 225  ; slot  67, 8 argument bytes
global kt_NtWaitForSingleObjectEx:data
kt_NtWaitForSingleObjectEx: dd 0x80000000 | 234  ; slot  68, 16 argument bytes
global kt_KeDelayExecutionThread:data
kt_KeDelayExecutionThread: dd 0x80000000 | 99   ; slot  69, 12 argument bytes
global kt_IoDismountVolumeByName:data
kt_IoDismountVolumeByName: dd 0x80000000 | 91   ; slot  70, 4 argument bytes
global kt_IoSynchronousFsdRequest:data
kt_IoSynchronousFsdRequest: dd 0x80000000 | 85   ; slot  71, 20 argument bytes
global kt_IoSynchronousDeviceIoControlRequest:data
kt_IoSynchronousDeviceIoControlRequest: dd 0x80000000 | 84   ; slot  72, 32 argument bytes
global kt_KfLowerIrql:data
kt_KfLowerIrql: dd 0x80000000 | 161  ; slot  73, 0 argument bytes
global kt_KeRaiseIrqlToDpcLevel:data
kt_KeRaiseIrqlToDpcLevel: dd 0x80000000 | 129  ; slot  74, 0 argument bytes
global kt_IoCreateDevice:data
kt_IoCreateDevice: dd 0x80000000 | 65   ; slot  75, 24 argument bytes
global kt_KeSetEvent:data
kt_KeSetEvent: dd 0x80000000 | 145  ; slot  76, 12 argument bytes
global kt_KeWaitForSingleObject:data
kt_KeWaitForSingleObject: dd 0x80000000 | 159  ; slot  77, 20 argument bytes
global kt_KeInitializeTimerEx:data
kt_KeInitializeTimerEx: dd 0x80000000 | 113  ; slot  78, 8 argument bytes
global kt_KeInitializeDpc:data
kt_KeInitializeDpc: dd 0x80000000 | 107  ; slot  79, 12 argument bytes
global kt_IoInvalidDeviceRequest:data
kt_IoInvalidDeviceRequest: dd 0x80000000 | 74   ; slot  80, 8 argument bytes
global kt_KeBugCheck:data
kt_KeBugCheck: dd 0x80000000 | 95   ; slot  81, 4 argument bytes
global kt_MmCreateKernelStack:data
kt_MmCreateKernelStack: dd 0x80000000 | 169  ; slot  82, 8 argument bytes
global kt_MmDeleteKernelStack:data
kt_MmDeleteKernelStack: dd 0x80000000 | 170  ; slot  83, 8 argument bytes
global kt_HalBootSMCVideoMode:data
kt_HalBootSMCVideoMode: dd 0x80000000 | 356  ; slot  84, data
global kt_XcHMAC:data
kt_XcHMAC: dd 0x80000000 | 340  ; slot  85, 28 argument bytes
global kt_KeSetTimer:data
kt_KeSetTimer: dd 0x80000000 | 149  ; slot  86, 16 argument bytes
global kt_KeCancelTimer:data
kt_KeCancelTimer: dd 0x80000000 | 97   ; slot  87, 4 argument bytes
global kt_XboxHardwareInfo:data
kt_XboxHardwareInfo: dd 0x80000000 | 322  ; slot  88, data
global kt_HalRegisterShutdownNotification:data
kt_HalRegisterShutdownNotification: dd 0x80000000 | 47   ; slot  89, 8 argument bytes
global kt_XeImageFileName:data
kt_XeImageFileName: dd 0x80000000 | 326  ; slot  90, data
global kt_IoStartPacket:data
kt_IoStartPacket: dd 0x80000000 | 83   ; slot  91, 12 argument bytes
global kt_IofCompleteRequest:data
kt_IofCompleteRequest: dd 0x80000000 | 87   ; slot  92, 0 argument bytes
global kt_IoStartNextPacket:data
kt_IoStartNextPacket: dd 0x80000000 | 81   ; slot  93, 4 argument bytes
global kt_ExFreePool:data
kt_ExFreePool: dd 0x80000000 | 17   ; slot  94, 4 argument bytes
global kt_ExAllocatePoolWithTag:data
kt_ExAllocatePoolWithTag: dd 0x80000000 | 15   ; slot  95, 8 argument bytes
global kt_IoMarkIrpMustComplete:data
kt_IoMarkIrpMustComplete: dd 0x80000000 | 359  ; slot  96, 4 argument bytes
global kt_HalIsResetOrShutdownPending:data
kt_HalIsResetOrShutdownPending: dd 0x80000000 | 358  ; slot  97, 0 argument bytes
global kt_HalGetInterruptVector:data
kt_HalGetInterruptVector: dd 0x80000000 | 44   ; slot  98, 8 argument bytes
global kt_KfRaiseIrql:data
kt_KfRaiseIrql: dd 0x80000000 | 160  ; slot  99, 0 argument bytes
global kt_KeConnectInterrupt:data
kt_KeConnectInterrupt: dd 0x80000000 | 98   ; slot 100, 4 argument bytes
global kt_KeInitializeInterrupt:data
kt_KeInitializeInterrupt: dd 0x80000000 | 109  ; slot 101, 28 argument bytes
global kt_KeStallExecutionProcessor:data
kt_KeStallExecutionProcessor: dd 0x80000000 | 151  ; slot 102, 4 argument bytes
global kt_XboxKrnlVersion:data
kt_XboxKrnlVersion: dd 0x80000000 | 324  ; slot 103, data
global kt_RtlEqualString:data
kt_RtlEqualString: dd 0x80000000 | 279  ; slot 104, 12 argument bytes
global kt_XeLoadSection:data
kt_XeLoadSection: dd 0x80000000 | 327  ; slot 105, 4 argument bytes
global kt_XeUnloadSection:data
kt_XeUnloadSection: dd 0x80000000 | 328  ; slot 106, 4 argument bytes
global kt_RtlCompareMemoryUlong:data
kt_RtlCompareMemoryUlong: dd 0x80000000 | 269  ; slot 107, 12 argument bytes
global kt_RtlInitializeCriticalSection:data
kt_RtlInitializeCriticalSection: dd 0x80000000 | 291  ; slot 108, 4 argument bytes
global kt_HalInitiateShutdown:data
kt_HalInitiateShutdown: dd 0x80000000 | 360  ; slot 109, 0 argument bytes
global kt_IdexChannelObject:data
kt_IdexChannelObject: dd 0x80000000 | 357  ; slot 110, data
global kt_MmGetPhysicalAddress:data
kt_MmGetPhysicalAddress: dd 0x80000000 | 173  ; slot 111, 4 argument bytes
global kt_MmLockUnlockBufferPages:data
kt_MmLockUnlockBufferPages: dd 0x80000000 | 175  ; slot 112, 12 argument bytes
global kt_KeInsertQueueDpc:data
kt_KeInsertQueueDpc: dd 0x80000000 | 119  ; slot 113, 12 argument bytes
global kt_MmLockUnlockPhysicalPage:data
kt_MmLockUnlockPhysicalPage: dd 0x80000000 | 176  ; slot 114, 8 argument bytes
global kt_AvGetSavedDataAddress:data
kt_AvGetSavedDataAddress: dd 0x80000000 | 1    ; slot 115, 0 argument bytes
global kt_AvSendTVEncoderOption:data
kt_AvSendTVEncoderOption: dd 0x80000000 | 2    ; slot 116, 16 argument bytes
global kt_AvSetDisplayMode:data
kt_AvSetDisplayMode: dd 0x80000000 | 3    ; slot 117, 24 argument bytes
global kt_AvSetSavedDataAddress:data
kt_AvSetSavedDataAddress: dd 0x80000000 | 4    ; slot 118, 4 argument bytes
global kt_HalReadWritePCISpace:data
kt_HalReadWritePCISpace: dd 0x80000000 | 46   ; slot 119, 24 argument bytes
global kt_KeDisconnectInterrupt:data
kt_KeDisconnectInterrupt: dd 0x80000000 | 100  ; slot 120, 4 argument bytes
global kt_DbgPrint:data
kt_DbgPrint: dd 0x80000000 | 8    ; slot 121, 0 argument bytes
global kt_MmClaimGpuInstanceMemory:data
kt_MmClaimGpuInstanceMemory: dd 0x80000000 | 168  ; slot 122, 8 argument bytes
global kt_KeSaveFloatingPointState:data
kt_KeSaveFloatingPointState: dd 0x80000000 | 142  ; slot 123, 4 argument bytes
global kt_KeRestoreFloatingPointState:data
kt_KeRestoreFloatingPointState: dd 0x80000000 | 139  ; slot 124, 4 argument bytes
global kt_ExQueryPoolBlockSize:data
kt_ExQueryPoolBlockSize: dd 0x80000000 | 23   ; slot 125, 4 argument bytes
global kt_KeRemoveQueueDpc:data
kt_KeRemoveQueueDpc: dd 0x80000000 | 137  ; slot 126, 4 argument bytes
global kt_KeSynchronizeExecution:data
kt_KeSynchronizeExecution: dd 0x80000000 | 153  ; slot 127, 12 argument bytes
global kt_PhyGetLinkState:data
kt_PhyGetLinkState: dd 0x80000000 | 252  ; slot 128, 4 argument bytes
global kt_PhyInitialize:data
kt_PhyInitialize: dd 0x80000000 | 253  ; slot 129, 8 argument bytes
global kt_KeWaitForMultipleObjects:data
kt_KeWaitForMultipleObjects: dd 0x80000000 | 158  ; slot 130, 32 argument bytes
global kt_XcDESKeyParity:data
kt_XcDESKeyParity: dd 0x80000000 | 346  ; slot 131, 8 argument bytes
global kt_XcBlockCryptCBC:data
kt_XcBlockCryptCBC: dd 0x80000000 | 349  ; slot 132, 28 argument bytes
global kt_XcKeyTable:data
kt_XcKeyTable: dd 0x80000000 | 347  ; slot 133, 12 argument bytes
global kt_XePublicKeyData:data
kt_XePublicKeyData: dd 0x80000000 | 355  ; slot 134, data
global kt_XboxLANKey:data
kt_XboxLANKey: dd 0x80000000 | 353  ; slot 135, data
global kt_XcModExp:data
kt_XcModExp: dd 0x80000000 | 345  ; slot 136, 20 argument bytes
global kt_IofCallDriver:data
kt_IofCallDriver: dd 0x80000000 | 86   ; slot 137, 0 argument bytes
global kt_IoBuildSynchronousFsdRequest:data
kt_IoBuildSynchronousFsdRequest: dd 0x80000000 | 62   ; slot 138, 28 argument bytes
global kt_ObReferenceObjectByName:data
kt_ObReferenceObjectByName: dd 0x80000000 | 247  ; slot 139, 20 argument bytes
global kt_XcVerifyPKCS1Signature:data
kt_XcVerifyPKCS1Signature: dd 0x80000000 | 344  ; slot 140, 12 argument bytes
global kt_XcRC4Crypt:data
kt_XcRC4Crypt: dd 0x80000000 | 339  ; slot 141, 12 argument bytes
global kt_XcRC4Key:data
kt_XcRC4Key: dd 0x80000000 | 338  ; slot 142, 12 argument bytes
global kt_KeSetTimerEx:data
kt_KeSetTimerEx: dd 0x80000000 | 150  ; slot 143, 20 argument bytes
global kt_KeQueryPerformanceCounter:data
kt_KeQueryPerformanceCounter: dd 0x80000000 | 126  ; slot 144, 0 argument bytes
global kt_KeQueryPerformanceFrequency:data
kt_KeQueryPerformanceFrequency: dd 0x80000000 | 127  ; slot 145, 0 argument bytes
global kt_HalDiskSerialNumber:data
kt_HalDiskSerialNumber: dd 0x80000000 | 42   ; slot 146, data
global kt_HalDiskModelNumber:data
kt_HalDiskModelNumber: dd 0x80000000 | 41   ; slot 147, data
global kt_NtDeleteFile:data
kt_NtDeleteFile: dd 0x80000000 | 195  ; slot 148, 4 argument bytes
global kt_NtSetSystemTime:data
kt_NtSetSystemTime: dd 0x80000000 | 228  ; slot 149, 8 argument bytes
global kt_RtlUnwind:data
kt_RtlUnwind: dd 0x80000000 | 312  ; slot 150, 16 argument bytes
global kernel_import_table_end:data
kernel_import_table_end:

