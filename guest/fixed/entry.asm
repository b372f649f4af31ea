; The executable's entry, its thread start-up, the static-initialiser walk, the
; first and last function entries, and the odd entries between functions: padding,
; the four do-nothing routines and the one routine that calls no code.
bits 32

extern kt_PsCreateSystemThreadEx, kt_PsTerminateSystemThread
extern guest_main_thread
extern garbage_call_target

; ---- first entry of the code range: int identity(int) ----------------------------
section .text.at_00011000 progbits alloc exec nowrite align=1
global sub_00011000:function
sub_00011000:
    mov eax, [esp+4]
    ret

; ---- the four routines that do nothing (reached through the function table) ------
section .text.at_00015A80 progbits alloc exec nowrite align=1
global sub_00015A80:function
sub_00015A80:
    ret

section .text.at_0001D5A1 progbits alloc exec nowrite align=1
global sub_0001D5A1:function
sub_0001D5A1:
    ret

section .text.at_00107F27 progbits alloc exec nowrite align=1
global sub_00107F27:function
sub_00107F27:
    ret

section .text.at_0028E13F progbits alloc exec nowrite align=1
global sub_0028E13F:function
sub_0028E13F:
    ret

; ---- a lone ret, two entries into int 3 padding, then int twice(int) -------------
section .text.at_000200B4 progbits alloc exec nowrite align=1
global sub_000200B4:function, sub_000200B5:function, sub_000200B6:function, sub_000200B7:function
sub_000200B4:
    ret
sub_000200B5:
    int3
sub_000200B6:
    int3
sub_000200B7:
    mov eax, [esp+4]
    add eax, eax
    ret

; ---- two byte additions, then a call to an address that holds no code -----------
section .text.at_000CFF01 progbits alloc exec nowrite align=1
global sub_000CFF01:function
sub_000CFF01:
    add [eax], al
    add [eax], al
    call garbage_call_target
    ret

; ---- the entry point: create the first thread, which runs the game ---------------
section .text.at_002BBB93 progbits alloc exec nowrite align=1
global xbe_entry_point:function, guest_thread_startup:function
xbe_entry_point:
    push ebp
    mov ebp, esp
    sub esp, 8                      ; [ebp-4] thread handle, [ebp-8] thread id
    push guest_thread_startup       ; system routine
    push 0                          ; debugger thread
    push 0                          ; create suspended
    push 0                          ; start context
    push guest_main_thread          ; start routine
    lea eax, [ebp-8]
    push eax                        ; thread id out
    push 0                          ; TLS size
    push 0x10000                    ; kernel stack size
    push 0                          ; extension size
    lea eax, [ebp-4]
    push eax                        ; handle out
    call dword [kt_PsCreateSystemThreadEx]
    mov esp, ebp                    ; the first thread ran inline and normally ends the run
    pop ebp
    ret

; system routine(start routine, start context): runs the routine and ends the thread.
guest_thread_startup:
    push ebp
    mov ebp, esp
    push dword [ebp+12]
    call dword [ebp+8]
    add esp, 4
    push eax
    call dword [kt_PsTerminateSystemThread]
    pop ebp
    ret

; ---- the static-initialiser walk: the pointer, then both tables -------------------
section .text.at_002BD44C progbits alloc exec nowrite align=1
global sub_002BD44C:function
sub_002BD44C:
    push esi
    mov eax, [0x007C969C]
    test eax, eax
    jz .first_table
    call eax
.first_table:
    mov esi, 0x004976B4
.next_a:
    cmp esi, 0x004976CC
    jae .second_table
    mov eax, [esi]
    test eax, eax
    jz .skip_a
    cmp eax, -1
    je .skip_a
    call eax
.skip_a:
    add esi, 4
    jmp .next_a
.second_table:
    mov esi, 0x00497590
.next_b:
    cmp esi, 0x004976B0
    jae .done
    mov eax, [esi]
    test eax, eax
    jz .skip_b
    cmp eax, -1
    je .skip_b
    call eax
.skip_b:
    add esi, 4
    jmp .next_b
.done:
    pop esi
    ret

; ---- last entry of the code range ----------------------------------------------------
section .text.at_003C146C progbits alloc exec nowrite align=1
global sub_003C146C:function
sub_003C146C:
    ret
