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
