; A switch whose jump table starts at guest 0x34DF64, which is also an entry, as in
; the game: its first word is translated as code and run by nobody. Case 0 sits at
; 0x34DFC3, so that word's bytes read as ret.
bits 32

section .text.at_0034DF64 progbits alloc exec nowrite align=1
shape_entry_table:
    dd shape_table_switch.case0, shape_table_switch.case1, shape_table_switch.case2, shape_table_switch.case3

; shape_table_switch(n): 0x100 + n * 0x11 for n up to 3, else 0xDEF
global shape_table_switch:function
shape_table_switch:
    mov eax, [esp+4]
    cmp eax, 3
    ja .default
    jmp [shape_entry_table + eax*4]
    times 0x5F - ($ - $$) int3
.case0:
    mov eax, 0x100
    ret
.case1:
    mov eax, 0x111
    ret
.case2:
    mov eax, 0x122
    ret
.case3:
    mov eax, 0x133
    ret
.default:
    mov eax, 0xDEF
    ret
