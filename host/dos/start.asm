; Start-up, real-mode services and interrupt entries of ZORIM.EXE.
;
; The image is tiny-model: CS = DS = ES = SS = the PSP's segment, offsets from
; 100h. The C++ code is 386 code that uses 32-bit registers and 32-bit near
; pointers relative to DS; a function is entered with a 32-bit near call and
; its arguments are 32-bit stack slots (cdecl). EBX, ESI, EDI and EBP belong
; to the caller.

bits 16
cpu 386

extern dos_start, dos_timer_dispatch, dos_break_pending, dos_flat, dos_critical_abort
extern dos_channel_release, dos_channel_take, dos_flat_lost, dos_fault_end, dos_release_faults
extern __bss_start, __bss_end, __stack_top

section .startup progbits alloc exec
global _start
_start:
    ; An 8086 or 286 would fail at the first 32-bit instruction: tell by the
    ; flags' top four bits (always set on an 8086, never set in real mode on a
    ; 286) and end with the refusal status. DS is the PSP's segment, which is CS.
    pushf
    pop bx
    mov ax, bx
    and ax, 0FFFh
    push ax
    popf
    pushf
    pop ax
    and ax, 0F000h
    cmp ax, 0F000h
    je .old_cpu
    mov ax, bx
    or ax, 0F000h
    push ax
    popf
    pushf
    pop ax
    push bx
    popf
    test ax, 0F000h
    jz .old_cpu

    cli
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, __stack_top            ; the upper half must be zero: 32-bit code uses ESP
    sti
    cld
    mov edi, __bss_start
    mov ecx, __bss_end
    sub ecx, edi
    xor eax, eax
    rep stosb
    ; The fault handlers first: from here on the code addresses its stack
    ; through ESP, whose upper half an interrupt may leave set.
    mov ax, 350Dh
    int 21h
    mov [dos_old_int0d], bx
    mov [dos_old_int0d + 2], es
    mov ax, 350Ch
    int 21h
    mov [dos_old_int0c], bx
    mov [dos_old_int0c + 2], es
    push ds
    pop es
    mov dx, dos_gp_entry
    mov ax, 250Dh
    int 21h
    mov dx, dos_ss_entry
    mov ax, 250Ch
    int 21h
    mov byte [dos_faults_handled], 1
    call dword dos_start            ; never returns: it ends through DOS 4Ch
.stop:
    hlt
    jmp .stop
.old_cpu:
    mov dx, old_cpu_message
    mov ah, 09h
    int 21h
    mov ax, 4C01h
    int 21h

old_cpu_message: db 'ZORIM needs an 80386 or later.', 13, 10, '$'

section .text

