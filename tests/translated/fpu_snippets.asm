; Guest snippets of x87, SSE, MMX and system instructions, translated by
; emit_fpu_snippets and run by fpu_emit_test. Each snippet is one guest function; the
; table at the start lists the float-to-integer routine, then the snippets in order.
; Data lives at fixed guest addresses the test fills (DATA and RES areas).
bits 32
org 0x00011000

DATA equ 0x00100000
A    equ DATA + 0x00      ; qword operands
B    equ DATA + 0x08
CW   equ DATA + 0x10      ; control word for fldcw
M80  equ DATA + 0x20      ; ten bytes
FA   equ DATA + 0x40      ; single operands
FB   equ DATA + 0x44
Q0   equ DATA + 0x50      ; MMX qwords
Q1   equ DATA + 0x58
V    equ DATA + 0x60      ; four singles
W    equ DATA + 0x70
RES  equ DATA + 0x100

table:
  dd (table_end - table) / 4 - 2
  dd ftol
  dd s_divide, s_add_reload, s_multiply, s_frndint, s_fistp, s_compare_test, s_compare_sahf
  dd s_fptan, s_fsincos, s_fscale, s_fyl2x, s_fprem, s_m80, s_fst32, s_nine, s_ftol
  dd s_movss_addss, s_comiss_lahf, s_comiss_jp, s_rcpss, s_cvttss2si, s_mulps
  dd s_packssdw, s_psllw, s_pmaddwd, s_pmovmskb, s_mmx_tail, s_mmx_receiver
  dd s_rdtsc, s_fs_byte, s_fcomi, s_fild_fistp16, s_fstp_m80
  dd s_x87_caller, s_x87_callee, s_xmm_caller, s_xmm_callee, s_x87_poll
table_end:

ftol:                     ; the run-time's float-to-integer routine (never translated)
  ret

s_divide:                 ; 1/3 under the control word at CW
  fldcw [CW]
  fld1
  fdiv qword [B]
  fstp qword [RES]
  ret
s_add_reload:             ; A + B; then A loaded and stored again
  fldcw [CW]
  fld qword [A]
  fadd qword [B]
  fstp qword [RES]
  fld qword [A]
  fstp qword [RES + 8]
  ret
s_multiply:
  fldcw [CW]
  fld qword [A]
  fmul qword [B]
  fstp qword [RES]
  ret
s_frndint:
  fldcw [CW]
  fld qword [A]
  frndint
  fstp qword [RES]
  ret
s_fistp:
  fldcw [CW]
  fld qword [A]
  fistp dword [RES]
  ret
s_compare_test:           ; RES = 1 when "equal" (test ah, 0x44; jp not taken), else 2
  fld qword [A]
  fcomp qword [B]
  fnstsw ax
  test ah, 0x44
  jp .not_equal
  mov dword [RES], 1
  ret
.not_equal:
  mov dword [RES], 2
  ret
s_compare_sahf:           ; RES = 1 below, 2 equal, 3 above; ST(1) = A, ST(0) = B: fcompp
  fld qword [A]
  fld qword [B]
  fxch
  fcompp
  fnstsw ax
  sahf
  jb .below
  jz .equal
  mov dword [RES], 3
  ret
.below:
  mov dword [RES], 1
  ret
.equal:
  mov dword [RES], 2
  ret
s_fptan:
  fld qword [A]
  fptan
  fstp qword [RES]
  fstp qword [RES + 8]
  ret
s_fsincos:
  fld qword [A]
  fsincos
  fstp qword [RES]
  fstp qword [RES + 8]
  ret
s_fscale:                 ; ST(0) = A scaled by ST(1) = B
  fld qword [B]
  fld qword [A]
  fscale
  fstp qword [RES]
  fstp qword [RES + 8]
  ret
s_fyl2x:                  ; ST(1) = B times log2 of ST(0) = A
  fld qword [B]
  fld qword [A]
  fyl2x
  fstp qword [RES]
  ret
s_fprem:                  ; the guest's loop while C2 is set runs once; RES+8 counts passes
  mov dword [RES + 8], 0
  fld qword [B]
  fld qword [A]
.again:
  inc dword [RES + 8]
  fprem
  fnstsw ax
  test ah, 4
  jnz .again
  fstp qword [RES]
  fstp st0
  ret
