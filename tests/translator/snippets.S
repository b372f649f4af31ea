# Guest machine code for the translator's tests: each snippet at 0x11000 + 0x100 * k
# (k = the number in its name), so the tests and the profile know the addresses.
# Assembled as 32-bit code; run natively by the 32-bit runner and translated.
        .intel_syntax noprefix
        .code32
        .text
        .globl _start
_start:
        .macro SNIPPET k
        .org 0x100 * \k, 0xCC
        .endm
        # The sixteen conditions of the last producer into [edi] .. [edi + 15].
        .macro SETALL
        seto byte ptr [edi]
        setno byte ptr [edi + 1]
        setb byte ptr [edi + 2]
        setae byte ptr [edi + 3]
        sete byte ptr [edi + 4]
        setne byte ptr [edi + 5]
        setbe byte ptr [edi + 6]
        seta byte ptr [edi + 7]
        sets byte ptr [edi + 8]
        setns byte ptr [edi + 9]
        setp byte ptr [edi + 10]
        setnp byte ptr [edi + 11]
        setl byte ptr [edi + 12]
        setge byte ptr [edi + 13]
        setle byte ptr [edi + 14]
        setg byte ptr [edi + 15]
        .endm

SNIPPET 0       # cdecl add of two stack arguments
        mov eax, [esp + 4]
        add eax, [esp + 8]
        ret
SNIPPET 1       # bottom-tested loop, three iterations
        mov ecx, 3
        xor eax, eax
1:      add eax, ecx
        dec ecx
        jnz 1b
        ret
SNIPPET 2       # top-tested loop closed by an unconditional backward jump
        mov ecx, 3
        xor eax, eax
1:      test ecx, ecx
        jz 2f
        add eax, ecx
        dec ecx
        jmp 1b
2:      ret
SNIPPET 3
        add eax, edx
        SETALL
        ret
SNIPPET 4
        sub eax, edx
        SETALL
        ret
SNIPPET 5
        cmp eax, edx
        SETALL
        ret
SNIPPET 6
        and eax, edx
        SETALL
        ret
SNIPPET 7
        or eax, edx
        SETALL
        ret
SNIPPET 8
        xor eax, edx
        SETALL
        ret
SNIPPET 9
        test eax, edx
        SETALL
        ret
SNIPPET 10      # inc keeps the carry of the compare before it
        cmp eax, edx
        inc eax
        SETALL
        ret
SNIPPET 11
        cmp eax, edx
        dec eax
        SETALL
        ret
SNIPPET 12
        neg eax
        SETALL
        ret
SNIPPET 13      # a shift by CL = 0 keeps the compare's flags
        cmp eax, edx
        shl eax, cl
        SETALL
        ret
SNIPPET 14
        cmp eax, edx
        shr eax, cl
        SETALL
        ret
SNIPPET 15
        sar eax, 3
        SETALL
        ret
SNIPPET 16      # rol changes CF and OF only
        cmp eax, edx
        rol eax, 1
        SETALL
        ret
SNIPPET 17
        cmp eax, edx
        adc eax, edx
        SETALL
        ret
SNIPPET 18
        cmp eax, edx
        sbb eax, edx
        SETALL
        ret
SNIPPET 19      # imul defines CF and OF
        imul eax, edx
        setc byte ptr [edi]
        seto byte ptr [edi + 1]
        ret
SNIPPET 20
        mul edx
        setc byte ptr [edi]
        seto byte ptr [edi + 1]
        ret
SNIPPET 21
        cmp eax, edx
        bt eax, edx
        SETALL
        ret
SNIPPET 22
        cmp al, dl
        SETALL
        ret
SNIPPET 23
        cmp ax, dx
        SETALL
        ret
SNIPPET 24
        add al, dl
        SETALL
        ret
SNIPPET 25      # block moves: esi, edi, ecx in
        rep movsd
        ret
