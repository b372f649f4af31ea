; Call and return shapes compiled C does not produce on its own: calls through
; registers, memory and ESP-relative operands, returns that land on entries, tail
; jumps and branches into other functions, exception frames, fs: reads, rdtsc and
; kernel calls through a register.
bits 32

extern sub_000200B7, sub_000200B4, sub_0033720C, sub_00337247, sub_003384D4
extern kt_NtReadFile, kt_KeQueryPerformanceFrequency, kt_KeRaiseIrqlToDpcLevel, kt_KfLowerIrql

section .text

; shape_call_preserving(fn, arg): calls fn(arg) with known EBX, ESI, EDI and EBP
global shape_call_preserving:function
shape_call_preserving:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp+20]
    mov ebx, 0x0B0B0B0B
    mov esi, 0x05050505
    mov edi, 0x0D0D0D0D
    mov ebp, 0x0E0E0E0E
    push dword [esp+24]
    call eax
    add esp, 4
    cmp ebx, 0x0B0B0B0B
    jne .broken
    cmp esi, 0x05050505
    jne .broken
    cmp edi, 0x0D0D0D0D
    jne .broken
    cmp ebp, 0x0E0E0E0E
    je .done
.broken:
    mov eax, 0xBADBAD
.done:
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

global shape_call_reg:function
shape_call_reg:
    mov eax, [esp+4]
    push dword [esp+8]
    call eax
    add esp, 4
    ret

global shape_call_mem:function
shape_call_mem:
    mov ecx, [esp+4]
    mov edx, [esp+8]
    push dword [esp+12]
    call dword [ecx+edx*4]
    add esp, 4
    ret

; the operand is read before the call pushes its return address
global shape_call_esp:function
shape_call_esp:
    push dword [esp+8]
    call dword [esp+8]
    add esp, 4
    ret

global shape_call_null:function
shape_call_null:
    push ebx
    xor ebx, ebx
    mov eax, 0x12345678
    call ebx
    pop ebx
    ret

; calls the routine at 0xCFF01 with EAX = p (whose low byte must be 1)
global shape_call_garbage:function
shape_call_garbage:
    mov eax, [esp+4]
    mov ecx, 0x000CFF01
    call ecx
    ret

global shape_call_no_op:function
shape_call_no_op:
    mov ecx, [esp+4]
    mov eax, 0x5EED
    call ecx
    ret

global shape_stdcall3:function
shape_stdcall3:
    mov eax, [esp+4]
    add eax, [esp+8]
    imul eax, [esp+12]
    ret 12

global shape_fastcall2:function
shape_fastcall2:
    lea eax, [ecx+edx*2]
    ret

global shape_ret64:function
shape_ret64:
    mov eax, [esp+4]
    mov edx, eax
    not edx
    ret

; the return address of this call is itself an entry
global shape_ret_is_entry:function, shape_after_call:function
shape_ret_is_entry:
    push dword [esp+4]
    call sub_000200B7
shape_after_call:
    add esp, 4
    add eax, 1
    ret

; runs into the next entry without a jump
global shape_run_into_next:function, shape_next_entry:function
shape_run_into_next:
    mov eax, [esp+4]
    shl eax, 2
shape_next_entry:
    add eax, 3
    ret

global shape_tail_jump:function
shape_tail_jump:
    jmp sub_000200B7

; a conditional branch into another function (a lone ret)
global shape_branch_to_entry:function
shape_branch_to_entry:
    mov eax, 7
    cmp dword [esp+4], 0
    je sub_000200B4
    mov eax, 9
    ret

; 3x through a frame built by the structured-exception set-up routine
global shape_seh_frame:function
shape_seh_frame:
    push 16
    push seh_scope_table
    call sub_0033720C
    mov ebx, 0x11111111
    mov esi, 0x22222222
    mov edi, 0x33333333
    mov dword [ebp-4], 0
    mov eax, [ebp+8]
    mov [ebp-28], eax
    add eax, [ebp-28]
    add eax, [ebp+8]
    mov dword [ebp-4], -1
    call sub_00337247
    ret

; 2x through a frame built by the unwind-state set-up routine
global shape_eh_frame:function
shape_eh_frame:
    mov eax, guest_except_handler
    call sub_003384D4
    push ecx
    mov dword [ebp-4], 0
    mov eax, [ebp+8]
    mov [ebp-16], eax
    add eax, [ebp-16]
    mov dword [ebp-4], -1
    mov ecx, [ebp-12]
    mov [fs:0], ecx
    leave
    ret

global guest_except_handler:function
guest_except_handler:
    mov eax, 1                      ; continue the search
    ret

global shape_fs_read:function
shape_fs_read:
    mov eax, [esp+4]
    mov eax, [fs:eax]
    ret

global shape_fs_byte24:function
shape_fs_byte24:
    movzx eax, byte [fs:0x24]
    ret

global shape_rdtsc:function
shape_rdtsc:
    rdtsc
    ret

; NtReadFile twice through EDI: the halves of a buffer from the current position
global shape_read_twice:function
shape_read_twice:
    push ebp
    mov ebp, esp
    push edi
    mov edi, [kt_NtReadFile]
    push 0
    push dword [ebp+16]
    push dword [ebp+12]
    push dword [ebp+20]
    push 0
    push 0
    push 0
    push dword [ebp+8]
    call edi
    test eax, eax
    jnz .out
    mov eax, [ebp+12]
    add eax, [ebp+16]
    push 0
    push dword [ebp+16]
    push eax
    push dword [ebp+20]
    push 0
    push 0
    push 0
    push dword [ebp+8]
    call edi
.out:
    pop edi
    pop ebp
    ret

global shape_kernel_frequency:function
shape_kernel_frequency:
    call dword [kt_KeQueryPerformanceFrequency]
    ret

; raises to DPC level and lowers back: answers the IRQL it found
global shape_raise_irql:function
shape_raise_irql:
    call dword [kt_KeRaiseIrqlToDpcLevel]
    push eax
    mov ecx, eax
    call dword [kt_KfLowerIrql]
    pop eax
    ret

section .rodata
align 4
seh_scope_table:
    dd -1, 0, 0

section .text
extern kt_HalReturnToFirmware

; ends the run with the routine given; a call that never returns, then padding
global shape_abort:function
shape_abort:
    push dword [esp+4]
    call dword [kt_HalReturnToFirmware]
    int3
    int3

global shape_give_up:function
shape_give_up:
    push 0x4EAD
    call shape_abort
    int3
    int3
    int3

; float half(int x): the answer in ST(0)
global shape_half:function
shape_half:
    fild dword [esp+4]
    fmul dword [half_constant]
    ret

section .rodata
half_constant: dd 0.5