; uint16_t dos_set_segment_limits(uint16_t selector)
; Enters protected mode just long enough to load DS, ES, FS and GS from the
; descriptor `selector` (08h: 4 GiB, 10h: 64 KiB), then goes back to real
; mode; 0 when done. Real mode keeps the loaded limits, so 32-bit offsets
; reach all memory until the limits are put back. A memory manager may have
; put the CPU into virtual-8086 mode since the last switch (EMM386 AUTO
; switches itself on), where the CR0 write would trap to it: the machine
; status word is read first, and then nothing is switched and the result
; is 1. The GDTR in force (a memory manager's or the
; BIOS's) is put back after the window, and NMI is masked across it: an NMI
; handler of the real-mode table would run in protected mode.
global dos_set_segment_limits
dos_set_segment_limits:
    smsw ax
    test al, 1
    jz .real
    mov eax, 1
    o32 ret
.real:
    push ebx
    mov bx, [esp + 8]
    pushf
    cli
    push ds
    push es
    push fs
    push gs
    ; Port 70h reads back nothing useful on many chipsets, so NMI's earlier
    ; state is not read: it is masked here and unmasked after, as DOS and the
    ; BIOS run with it. Register 0Dh stays selected, as the BIOS leaves it;
    ; like the BIOS's clock interrupt this can run inside an interrupt, and
    ; the clock's users hold interrupts off from index to data.
    mov al, 8Dh
    out 70h, al
    in al, 71h
    o32 sgdt [saved_gdtr]
    xor eax, eax
    mov ax, cs
    shl eax, 4
    add eax, gdt
    mov [gdt_pointer + 2], eax
    o32 lgdt [gdt_pointer]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp short .pm                   ; flushes the prefetch queue on a 386
.pm:
    mov ds, bx
    mov es, bx
    mov fs, bx
    mov gs, bx
    and al, 0FEh
    mov cr0, eax
    jmp short .rm
.rm:
    pop gs
    pop fs
    pop es
    pop ds
    o32 lgdt [saved_gdtr]
    mov al, 0Dh
    out 70h, al
    in al, 71h
    popf
    pop ebx
    xor eax, eax
    o32 ret

; A BIOS or DOS routine that switched to protected mode and back may have
; left 64 KiB limits behind: the flat limits are loaded again after each call
; out of the program while the flat mode is on.
reassert_flat:
    cmp byte [dos_flat], 0
    je .done
    push dword 08h
    call dword dos_set_segment_limits
    add esp, 4
    test ax, ax
    jz .done
    mov byte [dos_flat], 0
    call dword dos_flat_lost        ; never returns
.done:
    o32 ret

; uint16_t dos_machine_status()  -- the machine status word: bit 0 set means
; protected mode, which for a DOS program is virtual-8086 mode under a memory
; manager.
global dos_machine_status
dos_machine_status:
    xor eax, eax
    smsw ax
    o32 ret

; void dos_int21(DosRegs* r) / dos_int2f(DosRegs* r) / dos_int1a(DosRegs* r)
; DosRegs: ax, bx, cx, dx, si, di, ds, es, flags (16 bits each). Loads the
; registers, raises the interrupt and stores what it returned.
%macro DOS_CALL 2
global %1
%1:
    push ebp
    push ebx
    push esi
    push edi
    push ds
    push es
    call dword dos_channel_release
    mov ebp, [esp + 24]             ; r: SS-relative, so DS may change below
    movzx ebp, bp                   ; r lies in the program's 64 KiB; an address taken from
                                    ; ESP while an interrupt had left its upper half set
                                    ; carries that half too
    push ebp
    mov ax, [ebp + 12]
    mov ds, ax
    mov ax, [ebp + 14]
    mov es, ax
    mov ax, [ebp + 0]
    mov bx, [ebp + 2]
    mov cx, [ebp + 4]
    mov dx, [ebp + 6]
    mov si, [ebp + 8]
    mov di, [ebp + 10]
    int %2
    movzx esp, sp                   ; a 32-bit driver may leave ESP's upper half set
    pop ebp
    mov [ebp + 0], ax
    mov [ebp + 2], bx
    mov [ebp + 4], cx
    mov [ebp + 6], dx
    mov [ebp + 8], si
    mov [ebp + 10], di
    mov [ebp + 12], ds
    mov [ebp + 14], es
    pushf
    pop word [ebp + 16]
    pop es
    pop ds
    call dword reassert_flat
    call dword dos_channel_take
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    o32 ret
%endmacro

DOS_CALL dos_int21, 21h
DOS_CALL dos_int2f, 2Fh
DOS_CALL dos_int1a, 1Ah

; void dos_call_far_isr(uint32_t seg_off)
; Calls an interrupt routine as an interrupt would: flags, then a far call.
; It runs inside the tick, so the limits it may have lost are not loaded
; here: the fault handlers below repair them at the next access that needs
; them (no switch, no CMOS index or NMI change on every chained tick).
global dos_call_far_isr
dos_call_far_isr:
    push ebp
    push ebx
    push esi
    push edi
    push ds
    push es
    push fs
    push gs
    pushf
    call far [esp + 30]            ; the seg:off argument (16:16) above 26 bytes of pushes
    movzx esp, sp
    pop gs
    pop fs
    pop es
    pop ds
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    o32 ret

; Interrupt 08h (IRQ 0) while the program's handler is installed: saves every
; register, runs the program's handler on a stack of its own in the
; program's segments, and returns. The handler chains to the old routine
; itself and ends at the interrupt controller each tick it does not chain (the
; old routine ends the ones it gets). A tick that arrives while
; the handler still runs (an old routine that enables interrupts) is only
; acknowledged.
global dos_timer_entry
dos_timer_entry:
    push ds
    push es
    push fs
    push gs
    pushad
    mov ax, cs
    mov ds, ax
    cmp byte [in_handler], 0
    jne .nested
    mov byte [in_handler], 1
    mov [saved_ss], ss
    mov [saved_esp], esp
    mov ss, ax
    mov esp, handler_stack_top
    mov es, ax
    cld
    call dword dos_timer_dispatch
    cli
    mov ss, [saved_ss]
    mov esp, [saved_esp]
    mov byte [in_handler], 0
    jmp .return
.nested:
    mov al, 20h
    out 20h, al
.return:
    popad
    pop gs
    pop fs
    pop es
    pop ds
    iret

; Interrupt 23h (Ctrl-C, Ctrl-Break): leaves a note for the program and lets
; DOS go on. The program acts on the note where stopping is safe.
global dos_break_entry
dos_break_entry:
    push ds
    push ax
    mov ax, cs
    mov ds, ax
    mov byte [dos_break_pending], 1
    pop ax
    pop ds
    iret

; Interrupts 0Dh and 0Ch are the vectors of IRQ 5 and IRQ 4, on which a 386
; in real mode also reports a general-protection fault (an offset beyond a
; segment's limit: the 64 KiB limits a driver left behind by switching to
; protected mode and back inside an interrupt) and a stack fault (an access
; through ESP whose upper half a 32-bit driver left set). The fault points
; at the instruction, which the handler can run again. The master interrupt
; controller's in-service register tells the device's interrupt from a
; fault; the interrupt, and a fault outside the program's code, go to the
; routine that was there before.
global dos_gp_entry, dos_ss_entry
global dos_old_int0d, dos_old_int0c, dos_faults_handled, dos_fault_ip
dos_gp_entry:
    push ax
    mov ah, 20h                     ; IRQ 5
    call irq_in_service
    pop ax
    jnz .irq
    push word 0
    jmp fault_common
.irq:
    jmp far [cs:dos_old_int0d]

dos_ss_entry:
    push ax
    mov ah, 10h                     ; IRQ 4
    call irq_in_service
    pop ax
    jnz .irq
    push word 1
    jmp fault_common
.irq:
    jmp far [cs:dos_old_int0c]

; ZF clear when the IRQ of bit AH is in service at the master controller.
irq_in_service:
    mov al, 0Bh                     ; OCW3: read the in-service register
    out 20h, al
    in al, 20h
    and ah, al
    mov al, 0Ah                     ; back to the request register, as the BIOS leaves it
    out 20h, al
    test ah, ah
    ret

; Stack: which (0 GP, 1 stack), IP, CS, flags. A fault in the program's
; code gets ESP's upper half cleared and the flat limits loaded again, and
; runs again. The same instruction faulting over and over within one BIOS
; tick (some 55 ms) is beyond repair: the program then ends through
; dos_fault_end; a switch that a memory manager refuses, through
; dos_flat_lost.
fault_common:
    push bp
    mov bp, sp
    push ax
    mov ax, cs
    cmp [bp + 6], ax
    jne .elsewhere
    push ds
    push es
    mov ds, ax
    mov ax, 40h
    mov es, ax
    mov ax, [es:6Ch]                ; the BIOS tick count, low word
    cmp ax, [fault_tick]
    mov [fault_tick], ax
    jne .first
    mov ax, [bp + 4]
    cmp ax, [dos_fault_ip]
    jne .first
    inc word [fault_repeats]
    cmp word [fault_repeats], 1000
    jae .hopeless
    jmp .repair
.first:
    mov ax, [bp + 4]
    mov [dos_fault_ip], ax
    mov word [fault_repeats], 0
.repair:
    movzx esp, sp
    cmp byte [dos_flat], 0
    je .done
    push eax
    push ecx
    push edx
    push dword 08h
    call dword dos_set_segment_limits
    add esp, 4
    test ax, ax
    pop edx
    pop ecx
    pop eax
    jnz .refused
.done:
    pop es
    pop ds
    pop ax
    pop bp
    add sp, 2
    iret
.elsewhere:
    cmp word [bp + 2], 0
    pop ax
    pop bp
    jne .old_stack_fault
    add sp, 2
    jmp far [cs:dos_old_int0d]
.old_stack_fault:
    add sp, 2
    jmp far [cs:dos_old_int0c]
.hopeless:
    call fault_stack
    call dword dos_fault_end        ; never returns
.refused:
    call fault_stack
    call dword dos_flat_lost        ; never returns

; The way out of a fault that cannot be repaired: the program's segments, a
; stack of its own with ESP's upper half clear, the flat mode given up.
fault_stack:
    pop dx                          ; the return address
    mov byte [dos_flat], 0
    mov ax, cs
    mov ss, ax
    mov esp, critical_stack_top
    cld
    sti
    jmp dx

; Interrupt 24h (a critical error: a disk not ready, write-protected, ...).
; DOS asks nothing of the user: where it allows Fail (AH bit 3, DOS 3.1 and
; later) the answer is Fail, the call returns an error and the program ends
; as on any failed call. Otherwise DOS ends the process at once on Abort,
; past the program's clean-up, so the timer, its vector and the 64 KiB
; limits are put back here first. DOS takes no vector call inside this
; handler; dos_critical_abort writes the table itself.
global dos_critical_entry
dos_critical_entry:
    test ah, 08h
    jz .abort
    mov al, 3                       ; Fail
    iret
.abort:
    push ds
    push es
    push fs
    push gs
    pushad
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov [critical_ss], ss
    mov [critical_esp], esp
    mov ss, ax                      ; DOS's stack is not the program's segment
    mov esp, critical_stack_top
    cld
    call dword dos_critical_abort
    cmp byte [dos_flat], 0
    je .limits_done
    mov byte [dos_flat], 0
    push dword 10h
    call dword dos_set_segment_limits
    add esp, 4
.limits_done:
    cli
    call dword dos_release_faults
    mov ss, [critical_ss]
    mov esp, [critical_esp]
    popad
    pop gs
    pop fs
    pop es
    pop ds
    mov al, 2                       ; Abort
    iret

section .data
align 8
gdt:
    dq 0
    dw 0FFFFh, 0                    ; 08h: data, base 0, limit 4 GiB
    db 0, 92h, 0CFh, 0
    dw 0FFFFh, 0                    ; 10h: data, base 0, limit 64 KiB
    db 0, 92h, 0, 0
gdt_end:
gdt_pointer:
    dw gdt_end - gdt - 1
    dd 0
saved_gdtr:
    dw 0
    dd 0

section .bss
in_handler: resb 1
alignb 4
dos_old_int0d: resd 1
dos_old_int0c: resd 1
dos_faults_handled: resb 1
dos_fault_ip: resw 1
fault_tick: resw 1
fault_repeats: resw 1
alignb 4
saved_esp: resd 1
saved_ss: resw 1
alignb 16
handler_stack: resb 2048
handler_stack_top:
alignb 4
critical_esp: resd 1
critical_ss: resw 1
alignb 16
critical_stack: resb 1024
critical_stack_top:
