; The C run-time routines of the game the runtime knows by address: the exception
; frame set-up and close routines, the per-thread data getter, rand() and memmove(),
; and the small import stubs that jump through kernel slots.
bits 32

extern kt_KeQuerySystemTime, kt_MmQueryAllocationSize, kt_MmFreeContiguousMemory
extern kt_XcSHAUpdate, kt_XcSHAInit, kt_XcSHAFinal, kt_DbgBreakPoint
extern kt_ExQueryNonVolatileSetting, kt_XcHMAC, kt_DbgPrint, kt_XcDESKeyParity
extern kt_XcBlockCryptCBC, kt_XcKeyTable, kt_XcModExp, kt_XcVerifyPKCS1Signature
extern kt_XcRC4Crypt, kt_XcRC4Key, kt_RtlUnwind, kt_AvGetSavedDataAddress
extern kt_KeRaiseIrqlToDpcLevel, kt_KfLowerIrql

; ---- structured-exception frame set-up ---------------------------------------------
; Caller: push local size; push scope table; call. Builds the caller's frame: EBP is
; set for the caller, the registration is linked at fs:[0], locals are reserved and
; EBX, ESI, EDI saved below them.
section .text.at_0033720C progbits alloc exec nowrite align=1
global sub_0033720C:function
extern guest_except_handler
sub_0033720C:
    push guest_except_handler
    mov eax, [fs:0]
    push eax
    mov eax, [esp+16]               ; local size
    mov [esp+16], ebp               ; caller's EBP
    lea ebp, [esp+16]
    sub esp, eax
    push ebx
    push esi
    push edi
    mov eax, [ebp-8]                ; return address
    mov [ebp-24], esp
    push eax
    mov eax, [ebp-4]                ; scope table
    mov dword [ebp-4], -1           ; try level
    mov [ebp-8], eax
    lea eax, [ebp-16]
    mov [fs:0], eax
    ret

; ---- structured-exception frame close: unlinks, restores registers and EBP --------
section .text.at_00337247 progbits alloc exec nowrite align=1
global sub_00337247:function
sub_00337247:
    mov ecx, [ebp-16]
    mov [fs:0], ecx
    pop ecx                         ; return address
    pop edi
    pop esi
    pop ebx
    leave
    push ecx
    ret

; ---- exception frame set-up with an unwind state; handler in EAX ------------------
section .text.at_003384D4 progbits alloc exec nowrite align=1
global sub_003384D4:function
sub_003384D4:
    push -1
    push eax
    mov eax, [fs:0]
    push eax
    mov [fs:0], esp
    mov eax, [esp+12]               ; return address
    mov [esp+12], ebp
    lea ebp, [esp+12]
    push eax
    ret

; ---- per-thread run-time data of the calling thread -------------------------------
section .text.at_00338901 progbits alloc exec nowrite align=1
global sub_00338901:function
sub_00338901:
    mov eax, [fs:0x28]              ; current thread
    test eax, eax
    jz .none
    mov eax, [eax+0x28]             ; its run-time record
.none:
    ret

; ---- rand(): the seed word is at +20 of the thread's run-time record --------------
section .text.at_003352A4 progbits alloc exec nowrite align=1
global sub_003352A4:function
sub_003352A4:
    call sub_00338901
    mov ecx, eax
    mov eax, [ecx+20]
    imul eax, eax, 214013
    add eax, 2531011
    mov [ecx+20], eax
    shr eax, 16
    and eax, 0x7FFF
    ret

; ---- memmove(destination, source, length) -> destination --------------------------
section .text.at_00335A80 progbits alloc exec nowrite align=1
global sub_00335A80:function, memmove:function
sub_00335A80:
memmove:
    push esi
    push edi
    mov edi, [esp+12]
    mov esi, [esp+16]
    mov ecx, [esp+20]
    mov eax, edi
    cmp edi, esi
    jbe .forward
    lea edx, [esi+ecx]
    cmp edi, edx
    jae .forward
    lea esi, [esi+ecx-1]
    lea edi, [edi+ecx-1]
    std
    rep movsb
    cld
    jmp .done
.forward:
    rep movsb
.done:
    pop edi
    pop esi
    ret

; ---- import stubs: each is a jump through one kernel slot ---------------------------
section .text.at_002B8FAE progbits alloc exec nowrite align=1
global sub_002B8FAE:function
sub_002B8FAE:
    jmp dword [kt_KeQuerySystemTime]

section .text.at_002BB1C3 progbits alloc exec nowrite align=1
global sub_002BB1C3:function
sub_002BB1C3:
    jmp dword [kt_MmQueryAllocationSize]

section .text.at_002BB1D9 progbits alloc exec nowrite align=1
global sub_002BB1D9:function
sub_002BB1D9:
    jmp dword [kt_MmFreeContiguousMemory]

section .text.at_002FABA0 progbits alloc exec nowrite align=1
global sub_002FABA0:function, sub_002FABA6:function, sub_002FABAC:function, sub_002FABB2:function, sub_002FABB8:function
global sub_002FABBE:function, sub_002FABC4:function, sub_002FABCA:function, sub_002FABD0:function, sub_002FABD6:function
global sub_002FABDC:function, sub_002FABE2:function, sub_002FABE8:function, sub_002FABEE:function
sub_002FABA0: jmp dword [kt_XcSHAUpdate]
sub_002FABA6: jmp dword [kt_XcSHAInit]
sub_002FABAC: jmp dword [kt_XcSHAFinal]
sub_002FABB2: jmp dword [kt_DbgBreakPoint]
sub_002FABB8: jmp dword [kt_ExQueryNonVolatileSetting]
sub_002FABBE: jmp dword [kt_XcHMAC]
sub_002FABC4: jmp dword [kt_DbgPrint]
sub_002FABCA: jmp dword [kt_XcDESKeyParity]
sub_002FABD0: jmp dword [kt_XcBlockCryptCBC]
sub_002FABD6: jmp dword [kt_XcKeyTable]
sub_002FABDC: jmp dword [kt_XcModExp]
sub_002FABE2: jmp dword [kt_XcVerifyPKCS1Signature]
sub_002FABE8: jmp dword [kt_XcRC4Crypt]
sub_002FABEE: jmp dword [kt_XcRC4Key]

section .text.at_0033F3BC progbits alloc exec nowrite align=1
global sub_0033F3BC:function
sub_0033F3BC:
    jmp dword [kt_RtlUnwind]

section .text.at_00344530 progbits alloc exec nowrite align=1
global sub_00344530:function
sub_00344530:
    jmp dword [kt_AvGetSavedDataAddress]

; ---- set the IRQL(new irql): raise, then lower through a tail jump ----------------
section .text.at_003BC92A progbits alloc exec nowrite align=1
global sub_003BC92A:function
sub_003BC92A:
    push ebx
    push esi
    mov ebx, [esp+12]
    call dword [kt_KeRaiseIrqlToDpcLevel]
    mov esi, eax
    pop esi
    mov cl, bl
    pop ebx
    jmp dword [kt_KfLowerIrql]
