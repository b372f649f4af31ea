# The game's facts, for a build from the user's own QRVN.xbe (QRVNE_GUEST_XBE). Nothing
# generated from the game is ever committed: the build writes it into its own folder.
code_range 0x11000 0x3C146C
entry_point 0x2BBB93
thunk_table 0x3C14C0 151

# Hooked addresses; "replaced" keeps the guest body as sub_XXXXXXXX for the hook.
hook 0x15A80 xbox_NoOp
hook 0x1D5A1 xbox_NoOp
hook 0x107F27 xbox_NoOp
hook 0x28E13F xbox_NoOp
hook 0xD92C0 xbox_HookWaitLoop
hook 0xF9A10 xbox_HookGameMovieStop replaced
hook 0xF9E10 xbox_HookSessionByteStore replaced
hook 0xFA760 xbox_HookPadBuilder replaced
hook 0x1215B2 xbox_HookTwoPlayerBlock replaced
hook 0x2BB76A xbox_HookCreateFiber
hook 0x2BB7F6 xbox_HookDeleteFiber
hook 0x2BB809 xbox_HookSwitchToFiber
hook 0x2BD44C xbox_HookRunStaticInitializers
hook 0x2FBAE0 xbox_HookStatusPoll replaced
hook 0x31BBB0 xbox_HookMwPlyStartFname replaced
hook 0x3352A4 xbox_HookRand replaced
hook 0x335A80 xbox_HookMemmove
hook 0x3447D0 xbox_HookRememberSurface replaced
hook 0x349E80 xbox_HookPushBufferKick
hook 0x34AF80 xbox_HookPresent replaced
hook 0x36A38C xbox_HookAudioBusyWait
hook 0x3B9913 xbox_HookXGetDevices replaced
hook 0x3B9935 xbox_HookXGetDeviceChanges replaced
hook 0x3B9E12 xbox_HookXInputOpen replaced
hook 0x3B9E68 xbox_HookXInputClose replaced
hook 0x3B9E74 xbox_HookXInputGetCapabilities replaced
hook 0x3BA04C xbox_HookXInputGetState replaced
hook 0x3BA0BF xbox_HookXInputSetState replaced

# Routines hooks call by name.
entry 0xFA3D0
entry 0x1215A3
entry 0x137450
entry 0x137530
entry 0x30E0E0
entry 0x369B74

# The frame routines that hand EBP back to their caller.
frame_routine 0x33720C sets
frame_routine 0x3384D4 sets
frame_routine 0x337247 restores

# The run-time's float-to-int routine is found by its code shape (its calls become the
# inline conversion; the report's notes name it). "float_to_int_shape off" turns that off.

# The one call to no code, inside 0xCFF01 (which begins with zero bytes, so only the
# profile names it as an entry).
entry 0xCFF01
garbage_call 0xCFF05 0x02888C16

# Static initialisers: the pointer, then the two tables.
initializer_table 0x7C969C 0x7C96A0
initializer_table 0x4976B4 0x4976CC
initializer_table 0x497590 0x4976B0

data_pointers on
padding_entries on
shards 64  # about 23,565 entries: files of a size one compiler process handles
