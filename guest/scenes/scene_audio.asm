; The audio library's busy wait takes its object in ECX.
bits 32

extern sub_0036A38C

section .text

; audio_busy_wait(object*)
global audio_busy_wait:function
audio_busy_wait:
    mov ecx, [esp+4]
    call sub_0036A38C
    ret

extern kt_KeInitializeInterrupt

; audio_init_interrupt(object*, routine, context): KeInitializeInterrupt with vector,
; level, mode and sharing 0, its arguments pushed as the console's libraries push them.
global audio_init_interrupt:function
audio_init_interrupt:
    push 0
    push 0
    push 0
    push 0
    push dword [esp+28]
    push dword [esp+28]
    push dword [esp+28]
    call dword [kt_KeInitializeInterrupt]
    ret
