; Device registers by constant address, each access one load or store of its width
; in program order, as the console's graphics and audio libraries make them.
bits 32

section .text

; device_nv2a(out*): the graphics library's start-up sequence (read 0xFD001804, set
; bit 2, write it back, clear 0xFD600140 and 0xFD009140), then the read-backs and
; the error path's read of 0xFD40014C; out[0..4] = first read, 0xFD001804,
; 0xFD600140, 0xFD009140, 0xFD40014C
global device_nv2a:function
device_nv2a:
    mov edx, [esp+4]
    mov eax, [0xFD001804]
    mov [edx], eax
    or eax, 4
    mov [0xFD001804], eax
    mov dword [0xFD600140], 0
    mov dword [0xFD009140], 0
    mov eax, [0xFD001804]
    mov [edx+4], eax
    mov eax, [0xFD600140]
    mov [edx+8], eax
    mov eax, [0xFD009140]
    mov [edx+12], eax
    mov eax, [0xFD40014C]
    mov [edx+16], eax
    ret

; device_apu(out*): a bounded busy wait that re-reads 0xFE820010 on every pass, a
; store and read-back at 0xFE820014, a byte store and byte loads; out[0..4] = passes
; the wait ran while bit 31 was clear, the last read of 0xFE820010, 0xFE820014 read
; back, the byte at 0xFE800002 read back, the byte at 0xFE800003
global device_apu:function
device_apu:
    mov edx, [esp+4]
    xor ecx, ecx
.wait:
    mov eax, [0xFE820010]
    test eax, 0x80000000
    jnz .waited
    inc ecx
    cmp ecx, 16
    jb .wait
.waited:
    mov [edx], ecx
    mov [edx+4], eax
    mov dword [0xFE820014], 0x00C0FFEE
    mov eax, [0xFE820014]
    mov [edx+8], eax
    mov al, 0x5A
    mov [0xFE800002], al
    movzx eax, byte [0xFE800002]
    mov [edx+12], eax
    movzx eax, byte [0xFE800003]
    mov [edx+16], eax
    ret
