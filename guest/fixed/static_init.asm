; The static-initialiser pointer and the two initialiser tables the start-up walk
; calls: the pointer first, then [0x4976B4, 0x4976CC), then [0x497590, 0x4976B0).
; Empty slots hold 0 or -1, as a linker leaves them.
bits 32

extern cinit_pointer, cinit_a0, cinit_a1, cinit_b0, cinit_b1, cinit_b2

section .sinit.at_007C969C progbits alloc noexec write align=4
    dd cinit_pointer

section .cinit.at_00497590 progbits alloc noexec write align=4
    dd 0
    dd cinit_b0
    dd -1
    dd cinit_b1
    dd cinit_b2
    times (0x4976B0 - 0x497590) - ($ - $$) db 0

section .cinit.at_004976B4 progbits alloc noexec write align=4
    dd -1
    dd cinit_a0
    dd 0
    dd cinit_a1
    dd 0
    dd 0