s_m80:
  fld tword [M80]
  fstp qword [RES]
  ret
s_fst32:
  fld qword [A]
  fstp dword [RES]
  ret
s_nine:
  fld1
  fld1
  fld1
  fld1
  fld1
  fld1
  fld1
  fld1
  fldz
  ret
s_ftol:
  fld qword [A]
  call ftol
  mov [RES], eax
  mov [RES + 4], edx
  ret

s_movss_addss:            ; XMM1 held four lanes; movss from memory clears 1 to 3
  movss xmm1, [FA]
  addss xmm1, xmm2
  movups [RES], xmm1
  ret
s_comiss_lahf:
  movss xmm0, [FA]
  comiss xmm0, [FB]
  lahf
  mov [RES], eax
  ret
s_comiss_jp:              ; RES = 1 unordered, 2 below, 3 other
  movss xmm0, [FA]
  ucomiss xmm0, [FB]
  jp .unordered
  jb .below
  mov dword [RES], 3
  ret
.unordered:
  mov dword [RES], 1
  ret
.below:
  mov dword [RES], 2
  ret
s_rcpss:
  rcpss xmm0, [FA]
  rsqrtss xmm1, [FB]
  movss [RES], xmm0
  movss [RES + 4], xmm1
  ret
s_cvttss2si:
  cvttss2si eax, [FA]
  cvtss2si ecx, [FB]
  mov [RES], eax
  mov [RES + 4], ecx
  ret
s_mulps:
  movaps xmm0, [V]
  mulps xmm0, [W]
  maxps xmm0, [W]
  movups [RES], xmm0
  ret

s_packssdw:
  movq mm0, [Q0]
  packssdw mm0, [Q1]
  movq [RES], mm0
  movq mm1, [Q0]
  packuswb mm1, mm1
  movq [RES + 8], mm1
  emms
  ret
s_psllw:                  ; by the count in ECX
  movq mm0, [Q0]
  movd mm1, ecx
  psllw mm0, mm1
  movq [RES], mm0
  emms
  ret
s_pmaddwd:
  movq mm0, [Q0]
  pmaddwd mm0, [Q1]
  movq [RES], mm0
  emms
  ret
s_pmovmskb:
  movq mm0, [Q0]
  pmovmskb eax, mm0
  mov [RES], eax
  emms
  ret
s_mmx_tail:               ; leaves MM0 live across a tail transfer
  movq mm0, [Q0]
  paddd mm0, [Q1]
  jmp s_mmx_receiver
s_mmx_receiver:
  movq [RES], mm0
  emms
  ret

s_rdtsc:
  rdtsc
  ret
s_fs_byte:
  movzx eax, byte [fs:0x24]
  ret
s_fcomi:                  ; RES = 1 below, 2 equal or unordered, 3 above
  fld qword [B]
  fld qword [A]
  fcomip st0, st1
  fstp st0
  jb .below
  jz .equal
  mov dword [RES], 3
  ret
.below:
  mov dword [RES], 1
  ret
.equal:
  mov dword [RES], 2
  ret
s_fild_fistp16:
  fild dword [FA]
  fistp word [RES]
  fild word [FB]
  fistp dword [RES + 4]
  ret
s_fstp_m80:
  fld qword [A]
  fstp tword [RES]
  ret

s_x87_caller:             ; RES = A doubled by the callee, times the B it leaves on the stack
  fld qword [A]
  call s_x87_callee
  fmulp st1, st0
  fstp qword [RES]
  ret
s_x87_callee:             ; doubles its caller's ST(0) and returns B above it
  fadd st0, st0
  fld qword [B]
  ret
s_xmm_caller:             ; RES = V + W from the callee, plus the XMM2 it set (W)
  movups xmm0, [V]
  call s_xmm_callee
  addps xmm0, xmm2
  movups [RES], xmm0
  ret
s_xmm_callee:             ; also sets XMM1, which its caller never names
  addps xmm0, [W]
  movups xmm1, [W]
  movaps xmm2, xmm1
  ret
s_x87_poll:               ; RES = A + A + A, through a loop whose back edge polls
  fldz
  mov ecx, 3
.again:
  fadd qword [A]
  dec ecx
  jnz .again
  fstp qword [RES]
  ret
