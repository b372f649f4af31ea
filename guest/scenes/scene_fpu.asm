; x87, SSE and MMX instruction shapes for the floating-point scenes: each routine
; runs one exercise and leaves its results in memory (or EAX), the x87 stack as it
; found it and the control word restored.
bits 32

FLOAT_TO_INT_SENTINEL equ 0x5E171E15

section .text

; fpu_arith(control, op, a*, b*, out*): *out = *a op *b under the control word;
; op 0 add, 1 multiply, 2 divide
global fpu_arith:function
fpu_arith:
    sub esp, 4
    fnstcw [esp]
    fldcw [esp+8]
    mov eax, [esp+16]
    fld qword [eax]
    mov eax, [esp+20]
    mov ecx, [esp+12]
    cmp ecx, 1
    je .mul
    cmp ecx, 2
    je .div
    fadd qword [eax]
    jmp .store
.mul:
    fmul qword [eax]
    jmp .store
.div:
    fdiv qword [eax]
.store:
    mov eax, [esp+24]
    fstp qword [eax]
    fldcw [esp]
    add esp, 4
    ret

; fpu_copy64(control, in*, out*): fld m64 then fstp m64
global fpu_copy64:function
fpu_copy64:
    sub esp, 4
    fnstcw [esp]
    fldcw [esp+8]
    mov eax, [esp+12]
    fld qword [eax]
    mov eax, [esp+16]
    fstp qword [eax]
    fldcw [esp]
    add esp, 4
    ret

; fpu_frndint(control, x*, out*)
global fpu_frndint:function
fpu_frndint:
    sub esp, 4
    fnstcw [esp]
    fldcw [esp+8]
    mov eax, [esp+12]
    fld qword [eax]
    frndint
    mov eax, [esp+16]
    fstp qword [eax]
    fldcw [esp]
    add esp, 4
    ret

; fpu_fistp(control, x*) -> the 32-bit integer fistp stores
global fpu_fistp:function
fpu_fistp:
    sub esp, 8
    fnstcw [esp]
    fldcw [esp+12]
    mov eax, [esp+16]
    fld qword [eax]
    fistp dword [esp+4]
    mov eax, [esp+4]
    fldcw [esp]
    add esp, 8
    ret

; fpu_compare_ax(a*, b*) -> EAX after fcompp of a with b and fnstsw ax, EAX being
; 0x12345678 before
global fpu_compare_ax:function
fpu_compare_ax:
    mov ecx, [esp+8]
    fld qword [ecx]
    mov ecx, [esp+4]
    fld qword [ecx]
    mov eax, 0x12345678
    fcompp
    fnstsw ax
    ret

; fpu_not_equal(a*, b*) -> 1 when test ah, 0x44 / jp takes the not-equal path
global fpu_not_equal:function
fpu_not_equal:
    mov ecx, [esp+8]
    fld qword [ecx]
    mov ecx, [esp+4]
    fcomp qword [ecx]
    fnstsw ax
    test ah, 0x44
    jp .different
    xor eax, eax
    ret
.different:
    mov eax, 1
    ret

; fpu_sahf_below(a*, b*) -> 1 when sahf / jb after fcomp of a with b says a < b
global fpu_sahf_below:function
fpu_sahf_below:
    mov ecx, [esp+4]
    fld qword [ecx]
    mov ecx, [esp+8]
    fcomp qword [ecx]
    fnstsw ax
    sahf
    jb .below
    xor eax, eax
    ret
.below:
    mov eax, 1
    ret

; fpu_fucomi_flags(a*, b*) -> CF | ZF << 1 | PF << 2 after fucomip of a with b
global fpu_fucomi_flags:function
fpu_fucomi_flags:
    mov ecx, [esp+8]
    fld qword [ecx]
    mov ecx, [esp+4]
    fld qword [ecx]
    fucomip st1
    fstp st0
    setc al
    setz cl
    setp dl
    movzx eax, al
    movzx ecx, cl
    movzx edx, dl
    lea eax, [eax+ecx*2]
    lea eax, [eax+edx*4]
    ret

