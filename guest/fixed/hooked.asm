; The game routines the runtime replaces or wraps, with the bodies the replacing
; code still calls, and the routines those call. Each keeps the guest form the
; replacement relies on (arguments, what it pops, what it answers).
bits 32

extern kt_NtYieldExecution
extern game_wait_flag, game_player_mask, game_player_records, game_session_byte
extern guest_game_thread
extern profile_save_record
global hooked_state:data

; Counters and words these routines keep, read by the scenes.
section .data
align 4
hooked_state:
profile_saves:        dd 0
movie_stops:          dd 0
pad_builds:           dd 0
yield_calls:          dd 0
player_calls:         dd 0, 0
player_bytes:         dd 0, 0
player_block_extra:   dd 0
status_calls:         dd 0
status_value:         dd 0
movie_volume:         dd 0
movie_name:           dd 0
surfaces:             dd 0
kicks:                dd 0
presents:             dd 0
audio_steps:          dd 0
device_queries:       dd 0
audio_interrupts:     dd 0

; ---- profile save(slot): writes the record to its file, answers 1 ------------------
section .text.at_00023D00 progbits alloc exec nowrite align=1
global sub_00023D00:function
sub_00023D00:
    inc dword [profile_saves]
    call profile_save_record
    mov eax, 1
    ret

; ---- tail stub into the movie-stop routine --------------------------------------------
section .text.at_00068F40 progbits alloc exec nowrite align=1
global sub_00068F40:function
sub_00068F40:
    jmp sub_000F9A10

; ---- wait loop: while the flag is set, sleep a little ---------------------------------
section .text.at_000D92C0 progbits alloc exec nowrite align=1
global sub_000D92C0:function
sub_000D92C0:
.again:
    cmp dword [game_wait_flag], 0
    je .done
    push 1
    call sub_000FA3D0
    add esp, 4
    jmp .again
.done:
    ret

; ---- start routine of the game thread the runtime tracks ------------------------------
section .text.at_000F70C0 progbits alloc exec nowrite align=1
global sub_000F70C0:function
sub_000F70C0:
    jmp guest_game_thread

; ---- a loop that closes with a jump back to its own entry (at 0xF94BC) -------------
section .text.at_000F9410 progbits alloc exec nowrite align=1
global sub_000F9410:function
sub_000F9410:
    cmp dword [game_wait_flag], 0
    je .done
    push 1
    call sub_000FA3D0
    add esp, 4
    times (0xF94BC - 0xF9410) - ($ - $$) nop
    jmp sub_000F9410
.done:
    ret

; ---- movie stop ---------------------------------------------------------------------------
section .text.at_000F9A10 progbits alloc exec nowrite align=1
global sub_000F9A10:function
sub_000F9A10:
    inc dword [movie_stops]
    xor eax, eax
    ret

; ---- session byte store(byte) ----------------------------------------------------------
section .text.at_000F9E10 progbits alloc exec nowrite align=1
global sub_000F9E10:function
sub_000F9E10:
    mov cl, [esp+4]
    mov [game_session_byte], cl
    ret

; ---- sleep(ms): gives the other threads a turn ---------------------------------------
section .text.at_000FA3D0 progbits alloc exec nowrite align=1
global sub_000FA3D0:function
sub_000FA3D0:
    inc dword [yield_calls]
    call dword [kt_NtYieldExecution]
    ret

; ---- per-frame pad building ------------------------------------------------------------
section .text.at_000FA760 progbits alloc exec nowrite align=1
global sub_000FA760:function
sub_000FA760:
    inc dword [pad_builds]
    ret

; ---- a loop over the two players; its middle block is replaced at 0x1215B2 --------
section .text.at_00121590 progbits alloc exec nowrite align=1
global sub_00121590:function, sub_001215A3:function, sub_001215B0:function, sub_001215B2:function
sub_00121590:
    push esi
    xor esi, esi
    times (0x1215A3 - 0x121590) - ($ - $$) nop
sub_001215A3:                      ; loop head: the player mask in AL
    mov al, [game_player_mask]
    times (0x1215B0 - 0x121590) - ($ - $$) nop
sub_001215B0:
    jmp short sub_001215B2
sub_001215B2:                      ; the block, with the player index in ESI
    mov ecx, esi
    inc ecx                         ; player bit: 1, then 2
    test al, cl
    jz .next_player
    inc dword [player_block_extra]
    imul edx, esi, 148
    movzx eax, byte [edx + game_player_records]
    push eax
    push esi
    times (0x121606 - 0x121590) - ($ - $$) nop
    call sub_00137530               ; returns to 0x12160B
    add esp, 8
.next_player:
    inc esi
    cmp esi, 2
    jl sub_001215A3
    pop esi
    jmp sub_00137450

; after the loop: answers the calls made for player 0
section .text.at_00137450 progbits alloc exec nowrite align=1
global sub_00137450:function
sub_00137450:
    mov eax, [player_calls]
    ret