SNIPPET 26
        repe cmpsb
        setne byte ptr [0x20F00]
        setb byte ptr [0x20F01]
        sete byte ptr [0x20F02]
        ret
SNIPPET 27
        rep stosd
        ret
SNIPPET 28      # cmpxchg [esi], edx against eax
        lock cmpxchg [esi], edx
        setne byte ptr [0x20F00]
        ret
SNIPPET 29      # indirect call through a register
        push 2
        push 40
        mov eax, 0x11000
        call eax
        add esp, 8
        ret
SNIPPET 30      # a switch through a jump table
        cmp eax, 3
        ja 5f
        jmp [switch_table + eax * 4]
case0:  mov eax, 10
        ret
case1:  mov eax, 20
        ret
case2:  mov eax, 30
        ret
case3:  mov eax, 40
        ret
5:      mov eax, 99
        ret
SNIPPET 31      # push esp pushes the value before the push
        push esp
        pop eax
        sub eax, esp
        push 7
        push dword ptr [esp]
        pop edx
        pop ecx
        ret
SNIPPET 32      # sign and zero extension of memory
        movsx eax, byte ptr [esi]
        movzx edx, word ptr [esi]
        movsx ecx, word ptr [esi + 2]
        ret
SNIPPET 33      # 8- and 16-bit writes keep the other bits
        mov ah, dl
        mov cx, dx
        cmp eax, edx
        setb bl
        mov byte ptr [esi], dh
        mov word ptr [esi + 2], 0x1234
        ret
SNIPPET 34
        div ecx
        ret
SNIPPET 35
        idiv ecx
        ret
SNIPPET 36
        shld eax, edx, 5
        shrd edx, ecx, cl
        ret
SNIPPET 37      # a frame and stdcall return
        push ebp
        mov ebp, esp
        sub esp, 8
        mov [ebp - 4], eax
        mov eax, [ebp + 8]
        add eax, [ebp - 4]
        leave
        ret 4
SNIPPET 38      # a jump back to the function's own entry
        dec eax
        jnz 0x11000 + 0x100 * 38
        ret
SNIPPET 39      # dec of 0x80000000 then jg: not taken (OF set)
        dec eax
        jg 1f
        mov eax, 0
        ret
1:      mov eax, 1
        ret
SNIPPET 40      # a loop of transfers between two entries (41 is the other)
        dec ecx
        jz 1f
        jmp 0x11000 + 0x100 * 41
1:      ret
SNIPPET 41
        add eax, 1
        jmp 0x11000 + 0x100 * 40
SNIPPET 42      # a call whose return address starts another entry (0x13A09, in the profile)
        push 5
        push 6
        call 0x11000
        add esp, 8
        ret
SNIPPET 43
        add eax, 100
        ret
SNIPPET 44      # padding after a call: a trap, then a plain return
        call 0x11000 + 0x100 * 43
        int3
SNIPPET 45      # a trap between instructions does not end the path
        add eax, 1
        int3
        add eax, 1
        ret
SNIPPET 46      # repne scasb: strlen
        xor eax, eax
        mov ecx, 0xFFFFFFFF
        repne scasb
        not ecx
        dec ecx
        mov eax, ecx
        ret
SNIPPET 47      # string stores and loads
        stosw
        stosd
        lodsb
        movsb
        ret
SNIPPET 48      # the hooked function (its body stays as sub_00014000); called by 49
        lea eax, [eax + eax * 2]
        ret
SNIPPET 49
        call 0x11000 + 0x100 * 48
        jmp 0x11000 + 0x100 * 48
SNIPPET 50      # indirect jump through memory and a conditional transfer
        test eax, eax
        jz 0x11000 + 0x100 * 43
        jmp [esi]
SNIPPET 51      # loop instruction and cmov
        xor eax, eax
        mov ecx, 4
1:      add eax, ecx
        loop 1b
        cmp eax, 10
        cmove edx, eax
        ret