; fpu_two_results(which, x*, y*, out*): out[0] = ST(0), out[1] = ST(1) afterwards;
; which 0 fptan of x, 1 fsincos of x, 2 fscale of x by y, 3 fyl2x of x and y above a
; marker (out[1] is then the marker), 4 fpatan of y over x
global fpu_two_results:function
fpu_two_results:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    mov edx, [esp+12]
    cmp eax, 1
    je .sincos
    cmp eax, 2
    je .scale
    cmp eax, 3
    je .log
    cmp eax, 4
    je .atan
    fld qword [ecx]
    fptan
    jmp .store
.sincos:
    fld qword [ecx]
    fsincos
    jmp .store
.scale:
    fld qword [edx]
    fld qword [ecx]
    fscale
    jmp .store
.log:
    fld qword [fpu_marker]
    fld qword [edx]
    fld qword [ecx]
    fyl2x
    jmp .store
.atan:
    fld qword [fpu_marker]
    fld qword [edx]
    fld qword [ecx]
    fpatan
.store:
    mov eax, [esp+16]
    fstp qword [eax]
    fstp qword [eax+8]
    ret

; fpu_fprem_loop(x*, y*, out*) -> passes << 16 | AH after the usual reduction loop
global fpu_fprem_loop:function
fpu_fprem_loop:
    mov ecx, [esp+8]
    fld qword [ecx]
    mov ecx, [esp+4]
    fld qword [ecx]
    xor ecx, ecx
    xor eax, eax
.again:
    inc ecx
    fprem
    fnstsw ax
    test ah, 4
    jnz .again
    mov edx, [esp+12]
    fstp qword [edx]
    fstp st0
    shr eax, 8
    and eax, 0xFF
    shl ecx, 16
    or eax, ecx
    ret

; fpu_load_m80(m80*, out*): fld m80, fstp m64
global fpu_load_m80:function
fpu_load_m80:
    mov eax, [esp+4]
    fld tword [eax]
    mov eax, [esp+8]
    fstp qword [eax]
    ret

; fpu_store_m32(x*) -> the bits fstp m32 stores
global fpu_store_m32:function
fpu_store_m32:
    sub esp, 4
    mov eax, [esp+8]
    fld qword [eax]
    fstp dword [esp]
    mov eax, [esp]
    add esp, 4
    ret

; fpu_float_to_int(x*, out*) -> ESP after the call of the run-time's float-to-int
; routine on *x minus ESP before it: out[0] = EDX:EAX, out[1] = what lies below x on
; the stack afterwards (the marker, once x is popped), out[2] = the word below ESP,
; still the sentinel when no return address was pushed
extern sub_00200000
global fpu_float_to_int:function
fpu_float_to_int:
    push ebx
    fld qword [fpu_marker]
    mov eax, [esp+8]
    fld qword [eax]
    mov dword [esp-4], FLOAT_TO_INT_SENTINEL
    mov ebx, esp
    call sub_00200000
    sub ebx, esp
    mov ecx, [esp+12]
    mov [ecx], eax
    mov [ecx+4], edx
    fstp qword [ecx+8]
    mov eax, [esp-4]
    mov [ecx+16], eax
    mov dword [ecx+20], 0
    mov eax, ebx
    neg eax
    pop ebx
    ret

; fpu_nine_pushes(values*, out*): nine fld m64 without a pop, then nine fstp m64
global fpu_nine_pushes:function
fpu_nine_pushes:
    mov eax, [esp+4]
    fld qword [eax]
    fld qword [eax+8]
    fld qword [eax+16]
    fld qword [eax+24]
    fld qword [eax+32]
    fld qword [eax+40]
    fld qword [eax+48]
    fld qword [eax+56]
    fld qword [eax+64]
    mov eax, [esp+8]
    fstp qword [eax]
    fstp qword [eax+8]
    fstp qword [eax+16]
    fstp qword [eax+24]
    fstp qword [eax+32]
    fstp qword [eax+40]
    fstp qword [eax+48]
    fstp qword [eax+56]
    fstp qword [eax+64]
    ret

