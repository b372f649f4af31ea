; The C run-time's float-to-integer routine as the game's compiler ships it: ST(0)
; truncated to a 64-bit integer in EDX:EAX and popped. No profile line names it; the
; translator knows it by its shape.
bits 32

section .text.at_00200000 progbits alloc exec nowrite align=1
global sub_00200000:function
sub_00200000:
    push ebp
    mov ebp, esp
    add esp, -12
    wait
    fnstcw [ebp-2]
    wait
    mov ax, [ebp-2]
    or ah, 0x0C
    mov [ebp-4], ax
    fldcw [ebp-4]
    fistp qword [ebp-12]
    fldcw [ebp-2]
    mov eax, [ebp-12]
    mov edx, [ebp-8]
    leave
    ret