; per-player step(player, byte)
section .text.at_00137530 progbits alloc exec nowrite align=1
global sub_00137530:function
sub_00137530:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    and eax, 1
    inc dword [player_calls + eax*4]
    mov [player_bytes + eax*4], ecx
    ret

; ---- fibers: create(stack size, routine, parameter), delete(fiber), switch(fiber) ---
section .text.at_002BB76A progbits alloc exec nowrite align=1
global sub_002BB76A:function
sub_002BB76A:
    xor eax, eax
    ret 12

section .text.at_002BB7F6 progbits alloc exec nowrite align=1
global sub_002BB7F6:function
sub_002BB7F6:
    ret 4

section .text.at_002BB809 progbits alloc exec nowrite align=1
global sub_002BB809:function
sub_002BB809:
    ret 4

; ---- status poll: answers the status word ------------------------------------------
section .text.at_002FBAE0 progbits alloc exec nowrite align=1
global sub_002FBAE0:function
sub_002FBAE0:
    inc dword [status_calls]
    mov eax, [status_value]
    ret

; ---- movie player volume(player, volume) --------------------------------------------
section .text.at_0030E0E0 progbits alloc exec nowrite align=1
global sub_0030E0E0:function
sub_0030E0E0:
    mov eax, [esp+8]
    mov [movie_volume], eax
    ret

; ---- movie start(player, file name) ----------------------------------------------------
section .text.at_0031BBB0 progbits alloc exec nowrite align=1
global sub_0031BBB0:function
sub_0031BBB0:
    mov eax, [esp+8]
    mov [movie_name], eax
    xor eax, eax
    ret

; ---- graphics: surface creation(resource), push-buffer kick (device in ECX), present -
section .text.at_003447D0 progbits alloc exec nowrite align=1
global sub_003447D0:function
sub_003447D0:
    inc dword [surfaces]
    mov eax, [esp+4]
    ret

section .text.at_00349E80 progbits alloc exec nowrite align=1
global sub_00349E80:function
sub_00349E80:
    inc dword [kicks]
    ret

section .text.at_0034AF80 progbits alloc exec nowrite align=1
global sub_0034AF80:function
sub_0034AF80:
    inc dword [presents]
    xor eax, eax
    ret

; ---- the vblank event object (a synchronisation event, not signalled) -------------
section .text.at_003572BC progbits alloc noexec write align=1
global game_vblank_event:data
game_vblank_event:
    db 1, 0, 4, 0                   ; type, absolute, size in dwords, inserted
    dd 0                            ; signal state
    dd game_vblank_event + 8        ; empty wait list
    dd game_vblank_event + 8

; ---- audio: interrupt routine(interrupt, context), step and busy wait (object in ECX)
section .text.at_00363360 progbits alloc exec nowrite align=1
global sub_00363360:function
sub_00363360:
    inc dword [audio_interrupts]
    mov eax, 1
    ret 8

section .text.at_00369B74 progbits alloc exec nowrite align=1
global sub_00369B74:function
sub_00369B74:
    inc dword [audio_steps]
    and word [ecx+18], 0x7FFF
    ret

section .text.at_0036A38C progbits alloc exec nowrite align=1
global sub_0036A38C:function
sub_0036A38C:
    test byte [ecx+18], 1
    jz .done
.wait:
    cmp word [ecx+18], 0
    jge .done
    push ecx
    call sub_00369B74
    pop ecx
    jmp .wait
.done:
    ret

; ---- the input library: device query(type), device changes(type, in, out), open(type,
; port, slot, polling), close(handle), capabilities(handle, caps), state(handle,
; state), output(handle, feedback). Without devices they report none.
section .text.at_003B9913 progbits alloc exec nowrite align=1
global sub_003B9913:function
sub_003B9913:
    inc dword [device_queries]
    xor eax, eax
    ret 4

section .text.at_003B9935 progbits alloc exec nowrite align=1
global sub_003B9935:function
sub_003B9935:
    mov ecx, [esp+8]
    test ecx, ecx
    jz .no_insertions
    mov dword [ecx], 0
.no_insertions:
    mov ecx, [esp+12]
    test ecx, ecx
    jz .no_removals
    mov dword [ecx], 0
.no_removals:
    xor eax, eax
    ret 12

section .text.at_003B9E12 progbits alloc exec nowrite align=1
global sub_003B9E12:function
sub_003B9E12:
    xor eax, eax
    ret 16

section .text.at_003B9E68 progbits alloc exec nowrite align=1
global sub_003B9E68:function
sub_003B9E68:
    xor eax, eax
    ret 4

section .text.at_003B9E74 progbits alloc exec nowrite align=1
global sub_003B9E74:function
sub_003B9E74:
    mov eax, 1167
    ret 8

section .text.at_003BA04C progbits alloc exec nowrite align=1
global sub_003BA04C:function
sub_003BA04C:
    mov eax, 1167
    ret 8

section .text.at_003BA0BF progbits alloc exec nowrite align=1
global sub_003BA0BF:function
sub_003BA0BF:
    mov eax, 1167
    ret 8