; sse_convert(which, bits) -> the integer result: 0 cvttss2si, 1 cvtss2si,
; 2 cvtsi2ss (bits is the integer, the result the single's bits)
global sse_convert:function
sse_convert:
    mov ecx, [esp+4]
    movss xmm0, [esp+8]
    cmp ecx, 1
    je .rounded
    cmp ecx, 2
    je .from_int
    cvttss2si eax, xmm0
    ret
.rounded:
    cvtss2si eax, xmm0
    ret
.from_int:
    mov eax, [esp+8]
    cvtsi2ss xmm1, eax
    movss [esp+8], xmm1
    mov eax, [esp+8]
    ret

; sse_scalar(which, a, b) -> the bits of lane 0: 0 rcpss a, 1 rsqrtss a, 2 sqrtss a,
; 3 maxss a, b, 4 minss a, b, 5 addss, 6 divss
global sse_scalar:function
sse_scalar:
    mov ecx, [esp+4]
    movss xmm0, [esp+8]
    movss xmm1, [esp+12]
    cmp ecx, 1
    je .rsqrt
    cmp ecx, 2
    je .sqrt
    cmp ecx, 3
    je .max
    cmp ecx, 4
    je .min
    cmp ecx, 5
    je .add
    cmp ecx, 6
    je .div
    rcpss xmm0, xmm0
    jmp .done
.rsqrt:
    rsqrtss xmm0, xmm0
    jmp .done
.sqrt:
    sqrtss xmm0, xmm0
    jmp .done
.max:
    maxss xmm0, xmm1
    jmp .done
.min:
    minss xmm0, xmm1
    jmp .done
.add:
    addss xmm0, xmm1
    jmp .done
.div:
    divss xmm0, xmm1
.done:
    movss [esp+8], xmm0
    mov eax, [esp+8]
    ret

; sse_comiss_lahf(a, b) -> EAX after comiss a, b and lahf, EAX being 0x12345678 before
global sse_comiss_lahf:function
sse_comiss_lahf:
    movss xmm0, [esp+4]
    movss xmm1, [esp+8]
    mov eax, 0x12345678
    comiss xmm0, xmm1
    lahf
    ret

; sse_lahf_parity(a, b) -> 1 when lahf / test ah, 0x44 / jnp after comiss jumps
global sse_lahf_parity:function
sse_lahf_parity:
    movss xmm0, [esp+4]
    comiss xmm0, [esp+8]
    lahf
    test ah, 0x44
    jnp .jumped
    xor eax, eax
    ret
.jumped:
    mov eax, 1
    ret

; sse_ucomiss_flags(a, b) -> CF | ZF << 1 | PF << 2 after ucomiss a, b
global sse_ucomiss_flags:function
sse_ucomiss_flags:
    movss xmm0, [esp+4]
    ucomiss xmm0, [esp+8]
    setc al
    setz cl
    setp dl
    movzx eax, al
    movzx ecx, cl
    movzx edx, dl
    lea eax, [eax+ecx*2]
    lea eax, [eax+edx*4]
    ret

; sse_vectors(a*, b*, out*): sixteen-byte results of the packed operations, in order:
; movss load into a full register then addss, mulps, shufps, unpcklps, movhlps,
; andps with the sign mask cleared, cmpltps, maxps
global sse_vectors:function
sse_vectors:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    mov edx, [esp+12]
    movups xmm1, [eax]
    movss xmm1, [ecx]
    movups xmm2, [ecx]
    addss xmm1, xmm2
    movups [edx], xmm1
    movups xmm0, [eax]
    mulps xmm0, [ecx]
    movups [edx+16], xmm0
    movups xmm0, [eax]
    shufps xmm0, xmm2, 0x1B
    movups [edx+32], xmm0
    movups xmm0, [eax]
    unpcklps xmm0, xmm2
    movups [edx+48], xmm0
    movups xmm0, [eax]
    movhlps xmm0, xmm2
    movups [edx+64], xmm0
    movups xmm0, [eax]
    andps xmm0, [sse_abs_mask]
    movups [edx+80], xmm0
    movups xmm0, [eax]
    cmpltps xmm0, xmm2
    movups [edx+96], xmm0
    movups xmm0, [eax]
    maxps xmm0, xmm2
    movups [edx+112], xmm0
    ret

; mmx_pairs(which, a*, b*, out*): *out = a op b on MMX registers: 0 packssdw,
; 1 packsswb, 2 packuswb a with itself, 3 psllw a by the count *b, 4 pmaddwd,
; 5 pcmpeqd a with itself, 6 psrad by *b, 7 pslld by *b, 8 psrld by *b, 9 paddw,
; 10 psraw by 3, 11 punpcklbw, 12 pmullw
global mmx_pairs:function
mmx_pairs:
    push ebx
    mov ebx, [esp+8]
    mov eax, [esp+12]
    mov ecx, [esp+16]
    movq mm0, [eax]
    movq mm1, [ecx]
    movd mm2, [ecx]
    cmp ebx, 1
    je .packsswb
    cmp ebx, 2
    je .packuswb
    cmp ebx, 3
    je .psllw
    cmp ebx, 4
    je .pmaddwd
    cmp ebx, 5
    je .pcmpeqd
    cmp ebx, 6
    je .psrad
    cmp ebx, 7
    je .pslld
    cmp ebx, 8
    je .psrld
    cmp ebx, 9
    je .paddw
    cmp ebx, 10
    je .psraw
    cmp ebx, 11
    je .punpcklbw
    cmp ebx, 12
    je .pmullw
    packssdw mm0, mm1
    jmp .store
.packsswb:
    packsswb mm0, mm1
    jmp .store
.packuswb:
    packuswb mm0, mm0
    jmp .store
.psllw:
    mov edx, [ecx]
    movd mm2, edx
    psllw mm0, mm2
    jmp .store
.pmaddwd:
    pmaddwd mm0, mm1
    jmp .store
.pcmpeqd:
    pcmpeqd mm0, mm0
    jmp .store
.psrad:
    psrad mm0, mm2
    jmp .store
.pslld:
    pslld mm0, mm2
    jmp .store
.psrld:
    psrld mm0, mm2
    jmp .store
.paddw:
    paddw mm0, mm1
    jmp .store
.psraw:
    psraw mm0, 3
    jmp .store
.punpcklbw:
    punpcklbw mm0, mm1
    jmp .store
.pmullw:
    pmullw mm0, mm1
.store:
    mov edx, [esp+20]
    movq [edx], mm0
    pmovmskb eax, mm0
    emms
    pop ebx
    ret

; mmx_tail_double(a*, out*) and mmx_tail_negate(a*, out*): compute into MM0 and leave
; through the shared tail, which stores MM0
global mmx_tail_double:function
mmx_tail_double:
    mov eax, [esp+4]
    movq mm0, [eax]
    paddw mm0, mm0
    jmp mmx_tail_store

global mmx_tail_negate:function
mmx_tail_negate:
    mov eax, [esp+4]
    pxor mm0, mm0
    psubw mm0, [eax]
    jmp mmx_tail_store

global mmx_tail_store:function
mmx_tail_store:
    mov edx, [esp+8]
    movq [edx], mm0
    emms
    ret

section .rodata
align 16
sse_abs_mask: dd 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF
fpu_marker: dq 42.0
; A constant that happens to name the last byte of the float-to-int routine's fistp,
; as game data often does: the routine must stay whole and known by its shape.
global fpu_word_inside_routine
fpu_word_inside_routine: dd 0x0020001B
