; The graphics library's kick as the game calls it (device in ECX), with the callee-
; saved registers checked across it, and a push-buffer callback that clobbers them.
bits 32

extern sub_00349E80

section .data
align 4
global nv2a_callback_log:data
nv2a_callback_log:   dd 0, 0, 0, 0     ; contexts in call order
global nv2a_callback_calls:data
nv2a_callback_calls: dd 0

section .text

; nv2a_kick_preserving(device): 1 when EBX, ESI and EDI came back from the kick
global nv2a_kick_preserving:function
nv2a_kick_preserving:
    push ebx
    push esi
    push edi
    mov ecx, [esp+16]
    mov ebx, 0x0B0B0B0B
    mov esi, 0x05050505
    mov edi, 0x0D0D0D0D
    call sub_00349E80
    xor eax, eax
    cmp ebx, 0x0B0B0B0B
    jne .done
    cmp esi, 0x05050505
    jne .done
    cmp edi, 0x0D0D0D0D
    jne .done
    mov eax, 1
.done:
    pop edi
    pop esi
    pop ebx
    ret

; nv2a_callback(context): the push buffer's callback; logs its context
global nv2a_callback:function
nv2a_callback:
    mov eax, [nv2a_callback_calls]
    mov edx, [esp+4]
    and eax, 3
    mov [nv2a_callback_log + eax*4], edx
    inc dword [nv2a_callback_calls]
    mov ebx, 0xDEAD0001
    mov esi, 0xDEAD0002
    mov edi, 0xDEAD0003
    ret