SNIPPET 52      # bsf, bsr, bswap, xadd, sahf/lahf
        bsf eax, edx
        bsr ecx, edx
        bswap edx
        xadd [esi], ebx
        mov ah, 0xD5
        sahf
        lahf
        ret
SNIPPET 53      # 8-bit mul and div
        mul dl
        mov cl, 7
        div cl
        ret
SNIPPET 54      # neg then sbb: the carry is (operand != 0)
        neg eax
        sbb eax, eax
        ret
SNIPPET 55      # rcl and rcr through the carry of a compare
        cmp eax, edx
        rcl eax, 3
        rcr edx, 1
        ret
SNIPPET 56      # fs: reads FakeKpcr
        mov eax, fs:[0x24]
        ret
SNIPPET 57      # call through any register value
        call eax
        ret
SNIPPET 58      # sign-extended 8-bit immediates of 32- and 16-bit operations
        and ecx, -12
        add eax, -1
        sub edx, -128
        imul ebx, eax, -3
        cmp eax, -5
        setl byte ptr [0x20F00]
        setb byte ptr [0x20F01]
        add si, -2
        push -7
        pop edi
        ret
SNIPPET 59      # a data word names the jl after a compare: the word must not cut the function
        cmp eax, edx
snippet59_jl:
        jl 1f
        mov eax, 1
        ret
1:      mov eax, 2
        ret
        .org 0x100 * 59 + 0x40, 0xCC
snippet59_caller:               # the callee reads the flags its caller's compare set
        cmp eax, edx
        call snippet59_reader
        ret
        .org 0x100 * 59 + 0x60, 0xCC
snippet59_reader:
        mov eax, 1
        jge 1f
        mov eax, 2
1:      ret
SNIPPET 60      # data words name a loop head and the middle of an instruction
        mov ecx, 3
        xor eax, eax
snippet60_loop:
        add eax, 0x01020304
        dec ecx
        jnz snippet60_loop
        ret
SNIPPET 61      # idiv of the most negative dividend by -1: the divide error
        idiv ecx
        ret
        .org 0x100 * 61 + 0x20, 0xCC
snippet61_fpu:                  # fnstsw in another function than the compare
        fld1
        fldz
        fcompp
        call snippet61_status
        ret
        .org 0x100 * 61 + 0x40, 0xCC
snippet61_status:
        fnstsw ax
        and eax, 0x4500
        ret
        .org 0x100 * 61 + 0x60, 0xCC
snippet61_pushfd:               # pushfd after comiss: the flags only
        xorps xmm0, xmm0
        cvtsi2ss xmm1, eax
        comiss xmm0, xmm1
        pushfd
        pop eax
        and eax, 0x800008C5
        ret
        .org 0x100 * 61 + 0x80, 0xCC
snippet61_threaded:             # a computed-goto loop: every handler loads its successor from the table into eax
        mov esi, offset threaded_program
        xor edx, edx
        mov eax, [esi]
        add esi, 4
        and eax, 3
        mov eax, [eax * 4 + threaded_table]
        jmp eax
threaded_add:
        add edx, ecx
        mov eax, [esi]
        add esi, 4
        and eax, 3
        mov eax, [eax * 4 + threaded_table]
        jmp eax
threaded_double:
        add edx, edx
        mov eax, [esi]
        add esi, 4
        and eax, 3
        mov eax, [eax * 4 + threaded_table]
        jmp eax
threaded_end:
        mov eax, edx
        ret

        .org 0x3F00, 0xCC
switch_table:
        .long case0, case1, case2, case3
threaded_table:
        .long threaded_end, threaded_add, threaded_double, threaded_end
threaded_program:
        .long 1, 2, 1, 2, 1, 0
        # Words the snippets' read-only data section holds (copied there by snippet_xbe).
        .org 0x3F80, 0xCC
        .long snippet59_jl, snippet60_loop, snippet60_loop + 1
        .org 0x4000, 0xCC
